#!/usr/bin/env bash
# Builds the engine, the command line and the Windows tests with the MinGW-w64
# cross compiler into build/mingw and runs the tests under Wine. Exits non-zero
# when the build or a test fails. A second run only rebuilds what changed and
# reuses the Wine prefix.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

# googletest: the sources in /usr/src/googletest that the cross build compiles.
vellup_install_packages g++-mingw-w64-x86-64 wine64 googletest cmake ninja-build

wine_loader=/usr/lib/wine/wine64
if [ ! -x "$wine_loader" ]; then
    wine_loader="$(command -v wine64 || command -v wine || true)"
fi
[ -n "$wine_loader" ] && [ -x "$wine_loader" ] || vellup_die "o Wine não foi encontrado (pacote wine64)"
wine_server="$(dirname "$wine_loader")/wineserver"
[ -x "$wine_server" ] || wine_server="$(command -v wineserver || true)"

build_dir="$VELLUP_ROOT/build/mingw"
vellup_build mingw -DCMAKE_TOOLCHAIN_FILE="$VELLUP_ROOT/cmake/toolchain-mingw64.cmake" -DVELLUP_WINE="$wine_loader"

# A prefix of the build's own, so that nothing of the user's Wine setup is
# used or changed. No display is needed for console programs; Mono and Gecko
# are never installed.
export WINEPREFIX="$build_dir/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "==> Wine: preparando $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$wine_loader" wineboot -i >/dev/null 2>&1 || vellup_die "o prefixo do Wine não pôde ser criado em $WINEPREFIX"
    # The prefix is complete only once the server has written it out.
    if [ -n "$wine_server" ]; then
        "$wine_server" -w
    fi
fi

# Wine's server and Wine's own services (services.exe, explorer.exe, ...) are
# started here with nothing of ctest's attached, and the server stays until
# this script ends. Every process Wine starts keeps the error output of the
# process that started it: services started by the test program would hold
# ctest's output pipe open, and ctest waits for that pipe's end long after the
# test has ended. The Debian wrapper ends the server as soon as its last
# program has ended (-p0); -p keeps it until "wineserver -k".
if [ -n "$wine_server" ]; then
    # Exit code 2: a server of this prefix is running already.
    "$wine_server" -p </dev/null >/dev/null 2>&1 || true
    trap '"$wine_server" -k </dev/null >/dev/null 2>&1 || true' EXIT
fi
"$wine_loader" wineboot </dev/null >/dev/null 2>&1 || vellup_die "o Wine não pôde ser iniciado com o prefixo $WINEPREFIX"

echo "==> ctest build/mingw (Wine)"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error
