#!/usr/bin/env bash
# Times the data verification step on a legacy schema of many small tables:
# TABLES tables of ten columns (integer, numeric, double, date, varchar,
# char, text and binary BLOBs, a smallint, a dialect-1 NUMERIC(15,2)) with
# three rows each. Prints the backup/restore and the verification times.
#   bash bench/data_verify_schema.sh [TABLES]      (as root; default 500)
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT_DIR/scripts/lib/common.sh"
TABLES="${1:-500}"

vellup_install_packages "${VELLUP_PACKAGES[@]}"
BASE="$(bash "$ROOT_DIR/tests/firebird/setup-env.sh" | tail -n 1)"
vellup_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
WORK="$(mktemp -d /tmp/vellup-bench-verify.XXXXXX)"   # under /tmp: seen by both Firebird versions
trap 'rm -rf "$WORK"' EXIT
SOURCE="$WORK/ESQUEMA.FDB"

echo "==> gerando $SOURCE com $TABLES tabelas de 10 colunas"
{
    echo "set sql dialect 1;"
    echo "create database '$SOURCE' user 'SYSDBA' page_size 8192 default character set WIN1252;"
    for ((t = 0; t < TABLES; t++)); do
        echo "create table t_$t (id integer not null primary key, codigo smallint, valor numeric(9, 2),"
        echo "  total numeric(15, 2), taxa double precision, emitido date, nome varchar(40), sigla char(4),"
        echo "  texto blob sub_type 1, dados blob sub_type 0);"
    done
    echo "commit;"
    for ((t = 0; t < TABLES; t++)); do
        for ((r = 1; r <= 3; r++)); do
            echo "insert into t_$t values ($r, $r, $t.$r, $((t * r)).25, $r.5e3, '2024-01-0$r', 'nome $t $r', 'S$r',"
            echo "  'texto da linha $r', 'dados $t');"
        done
    done
    echo "commit;"
} >"$WORK/create.sql"
"$BASE/FB/25W/bin/isql" -q -i "$WORK/create.sql"

export NUMBER_OF_PROCESSORS=2   # the test environment's gbak restores with one worker
read -r restore verify < <("$VELLUP_ROOT/build/release/bench/bench_backuprestore" "$BASE" "$SOURCE" "$WORK/ESQUEMA_fb5.fdb")
printf 'tabelas: %s; backup/restauração: %.2f s; verificação dos dados: %.2f s (meta: menos de 5 s); %s núcleos\n' \
    "$TABLES" "$restore" "$verify" "$(nproc)"
