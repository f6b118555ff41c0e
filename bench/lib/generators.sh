# Legacy databases for the benchmarks, made by the legacy isql of the test
# environment. Sourced by the scripts in bench/; BASE is the base folder.

# bulk_database PATH MEGABYTES: a dialect-1 database with one table of
# about MEGABYTES MB of rows.
bulk_database() {
    local path="$1" megabytes="$2" script
    script="$(mktemp "$(dirname "$path")/create.XXXXXX.sql")"
    cat >"$script" <<SQL
set sql dialect 1;
create database '$path' user 'SYSDBA' page_size 8192 default character set WIN1252;
create table bulk (id integer not null primary key, nascimento date, texto varchar(1000));
commit;
set term ^ ;
execute block as
  declare i integer = 0;
begin
  while (i < $((megabytes * 1024))) do begin
    insert into bulk values (:i, current_timestamp, lpad('', 1000, uuid_to_char(gen_uuid())));
    i = i + 1;
  end
end^
set term ; ^
commit;
SQL
    "$BASE/FB/25W/bin/isql" -q -i "$script"
    rm -f "$script"
}

# schema_sql PROCS PATH: the SQL of a dialect-1 schema with PROCS procedures
# in call chains of ten, each with an accented literal, 500 triggers that
# call them and 300 views (every third on another view). Written in UTF-8.
schema_sql() {
    local procs="$1" db="$2"
    echo "set sql dialect 1;"
    echo "set names UTF8;"
    echo "create database '$db' user 'SYSDBA' page_size 8192 default character set WIN1252;"
    echo "create table t_base (id integer not null primary key, valor integer, criado date default current_timestamp);"
    local t
    for ((t = 0; t < 50; t++)); do echo "create table t_mov$t (id integer, valor integer);"; done
    echo "commit;"
    echo "set term ^ ;"
    local i
    for ((i = 0; i < procs; i++)); do
        if ((i % 10 == 0)); then
            echo "create procedure p_$i (v integer) returns (r integer) as declare variable s varchar(40); begin s = 'Situação: em elaboração $i'; r = v + $i; suspend; end^"
        else
            echo "create procedure p_$i (v integer) returns (r integer) as declare variable s varchar(40); begin s = 'Situação: em elaboração $i'; select r from p_$((i - 1))(:v) into :r; r = r + 1; suspend; end^"
        fi
    done
    for ((i = 0; i < 500; i++)); do
        echo "create trigger tr_$i for t_mov$((i % 50)) active before insert position $((i / 50)) as declare x integer; begin select r from p_$((i * 7 % procs))(new.valor) into :x; new.valor = x; end^"
    done
    echo "set term ; ^"
    for ((i = 0; i < 300; i++)); do
        if ((i % 3 == 2)); then
            echo "create view v_$i (id, valor) as select id, valor from v_$((i - 1));"
        else
            echo "create view v_$i (id, valor) as select id, valor + $i from t_base;"
        fi
    done
    echo "commit;"
}

# schema_database PROCS PATH: that schema as a legacy database.
schema_database() {
    local procs="$1" path="$2"
    schema_sql "$procs" "$path" >"$path.sql"
    "$BASE/FB/25W/bin/isql" -q -i "$path.sql" 2>&1 | grep -v -e "DATE data type" -e "SQL warning code" || true
    rm -f "$path.sql"
}

# insert_block COUNT STATEMENTS: an execute block (terminator ^) that runs
# the statements COUNT times with i from 0, then a commit.
insert_block() {
    printf 'execute block as\n  declare i integer = 0;\nbegin\n  while (i < %s) do begin\n%s\n    i = i + 1;\n  end\nend^\ncommit^\n' \
        "$1" "$2"
}

# keys_database PATH MEGABYTES: a dialect-1 WIN1252 database of few large
# tables with foreign keys (4 tables, 5 indexes, 2 foreign keys), about
# MEGABYTES MB of rows of about 300 bytes, most of them in ITEM.
keys_database() {
    local path="$1" megabytes="$2" rows
    rows=$((megabytes * 3500))
    {
        cat <<SQL
set sql dialect 1;
set names UTF8;
create database '$path' user 'SYSDBA' page_size 8192 default character set WIN1252;
create table cliente (id integer not null primary key, nome varchar(60), cidade varchar(40));
create table produto (id integer not null primary key, descricao varchar(80), preco numeric(12, 2));
create table pedido (id integer not null primary key, cliente_id integer not null references cliente (id),
                     emissao date, observacao varchar(200));
create table item (pedido_id integer not null references pedido (id), produto_id integer not null,
                   quantidade integer, texto varchar(200));
commit;
set term ^ ;
SQL
        insert_block $((rows / 50)) "    insert into cliente values (:i, 'João da Conceição ' || :i, 'São José dos Pinhais');
    insert into produto values (:i, 'Feijão à granel, saco de ' || mod(:i, 50) || ' kg', mod(:i, 997) / 10.0);"
        insert_block $((rows / 4)) "    insert into pedido values (:i, mod(:i * 7, $((rows / 50))), current_timestamp,
                               lpad('', 120, 'Observação ' || uuid_to_char(gen_uuid())));"
        insert_block $((rows * 3 / 4)) "    insert into item values (mod(:i * 13, $((rows / 4))), mod(:i, $((rows / 50))), mod(:i, 9) + 1,
                             lpad('', 180, 'Descrição ' || uuid_to_char(gen_uuid())));"
        echo "set term ; ^"
    } >"$path.sql"
    "$BASE/FB/25W/bin/isql" -q -i "$path.sql" 2>&1 | grep -v -e "DATE data type" -e "SQL warning code" || true
    rm -f "$path.sql"
}

# indexed_database PATH MEGABYTES [TABLES]: a dialect-1 WIN1252 database of
# many tables (60 by default) with five indexes each and no foreign key,
# about MEGABYTES MB of rows of about 250 bytes spread evenly over them.
indexed_database() {
    local path="$1" megabytes="$2" tables="${3:-60}" rows t
    rows=$((megabytes * 4000 / tables))
    {
        echo "set sql dialect 1;"
        echo "set names UTF8;"
        echo "create database '$path' user 'SYSDBA' page_size 8192 default character set WIN1252;"
        for ((t = 0; t < tables; t++)); do
            echo "create table t_$t (id integer not null primary key, codigo integer, nome varchar(60),"
            echo "  cidade varchar(40), valor numeric(12, 2), emissao date, texto varchar(120));"
            echo "create index ix_${t}_codigo on t_$t (codigo);"
            echo "create index ix_${t}_nome on t_$t (nome);"
            echo "create index ix_${t}_cidade on t_$t (cidade);"
            echo "create index ix_${t}_valor on t_$t (valor, emissao);"
        done
        echo "commit;"
        echo "set term ^ ;"
        for ((t = 0; t < tables; t++)); do
            insert_block "$rows" "    insert into t_$t values (:i, mod(:i * 7919, 100003), 'José Antônio ' || uuid_to_char(gen_uuid()),
      'Cidade ' || mod(:i, 400) || ' – Paraná', mod(:i, 99991) / 100.0, current_timestamp,
      lpad('', 100, 'Ação ' || uuid_to_char(gen_uuid())));"
        done
        echo "set term ; ^"
    } >"$path.sql"
    "$BASE/FB/25W/bin/isql" -q -i "$path.sql" 2>&1 | grep -v -e "DATE data type" -e "SQL warning code" || true
    rm -f "$path.sql"
}

# wide_table_name T DIALECT: the name of the T-th table of wide_schema_sql.
wide_table_name() {
    if (($2 == 3 && $1 % 50 == 49)); then printf '"Movimentação %d"' "$1"; else printf 'T_%d' "$1"; fi
}

# wide_schema_sql TABLES DIALECT PATH: the SQL of a WIN1252 legacy schema in
# the shape of a large ERP: TABLES tables of 25 columns (a primary key, a
# foreign key to the table before, a DEFAULT CURRENT_TIMESTAMP and a
# DEFAULT 0 column, a column of a domain, two more indexes), one trigger per
# table calling a procedure, TABLES / 5 domains with defaults and checks,
# TABLES / 3 procedures, TABLES * 2 / 15 views, grants to PUBLIC, a role
# and users on nine tables of ten, and two rows per table. Every tenth
# table has a computed column on ib_udf's SUBSTR, every fifth a CHECK
# constraint; every twentieth procedure calls SUBSTR, and as many others a
# function of a vendor's UDF library that the new server cannot load, so
# that they and what calls them fail to recompile. In dialect 3 every 50th
# table has a quoted accented name. Written in UTF-8.
wide_schema_sql() {
    local tables="$1" dialect="$2" db="$3"
    local domains=$((tables / 5)) procs=$((tables / 3)) views=$((tables * 2 / 15))
    local stamp=timestamp i t name prev
    ((dialect == 1)) && stamp="date"
    echo "set sql dialect $dialect;"
    echo "set names UTF8;"
    echo "create database '$db' user 'SYSDBA' page_size 8192 default character set WIN1252;"
    echo "create role r_vendas;"
    echo "declare external function substr cstring(255), smallint, smallint returns cstring(255) free_it entry_point 'IB_UDF_substr' module_name 'ib_udf';"
    echo "declare external function zz_minusculas cstring(255) returns cstring(255) free_it entry_point 'IB_UDF_lower' module_name 'ib_udf.so';"
    for ((i = 0; i < domains; i++)); do
        if ((i % 2 == 0)); then
            echo "create domain d_$i varchar(40) default 'São Paulo $i' check (value is null or value <> 'Não usar');"
        else
            echo "create domain d_$i integer default $i check (value is null or value >= 0);"
        fi
    done
    echo "commit;"
    for ((t = 0; t < tables; t++)); do
        name="$(wide_table_name "$t" "$dialect")"
        echo "create table $name (id integer not null primary key, ref_id integer,"
        echo "  criado $stamp default current_timestamp, quantidade integer default 0, campo_dominio d_$((t % domains)),"
        echo "  nome varchar(60), descricao varchar(200), cidade varchar(40), uf char(2), cep varchar(9),"
        echo "  valor numeric(15, 2), desconto numeric(9, 2), taxa double precision, emissao date, codigo integer,"
        echo "  situacao char(1), observacao varchar(300), telefone varchar(20), email varchar(80), peso numeric(12, 3),"
        echo "  ativo smallint, sequencia integer, versao integer, usuario varchar(31), texto blob sub_type 1$(
            ((t % 10 == 0)) && echo ", resumo computed by (substr(nome, 1, 20))")$(
            ((t % 5 == 0)) && echo ", constraint ck_${t}_quantidade check (quantidade >= 0)"));"
        echo "create index ix_${t}_nome on $name (nome);"
        echo "create index ix_${t}_codigo on $name (codigo, emissao);"
        if ((t > 0)); then
            prev="$(wide_table_name $((t - 1)) "$dialect")"
            echo "alter table $name add constraint fk_${t}_ref foreign key (ref_id) references $prev (id);"
        fi
    done
    echo "commit;"
    echo "set term ^ ;"
    for ((i = 0; i < procs; i++)); do
        if ((i % 10 == 0)); then
            echo "create procedure p_$i (v integer) returns (r integer) as declare variable s varchar(40); begin s = 'Situação: em elaboração $i'; r = v + $i; suspend; end^"
        elif ((i % 20 == 5 || i % 20 == 15)); then
            echo "create procedure p_$i (v integer) returns (r integer) as declare variable s varchar(40); begin s = $(
                ((i % 20 == 5)) && echo "substr('Situação: em elaboração $i', 1, 20)" || echo "zz_minusculas('Situação $i')"
                ); select r from p_$((i - 1))(:v) into :r; r = r + 1; suspend; end^"
        else
            echo "create procedure p_$i (v integer) returns (r integer) as declare variable s varchar(40); begin s = 'Situação: em elaboração $i'; select r from p_$((i - 1))(:v) into :r; r = r + 1; suspend; end^"
        fi
    done
    for ((t = 0; t < tables; t++)); do
        echo "create trigger tr_$t for $(wide_table_name "$t" "$dialect") active before insert position 0 as declare x integer; begin select r from p_$((t * 7 % procs))(new.codigo) into :x; new.sequencia = x; end^"
    done
    echo "set term ; ^"
    for ((i = 0; i < views; i++)); do
        echo "create view v_$i (id, nome, valor) as select id, nome, valor + $i from $(wide_table_name $((i * 11 % tables)) "$dialect") where situacao <> 'X';"
    done
    echo "commit;"
    for ((t = 0; t < tables; t++)); do
        ((t % 10 == 9)) && continue
        name="$(wide_table_name "$t" "$dialect")"
        echo "grant select on $name to public;"
        echo "grant select, insert, update, delete on $name to r_vendas;"
        echo "grant select, update on $name to usuario_$((t % 7));"
    done
    for ((i = 0; i < procs; i += 3)); do echo "grant execute on procedure p_$i to public;"; done
    echo "grant r_vendas to usuario_1;"
    echo "commit;"
    for ((t = 0; t < tables; t++)); do
        name="$(wide_table_name "$t" "$dialect")"
        echo "insert into $name (id, nome, cidade, uf, valor, emissao, codigo, situacao) values (1, 'João Conceição $t', 'São José', 'PR', $t.5, '2024-01-02', $t, 'A');"
        echo "insert into $name (id, ref_id, nome, cidade, uf, valor, emissao, codigo, situacao) values (2, $((t > 0 ? 1 : 2)), 'Ação à vista $t', 'Maceió', 'AL', 1.25, '2024-02-03', $((t + 1)), 'B');"
    done
    echo "commit;"
}

# wide_schema_database TABLES DIALECT PATH: that schema as a legacy database.
wide_schema_database() {
    wide_schema_sql "$@" >"$3.sql"
    "$BASE/FB/25W/bin/isql" -q -i "$3.sql" 2>&1 | grep -v -e "DATE data type" -e "SQL warning code" || true
    rm -f "$3.sql"
}
