/* Redefines the external functions of ib_udf and fbudf that have a native
   replacement, in place and under the same name, as functions of the UDR
   library udf_compat or as PSQL functions. The functions are altered, not
   dropped, so every object that calls one keeps its dependency and works
   again at once. A name that is not declared, or that is already a function
   without a library, is left alone. The statements hold no name read from
   the database, so they read the same in dialect 1 and in dialect 3. */
set term ^ ;
execute block as
  declare function udf_declared (fn varchar(63) character set unicode_fss) returns boolean as
  begin
    return exists(select 1 from rdb$functions f
                   where f.rdb$function_name = :fn and f.rdb$module_name is not null);
  end
begin
  if (udf_declared('DIV')) then
    execute statement 'alter function div (n1 integer, n2 integer) returns double precision
      external name ''udf_compat!UC_div'' engine udr';
  if (udf_declared('FRAC')) then
    execute statement 'alter function frac (val double precision) returns double precision
      external name ''udf_compat!UC_frac'' engine udr';
  if (udf_declared('UDF_FRAC')) then
    execute statement 'alter function udf_frac (val double precision) returns double precision
      external name ''udf_compat!UC_frac'' engine udr';
  if (udf_declared('DOW')) then
    execute statement 'alter function dow (val timestamp) returns varchar(53) character set none
      external name ''udf_compat!UC_dow'' engine udr';
  if (udf_declared('SDOW')) then
    execute statement 'alter function sdow (val timestamp) returns varchar(13) character set none
      external name ''udf_compat!UC_sdow'' engine udr';
  if (udf_declared('GETEXACTTIMESTAMPUTC')) then
    execute statement 'alter function getExactTimestampUTC returns timestamp
      external name ''udf_compat!UC_getExactTimestampUTC'' engine udr';
  if (udf_declared('ISLEAPYEAR')) then
  begin
    -- udf_compat answers with a boolean; the old function returned 1 or 0.
    execute statement 'create or alter function booleanIsLeapYear (val timestamp) returns boolean
      external name ''udf_compat!UC_isLeapYear'' engine udr';
    execute statement 'alter function isLeapYear (val timestamp) returns int as
      begin
        if (booleanIsLeapYear(val)) then return 1;
        return 0;
      end';
  end
  if (udf_declared('LTRIM')) then
    execute statement 'alter function ltrim (val varchar(255)) returns varchar(255) as
      begin return trim(leading from val); end';
  if (udf_declared('RTRIM')) then
    execute statement 'alter function rtrim (val varchar(255)) returns varchar(255) as
      begin return trim(trailing from val); end';
  if (udf_declared('SUBSTR')) then
    execute statement 'alter function substr (val varchar(255), vfrom smallint, vto smallint) returns varchar(255) as
      begin
        if (vto < vfrom) then return '''';
        return substring(val from vfrom for (vto + 1 - vfrom));
      end';
  if (udf_declared('SUBSTRLEN')) then
    execute statement 'alter function substrlen (val varchar(255), vfrom smallint, vfor smallint) returns varchar(255) as
      begin return substring(val from vfrom for vfor); end';
  if (udf_declared('STRLEN')) then
    execute statement 'alter function strlen (val varchar(32764) character set none) returns integer as
      begin return octet_length(val); end';
  if (udf_declared('INVL')) then
    execute statement 'alter function invl (v1 int, v2 int) returns int as
      begin return coalesce(v1, v2); end';
  if (udf_declared('I64NVL')) then
    execute statement 'alter function i64nvl (v1 numeric(18,0), v2 numeric(18,0)) returns numeric(18,0) as
      begin return coalesce(v1, v2); end';
  if (udf_declared('DNVL')) then
    execute statement 'alter function dnvl (v1 double precision, v2 double precision) returns double precision as
      begin return coalesce(v1, v2); end';
  if (udf_declared('SNVL')) then
    execute statement 'alter function snvl (v1 varchar(100), v2 varchar(100)) returns varchar(100) as
      begin return coalesce(v1, v2); end';
  if (udf_declared('INULLIF')) then
    execute statement 'alter function inullif (v1 int, v2 int) returns int as
      begin return nullif(v1, v2); end';
  if (udf_declared('DNULLIF')) then
    execute statement 'alter function dnullif (v1 double precision, v2 double precision) returns double precision as
      begin return nullif(v1, v2); end';
  if (udf_declared('I64NULLIF')) then
    execute statement 'alter function i64nullif (v1 numeric(18,4), v2 numeric(18,4)) returns numeric(18,4) as
      begin return nullif(v1, v2); end';
  if (udf_declared('SNULLIF')) then
    execute statement 'alter function snullif (v1 varchar(100), v2 varchar(100)) returns varchar(100) as
      begin return nullif(v1, v2); end';
  if (udf_declared('SRIGHT')) then
    execute statement 'alter function sright (v1 varchar(100), v2 smallint) returns varchar(100) as
      begin return right(v1, v2); end';
  if (udf_declared('ADDDAY')) then
    execute statement 'alter function addDay (v timestamp, ndays int) returns timestamp as
      begin return dateadd(ndays day to v); end';
  if (udf_declared('ADDDAY2')) then
    execute statement 'alter function addDay2 (v timestamp, ndays int) returns timestamp as
      begin return dateadd(ndays day to v); end';
  if (udf_declared('ADDWEEK')) then
    execute statement 'alter function addWeek (v timestamp, nweeks int) returns timestamp as
      begin return dateadd(nweeks week to v); end';
  if (udf_declared('ADDMONTH')) then
    execute statement 'alter function addMonth (v timestamp, nmonths int) returns timestamp as
      begin return dateadd(nmonths month to v); end';
  if (udf_declared('ADDYEAR')) then
    execute statement 'alter function addYear (v timestamp, nyears int) returns timestamp as
      begin return dateadd(nyears year to v); end';
  if (udf_declared('ADDMILLISECOND')) then
    execute statement 'alter function addMilliSecond (v timestamp, nMilliseconds int) returns timestamp as
      begin return dateadd(nMilliseconds millisecond to v); end';
  if (udf_declared('ADDSECOND')) then
    execute statement 'alter function addSecond (v timestamp, nseconds int) returns timestamp as
      begin return dateadd(nseconds second to v); end';
  if (udf_declared('ADDMINUTE')) then
    execute statement 'alter function addMinute (v timestamp, nminutes int) returns timestamp as
      begin return dateadd(nminutes minute to v); end';
  if (udf_declared('ADDHOUR')) then
    execute statement 'alter function addHour (v timestamp, nhours int) returns timestamp as
      begin return dateadd(nhours hour to v); end';
  if (udf_declared('TRUNCATE')) then
    execute statement 'alter function Truncate (v numeric(9, 2)) returns integer as
      begin return cast (v - 0.5 as integer); end';
  -- A dialect-1 statement may not name BIGINT; INT128 it may, and after the
  -- conversion to the result the value is the same.
  if (udf_declared('I64TRUNCATE')) then
    execute statement 'alter function i64Truncate (v numeric(18, 4)) returns numeric(18) as
      begin return cast (v - 0.5 as int128); end';
  if (udf_declared('ROUND')) then
    execute statement 'alter function Round (v numeric(9, 2)) returns integer as
      begin return cast (v as integer); end';
  if (udf_declared('I64ROUND')) then
    execute statement 'alter function i64Round (v numeric(18, 4)) returns numeric(18) as
      begin return cast (v as int128); end';
  if (udf_declared('DPOWER')) then
    execute statement 'alter function dPower (b double precision, p double precision) returns double precision as
      begin return power(b, p); end';
  if (udf_declared('STRING2BLOB')) then
    execute statement 'alter function string2blob (s varchar(300)) returns blob as
      begin return s; end';
  if (udf_declared('GETEXACTTIMESTAMP')) then
    execute statement 'alter function getExactTimestamp returns timestamp as
      begin return localtimestamp; end';
end^
set term ; ^
commit;
