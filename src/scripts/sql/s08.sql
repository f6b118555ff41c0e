/* Drops the declarations of the standard libraries ib_udf and fbudf that are
   still there and have no native replacement. A replaced function no longer
   names a library, so it is not seen here; the replaced names are excluded
   all the same. The names come from the system tables and are written as the
   database's dialect reads them: in dialect 3 quoted, with embedded double
   quotes doubled, so that no name can change what the statement does; in
   dialect 1 bare, because double quotes delimit strings there (such a
   database only holds regular names: it refuses DDL from dialect-3 clients). */
set term ^ ;
execute block as
  declare dialect smallint;
  declare fn varchar(63) character set unicode_fss;
begin
  select mon$sql_dialect from mon$database into :dialect;
  for select trim(trailing from f.rdb$function_name) from rdb$functions f
       where f.rdb$system_flag = 0
         and f.rdb$module_name in ('fbudf', 'ib_udf')
         and f.rdb$function_name not in (
           'ADDDAY', 'ADDHOUR', 'ADDMINUTE', 'ADDSECOND', 'ADDYEAR', 'DNULLIF', 'DOW',
           'GETEXACTTIMESTAMP', 'I64NULLIF', 'I64ROUND', 'INULLIF', 'ISLEAPYEAR', 'ROUND',
           'SDOW', 'SNVL', 'STRING2BLOB', 'SUBSTR', 'TRUNCATE', 'ADDDAY2', 'ADDMILLISECOND',
           'ADDMONTH', 'ADDWEEK', 'DIV', 'DNVL', 'DPOWER', 'GETEXACTTIMESTAMPUTC', 'I64NVL',
           'I64TRUNCATE', 'INVL', 'LTRIM', 'RTRIM', 'SNULLIF', 'SRIGHT', 'STRLEN', 'SUBSTRLEN',
           'UDF_FRAC')
      into :fn do
  begin
    if (dialect >= 3) then
      execute statement 'drop external function "' || replace(fn, '"', '""') || '"';
    else
      execute statement 'drop external function ' || fn;
  end
end^
