#!/usr/bin/env bash
# Times the check run ("análise prévia") against a full migration: on a
# legacy database of about 1 GiB of table data (the backup/restore
# benchmark's) and on the schema of 2,000 procedures, 500 triggers and 300
# views (the script benchmark's). Prints both times, their ratio and the
# share of the metadata backup/restore in the check.
#   bash bench/check.sh [MEGABYTES] [PROCS]     (as root; default 1024 2000)
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
MEGABYTES="${1:-1024}"
PROCS="${2:-2000}"

vellup_install_packages "${VELLUP_PACKAGES[@]}"
BASE="$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)"
vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
source "$ROOT_DIR/bench/lib/generators.sh"

WORK="$(mktemp -d /tmp/vellup-bench-check.XXXXXX)"   # under /tmp: seen by both Firebird versions
trap 'rm -rf "$WORK"' EXIT
export NUMBER_OF_PROCESSORS=2   # the test environment's gbak restores with one worker
export TMPDIR="$WORK"

echo "==> banco com cerca de $MEGABYTES MB de dados"
bulk_database "$WORK/DADOS.FDB" "$MEGABYTES"
ls -l "$WORK/DADOS.FDB"
sync   # the generated file's writeback would otherwise be timed with the first run
"$VELLUP_ROOT/build/release/bench/bench_check" "$BASE" "$WORK/DADOS.FDB" "$WORK/DADOS_fb5.fdb"

echo "==> esquema com $PROCS procedures, 500 triggers, 300 views"
schema_database "$PROCS" "$WORK/ESQUEMA.FDB"
sync
"$VELLUP_ROOT/build/release/bench/bench_check" "$BASE" "$WORK/ESQUEMA.FDB" "$WORK/ESQUEMA_fb5.fdb"
