/* Redefines the external functions of ib_udf and fbudf that have a native
   replacement, in place and under the same name, as functions of the UDR
   library udf_compat or as PSQL functions. The functions are altered, not
   dropped, so every object that calls one keeps its dependency and works
   again at once. A name that is not declared, or that is already a function
   without a library, is left alone. The statements hold no name read from
   the database, so they read the same in dialect 1 and in dialect 3.

   Each replacement returns what the library returned for the values its
   callers pass: arguments the library took "by descriptor" come in as
   DECFLOAT(34), which keeps any exact number with its scale, and strings
   it took by descriptor are wider than the declared 100 characters, as the
   library never cut them. The bodies call no built-in function that an
   external function of ib_udf or fbudf may shadow (FLOOR, POWER, LN, MOD,
   ABS, ROUND, ...). */
set term ^ ;
execute block as
  /* Bodies shared by two functions each: fbudf's NULLIF of exact numbers,
     and its round (see below). */
  declare exact_nullif varchar(200) = '
      begin
        if (v1 is null or v2 is null or totalorder(v1, v2) = 0) then return null;
        return v1;
      end';
  declare half_up varchar(600) = '
      declare k int128;
      begin
        k = trunc(v);
        if (v >= 0) then
        begin
          if (v < cast(cast(k as varchar(40)) || ''.5'' as decfloat(34))) then return k;
          return ceil(v);
        end
        if (v >= cast(''-'' || cast(-k as varchar(40)) || ''.5'' as decfloat(34))) then return k;
        return -ceil(-v);
      end';
  declare function udf_declared (fn varchar(63) character set unicode_fss) returns boolean as
  begin
    return exists(select 1 from rdb$functions f
                   where f.rdb$function_name = :fn and f.rdb$module_name is not null);
  end
  /* A NUMERIC(18, x) declared in dialect 1 is a double precision, and the
     old function gave its callers the value unrounded: the replacement
     keeps returning a double there, also after the dialect upgrade. */
  declare function result_type (fn varchar(63) character set unicode_fss, exact varchar(20)) returns varchar(20) as
  begin
    if (exists(select 1 from rdb$functions f
                 join rdb$function_arguments a on a.rdb$function_name = f.rdb$function_name
                                              and a.rdb$argument_position = f.rdb$return_argument
                where f.rdb$function_name = :fn and a.rdb$field_type = 27)) then
      return 'double precision';
    return exact;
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
        if (val is null) then return null;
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
  -- ib_udf gave the empty string for a position below 1.
  if (udf_declared('SUBSTR')) then
    execute statement 'alter function substr (val varchar(255), vfrom smallint, vto smallint) returns varchar(255) as
      begin
        if (vfrom < 1 or vto < 1 or vto < vfrom) then return '''';
        return substring(val from vfrom for (vto + 1 - vfrom));
      end';
  if (udf_declared('SUBSTRLEN')) then
    execute statement 'alter function substrlen (val varchar(255), vfrom smallint, vfor smallint) returns varchar(255) as
      begin
        if (vfrom < 1 or vfor < 1) then return '''';
        return substring(val from vfrom for vfor);
      end';
  if (udf_declared('STRLEN')) then
    execute statement 'alter function strlen (val varchar(32764) character set none) returns integer as
      begin return octet_length(val); end';
  if (udf_declared('INVL')) then
    execute statement 'alter function invl (v1 decfloat(34), v2 decfloat(34)) returns int as
      begin return coalesce(v1, v2); end';
  if (udf_declared('I64NVL')) then
    execute statement 'alter function i64nvl (v1 decfloat(34), v2 decfloat(34)) returns '
      || result_type('I64NVL', 'numeric(18,0)') || ' as
      begin return coalesce(v1, v2); end';
  if (udf_declared('DNVL')) then
    execute statement 'alter function dnvl (v1 double precision, v2 double precision) returns double precision as
      begin return coalesce(v1, v2); end';
  if (udf_declared('SNVL')) then
    execute statement 'alter function snvl (v1 varchar(1000), v2 varchar(1000)) returns varchar(1000) as
      begin return coalesce(v1, v2); end';
  /* The NULLIF family of fbudf: NULL when either value is NULL, and NULL for
     equal numbers only when both are written with the same scale (2.0 and 2
     differ); equal strings have the same bytes, whatever the collation. */
  if (udf_declared('INULLIF')) then
    execute statement 'alter function inullif (v1 decfloat(34), v2 decfloat(34)) returns int as ' || exact_nullif;
  if (udf_declared('DNULLIF')) then
    execute statement 'alter function dnullif (v1 double precision, v2 double precision) returns double precision as
      begin
        if (v1 is null or v2 is null or v1 = v2) then return null;
        return v1;
      end';
  if (udf_declared('I64NULLIF')) then
    execute statement 'alter function i64nullif (v1 decfloat(34), v2 decfloat(34)) returns '
      || result_type('I64NULLIF', 'numeric(18,4)') || ' as ' || exact_nullif;
  if (udf_declared('SNULLIF')) then
    execute statement 'alter function snullif (v1 varchar(1000), v2 varchar(1000)) returns varchar(1000) as
      begin
        if (v1 is null or v2 is null) then return null;
        if (octet_length(v1) = octet_length(v2)
            and cast(v1 as varchar(4000) character set octets) = cast(v2 as varchar(4000) character set octets)) then
          return null;
        return v1;
      end';
  -- A negative length gave NULL.
  if (udf_declared('SRIGHT')) then
    execute statement 'alter function sright (v1 varchar(1000), v2 smallint) returns varchar(1000) as
      begin
        if (v2 < 0) then return null;
        if (v2 >= char_length(v1)) then return v1;
        return substring(v1 from char_length(v1) - v2 + 1);
      end';
  if (udf_declared('ADDDAY')) then
    execute statement 'alter function addDay (v timestamp, ndays int) returns timestamp as
      begin return dateadd(ndays day to v); end';
  if (udf_declared('ADDDAY2')) then
    execute statement 'alter function addDay2 (v timestamp, ndays int) returns timestamp as
      begin return dateadd(ndays day to v); end';
  if (udf_declared('ADDWEEK')) then
    execute statement 'alter function addWeek (v timestamp, nweeks int) returns timestamp as
      begin return dateadd(nweeks week to v); end';
  /* DATEADD keeps the last day of a month the last day (30 April + 1 month
     is 31 May); fbudf kept the day and only cut it to the length of a
     shorter month, and for years it did not even cut 29 February: a common
     year has 1 March in its place. */
  if (udf_declared('ADDMONTH')) then
    execute statement 'alter function addMonth (v timestamp, nmonths int) returns timestamp as
      declare r timestamp;
      begin
        r = dateadd(nmonths month to v);
        if (extract(day from r) > extract(day from v)) then
          r = dateadd(extract(day from v) - extract(day from r) day to r);
        return r;
      end';
  if (udf_declared('ADDYEAR')) then
    execute statement 'alter function addYear (v timestamp, nyears int) returns timestamp as
      declare r timestamp;
      begin
        r = dateadd(nyears year to v);
        if (extract(day from r) <> extract(day from v)) then
          r = dateadd(extract(day from v) - extract(day from r) day to r);
        return r;
      end';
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
  /* fbudf's truncate is the floor and its round takes halves up (towards
     plus infinity). Dialect 1 has no arithmetic on DECFLOAT or INT128, so
     the bodies only negate, compare and convert: the floor is -ceil(-v),
     and a value rounds down when it lies below the half (k.5 or -k.5)
     above the whole part k. */
  if (udf_declared('TRUNCATE')) then
    execute statement 'alter function Truncate (v decfloat(34)) returns integer as
      begin return -ceil(-v); end';
  if (udf_declared('I64TRUNCATE')) then
    execute statement 'alter function i64Truncate (v decfloat(34)) returns numeric(18) as
      begin return -ceil(-v); end';
  if (udf_declared('ROUND')) then
    execute statement 'alter function Round (v decfloat(34)) returns integer as ' || half_up;
  if (udf_declared('I64ROUND')) then
    execute statement 'alter function i64Round (v decfloat(34)) returns numeric(18) as ' || half_up;
  /* The C library's pow: NULL for a zero base with a negative exponent; a
     whole exponent by repeated squaring, so a negative base works and whole
     results are exact; otherwise exp(p * ln(b)), with the logarithm worked
     out here. A negative base with a fractional exponent stays an error. */
  if (udf_declared('DPOWER')) then
    execute statement 'alter function dPower (b double precision, p double precision) returns double precision as
      declare function log_e (x double precision) returns double precision as
        declare k integer = 0;
        declare s double precision;
        declare s2 double precision;
        declare t double precision;
        declare a double precision = 0;
        declare i integer = 1;
      begin
        if (x <= 0) then x = 1e0 / 0e0;
        while (x > 1.4142135623730951e0) do
        begin
          x = x / 2;
          k = k + 1;
        end
        while (x < 0.7071067811865476e0) do
        begin
          x = x * 2;
          k = k - 1;
        end
        s = (x - 1) / (x + 1);
        s2 = s * s;
        t = s;
        while (t <> 0 and i < 80) do
        begin
          a = a + t / i;
          t = t * s2;
          i = i + 2;
        end
        return 2 * a + k * 6.931471805599453e-1;
      end
      declare m double precision;
      declare w double precision = 1;
      declare r double precision = 1;
      begin
        if (b is null or p is null) then return null;
        if (b = 0 and p < 0) then return null;
        if (b = 0 and p > 0) then return 0;
        m = p;
        if (m < 0) then m = -m;
        if (m < 4503599627370496e0 and m <> cast(m as int128)) then
          return exp(p * log_e(b));
        while (w * 2 <= m) do
          w = w * 2;
        while (w >= 1) do
        begin
          r = r * r;
          if (m >= w) then
          begin
            r = r * b;
            m = m - w;
          end
          w = w / 2;
        end
        if (p < 0) then r = 1 / r;
        return r;
      end';
  -- fbudf took a string of any length.
  if (udf_declared('STRING2BLOB')) then
    execute statement 'alter function string2blob (s blob) returns blob as
      begin return s; end';
  -- LOCALTIMESTAMP stands still during a statement; ''NOW'' is the time of each call.
  if (udf_declared('GETEXACTTIMESTAMP')) then
    execute statement 'alter function getExactTimestamp returns timestamp as
      begin return cast(''NOW'' as timestamp); end';
end^
set term ; ^
commit;
