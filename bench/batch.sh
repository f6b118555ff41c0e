#!/usr/bin/env bash
# Times vellup-cli migrating eight legacy databases of about 150 MB each in
# one invocation with --jobs 1, 2, 4 and 8, and prints the wall time of each,
# its speed-up over --jobs 1, the machine's core count and its load. Every
# setting runs ROUNDS times (3 by default), the rounds interleaved so that a
# change in the machine's load reaches every setting alike; the median counts.
#   bash bench/batch.sh [MEGABYTES] [DATABASES] [ROUNDS]   (as root; defaults 150, 8, 3)
# With VELLUP_FB_BASE set, that Firebird test environment is used as it is.
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
source "$ROOT_DIR/bench/lib/generators.sh"
source "$ROOT_DIR/bench/lib/setup.sh"
MEGABYTES="${1:-150}"
COUNT="${2:-8}"
ROUNDS="${3:-3}"

bench_environment
bench_workdir batch

echo "==> gerando $COUNT bancos legados com cerca de $MEGABYTES MB de dados cada"
sources=()
for ((i = 1; i <= COUNT; i++)); do
    source_file="$(printf '%s/LEGADO%02d.FDB' "$WORK" "$i")"
    if ((i == 1)); then
        bulk_database "$source_file" "$MEGABYTES"
    else
        # The same content, but a file of its own for every job to read.
        cp "${sources[0]}" "$source_file"
    fi
    sources+=("$source_file")
done
ls -l "${sources[0]}"

cores="$(nproc)"
echo "==> núcleos: $cores"
JOB_COUNTS=(1 2 4 8)
declare -A times
for ((round = 1; round <= ROUNDS; round++)); do
    for jobs in "${JOB_COUNTS[@]}"; do
        rm -rf "$WORK/out"
        load_before="$(cut -d ' ' -f 1 /proc/loadavg)"
        start=$(date +%s.%N)
        if ! "$CLI" --base "$WORK/base" --jobs "$jobs" --output-dir "$WORK/out" "${sources[@]}" </dev/null \
            >"$WORK/jobs$jobs.txt" 2>&1; then
            tail -n 40 "$WORK/jobs$jobs.txt" >&2
            vellup_die "vellup-cli --jobs $jobs falhou"
        fi
        end=$(date +%s.%N)
        load_after="$(cut -d ' ' -f 1 /proc/loadavg)"
        elapsed=$(echo "$end - $start" | bc -l)
        times[$jobs]+="$elapsed "
        printf 'rodada %d, --jobs %d: %6.1f s (carga de 1 min antes %s, depois %s); %s\n' "$round" "$jobs" "$elapsed" \
            "$load_before" "$load_after" "$(grep -E '^[0-9]+ bancos em ' "$WORK/jobs$jobs.txt")"
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "==> $COUNT bancos de $MEGABYTES MB, $cores núcleos, mediana de $ROUNDS rodada(s); carga de 1/5/15 min agora: $(cut -d ' ' -f 1-3 /proc/loadavg)"
base_time="$(echo "${times[1]}" | median)"
for jobs in "${JOB_COUNTS[@]}"; do
    t="$(echo "${times[$jobs]}" | median)"
    printf -- '--jobs %d: %6.1f s; aceleração sobre --jobs 1: %.2f; fração do tempo de --jobs 1: %.2f\n' \
        "$jobs" "$t" "$(echo "$base_time / $t" | bc -l)" "$(echo "$t / $base_time" | bc -l)"
done
