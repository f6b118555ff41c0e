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
