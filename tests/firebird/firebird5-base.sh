#!/usr/bin/env bash
# Builds Firebird 5 from a source tree of its own repository (a checkout of a
# release tag, such as v5.0.4) and makes a base folder whose FB/50W tools are
# that build, run embedded, and whose FB/25W is the test environment's legacy
# side. With it the benchmarks and the Firebird tests run against a genuine
# Firebird 5 where no package of it can be installed:
#   bash tests/firebird/firebird5-base.sh SOURCE_TREE [BASE]   (as root)
#   VELLUP_FB_BASE=<the printed folder> ctest --test-dir build/release -LE unit
#   VELLUP_FB_BASE=<the printed folder> bash bench/restore_workers.sh
# The build stays in SOURCE_TREE (gen/Release/firebird); a tree built before
# is not built again. Its firebird.conf allows 8 parallel workers, so that
# the restore benchmark can ask for them. BASE defaults to
# /var/cache/vellup/base-fb5. The last line printed is the base folder.
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"

SOURCE="${1:-}"
BASE="${2:-/var/cache/vellup/base-fb5}"
[ -n "$SOURCE" ] || vellup_die "uso: bash tests/firebird/firebird5-base.sh PASTA_DO_CODIGO_DO_FIREBIRD [PASTA_BASE]"
[ -f "$SOURCE/autogen.sh" ] && [ -d "$SOURCE/src/jrd" ] ||
    vellup_die "$SOURCE não é o código-fonte do Firebird (falta autogen.sh ou src/jrd)"
grep -q 'Firebird5' "$SOURCE/configure.ac" 2>/dev/null ||
    vellup_die "$SOURCE não é o código-fonte do Firebird 5 (configure.ac não o diz)"
[ "$(id -u)" -eq 0 ] || vellup_die "rode como root"
SOURCE="$(cd "$SOURCE" && pwd)"
INSTALL="$SOURCE/gen/Release/firebird"

# The legacy side and its shared folders are the test environment's.
LEGACY_BASE="$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)"

if [ ! -x "$INSTALL/bin/gbak" ] || [ ! -f "$INSTALL/plugins/libEngine13.so" ]; then
    vellup_install_packages autoconf automake libtool make g++ libicu-dev libncurses-dev zlib1g-dev \
        libtommath-dev libtomcrypt-dev libedit-dev
    echo "==> compilando o Firebird 5 em $SOURCE"
    (cd "$SOURCE" && ./autogen.sh --prefix=/opt/firebird5 >"$SOURCE/vellup-configure.log" 2>&1) ||
        vellup_die "a configuração falhou: $SOURCE/vellup-configure.log"
    make -C "$SOURCE" -j"$(nproc)" >"$SOURCE/vellup-make.log" 2>&1 ||
        vellup_die "a compilação falhou: $SOURCE/vellup-make.log"
fi
version="$(FIREBIRD="$INSTALL" LD_LIBRARY_PATH="$INSTALL/lib" "$INSTALL/bin/gbak" -z 2>&1 || true)"
grep -q 'Firebird 5' <<<"$version" || vellup_die "$INSTALL/bin/gbak não é do Firebird 5: $(head -n 1 <<<"$version")"

# The last active entry counts; added once.
if ! grep -Eq '^[[:space:]]*MaxParallelWorkers[[:space:]]*=[[:space:]]*8[[:space:]]*$' "$INSTALL/firebird.conf"; then
    printf '\n# Added for the benchmarks: gbak -par up to 8.\nMaxParallelWorkers = 8\n' >>"$INSTALL/firebird.conf"
fi

mkdir -p "$BASE/FB/50W" /var/lib/vellup-lock-fb5
ln -sfn "$LEGACY_BASE/FB/25W" "$BASE/FB/25W"
ln -sfn "$INSTALL/firebird.conf" "$BASE/FB/50W/firebird.conf"
for tool in isql gbak gfix gstat; do
    # By path, as the environment's own launchers: each test run's lock
    # folder (VELLUP_TARGET_LOCK) keeps its engines apart.
    printf '#!/bin/sh\nexec /usr/bin/env FIREBIRD_LOCK="${VELLUP_TARGET_LOCK:-/var/lib/vellup-lock-fb5}" FIREBIRD=%s LD_LIBRARY_PATH=%s/lib %s/bin/%s "$@"\n' \
        "$INSTALL" "$INSTALL" "$INSTALL" "$tool" >"$BASE/FB/50W/$tool.new"
    chmod 755 "$BASE/FB/50W/$tool.new"
    mv "$BASE/FB/50W/$tool.new" "$BASE/FB/50W/$tool"
done
head -n 1 <<<"$version"
echo "$BASE"
