#!/usr/bin/env bash
# Times the internal scripts on generated legacy schemas: PROCS
# procedures in call chains of ten, 500 triggers that call them, 300 views
# (every third on another view). Each schema is made by the legacy isql,
# restored into the target, and migrated in place with the program; the
# time of every internal script and the time per object are printed.
#   bash bench/schema_scripts.sh [PROCS...]      (as root; default 500 2000)
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
sizes=("$@")
((${#sizes[@]})) || sizes=(500 2000)

vellup_install_packages "${VELLUP_PACKAGES[@]}"
BASE="$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)"
vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
WORK="$(mktemp -d /tmp/vellup-bench-schema.XXXXXX)"   # under /tmp: seen by both Firebird versions
trap 'rm -rf "$WORK"' EXIT
export NUMBER_OF_PROCESSORS=2

source "$ROOT_DIR/bench/lib/generators.sh"

for procs in "${sizes[@]}"; do
    legacy="$WORK/legado_$procs.fdb"
    target="$WORK/migrado_$procs.fdb"
    echo "==> esquema com $procs procedures, 500 triggers, 300 views"
    schema_database "$procs" "$legacy"
    "$BASE/FB/25W/bin/gbak" -b -g "$legacy" "$WORK/legado_$procs.fbk" -user SYSDBA
    "$BASE/FB/50W/gbak" -c "$WORK/legado_$procs.fbk" "$target" -user SYSDBA
    objects=$((procs + 500 + 300 + 1))
    "$VELLUP_ROOT/build/release/bench/bench_scripts" "$BASE" "$target" | tee "$WORK/tempos_$procs.txt" || true
    # The same schema once more without reading the result rows as data: the
    # reading's share of the result steps.
    "$BASE/FB/50W/gbak" -c "$WORK/legado_$procs.fbk" "$WORK/sem_dados_$procs.fdb" -user SYSDBA
    "$VELLUP_ROOT/build/release/bench/bench_scripts" "$BASE" "$WORK/sem_dados_$procs.fdb" --no-result-data |
        grep '^resultado, s11 a s13' || true
    awk -v n="$objects" '
        $1 ~ /^s0[3-7]/ { schema += $(NF - 1) }
        $1 ~ /^s(0[89]|1[0-3])/ { recompile += $(NF - 1) }
        END {
            printf "S03 a S07: %.2f s para %d objetos, %.2f ms por objeto\n", schema, n, 1000 * schema / n
            printf "S08 a S13: %.2f s para %d objetos, %.2f ms por objeto\n", recompile, n, 1000 * recompile / n
        }' "$WORK/tempos_$procs.txt"
done
