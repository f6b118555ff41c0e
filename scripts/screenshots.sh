#!/usr/bin/env bash
# Screenshots of the real window under a real X server (Xvfb): the settings
# page, the log page during a migration against the Firebird test environment
# and the result page with its object table, as PNG files in
# build/screenshots/. The settings page also goes to docs/window.png and the
# result page to docs/result.png, for the README.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

vellup_install_packages xvfb qt6-base-dev qt6-qpa-plugins libgl-dev
command -v xvfb-run >/dev/null || vellup_die "xvfb-run não encontrado"

VELLUP_FB_BASE="$(bash "$VELLUP_ROOT/tests/firebird/setup-env.sh" | tail -n 1)" ||
    vellup_die "o ambiente Firebird de teste não pôde ser preparado (tests/firebird/setup-env.sh)"

build="$VELLUP_ROOT/build/screenshots-build"
echo "==> build/screenshots-build"
cmake -S "$VELLUP_ROOT" -B "$build" -G Ninja -DVELLUP_BUILD_GUI=ON -DVELLUP_BUILD_BENCHMARKS=OFF >/dev/null ||
    vellup_die "cmake falhou"
ninja -C "$build" vellup_screenshots || vellup_die "a compilação falhou"

out="$VELLUP_ROOT/build/screenshots"
mkdir -p "$out" "$VELLUP_ROOT/docs"
# The databases go under /tmp, which the target server's chroot shares.
work="$(mktemp -d /tmp/vellup-screenshots.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "==> screenshots em build/screenshots"
NUMBER_OF_PROCESSORS=2 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tests/app/vellup_screenshots" "$VELLUP_FB_BASE" "$work/Vellup" "$out" "$VELLUP_ROOT/docs/window.png" \
    "$VELLUP_ROOT/docs/result.png" ||
    vellup_die "as capturas falharam"
