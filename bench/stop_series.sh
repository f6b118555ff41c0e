#!/usr/bin/env bash
# Stops a migration STOPS times in a row (50 by default) at random moments
# while the machine is loaded, then runs it once to its end, and prints how
# long each stop took to end the program and how long the run after the
# series took to start its first tool and to finish its backup/restore,
# beside the same figures of a run before the series. A tool killed while it
# holds the lock memory of the embedded engine can wedge the lock folder of
# the installation for every later tool; the tools are asked to end first,
# and the run after the series shows whether any stop left such a wedge.
#   bash bench/stop_series.sh [STOPS] [MEGABYTES] [BURNERS]   (as root; defaults 50, 60, 2)
# With VELLUP_FB_BASE set, that Firebird test environment is used as it is.
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
source "$ROOT_DIR/bench/lib/generators.sh"
source "$ROOT_DIR/bench/lib/setup.sh"
STOPS="${1:-50}"
MEGABYTES="${2:-60}"
BURNERS="${3:-2}"

bench_environment

WORK="$(mktemp -d /tmp/vellup-stops.XXXXXX)"   # under /tmp: seen by both Firebird versions
burners=()
cleanup() {
    for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir "$WORK/base"
ln -s "$BASE/FB" "$WORK/base/FB"
SOURCE="$WORK/PARADAS.FDB"
OUTPUT="$WORK/PARADAS_fb5.fdb"
echo "==> gerando um banco legado com cerca de $MEGABYTES MB de dados"
bulk_database "$SOURCE" "$MEGABYTES"

# Milliseconds since the epoch of a log line's time stamp.
stamp_ms() {
    local line="$1"
    local seconds millis
    seconds=$(date -d "${line:0:19}" +%s)
    millis=$((10#${line:20:3}))
    echo $((seconds * 1000 + millis))
}

# One whole run with debug lines; prints "<to first tool> <backup/restore> <whole run>" in seconds.
ordinary_run() {
    local start end
    start=$(date +%s%N)
    "$CLI" --base "$WORK/base" --debug --overwrite "$SOURCE" </dev/null >"$WORK/run.txt" 2>&1 ||
        { tail -n 40 "$WORK/run.txt" >&2; vellup_die "a execução normal falhou"; }
    end=$(date +%s%N)
    local log="$WORK/base/migra.log"
    local first tool restored
    first="$(head -n 1 "$log")"
    tool="$(grep -m 1 'DEBUG   Command: ' "$log")"
    restored="$(grep -m 1 'backup/restauração OK' "$log")"
    local start_ms=$((start / 1000000))
    printf '%.3f %.3f %.3f\n' \
        "$(echo "($(stamp_ms "$tool") - $start_ms) / 1000" | bc -l)" \
        "$(echo "($(stamp_ms "$restored") - $(stamp_ms "$tool")) / 1000" | bc -l)" \
        "$(echo "($end - $start) / 1000000000" | bc -l)"
}

echo "==> execução normal antes da série"
read -r before_tool before_restore before_total <<<"$(ordinary_run)"
echo "    primeira ferramenta após $before_tool s; backup/restauração em $before_restore s; execução em $before_total s"

echo "==> carga: $BURNERS processo(s) ocupando um núcleo cada; $(nproc) núcleos"
for ((i = 0; i < BURNERS; i++)); do
    (while :; do :; done) &
    burners+=($!)
done

echo "==> $STOPS paradas seguidas em momentos sorteados de 0 a $(printf '%.0f' "$before_total") s"
stop_times=()
declare -A outcomes
for ((n = 1; n <= STOPS; n++)); do
    "$CLI" --base "$WORK/base" --overwrite "$SOURCE" </dev/null >"$WORK/stop$n.txt" 2>&1 &
    pid=$!
    delay=$(echo "scale=3; $RANDOM / 32767 * $before_total" | bc -l)
    sleep "$delay"
    asked=$(date +%s%N)
    # SIGTERM, as a service manager sends it; a background job of a script ignores SIGINT.
    kill -TERM "$pid" 2>/dev/null || true
    rc=0
    wait "$pid" || rc=$?
    ended=$(date +%s%N)
    seconds=$(echo "($ended - $asked) / 1000000000" | bc -l)
    stop_times+=("$seconds")
    outcomes[$rc]=$((${outcomes[$rc]:-0} + 1))
    # The step the stop came in: the last one the log announced.
    step="$(grep -oE 'PARADAS_fb5.fdb: ([^(]*\(s[0-9]+\.sys\)|backup \(Firebird|verificando os dados)' \
        "$WORK/base/migra.log" | tail -n 1 | sed 's/^PARADAS_fb5.fdb: //; s/ (Firebird$//')" || true
    [ -n "$step" ] || step="início"
    printf '    parada %2d após %6.3f s (%s): saída %d em %.3f s\n' "$n" "$delay" "$step" "$rc" "$seconds"
done
for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
burners=()
leftover="$(pgrep -f "$WORK" || true)"
[ -z "$leftover" ] || echo "ATENÇÃO: processos ainda em execução: $leftover"

echo "==> execução normal após a série"
read -r after_tool after_restore after_total <<<"$(ordinary_run)"
echo "    primeira ferramenta após $after_tool s; backup/restauração em $after_restore s; execução em $after_total s"

sorted="$(printf '%s\n' "${stop_times[@]}" | sort -g)"
median="$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' <<<"$sorted")"
max="$(tail -n 1 <<<"$sorted")"
codes=""
for rc in "${!outcomes[@]}"; do codes+="código $rc: ${outcomes[$rc]}x; "; done
echo "==> resumo"
printf 'paradas: %d; da parada ao fim do programa: mediana %.3f s, máximo %.3f s; %s\n' "$STOPS" "$median" "$max" "$codes"
printf 'primeira ferramenta: antes %.3f s, depois %.3f s (diferença %+.3f s)\n' "$before_tool" "$after_tool" \
    "$(echo "$after_tool - $before_tool" | bc -l)"
printf 'backup/restauração: antes %.3f s, depois %.3f s; execução inteira: antes %.3f s, depois %.3f s\n' \
    "$before_restore" "$after_restore" "$before_total" "$after_total"
