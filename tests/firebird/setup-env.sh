#!/usr/bin/env bash
# Builds the Firebird test environment the integration tests run against.
#
# Legacy side: Firebird 3.0 of this Debian 12 machine (dialect-1 databases,
# ib_udf declarations). Target side: Firebird 4.0 of Debian 13, installed in its
# own root folder made with debootstrap, since it cannot live next to Debian 12's
# libraries. A base folder with the layout the program expects,
#   FB/25W/bin/{gbak,gfix,gstat,isql}  and  FB/50W/{gbak,gfix,gstat,isql},
# holds two-line launchers that exec the real tools; nothing behind them is faked.
#
# Idempotent: a complete root folder is reused. Prints the base folder on its
# last line. Must run as root (apt-get, debootstrap, chroot, mount).
set -euo pipefail

CACHE="${VELLUP_FB_CACHE:-/var/cache/vellup}"
ROOT="$CACHE/fb-target-root"
BASE="$CACHE/base"
LEGACY_LOCK="$CACHE/lock-legacy"
TARGET_LOCK="/var/lib/vellup-lock-target"   # inside ROOT
TARGET_VERSION="4.0"
TARGET_PROGRAMS="/usr/lib/firebird/$TARGET_VERSION/bin"   # inside ROOT: the real programs
SHARED_DIRS=(/tmp)                          # folders seen at the same path on both sides

die() {
    echo "setup-env.sh: ERRO: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "execute como root (usa apt-get, debootstrap, chroot e mount)"
# vellup_wait_for_apt_lock: another package installation is waited for.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lib/common.sh"

install_host_packages() {
    # strace: the test of what a tool start executes (it is skipped without).
    local wanted=(firebird3.0-utils firebird3.0-server-core debootstrap strace)
    local missing=() pkg
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "==> apt-get install ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    vellup_wait_for_apt_lock >&2
    local wait=(-o "DPkg::Lock::Timeout=$VELLUP_APT_LOCK_TIMEOUT")
    apt-get "${wait[@]}" update -qq || die "apt-get update falhou"
    apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
        die "apt-get install ${missing[*]} falhou"
}

# The legacy server must load ib_udf so that views and procedures calling it
# can be created, as in a real 2.5 database.
enable_legacy_udfs() {
    local conf=/etc/firebird/3.0/firebird.conf
    [ -f "$conf" ] || die "$conf não existe depois da instalação do Firebird 3.0"
    if ! grep -Eq '^[[:space:]]*UdfAccess[[:space:]]*=[[:space:]]*Restrict[[:space:]]+UDF' "$conf"; then
        sed -i -E 's/^[[:space:]]*UdfAccess[[:space:]]*=.*/#&/' "$conf"
        echo "UdfAccess = Restrict UDF" >>"$conf"
    fi
}

build_target_root() {
    [ -f "$ROOT/.vellup-complete" ] && return 0
    local work="$ROOT.partial"
    echo "==> debootstrap trixie em $work (cerca de um minuto)" >&2
    unmount_shared "$work"
    rm -rf "$work"
    mkdir -p "$CACHE"
    debootstrap --variant=minbase trixie "$work" >"$CACHE/debootstrap.log" 2>&1 ||
        die "debootstrap falhou; veja $CACHE/debootstrap.log"
    chroot "$work" apt-get update -qq >>"$CACHE/debootstrap.log" 2>&1 || die "apt-get update no chroot falhou"
    DEBIAN_FRONTEND=noninteractive chroot "$work" apt-get install -y -qq --no-install-recommends \
        firebird4.0-utils firebird4.0-server-core >>"$CACHE/debootstrap.log" 2>&1 ||
        die "instalação do Firebird 4.0 no chroot falhou; veja $CACHE/debootstrap.log"
    touch "$work/.vellup-complete"
    rm -rf "$ROOT"
    mv "$work" "$ROOT"
}

# The Firebird 4.0 server program, unpacked into the root but not installed
# (no service is set up or started): the login tests start it themselves on
# loopback, with a configuration and a security database of their own.
fetch_target_server() {
    local dest="$ROOT/opt/vellup-fb-server" deb
    [ -x "$dest/usr/lib/firebird/4.0/bin/firebird" ] && return 0
    echo "==> firebird4.0-server (só o programa) em $dest" >&2
    rm -rf "$ROOT/opt/vellup-fb-server.deb" "$dest.partial"
    mkdir -p "$ROOT/opt/vellup-fb-server.deb"
    chroot "$ROOT" sh -c 'cd /opt/vellup-fb-server.deb && apt-get download -qq firebird4.0-server' \
        >>"$CACHE/debootstrap.log" 2>&1 || die "apt-get download firebird4.0-server falhou; veja $CACHE/debootstrap.log"
    deb="$(ls "$ROOT"/opt/vellup-fb-server.deb/*.deb)"
    dpkg-deb -x "$deb" "$dest.partial" || die "dpkg-deb -x $deb falhou"
    rm -rf "$ROOT/opt/vellup-fb-server.deb" "$dest"
    mv "$dest.partial" "$dest"
}

unmount_shared() {
    local root="$1" dir
    for dir in "${SHARED_DIRS[@]}"; do
        if mountpoint -q "$root$dir" 2>/dev/null; then umount "$root$dir" || true; fi
    done
}

mount_shared() {
    local dir
    for dir in "${SHARED_DIRS[@]}"; do
        mkdir -p "$ROOT$dir"
        mountpoint -q "$ROOT$dir" || mount --bind "$dir" "$ROOT$dir" || die "mount --bind $dir $ROOT$dir falhou"
    done
}

# launcher <file> <lines...>
write_launcher() {
    local file="$1"
    shift
    printf '#!/bin/sh\n' >"$file.new"
    printf '%s\n' "$@" >>"$file.new"
    chmod 0755 "$file.new"
    mv "$file.new" "$file"
}

# The root folder of the target installation, inside ROOT. Debian's /usr/bin
# tools are a wrapper script (fb_wrapper) that works it out on every start
# (ldd of the program, grep, head, sed, realpath: a dozen processes, the
# better part of an isql start) and then execs the real program with FIREBIRD
# set to it. It is worked out here once, the wrapper's way.
target_firebird_root() {
    local lib
    lib="$(chroot "$ROOT" sh -c "ldd $TARGET_PROGRAMS/isql-fb | grep libfbclient | head -1 | sed 's,.* => ,,; s,/libfbclient.*,,'")"
    [ -n "$lib" ] || die "libfbclient de $TARGET_PROGRAMS/isql-fb não encontrada (Firebird 4.0)"
    lib="$(chroot "$ROOT" realpath "$lib")"
    [ -d "$ROOT$lib/firebird/$TARGET_VERSION" ] || die "raiz do Firebird 4.0 não encontrada em $ROOT$lib/firebird"
    echo "$lib/firebird/$TARGET_VERSION"
}

build_base_folder() {
    mkdir -p "$BASE/FB/25W/bin" "$BASE/FB/50W" "$LEGACY_LOCK" "$ROOT$TARGET_LOCK"
    local tool real env_program chroot_program target_root
    # By path: a launcher that names them bare searches PATH at every start.
    env_program="$(command -v env)"
    chroot_program="$(command -v chroot)"
    target_root="$(target_firebird_root)"
    for tool in gbak gfix gstat isql; do
        case "$tool" in
            gstat) real=fbstat ;;
            isql) real=isql-fb ;;
            *) real="$tool" ;;
        esac
        [ -x "/usr/bin/$real" ] || die "/usr/bin/$real não encontrado (Firebird 3.0)"
        [ -x "$ROOT$TARGET_PROGRAMS/$real" ] || die "$ROOT$TARGET_PROGRAMS/$real não encontrado (Firebird 4.0)"
        # A caller may give each version a lock folder of its own (the tests
        # do, per test program); the target's is a path inside ROOT.
        write_launcher "$BASE/FB/25W/bin/$tool" \
            "exec $env_program FIREBIRD_LOCK=\"\${VELLUP_LEGACY_LOCK:-$LEGACY_LOCK}\" /usr/bin/$real \"\$@\""
        write_launcher "$BASE/FB/50W/$tool" \
            "exec $env_program FIREBIRD_LOCK=\"\${VELLUP_TARGET_LOCK:-$TARGET_LOCK}\" FIREBIRD=$target_root FIREBIRD_VERSION=$TARGET_VERSION $chroot_program $ROOT $TARGET_PROGRAMS/$real \"\$@\""
    done
}

# Lock files left behind by a tool that was killed can hang every later tool
# of that version. With no Firebird tool running they guard nothing: they go,
# and so do the per-program lock folders of test programs that have ended.
reset_lock_folders() {
    local tool folder
    for tool in gbak gfix fbstat isql-fb isql; do
        pgrep -x "$tool" >/dev/null && return 0
    done
    rm -rf "${LEGACY_LOCK:?}"/* "$ROOT${TARGET_LOCK:?}"/*
    for folder in /tmp/vellup-lock-*; do
        [ -d "$folder" ] || continue
        kill -0 "${folder##*-}" 2>/dev/null || rm -rf "$folder"
    done
}

install_host_packages
reset_lock_folders
enable_legacy_udfs
build_target_root
fetch_target_server
mount_shared
build_base_folder
echo "$BASE"
