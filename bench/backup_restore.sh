#!/usr/bin/env bash
# Times the migration's backup/restore step on a legacy database of about
# 1 GiB of table data, next to the same two gbak commands joined by a plain
# shell pipe, and prints both times and their ratio; then the data
# verification step that follows it, as a share of the backup/restore time.
#   bash bench/backup_restore.sh [MEGABYTES]     (as root; default 1024)
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
MEGABYTES="${1:-1024}"

vellup_install_packages "${VELLUP_PACKAGES[@]}"
BASE="$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)"
vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

WORK="$(mktemp -d /tmp/vellup-bench.XXXXXX)"   # under /tmp: seen by both Firebird versions
trap 'rm -rf "$WORK"' EXIT
SOURCE="$WORK/LEGADO.FDB"

echo "==> gerando $SOURCE com cerca de $MEGABYTES MB de dados"
source "$ROOT_DIR/bench/lib/generators.sh"
bulk_database "$SOURCE" "$MEGABYTES"
ls -l "$SOURCE"

export NUMBER_OF_PROCESSORS=2   # the test environment's gbak restores with one worker

echo "==> programa (etapa de backup e restauração)"
read -r program verify < <("$VELLUP_ROOT/build/release/bench/bench_backuprestore" "$BASE" "$SOURCE" "$WORK/prog_fb5.fdb")

echo "==> pipe do shell"
rm -f "$WORK"/pipe*
start=$(date +%s.%N)
"$BASE/FB/25W/bin/gbak" -b -g -v -nod -y "$WORK/pipe_bkp.log" -st TDRW "$SOURCE" stdout -user SYSDBA |
    "$BASE/FB/50W/gbak" -c -v -y "$WORK/pipe_rst.log" -st TDRW stdin "$WORK/pipe_fb5.fdb" -user SYSDBA
end=$(date +%s.%N)
shell=$(echo "$end - $start" | bc -l)

printf 'dados: %s MB; programa: %.2f s; pipe do shell: %.2f s; razão programa/shell: %.3f\n' \
    "$MEGABYTES" "$program" "$shell" "$(echo "$program / $shell" | bc -l)"
printf 'verificação dos dados: %.2f s; %.1f %% do backup/restauração (meta: até 25 %%); %s núcleos\n' \
    "$verify" "$(echo "100 * $verify / $program" | bc -l)" "$(nproc)"
