#!/usr/bin/env bash
# Installs every dependency (the Firebird test environment included), builds
# the project and runs the whole test suite: the Windows build under Wine, then
# a plain build, one under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the tests labelled "thread" once more under ThreadSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

vellup_install_packages "${VELLUP_PACKAGES[@]}"

# The real Firebird tools the integration tests run against.
VELLUP_FB_BASE="$(bash "$VELLUP_ROOT/tests/firebird/setup-env.sh" | tail -n 1)" ||
    vellup_die "o ambiente Firebird de teste não pôde ser preparado (tests/firebird/setup-env.sh)"
export VELLUP_FB_BASE

jobs="$(nproc)"
run_ctest() {
    local name="$1"
    shift
    echo "==> ctest build/$name $*"
    ctest --test-dir "$VELLUP_ROOT/build/$name" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
vellup_build asan -DCMAKE_BUILD_TYPE=Debug -DVELLUP_SANITIZE=address,undefined -DVELLUP_BUILD_BENCHMARKS=OFF
vellup_build tsan -DCMAKE_BUILD_TYPE=Debug -DVELLUP_SANITIZE=thread -DVELLUP_BUILD_BENCHMARKS=OFF

# The Windows build of the engine and the command line, its tests under Wine.
bash "$VELLUP_ROOT/scripts/test-windows.sh"

run_ctest asan
run_ctest tsan -L thread
# The plain build runs last so the suite ends with its summary line.
run_ctest release
