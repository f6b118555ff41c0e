#!/usr/bin/env bash
# Times the internal scripts on generated legacy schemas: PROCS procedures in
# call chains of ten, 500 triggers that call them, 300 views (every third on
# another view). Each schema is made by the legacy isql and backed up; per
# round the program of this checkout runs the scripts in place (on a fresh
# restore) and as a real job from the backup (restore into the work file,
# then the scripts), the latter also with 50 and 200 objects per
# transaction at the largest size and with every dependent object made a
# stub first (the way before the one-pass recompilation); a plain isql
# replay of the same objects, a commit after each, into a database with
# forced writes on and into one with them off, is the yardstick; and at the
# largest size a check of
# the legacy database is timed. The medians of the rounds are printed per
# script, then a table of every size side by side.
#   bash bench/schema_scripts.sh [PROCS...]      (as root; default 500 2000)
# Environment:
#   VELLUP_BENCH_BEFORE=<git revision>  also builds that revision (in a
#       temporary git worktree, a build folder of its own) and runs its
#       scripts in place on the same schemas, interleaved with this build's;
#   VELLUP_BENCH_ROUNDS=N   rounds (default 3), the median counts;
#   VELLUP_BENCH_LOAD=1     three busy loops per core for the whole measurement;
#   VELLUP_FB_BASE=…        that Firebird test environment is used as it is;
#   VELLUP_BUILD_JOBS=N     parallel compile jobs (default 3).
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
source "$ROOT_DIR/bench/lib/generators.sh"
sizes=("$@")
((${#sizes[@]})) || sizes=(500 2000)
for procs in "${sizes[@]}"; do
    [[ "$procs" =~ ^[1-9][0-9]*$ ]] || vellup_die "número de procedures inválido: $procs"
done
ROUNDS="${VELLUP_BENCH_ROUNDS:-3}"
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || vellup_die "VELLUP_BENCH_ROUNDS inválido: $ROUNDS"
BEFORE="${VELLUP_BENCH_BEFORE:-}"
LOAD="${VELLUP_BENCH_LOAD:-0}"
JOBS="${VELLUP_BUILD_JOBS:-3}"
# Objects per transaction tried at the largest size besides the default (100).
EXTRA_BATCHES=(50 200)
largest="$(printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1)"
smallest="$(printf '%s\n' "${sizes[@]}" | sort -n | head -n 1)"
# Decimal points in every figure the tools print and awk reads; lengths in
# characters, not bytes (the scripts' titles are accented).
export LC_ALL=C.UTF-8

vellup_install_packages "${VELLUP_PACKAGES[@]}"
BASE="${VELLUP_FB_BASE:-$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)}"
ISQL="$BASE/FB/50W/isql"
GBAK="$BASE/FB/50W/gbak"
GFIX="$BASE/FB/50W/gfix"

WORK="$(mktemp -d /tmp/vellup-bench-schema.XXXXXX)"   # under /tmp: seen by both Firebird versions
burners=()
before_tree=""
cleanup() {
    local pid
    for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [[ -n "$before_tree" ]]; then
        git -C "$ROOT_DIR" worktree remove --force "$before_tree" 2>/dev/null || true
    fi
    rm -rf "$WORK"
    [[ -z "$before_tree" ]] || git -C "$ROOT_DIR" worktree prune 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# bench_build SOURCE_DIR BUILD_DIR [cmake options...]: the benchmark programs only.
bench_build() {
    local src="$1" dir="$2"
    shift 2
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
        vellup_die "cmake falhou em $dir"
    ninja -C "$dir" -j "$JOBS" bench_scripts bench_check >/dev/null || vellup_die "a compilação falhou em $dir"
}

echo "==> build/release (bench_scripts, bench_check)"
bench_build "$VELLUP_ROOT" "$VELLUP_ROOT/build/release"
NEW="$VELLUP_ROOT/build/release/bench/bench_scripts"
CHECK="$VELLUP_ROOT/build/release/bench/bench_check"
OLD=""
if [[ -n "$BEFORE" ]]; then
    revision="$(git -C "$ROOT_DIR" rev-parse --verify --quiet "$BEFORE^{commit}")" ||
        vellup_die "VELLUP_BENCH_BEFORE: revisão desconhecida: $BEFORE"
    before_tree="$WORK/antes"
    echo "==> antes: ${revision:0:12} ($(git -C "$ROOT_DIR" log -1 --format=%s "$revision" | cut -c1-70))"
    git -C "$ROOT_DIR" worktree add --quiet --detach "$before_tree" "$revision" ||
        vellup_die "não foi possível criar a árvore de trabalho de $BEFORE"
    # Only the engine and the benchmark programs: no tests, no window.
    bench_build "$before_tree" "$WORK/antes-build" -DVELLUP_BUILD_TESTS=OFF -DVELLUP_BUILD_GUI=OFF
    OLD="$WORK/antes-build/bench/bench_scripts"
    [[ -x "$OLD" ]] || vellup_die "a revisão $BEFORE não tem bench_scripts"
fi
export NUMBER_OF_PROCESSORS=2   # the test environment's gbak restores with one worker

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
if [[ "$LOAD" == 1 ]]; then
    cores="$(nproc)"
    for ((i = 0; i < 3 * cores; i++)); do
        (while :; do :; done) &
        burners+=("$!")
    done
    echo "==> COM CARGA: $((3 * cores)) laços ocupados (3 por núcleo, $cores núcleos) durante toda a medição"
fi
echo "==> média de carga no início: $(loadavg); $ROUNDS rodada(s), medianas"

now() { date +%s.%N; }
median() {
    (($#)) || { echo ""; return; }
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.2f\n", v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# script_seconds FILE NAME: seconds of one script (s06) in a bench_scripts output; "total": s01 to s13.
script_seconds() {
    awk -v want="$2" '
        $1 ~ /^s[0-9][0-9]\.sys$/ { total += $(NF - 1); if ($1 == want ".sys") found = $(NF - 1) }
        END { if (want == "total") printf "%.2f\n", total; else if (found != "") print found }' "$1"
}

# Every figure of every round: fig[variant|size|metric] = "value value ...".
declare -A fig
declare -A failures
add() { fig["$1|$2|$3"]+="${fig["$1|$2|$3"]:+ }$4"; }
med() { median ${fig["$1|$2|$3"]:-}; }

# run_scripts VARIANT SIZE OUTFILE PROGRAM ARGS...: one run; its figures are
# added unless it failed, which is said with its errors.
run_scripts() {
    local variant="$1" size="$2" out="$3"
    shift 3
    local status=0
    "$@" >"$out" 2>"$out.err" || status=$?
    if ((status != 0)); then
        failures["$variant|$size"]=$((${failures["$variant|$size"]:-0} + 1))
        echo "    !! $variant terminou com o código $status:" >&2
        head -n 5 "$out.err" | sed 's/^/       /' >&2
    fi
    if ((status == 0)) || grep -q '^s13\.sys' "$out"; then
        add "$variant" "$size" total "$(script_seconds "$out" total)"
        local s
        for s in s01 s02 s03 s04 s05 s06 s07 s08 s09 s10 s11 s12 s13; do
            add "$variant" "$size" "$s" "$(script_seconds "$out" "$s")"
        done
    fi
}

# restore_fresh PATH: the size's backup restored by the target gbak (untimed).
restore_fresh() {
    rm -f "$1"
    "$GBAK" -c "$fbk" "$1" -user SYSDBA
}

# replay VARIANT SIZE: the extracted metadata run by isql into a new empty
# database; VARIANT replica_async with forced writes off, as the scripts run.
replay() {
    local variant="$1"
    shift
    local db="$WORK/replica_$1.fdb"
    rm -f "$db"
    printf "SET SQL DIALECT %s;\nCREATE DATABASE '%s' USER 'SYSDBA' %s;\n" "$replay_dialect" "$db" "$replay_create" \
        >"$WORK/criar_replica.sql"
    "$ISQL" -q -i "$WORK/criar_replica.sql"
    [[ "$variant" != replica_async ]] || "$GFIX" -write async -user SYSDBA "$db"
    local start end failed
    start="$(now)"
    "$ISQL" -q -ch UTF8 -user SYSDBA -i "$WORK/replica_$1.sql" "$db" >"$WORK/replica.out" 2>"$WORK/replica.err" || true
    end="$(now)"
    failed="$(grep -c 'Statement failed' "$WORK/replica.err" || true)"
    if ((failed > 0)); then
        echo "    !! $variant: $failed comando(s) falharam:" >&2
        grep -m 3 -A 3 'Statement failed' "$WORK/replica.err" | sed 's/^/       /' >&2
    fi
    add "$variant" "$1" total "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')"
    rm -f "$db"
}

# The runs of this build that go into the table, in the order of a round.
variant_label() {
    case "$1" in
        antes) echo "antes, no local" ;;
        local) echo "depois, no local" ;;
        rest) echo "depois, restauração (lote 100)" ;;
        todos) echo "depois, restauração, todo dependente um esboço" ;;
        rest50) echo "depois, restauração, lote 50" ;;
        rest200) echo "depois, restauração, lote 200" ;;
        replica) echo "réplica isql, commit a cada objeto" ;;
        replica_async) echo "réplica isql, commit a cada objeto, forced writes off" ;;
    esac
}

for procs in "${sizes[@]}"; do
    legacy="$WORK/legado_$procs.fdb"
    fbk="$WORK/legado_$procs.fbk"
    objects=$((procs + 500 + 300 + 1))
    echo
    echo "==> esquema com $procs procedures, 500 triggers, 300 views ($objects objetos)"
    schema_database "$procs" "$legacy"
    "$BASE/FB/25W/bin/gbak" -b -g "$legacy" "$fbk" -user SYSDBA
    sync   # the generated files' writeback would otherwise be timed with the first run
    variants=()
    [[ -z "$OLD" ]] || variants+=(antes)
    variants+=(local rest todos)
    if ((procs == largest)); then
        for batch in "${EXTRA_BATCHES[@]}"; do variants+=("rest$batch"); done
    fi
    have_replay=0
    for ((round = 1; round <= ROUNDS; round++)); do
        # Every round starts one run further on, so no run always comes first.
        shift_by=$(((round - 1) % ${#variants[@]}))
        for variant in "${variants[@]:shift_by}" "${variants[@]:0:shift_by}"; do
            out="$WORK/$variant.$procs.$round.txt"
            case "$variant" in
                antes)
                    restore_fresh "$WORK/antes_$procs.fdb"
                    run_scripts antes "$procs" "$out" "$OLD" "$BASE" "$WORK/antes_$procs.fdb"
                    rm -f "$WORK/antes_$procs.fdb"
                    ;;
                local)
                    restore_fresh "$WORK/local_$procs.fdb"
                    run_scripts local "$procs" "$out" "$NEW" "$BASE" "$WORK/local_$procs.fdb"
                    rm -f "$WORK/local_$procs.fdb"
                    ;;
                todos)
                    migrated="$WORK/migrado_${procs}_todos.fdb"
                    rm -f "$migrated"
                    run_scripts todos "$procs" "$out" "$NEW" "$BASE" "$fbk" "$migrated" --stub-all-dependents
                    rm -f "$migrated"
                    ;;
                rest*)
                    batch="${variant#rest}"
                    migrated="$WORK/migrado_${procs}_$variant.fdb"
                    rm -f "$migrated"
                    run_scripts "$variant" "$procs" "$out" "$NEW" "$BASE" "$fbk" "$migrated" --batch "${batch:-100}"
                    add "$variant" "$procs" restauracao "$(awk '/^backup\/restauração/ { print $(NF - 1) }' "$out")"
                    if ((!have_replay)) && [[ "$variant" == rest && -f "$migrated" ]]; then
                        # The yardstick replays what the program made: the migrated
                        # database's metadata as the target isql extracts it, with
                        # every statement committed on its own (the extract turns
                        # autoddl off around the procedures).
                        "$ISQL" -x -ch UTF8 -user SYSDBA "$migrated" -o "$WORK/extraido_$procs.sql" ||
                            echo "    !! réplica isql: a extração dos metadados falhou" >&2
                        touch "$WORK/extraido_$procs.sql"
                        sed '/^SET AUTODDL OFF;/d' "$WORK/extraido_$procs.sql" >"$WORK/replica_$procs.sql"
                        replay_dialect="$(sed -n 's/^SET SQL DIALECT \([0-9]\);.*/\1/p' "$WORK/replica_$procs.sql")"
                        replay_create="$(sed -n "s|^/\* CREATE DATABASE '.*' \(PAGE_SIZE.*\); \*/\$|\1|p" \
                            "$WORK/replica_$procs.sql")"
                        if [[ -n "$replay_dialect" && -n "$replay_create" ]]; then
                            have_replay=1
                        else
                            echo "    !! réplica isql: o script extraído não diz o dialeto e o CREATE DATABASE" >&2
                        fi
                    fi
                    rm -f "$migrated"
                    ;;
            esac
        done
        if ((have_replay)); then
            # Alternately first, as the other runs.
            if ((round % 2)); then replays=(replica replica_async); else replays=(replica_async replica); fi
            for variant in "${replays[@]}"; do replay "$variant" "$procs"; done
        fi
        if ((procs == largest)); then
            if "$CHECK" "$BASE" "$legacy" --check-only >"$WORK/analise.txt" 2>"$WORK/analise.err" ||
                grep -q '^análise prévia' "$WORK/analise.txt"; then
                add analise "$procs" total "$(awk '/^análise prévia/ { print $3 }' "$WORK/analise.txt")"
                add analise "$procs" scripts "$(awk -F'scripts' '/^análise prévia/ { split($2, a, " "); print a[1] }' "$WORK/analise.txt")"
                grep -q 'ANÁLISE OK' "$WORK/analise.txt" || cat "$WORK/analise.txt" "$WORK/analise.err" >&2
            else
                echo "    !! análise prévia falhou:" >&2
                head -n 5 "$WORK/analise.err" | sed 's/^/       /' >&2
            fi
        fi
        line="rodada $round:"
        for variant in "${variants[@]}" replica replica_async; do
            value="${fig["$variant|$procs|total"]:-}"
            value="${value##* }"
            [[ -z "$value" ]] || line+=" $variant $value s;"
        done
        if ((procs == largest)); then
            value="${fig["analise|$procs|total"]:-}"
            [[ -z "$value" ]] || line+=" análise ${value##* } s;"
        fi
        echo "$line carga $(loadavg)"
    done

    # The same schema once more without reading the result rows as data:
    # the reading's share of the result steps.
    restore_fresh "$WORK/sem_dados_$procs.fdb"
    "$NEW" "$BASE" "$WORK/sem_dados_$procs.fdb" --no-result-data >"$WORK/sem_dados.txt" 2>&1 || true
    rm -f "$WORK/sem_dados_$procs.fdb"

    echo "medianas de $ROUNDS rodada(s), segundos:"
    for variant in "${variants[@]}"; do echo "  $variant: $(variant_label "$variant")"; done
    header="$(printf '%-58s' script)"
    for variant in "${variants[@]}"; do header+="$(printf ' %9s' "$variant")"; done
    echo "$header"
    titles="$WORK/rest.$procs.1.txt"
    for s in s01 s02 s03 s04 s05 s06 s07 s08 s09 s10 s11 s12 s13 total; do
        if [[ "$s" == total ]]; then
            row="$(printf '%-58s' "s01 a s13")"
        else
            row="$(awk -v s="$s.sys" '$1 == s { $NF = ""; $(NF - 1) = ""; sub(/ +$/, ""); print; exit }' "$titles")"
            # Padding by characters, not bytes: the titles are accented.
            row="$row$(printf '%*s' $((58 - ${#row})) '')"
        fi
        for variant in "${variants[@]}"; do row+="$(printf ' %9s' "$(med "$variant" "$procs" "$s")")"; done
        echo "$row"
    done
    row="$(printf '%-58s' "ms por objeto")"
    for variant in "${variants[@]}"; do
        row+="$(awk -v t="$(med "$variant" "$procs" total)" -v n="$objects" 'BEGIN { if (t == "") printf " %9s", "-"; else printf " %9.2f", 1000 * t / n }')"
    done
    echo "$row"
    value="$(med rest "$procs" restauracao)"
    [[ -z "$value" ]] || echo "backup/restauração da restauração (fora dos scripts): $value s"
    for variant in replica replica_async; do
        value="$(med "$variant" "$procs" total)"
        [[ -z "$value" ]] ||
            awk -v t="$value" -v n="$objects" -v label="$(variant_label "$variant")" \
                'BEGIN { printf "%s: %.2f s, %.2f ms por objeto\n", label, t, 1000 * t / n }'
    done
    grep -h '^resultado, s11 a s13' "$WORK/local.$procs.1.txt" "$WORK/sem_dados.txt" 2>/dev/null | sed 's/^/no local, /' || true
    grep -h '^prova do código' "$WORK/local.$procs.1.txt" 2>/dev/null | sed 's/^/no local, rodada 1, /' || true
    value="$(med analise "$procs" total)"
    [[ -z "$value" ]] || echo "análise prévia do banco legado: $value s (scripts $(med analise "$procs" scripts) s); meta: menos de 30 s"
    for variant in "${variants[@]}"; do
        [[ -z "${failures["$variant|$procs"]:-}" ]] ||
            echo "!! $variant: ${failures["$variant|$procs"]} execução(ões) com erro nesta medição"
    done
done

# The side-by-side table: every size in a column.
echo
if [[ "$LOAD" == 1 ]]; then
    echo "==> COM CARGA ($((3 * $(nproc))) laços ocupados); média de carga no fim: $(loadavg)"
else
    echo "==> média de carga no fim: $(loadavg)"
fi
echo "medianas de $ROUNDS rodada(s)"
cell_scripts() { # variant size objects
    awk -v t="$(med "$1" "$2" total)" -v n="$3" 'BEGIN { if (t == "") print "-"; else printf "%.1f s (%.1f ms/objeto)", t, 1000 * t / n }'
}
cell_parts() { # variant size
    local a b c
    a="$(med "$1" "$2" s06)" b="$(med "$1" "$2" s07)" c="$(med "$1" "$2" s09)"
    if [[ -z "$a" ]]; then echo "-"; else printf '%.1f / %.1f / %.1f s' "$a" "$b" "$c"; fi
}
ratio_to() { # replay-variant variant size
    awk -v t="$(med "$2" "$3" total)" -v r="$(med "$1" "$3" total)" 'BEGIN { if (t == "" || r == "" || r == 0) print "-"; else printf "%.2f×", t / r }'
}
cell_ratio() { ratio_to replica "$1" "$2"; }
cell_ratio_async() { ratio_to replica_async "$1" "$2"; }
table_variants=()
[[ -z "$OLD" ]] || table_variants+=(antes)
table_variants+=(local rest todos)
row="| |"
sep="|---|"
for procs in "${sizes[@]}"; do
    row+=" $procs procs ($((procs + 801)) objetos) |"
    sep+="---|"
done
echo "$row"
echo "$sep"
print_row() { # label cell-function variant
    local label="$1" fn="$2" variant="$3" procs out="| $1 |"
    for procs in "${sizes[@]}"; do out+=" $("$fn" "$variant" "$procs" $((procs + 801))) |"; done
    echo "$out"
}
for variant in "${table_variants[@]}"; do print_row "scripts s01–s13, $(variant_label "$variant")" cell_scripts "$variant"; done
for variant in "${table_variants[@]}"; do print_row "S06 / S07 / S09, $(variant_label "$variant")" cell_parts "$variant"; done
print_row "$(variant_label replica)" cell_scripts replica
print_row "$(variant_label replica_async)" cell_scripts replica_async
for variant in "${table_variants[@]}"; do print_row "scripts / réplica, $(variant_label "$variant")" cell_ratio "$variant"; done
for variant in "${table_variants[@]}"; do
    print_row "scripts / réplica forced writes off, $(variant_label "$variant")" cell_ratio_async "$variant"
done
out="| restauração, lote 50 / 100 / 200 |"
for procs in "${sizes[@]}"; do
    if ((procs == largest)); then
        out+=" $(med rest50 "$procs" total) / $(med rest "$procs" total) / $(med rest200 "$procs" total) s |"
    else
        out+=" - |"
    fi
done
echo "$out"
out="| análise prévia do banco legado |"
for procs in "${sizes[@]}"; do
    value="$(med analise "$procs" total)"
    if [[ -n "$value" ]]; then out+=" $value s |"; else out+=" - |"; fi
done
echo "$out"
if ((smallest != largest)); then
    echo
    echo "custo por objeto de $smallest para $largest procedures (meta: até 1.2×):"
    for variant in "${table_variants[@]}" replica replica_async; do
        awk -v a="$(med "$variant" "$smallest" total)" -v b="$(med "$variant" "$largest" total)" \
            -v na=$((smallest + 801)) -v nb=$((largest + 801)) -v label="$(variant_label "$variant")" '
            BEGIN { if (a == "" || b == "" || a == 0) exit; printf "  %s: %.2f×\n", label, (b / nb) / (a / na) }'
    done
fi
echo "metas: scripts no máximo o tempo da réplica (1.00×); custo por objeto até 1.2× da menor para a maior quantidade de procedures; análise prévia de 2000 procedures em menos de 30 s"
