#!/usr/bin/env bash
# Installs every dependency, builds the programs and runs the command-line front end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

vellup_install_packages "${VELLUP_PACKAGES[@]}"
vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUP_BUILD_TESTS=OFF -DVELLUP_BUILD_BENCHMARKS=OFF
"$VELLUP_ROOT/build/release/src/cli/vellup-cli" --version
