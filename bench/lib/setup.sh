# The set-up the benchmarks that run vellup-cli share. Sourced after
# scripts/lib/common.sh; ROOT_DIR is the checkout.

# bench_environment: installs the packages, prepares the Firebird test
# environment (or takes VELLUP_FB_BASE as it is) and builds the release
# tree; sets BASE and CLI.
bench_environment() {
    vellup_install_packages "${VELLUP_PACKAGES[@]}"
    BASE="${VELLUP_FB_BASE:-$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)}"
    vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    CLI="$VELLUP_ROOT/build/release/src/cli/vellup-cli"
}

# bench_workdir NAME: sets WORK to a new folder under /tmp (seen by both
# Firebird versions), removed at exit, holding a base folder of its own
# (WORK/base, whose FB is the test environment's) so that migra.log is the
# benchmark's.
bench_workdir() {
    WORK="$(mktemp -d "/tmp/vellup-$1.XXXXXX")"
    trap 'rm -rf "$WORK"' EXIT
    mkdir "$WORK/base"
    ln -s "$BASE/FB" "$WORK/base/FB"
}
