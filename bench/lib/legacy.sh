# Shared by the benchmark scripts: the legacy database generator. Sourced, not run.

# vellup_bench_legacy_db BASE PATH MEGABYTES
# Creates a dialect-1 WIN1252 database with the legacy isql of BASE and fills
# its table BULK with about MEGABYTES of rows.
vellup_bench_legacy_db() {
    local base="$1" path="$2" megabytes="$3"
    local script
    script="$(mktemp /tmp/vellup-bench-create.XXXXXX.sql)"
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
    "$base/FB/25W/bin/isql" -q -i "$script"
    rm -f "$script"
}
