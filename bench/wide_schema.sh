#!/usr/bin/env bash
# Times the whole default job of vellup-cli on legacy schemas in the shape
# of a large ERP (wide_schema_database in lib/generators.sh: many tables of
# 25 columns with defaults, indexes, foreign keys, triggers, domains,
# procedures, views and grants, few rows), per size and dialect, and prints
# the time of every step of the job's log side by side, so that a step whose
# time grows faster than the schema stands out.
#   bash bench/wide_schema.sh [TABLES...]     (as root; default: 500 1500)
#   VELLUP_BENCH_DIALECTS="3 1"   dialects of the legacy schemas (default both)
#   VELLUP_BENCH_ROUNDS=N         jobs per schema (default 1); the medians count
# With VELLUP_FB_BASE set, that Firebird test environment is used as it is.
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
source "$ROOT_DIR/bench/lib/generators.sh"
source "$ROOT_DIR/bench/lib/setup.sh"
SIZES=("$@")
((${#SIZES[@]})) || SIZES=(500 1500)
DIALECTS="${VELLUP_BENCH_DIALECTS:-3 1}"
ROUNDS="${VELLUP_BENCH_ROUNDS:-1}"
for size in "${SIZES[@]}"; do
    [[ "$size" =~ ^[1-9][0-9]*$ ]] && ((size >= 15)) || vellup_die "número de tabelas inválido: $size (15 ou mais)"
done
for dialect in $DIALECTS; do
    [[ "$dialect" == 1 || "$dialect" == 3 ]] || vellup_die "dialeto inválido: $dialect (1 ou 3)"
done
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || vellup_die "número de rodadas inválido: $ROUNDS"

bench_environment
bench_workdir wide-schema

# The steps of one job's log: every line that names the database starts a
# step that lasts up to the next such line. Printed as "seconds<TAB>step",
# the step's numbers replaced by '#' so that sizes line up.
log_steps() {
    python3 - "$1" "$2" <<'PY'
import re, sys
from datetime import datetime
log, name = sys.argv[1], sys.argv[2]
marks = []
for line in open(log, encoding="utf-8", errors="replace"):
    m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) \w+ +(.*)", line)
    if not m:
        continue
    when = datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S,%f")
    text = m.group(2)
    if text.startswith(name + ": ") or text.startswith("Código verificado") or text.startswith("Dados verificados"):
        marks.append((when, re.sub(r"\d[\d.,]*", "#", text.removeprefix(name + ": "))[:70]))
    elif text.startswith("CONFIGURAÇÃO DO SERVIDOR") or text.startswith("RESUMO POR BANCO"):
        marks.append((when, None))
for (start, step), (end, _) in zip(marks, marks[1:]):
    if step:
        print(f"{(end - start).total_seconds():.3f}\t{step}")
PY
}

declare -A seen step_time job_time restore_time recompile_time
declare -a step_order columns
for dialect in $DIALECTS; do
    for size in "${SIZES[@]}"; do
        column="d$dialect/$size"
        columns+=("$column")
        source_db="$WORK/ERP_D${dialect}_$size.FDB"
        echo "==> gerando $source_db ($size tabelas, dialeto $dialect)"
        wide_schema_database "$size" "$dialect" "$source_db"
        # One worker: the restore of the test environment's target takes no -par.
        export NUMBER_OF_PROCESSORS=2
        declare -A runs=()
        jobs=() restores=() recompiles=()
        for ((round = 1; round <= ROUNDS; round++)); do
            rm -rf "$WORK/out" "$WORK/base/migra.log"
            start=$(date +%s.%N)
            # The objects on the vendor's UDF library fail by design: the job
            # ends in ERRO for them, and only a job without its report failed.
            rm -f "$WORK/report.json"
            "$CLI" --base "$WORK/base" --output-dir "$WORK/out" --report "$WORK/report.json" "$source_db" \
                </dev/null >"$WORK/job.txt" 2>&1 || true
            end=$(date +%s.%N)
            jobs+=("$(echo "$end - $start" | bc -l)")
            if ! read -r restore recompile status < <(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))["databases"][0]
print(d["backup_restore_seconds"], d["recompile_seconds"], d["status"])' "$WORK/report.json" 2>/dev/null) ||
                ! grep -q "Dados verificados" "$WORK/base/migra.log"; then
                tail -n 40 "$WORK/job.txt" >&2
                vellup_die "vellup-cli falhou em $column"
            fi
            restores+=("$restore")
            recompiles+=("$recompile")
            while IFS=$'\t' read -r seconds step; do
                [[ -v "seen[$step]" ]] || { seen[$step]=1; step_order+=("$step"); }
                runs[$step]+="$seconds "
            done < <(log_steps "$WORK/base/migra.log" "$(basename "${source_db%.*}")_fb5.fdb")
            printf '%s, rodada %d: trabalho %.2f s, %s (backup/restauração %.2f s, scripts %.2f s; %s objetos com erro; carga %s)\n' \
                "$column" "$round" "${jobs[-1]}" "$status" "$restore" "$recompile" \
                "$(grep -o '[0-9]* objeto(s) com erro' "$WORK/base/migra.log" | grep -o '^[0-9]*' || echo 0)" \
                "$(cut -d ' ' -f 1 /proc/loadavg)"
        done
        median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
        job_time[$column]="$(median "${jobs[@]}")"
        restore_time[$column]="$(median "${restores[@]}")"
        recompile_time[$column]="$(median "${recompiles[@]}")"
        for step in "${!runs[@]}"; do
            # shellcheck disable=SC2086
            step_time["$column|$step"]="$(median ${runs[$step]})"
        done
        unset runs
        rm -f "$source_db"
    done
done

# The step's label padded to 72 characters (printf pads bytes, and the
# labels are accented).
label() {
    local LC_ALL=C.UTF-8 text="${1:0:72}"
    printf '%s%*s' "$text" $((72 - ${#text})) ''
}
echo "==> segundos por etapa (mediana de $ROUNDS rodada(s)); $(nproc) núcleos, carga agora: $(cut -d ' ' -f 1-3 /proc/loadavg)"
label "etapa"
for column in "${columns[@]}"; do printf ' %10s' "$column"; done
echo
for step in "${step_order[@]}"; do
    label "$step"
    for column in "${columns[@]}"; do printf ' %10s' "${step_time["$column|$step"]:--}"; done
    echo
done
for row in "backup/restauração (relatório)|restore_time" "scripts (relatório)|recompile_time" "trabalho inteiro|job_time"; do
    label "${row%%|*}"
    declare -n values="${row#*|}"
    for column in "${columns[@]}"; do printf ' %10.2f' "${values[$column]}"; done
    echo
    unset -n values
done
