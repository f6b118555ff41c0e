#!/usr/bin/env bash
# The main job, from nothing: installs every dependency and the Firebird
# environment (a 2.5-style legacy side and a 5.x-style target side), builds
# the programs, generates a legacy sample database and migrates it with
# vellup-cli (backup and restore, dialect 3, recompilation), then prints the
# result page and where the new database and the log are. Run as root;
# running it again starts the demo afresh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

vellup_install_packages "${VELLUP_PACKAGES[@]}"
FB_BASE="$(bash "$VELLUP_ROOT/tests/firebird/setup-env.sh" | tail -n 1)" ||
    vellup_die "o ambiente Firebird não pôde ser preparado (tests/firebird/setup-env.sh)"
vellup_build demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUP_BUILD_TESTS=OFF -DVELLUP_BUILD_BENCHMARKS=OFF \
    -DVELLUP_BUILD_GUI=OFF
CLI="$VELLUP_ROOT/build/demo/src/cli/vellup-cli"

# Under /tmp, which both Firebird versions see under the same path. The demo
# has a base folder of its own, so its migra.log is the demo's.
DEMO=/tmp/vellup-demo
rm -rf "$DEMO"
mkdir -p "$DEMO/base"
ln -s "$FB_BASE/FB" "$DEMO/base/FB"

# The sample: a dialect-1 WIN1252 database as Firebird 2.5 made them, with
# tables, external functions of ib_udf, grants, procedures, triggers, views,
# a package-style procedure set and data (the fixtures of the test generator).
SAMPLE="$DEMO/LOJA.FDB"
FIXTURES="$VELLUP_ROOT/tests/firebird/fixtures"
{
    echo "set sql dialect 1;"
    echo "set names UTF8;"
    echo "create database '$SAMPLE' user 'SYSDBA' page_size 8192 default character set WIN1252;"
    for fixture in tables udf grants objects data; do
        cat "$FIXTURES/$fixture.sql"
        echo
    done
} >"$DEMO/gera_amostra.sql"
echo "==> banco de exemplo (Firebird 2.5, dialeto 1): $SAMPLE"
if ! "$FB_BASE/FB/25W/bin/isql" -q -i "$DEMO/gera_amostra.sql" >"$DEMO/gera_amostra.log" 2>&1 ||
    grep -q "Statement failed" "$DEMO/gera_amostra.log"; then
    cat "$DEMO/gera_amostra.log" >&2
    vellup_die "o banco de exemplo não pôde ser gerado"
fi

echo "==> vellup-cli --base $DEMO/base --upgrade-dialect $SAMPLE"
status=0
"$CLI" --base "$DEMO/base" --upgrade-dialect "$SAMPLE" </dev/null || status=$?

echo
echo "Banco de origem : $SAMPLE"
echo "Banco novo      : $DEMO/LOJA_fb5.fdb"
echo "Log da migração : $DEMO/base/migra.log"
echo "Código de saída : $status"
exit "$status"
