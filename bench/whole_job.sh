#!/usr/bin/env bash
# Times the whole default job of vellup-cli (backup and restore, dialect,
# scripts, verification of the data, publication) on one legacy database
# next to the bare pipe of the same two gbak, ROUNDS times interleaved, and
# prints the medians, their ratio and where the job's time went.
#   bash bench/whole_job.sh [SHAPE] [MEGABYTES] [ROUNDS]   (as root; defaults bulk, 800, 3)
# SHAPE: bulk (one table of long texts, the backup/restore benchmark's) or
# keys (four tables with foreign keys, the restore workers' benchmark's).
# With VELLUP_FB_BASE set, that Firebird test environment is used as it is.
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
source "$ROOT_DIR/bench/lib/generators.sh"
source "$ROOT_DIR/bench/lib/setup.sh"
SHAPE="${1:-bulk}"
MEGABYTES="${2:-800}"
ROUNDS="${3:-3}"
[[ "$SHAPE" == bulk || "$SHAPE" == keys ]] || vellup_die "forma inválida: $SHAPE (bulk ou keys)"
[[ "$MEGABYTES" =~ ^[1-9][0-9]*$ ]] || vellup_die "tamanho inválido: $MEGABYTES"
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || vellup_die "número de rodadas inválido: $ROUNDS"

bench_environment
bench_workdir whole-job
SOURCE="$WORK/LEGADO.FDB"

echo "==> gerando $SOURCE ($SHAPE) com cerca de $MEGABYTES MB de dados"
"${SHAPE}_database" "$SOURCE" "$MEGABYTES"
ls -l "$SOURCE"

# One worker: the restore of the test environment's target takes no -par.
export NUMBER_OF_PROCESSORS=2
declare -a pipe_times job_times restore_times recompile_times
for ((round = 1; round <= ROUNDS; round++)); do
    rm -f "$WORK"/pipe*
    start=$(date +%s.%N)
    "$BASE/FB/25W/bin/gbak" -b -g -v -nod -y "$WORK/pipe_bkp.log" -st TDRW "$SOURCE" stdout -user SYSDBA |
        "$BASE/FB/50W/gbak" -c -v -y "$WORK/pipe_rst.log" -st TDRW stdin "$WORK/pipe_fb5.fdb" -user SYSDBA
    end=$(date +%s.%N)
    pipe_times+=("$(echo "$end - $start" | bc -l)")

    rm -rf "$WORK/out"
    load="$(cut -d ' ' -f 1 /proc/loadavg)"
    start=$(date +%s.%N)
    if ! "$CLI" --base "$WORK/base" --output-dir "$WORK/out" --report "$WORK/report.json" "$SOURCE" </dev/null \
        >"$WORK/job.txt" 2>&1; then
        tail -n 40 "$WORK/job.txt" >&2
        vellup_die "vellup-cli falhou"
    fi
    end=$(date +%s.%N)
    job_times+=("$(echo "$end - $start" | bc -l)")
    read -r restore recompile < <(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))["databases"][0]
print(d["backup_restore_seconds"], d["recompile_seconds"])' "$WORK/report.json")
    restore_times+=("$restore")
    recompile_times+=("$recompile")
    printf 'rodada %d: pipe %.2f s, trabalho %.2f s (backup/restauração %.2f s, scripts %.2f s; carga antes %s)\n' \
        "$round" "${pipe_times[-1]}" "${job_times[-1]}" "$restore" "$recompile" "$load"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pipe="$(median "${pipe_times[@]}")"
job="$(median "${job_times[@]}")"
restore="$(median "${restore_times[@]}")"
recompile="$(median "${recompile_times[@]}")"
rest="$(echo "$job - $restore - $recompile" | bc -l)"
echo "==> $SHAPE, $MEGABYTES MB, $(nproc) núcleos, mediana de $ROUNDS rodada(s); carga agora: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf 'pipe do shell: %.2f s; trabalho inteiro: %.2f s; razão trabalho/pipe: %.3f (meta: até 1.10)\n' \
    "$pipe" "$job" "$(echo "$job / $pipe" | bc -l)"
printf 'do trabalho: backup/restauração %.2f s (%.0f %%), scripts %.2f s (%.0f %%), o resto (verificação dos dados, sincronização, publicação, leituras) %.2f s (%.0f %%)\n' \
    "$restore" "$(echo "100 * $restore / $job" | bc -l)" "$recompile" "$(echo "100 * $recompile / $job" | bc -l)" \
    "$rest" "$(echo "100 * $rest / $job" | bc -l)"
