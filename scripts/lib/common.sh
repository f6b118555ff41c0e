# Shared by the project's scripts: dependency installation and the build.
# Sourced, not run.

VELLUP_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Packages the build and the tests need (Debian names).
VELLUP_PACKAGES=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsodium-dev dpkg-dev nlohmann-json3-dev python3-jsonschema
    qt6-base-dev qt6-qpa-plugins libgl-dev
    g++-mingw-w64-x86-64 wine64
)

vellup_die() {
    echo "ERRO: $*" >&2
    exit 1
}

# Installs the packages that are missing; runs apt-get only when needed.
vellup_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || vellup_die "instale como root: apt-get install ${missing[*]}"
    echo "==> apt-get install ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    vellup_wait_for_apt_lock
    # Whoever takes the lock between the wait and the run is waited for by apt itself.
    local wait=(-o "DPkg::Lock::Timeout=$VELLUP_APT_LOCK_TIMEOUT")
    apt-get "${wait[@]}" update -qq || vellup_die "apt-get update falhou"
    apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
        vellup_die "apt-get install falhou"
}

# The locks of apt and dpkg, and how long (seconds) to wait for another
# package installation (unattended upgrades on a fresh machine) to let go.
VELLUP_APT_LOCKS=${VELLUP_APT_LOCKS:-"/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock"}
VELLUP_APT_LOCK_TIMEOUT=${VELLUP_APT_LOCK_TIMEOUT:-900}

# Whether another process holds one of the locks (lslocks, of util-linux,
# sees both fcntl and flock locks). lslocks names a lock by what it finds
# under /proc, which can miss one while other processes come and go: a lock
# counts as free only when three readings in a row do not show it.
vellup_apt_lock_held() {
    command -v lslocks >/dev/null || return 1
    local held lock reading
    for reading in 1 2 3; do
        held="$(lslocks --noheadings --raw --output PATH 2>/dev/null)" || continue
        for lock in $VELLUP_APT_LOCKS; do
            grep -qxF "$lock" <<<"$held" && return 0
        done
    done
    return 1
}

# Waits, saying so once, while another package installation holds the locks.
vellup_wait_for_apt_lock() {
    vellup_apt_lock_held || return 0
    echo "==> outra instalação de pacotes está em andamento (trava do apt/dpkg em uso); aguardando que termine (até $((VELLUP_APT_LOCK_TIMEOUT / 60)) min)..."
    local waited=0
    while vellup_apt_lock_held; do
        ((waited < VELLUP_APT_LOCK_TIMEOUT)) || vellup_die "a trava do apt/dpkg continua em uso após $((VELLUP_APT_LOCK_TIMEOUT / 60)) min; tente de novo quando a outra instalação terminar"
        sleep 1
        waited=$((waited + 1))
    done
    echo "==> a outra instalação terminou; continuando"
}

# vellup_build <folder under build/> [cmake options...]
vellup_build() {
    local name="$1"
    shift
    local dir="$VELLUP_ROOT/build/$name"
    echo "==> build/$name"
    cmake -S "$VELLUP_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || vellup_die "cmake falhou em build/$name"
    ninja -C "$dir" || vellup_die "a compilação falhou em build/$name"
}
