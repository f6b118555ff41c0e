#!/usr/bin/env bash
# Times the restore of two database shapes with 1, 2, 4 and 8 parallel
# workers and at the program's own choice: few large tables with foreign keys
# (4 tables, 5 indexes, 2 foreign keys; keys_database) and many tables with
# many indexes (60 tables, 300 indexes, no foreign key; indexed_database),
# each restored from a .fbk file and from the legacy gbak's stream, as a job
# does. Prints the median of ROUNDS interleaved rounds of every setting and
# its ratio to one worker, then the workers the program chose with their
# reason, the ratio of that setting to one worker (aim: at most 1.05) and the
# program's own backup/restore step.
#   bash bench/restore_workers.sh [MEGABYTES] [ROUNDS]   (as root; defaults 800, 3)
# With VELLUP_FB_BASE set, that Firebird test environment is used as it is.
# A target gbak without -par (Firebird 4.0, the test environment's) cannot be
# measured with workers: the script says so and times each shape's restore
# as the program runs it there, once.
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
source "$ROOT_DIR/bench/lib/generators.sh"
source "$ROOT_DIR/bench/lib/setup.sh"
MEGABYTES="${1:-800}"
ROUNDS="${2:-3}"

bench_environment
BENCH="$VELLUP_ROOT/build/release/bench/bench_backuprestore"
OLD_GBAK="$BASE/FB/25W/bin/gbak"
NEW_GBAK="$BASE/FB/50W/gbak"
CONF="$BASE/FB/50W/firebird.conf"

version="$("$NEW_GBAK" -z 2>&1 | head -n 1 || true)"
probe="$("$NEW_GBAK" -z -par 1 2>&1 || true)"
if grep -qi "unknown switch" <<<"$probe"; then
    PARALLEL=0
    echo "==> $version: este gbak não tem -par; não é possível medir 1, 2, 4 e 8 processos paralelos aqui."
    echo "    Só a restauração de cada forma como o programa a faz aqui é medida, uma vez; meça num Firebird 5."
    # One processor's share: the program asks this gbak for no workers.
    export NUMBER_OF_PROCESSORS=2
    ROUNDS=1
else
    PARALLEL=1
    # The last active entry counts; without one the server allows a single worker.
    allowed="$(sed -e 's/#.*//' "$CONF" 2>/dev/null |
        awk -F= 'tolower($1) ~ /^[ \t]*maxparallelworkers[ \t]*$/ { v = $2 } END { gsub(/[ \t\r]/, "", v); print (v ~ /^[0-9]+$/ ? v : 1) }')"
    if ((allowed < 8)); then
        vellup_die "MaxParallelWorkers = $allowed em $CONF: o servidor não passa disso; defina MaxParallelWorkers = 8 para medir"
    fi
    echo "==> $version; MaxParallelWorkers = $allowed; $(nproc) núcleos"
fi

WORK="$(mktemp -d /tmp/vellup-workers.XXXXXX)" # under /tmp: seen by both Firebird versions
trap 'rm -rf "$WORK"' EXIT
SHAPES=(CHAVES INDICES)
echo "==> gerando as duas formas com cerca de $MEGABYTES MB de dados cada"
keys_database "$WORK/CHAVES.FDB" "$MEGABYTES"
indexed_database "$WORK/INDICES.FDB" "$MEGABYTES"
for shape in "${SHAPES[@]}"; do
    "$OLD_GBAK" -b -g -nod "$WORK/$shape.FDB" "$WORK/$shape.FBK" -user SYSDBA
done
ls -l "$WORK"/*.FDB "$WORK"/*.FBK

# The workers the program chooses for a source, with the reason, as its log says.
declare -A chosen reason program
choose() {
    local shape="$1" mode="$2" source output line
    source="$WORK/$shape.FDB"
    [ "$mode" = arquivo ] && source="$WORK/$shape.FBK"
    output="$WORK/programa_${shape}_$mode.fdb"
    rm -f "$output" "$output.migra.log"
    local seconds
    seconds="$("$BENCH" "$BASE" "$source" "$output" --no-verify | cut -d ' ' -f 1)" ||
        vellup_die "a migração de $source falhou (log: $output.migra.log)"
    line="$(grep -o 'restauração com [0-9]* processo(s) paralelo(s): .*' "$output.migra.log" | head -n 1 | tr -d '\r')"
    chosen[$shape.$mode]="$(sed -E 's/^restauração com ([0-9]+) .*/\1/' <<<"$line")"
    reason[$shape.$mode]="${line#*: }"
    program[$shape.$mode]+="$seconds "
}

# One restore by the new gbak alone; its seconds.
restore_once() {
    local shape="$1" mode="$2" workers="$3" output="$WORK/medida.fdb" par=() start end
    rm -f "$output" "$WORK/medida.txt"
    [ "$workers" = padrao ] || par=(-par "$workers")
    start=$(date +%s.%N)
    if [ "$mode" = arquivo ]; then
        "$NEW_GBAK" -c "${par[@]}" "$WORK/$shape.FBK" "$output" -user SYSDBA >"$WORK/medida.txt" 2>&1
    else
        "$OLD_GBAK" -b -g -nod "$WORK/$shape.FDB" stdout -user SYSDBA |
            "$NEW_GBAK" -c "${par[@]}" stdin "$output" -user SYSDBA >"$WORK/medida.txt" 2>&1
    fi
    end=$(date +%s.%N)
    if grep -qi -e "error" -e "wrong parallel workers" "$WORK/medida.txt"; then
        cat "$WORK/medida.txt" >&2
        vellup_die "a restauração de $shape ($mode, $workers) falhou ou não usou os processos pedidos"
    fi
    echo "$end - $start" | bc -l
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

MODES=(arquivo fluxo)
WORKERS=(padrao)
((PARALLEL)) && WORKERS=(1 2 4 8)
declare -A times
for ((round = 1; round <= ROUNDS; round++)); do
    for shape in "${SHAPES[@]}"; do
        for mode in "${MODES[@]}"; do
            choose "$shape" "$mode"
            settings=("${WORKERS[@]}")
            # A choice outside the list is measured too.
            if ((PARALLEL)) && [[ " ${WORKERS[*]} " != *" ${chosen[$shape.$mode]} "* ]]; then
                settings+=("${chosen[$shape.$mode]}")
            fi
            # Each round starts one setting further on.
            for ((i = 0; i < ${#settings[@]}; i++)); do
                workers="${settings[$(((i + round - 1) % ${#settings[@]}))]}"
                times[$shape.$mode.$workers]+="$(restore_once "$shape" "$mode" "$workers") "
            done
        done
    done
done

echo "==> mediana de $ROUNDS rodada(s), $MEGABYTES MB de dados por forma, $(nproc) núcleos; carga agora: $(cut -d ' ' -f 1-3 /proc/loadavg)"
for shape in "${SHAPES[@]}"; do
    for mode in "${MODES[@]}"; do
        key="$shape.$mode"
        prog="$(echo "${program[$key]}" | median)"
        if ((PARALLEL == 0)); then
            printf '%-7s %-7s sem -par: %6.1f s; programa (%s processo(s): %s): %6.1f s\n' "$shape" "$mode" \
                "$(echo "${times[$key.padrao]}" | median)" "${chosen[$key]}" "${reason[$key]}" "$prog"
            continue
        fi
        one="$(echo "${times[$key.1]}" | median)"
        line="$(printf '%-7s %-7s' "$shape" "$mode")"
        for workers in 1 2 4 8; do
            t="$(echo "${times[$key.$workers]}" | median)"
            line+="$(printf ' -par %d: %6.1f s (%.2f);' "$workers" "$t" "$(echo "$t / $one" | bc -l)")"
        done
        echo "$line"
        t="$(echo "${times[$key.${chosen[$key]}]}" | median)"
        ratio="$(echo "$t / $one" | bc -l)"
        verdict="OK"
        (($(echo "$ratio > 1.05" | bc -l))) && verdict="MAIS DE 5 % MAIS LENTO QUE UM PROCESSO"
        printf '        escolha do programa: %s processo(s) (%s): %.2f de -par 1, %s; etapa do programa: %.1f s\n' \
            "${chosen[$key]}" "${reason[$key]}" "$ratio" "$verdict" "$prog"
    done
done
