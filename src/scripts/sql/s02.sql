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
   library never cut them (its result is as long as declared). The bodies call no built-in function that an
   external function of ib_udf or fbudf may shadow (FLOOR, LN, MOD, ABS,
   ROUND, ...), and POWER only where the database has no function of that
   name.

   A replacement keeps the result type its declaration gave the function
   (DOW a VARCHAR(15), a CSTRING(255) a VARCHAR(255), ...), read from the
   declaration itself, and sees a NULL argument as the library saw it: an
   argument passed by reference without the NULL keyword reached the
   library as the zero of its type (0, the empty string, a CHAR of zero
   bytes, 17 November 1858 at midnight), so the body starts by giving such
   an argument that value; one passed by descriptor or declared NULL stays
   NULL. The bodies mark the place of those statements with #N# and the
   result type with #T#.

   The math, bit and text functions of ib_udf whose names Firebird 5 also
   has as built-in functions keep their declared signature: a call of a
   function the database declares wins over the built-in of the same name,
   so the callers go on getting what the library gave, with its result
   type (FLOOR(7) / 2 stays 3.5 in dialect 3). Where the built-in function
   of that name gives the same type and the same values (SIN, LN, SQRT, ...)
   the declaration only becomes a placeholder that lets its callers load
   until the clean-up script drops it and recompilation binds them to the
   built-in; the placeholder fails with a message if it is ever called. A
   function of that name calls itself, never the built-in, so where the
   library saw a NULL argument as zero the clean-up declares the function
   again, once the placeholder is gone, around a function that calls the
   built-in; the placeholder starts with the statements that say so.
   These are taken only from the standard libraries: a function of another
   library that happens to have such a name is not ib_udf's.

   Each conversion is done on its own: one that fails is printed with its
   callers and Firebird's message, and the others go on.

   The names converted are kept, in a table made at the first conversion,
   for the identification of the objects that use them, which comes after
   the conversion has taken the library names away (s05); the clean-up
   drops the table. */
set heading off;
set term ^ ;
execute block returns (erro varchar(8000)) as
  /* Bodies shared by two functions each: fbudf's NULLIF of exact numbers,
     its round (see below), and ib_udf's fractional part: C's x - floor(x)
     above zero and x - ceil(x) below it, where floor(x) is -ceil(-x). */
  declare exact_nullif varchar(200) = '
      begin #N#
        if (v1 is null or v2 is null or totalorder(v1, v2) = 0) then return null;
        return v1;
      end';
  declare half_up varchar(600) = '
      declare k int128;
      begin #N#
        k = trunc(v);
        if (v >= 0) then
        begin
          if (v < cast(cast(k as varchar(40)) || ''.5'' as decfloat(34))) then return k;
          return ceil(v);
        end
        if (v >= cast(''-'' || cast(-k as varchar(40)) || ''.5'' as decfloat(34))) then return k;
        return -ceil(-v);
      end';
  declare fracao varchar(300) = '
      begin #N#
        if (val is null) then return null;
        if (val > 0) then return val + ceil(-val);
        if (val < 0) then return val - ceil(val);
        return 0;
      end';
  declare dialect smallint;
  declare nativas varchar(200);
  declare nativa varchar(10);
  declare function udf_declared (fn varchar(63) character set unicode_fss) returns boolean as
  begin
    return exists(select 1 from rdb$functions f
                   where f.rdb$function_name = :fn and f.rdb$module_name is not null);
  end
  /* The SQL type the legacy declaration of fn gives its argument at pos,
     or its result at the position of its return argument; NULL for a type
     no declaration of these libraries uses. A CSTRING is a VARCHAR of its
     length. A NUMERIC(18, x) declared in dialect 1 is a double precision,
     and the old function gave its callers the value unrounded: the
     replacement keeps returning a double there, also after the dialect
     upgrade. */
  declare function tipo_declarado (fn varchar(63) character set unicode_fss, pos smallint) returns varchar(120) as
    declare ft smallint;
    declare tamanho integer;
    declare escala smallint;
    declare sub smallint;
    declare prec smallint;
    declare cs varchar(63);
  begin
    select a.rdb$field_type,
           coalesce(a.rdb$character_length, a.rdb$field_length / coalesce(c.rdb$bytes_per_character, 1)),
           a.rdb$field_scale, a.rdb$field_sub_type, a.rdb$field_precision, trim(c.rdb$character_set_name)
      from rdb$function_arguments a
      left join rdb$character_sets c on c.rdb$character_set_id = a.rdb$character_set_id
     where a.rdb$function_name = :fn and a.rdb$package_name is null and a.rdb$argument_position = :pos
      into :ft, :tamanho, :escala, :sub, :prec, :cs;
    if (ft in (7, 8, 16) and (escala < 0 or sub in (1, 2))) then
      return iif(sub = 2, 'decimal(', 'numeric(') || coalesce(nullif(prec, 0), decode(ft, 7, 4, 8, 9, 18))
             || ', ' || (-escala) || ')';
    if (ft in (14, 37, 40)) then
      return iif(ft = 14, 'char(', 'varchar(') || tamanho || ')' || coalesce(' character set ' || cs, '');
    if (ft = 261) then
      return 'blob sub_type ' || coalesce(sub, 0) || iif(sub = 1, coalesce(' character set ' || cs, ''), '');
    return decode(ft, 7, 'smallint', 8, 'integer', 16, 'bigint', 10, 'float', 27, 'double precision',
                  12, 'date', 13, 'time', 35, 'timestamp');
  end
  /* What the library received for a NULL in the argument of fn at pos:
     passed by value or by reference (mechanisms 0 and 1), the zero of its
     type, written as an SQL value; NULL itself (a NULL result here) when
     the declaration passes it by descriptor (2), as a blob (3) or with the
     NULL keyword (5). */
  declare function zero_declarado (fn varchar(63) character set unicode_fss, pos smallint) returns varchar(60) as
    declare ft smallint;
    declare mecanismo smallint;
  begin
    select a.rdb$field_type, a.rdb$mechanism
      from rdb$function_arguments a
     where a.rdb$function_name = :fn and a.rdb$package_name is null and a.rdb$argument_position = :pos
      into :ft, :mecanismo;
    if (mecanismo is null or mecanismo not in (0, 1)) then return null;
    if (ft = 14) then return 'x''00''';
    return decode(ft, 7, '0', 8, '0', 16, '0', 10, '0', 27, '0', 37, '''''', 40, '''''',
                  12, 'cast(''1858-11-17'' as date)', 13, 'cast(''00:00:00'' as time)',
                  35, 'cast(''1858-11-17 00:00:00'' as timestamp)');
  end
  /* The statements that start the body of a replacement (#N#): each of its
     parameters, named in the header of ddl in the order of the legacy
     arguments (the return argument is not one the callers pass), that the
     library received as a zero takes that zero when it is NULL. The
     parameters are written on one line, each as a name and its type. */
  declare function nulos (fn varchar(63) character set unicode_fss, ddl varchar(8000)) returns varchar(2000) as
    declare cabecalho varchar(8000);
    declare p integer;
    declare nivel integer = 0;
    declare c varchar(1);
    declare parametro varchar(1000) = '';
    declare nomes varchar(1000) = '';
    declare nome varchar(63);
    declare pos smallint;
    declare zero varchar(60);
    declare r varchar(2000) = '';
  begin
    cabecalho = substring(ddl from 1 for position(' returns ' in ddl));
    p = position('(' in cabecalho);
    if (p = 0) then return '';
    while (p < char_length(cabecalho) and nivel >= 0) do
    begin
      p = p + 1;
      c = substring(cabecalho from p for 1);
      if (c = '(') then nivel = nivel + 1;
      if (c = ')') then nivel = nivel - 1;
      if (nivel < 0 or (nivel = 0 and c = ',')) then
      begin
        parametro = trim(parametro);
        nomes = nomes || substring(parametro from 1 for position(' ' in parametro || ' ') - 1) || ',';
        parametro = '';
      end
      else
        parametro = parametro || c;
    end
    for select a.rdb$argument_position
          from rdb$function_arguments a
          join rdb$functions f on f.rdb$function_name = a.rdb$function_name and f.rdb$package_name is null
         where a.rdb$function_name = :fn and a.rdb$package_name is null
           and a.rdb$argument_position <> f.rdb$return_argument
         order by a.rdb$argument_position
          into :pos do
    begin
      if (nomes = '') then leave;
      nome = substring(nomes from 1 for position(',' in nomes) - 1);
      nomes = substring(nomes from position(',' in nomes) + 1);
      zero = zero_declarado(fn, pos);
      if (zero is not null) then
        r = r || 'if (' || nome || ' is null) then ' || nome || ' = ' || zero || '; ';
    end
    return r;
  end
  /* A declaration of the standard libraries, whatever the letter case of
     the library's name. */
  declare function std_declared (fn varchar(63) character set unicode_fss) returns boolean as
  begin
    return exists(select 1 from rdb$functions f
                   where f.rdb$function_name = :fn
                     and lower(trim(f.rdb$module_name)) in ('ib_udf', 'fbudf'));
  end
  /* Runs one conversion and commits it, its result type (#T#) and the
     statements that give a NULL argument its zero (#N#) filled in from the
     legacy declaration; on failure, a line naming the function, the
     objects that call it and the reason. Anyone could call an external
     function, where a function of the database needs the EXECUTE privilege
     (also when another function calls it): the function the statement
     makes (its name follows "function " in the statement) is granted to
     PUBLIC with it. */
  declare function converte (fn varchar(63) character set unicode_fss, ddl varchar(8000)) returns varchar(500) as
    declare quem varchar(1000) = '';
    declare obj varchar(100);
    declare lf char(1);
    declare tipo varchar(120);
    declare motivo varchar(1000);
    declare feita varchar(8000);
  begin
    lf = _utf8 x'0A';
    feita = substring(ddl from position('function ' in ddl) + 9);
    feita = substring(feita from 1 for position(' ' in feita) - 1);
    begin
      if (position('#T#' in ddl) > 0) then
      begin
        tipo = tipo_declarado(fn, (select f.rdb$return_argument from rdb$functions f
                                    where f.rdb$function_name = :fn and f.rdb$package_name is null));
        if (tipo is null) then
          motivo = 'o tipo de retorno declarado nao tem equivalente';
        ddl = replace(ddl, '#T#', coalesce(tipo, ''));
      end
      /* Its own transaction: Firebird checks a change of metadata when it
         is committed, and only there can a failure be told apart. */
      if (motivo is null) then
        in autonomous transaction do
        begin
          execute statement replace(ddl, '#N#', nulos(fn, ddl));
          execute statement 'grant execute on function ' || feita || ' to public';
        end
      when any do
        motivo = replace(rdb$error(message), lf, ' ');
    end
    if (motivo is null) then
    begin
      in autonomous transaction do
        if (not exists(select 1 from rdb$relations r where r.rdb$relation_name = 'XOLT_UDFS_CONVERTIDAS')) then
          execute statement 'create table xolt_udfs_convertidas (nome varchar(63) character set unicode_fss primary key)';
      /* A transaction that starts after the table's. */
      in autonomous transaction do
        execute statement ('update or insert into xolt_udfs_convertidas (nome) values (?) matching (nome)') (fn);
      return '';
    end
    for select distinct trim(decode(d.rdb$dependent_type, 1, 'VW', 2, 'TR', 3, 'CC', 5, 'SP', 15, 'FN',
                                    18, 'PH', 19, 'PB', 'OBJ')) || ' ' || trim(d.rdb$dependent_name)
          from rdb$dependencies d
         where d.rdb$depended_on_name = :fn and d.rdb$depended_on_type = 15
          into :obj do
      quem = left(case when quem = '' then obj else quem || ', ' || obj end, 300);
    return left('#ERRO# Funcao ' || fn || ' nao convertida' || case when quem = '' then '' else ' (usada por ' || quem || ')' end
                || ': ' || motivo, 490) || lf;
  end
  /* The name of the day comes from udf_compat, in the language of the
     server as fbudf's did, through a function of its own (udfCompatDow,
     udfCompatSdow, on the entry UC_dow or UC_sdow) that the declared
     function calls with its declared type and NULL rule. fbudf wrote at
     most 13 bytes of a name and 3 of an abbreviation, and ERROR when the
     language's was longer. */
  declare function dia_da_semana (fn varchar(10), entrada varchar(10), largura integer, maximo integer)
    returns varchar(1000) as
  begin
    return converte(fn, 'create or alter function udfCompat' || entrada || ' (val timestamp) returns varchar('
                        || largura || ') character set none
      external name ''udf_compat!UC_' || lower(entrada) || ''' engine udr')
        || converte(fn, 'alter function ' || fn || ' (val timestamp) returns #T# as
      declare r varchar(' || largura || ') character set none;
      begin #N#
        r = udfCompat' || entrada || '(val);
        if (octet_length(r) > ' || maximo || ') then return ''ERROR'';
        return r;
      end');
  end
begin
  erro = '';
  select mon$sql_dialect from mon$database into :dialect;
  /* The library divided in C: a quotient past the 32 bits of its int, as
     -2147483648 / -1, is an overflow, and must not reach a division of
     machine integers in the server, which would kill the process. A double
     holds every quotient of 32-bit integers exactly enough to truncate. */
  if (udf_declared('DIV')) then
    erro = erro || converte('DIV', 'alter function div (n1 integer, n2 integer) returns #T# as
      begin #N#
        return cast(trunc(n1 / (n2 + 0e0)) as integer);
      end');
  if (udf_declared('FRAC')) then
    erro = erro || converte('FRAC', 'alter function frac (val double precision) returns #T# as ' || fracao);
  if (udf_declared('UDF_FRAC')) then
    erro = erro || converte('UDF_FRAC', 'alter function udf_frac (val double precision) returns #T# as ' || fracao);
  if (udf_declared('DOW')) then
    erro = erro || dia_da_semana('DOW', 'Dow', 53, 13);
  if (udf_declared('SDOW')) then
    erro = erro || dia_da_semana('SDOW', 'Sdow', 13, 3);
  if (udf_declared('GETEXACTTIMESTAMPUTC')) then
    erro = erro || converte('GETEXACTTIMESTAMPUTC', 'alter function getExactTimestampUTC returns #T#
      external name ''udf_compat!UC_getExactTimestampUTC'' engine udr');
  if (udf_declared('ISLEAPYEAR')) then
  begin
    -- udf_compat answers with a boolean; the old function returned 1 or 0.
    erro = erro || converte('ISLEAPYEAR', 'create or alter function booleanIsLeapYear (val timestamp) returns boolean
      external name ''udf_compat!UC_isLeapYear'' engine udr');
    erro = erro || converte('ISLEAPYEAR', 'alter function isLeapYear (val timestamp) returns #T# as
      begin #N#
        if (val is null) then return null;
        if (booleanIsLeapYear(val)) then return 1;
        return 0;
      end');
  end
  if (udf_declared('LTRIM')) then
    erro = erro || converte('LTRIM', 'alter function ltrim (val varchar(255)) returns #T# as
      begin #N# return trim(leading from val); end');
  if (udf_declared('RTRIM')) then
    erro = erro || converte('RTRIM', 'alter function rtrim (val varchar(255)) returns #T# as
      begin #N# return trim(trailing from val); end');
  -- ib_udf gave the empty string for a position below 1, NULL for a NULL it was handed.
  if (udf_declared('SUBSTR')) then
    erro = erro || converte('SUBSTR', 'alter function substr (val varchar(255), vfrom smallint, vto smallint) returns #T# as
      begin #N#
        if (val is null) then return null;
        if (vfrom < 1 or vto < 1 or vto < vfrom) then return '''';
        return substring(val from vfrom for (vto + 1 - vfrom));
      end');
  if (udf_declared('SUBSTRLEN')) then
    erro = erro || converte('SUBSTRLEN', 'alter function substrlen (val varchar(255), vfrom smallint, vfor smallint) returns #T# as
      begin #N#
        if (val is null) then return null;
        if (vfrom < 1 or vfor < 1) then return '''';
        return substring(val from vfrom for vfor);
      end');
  if (udf_declared('STRLEN')) then
    erro = erro || converte('STRLEN', 'alter function strlen (val varchar(32764) character set none) returns #T# as
      begin #N# return octet_length(val); end');
  if (udf_declared('INVL')) then
    erro = erro || converte('INVL', 'alter function invl (v1 decfloat(34), v2 decfloat(34)) returns #T# as
      begin #N# return coalesce(v1, v2); end');
  if (udf_declared('I64NVL')) then
    erro = erro || converte('I64NVL', 'alter function i64nvl (v1 decfloat(34), v2 decfloat(34)) returns #T# as
      begin #N# return coalesce(v1, v2); end');
  if (udf_declared('DNVL')) then
    erro = erro || converte('DNVL', 'alter function dnvl (v1 double precision, v2 double precision) returns #T# as
      begin #N# return coalesce(v1, v2); end');
  if (udf_declared('SNVL')) then
    erro = erro || converte('SNVL', 'alter function snvl (v1 varchar(1000), v2 varchar(1000)) returns #T# as
      begin #N# return coalesce(v1, v2); end');
  /* The NULLIF family of fbudf: NULL when either value is NULL, and NULL for
     equal numbers only when both are written with the same scale (2.0 and 2
     differ); equal strings have the same bytes, whatever the collation. */
  if (udf_declared('INULLIF')) then
    erro = erro || converte('INULLIF', 'alter function inullif (v1 decfloat(34), v2 decfloat(34)) returns #T# as ' || exact_nullif);
  if (udf_declared('DNULLIF')) then
    erro = erro || converte('DNULLIF', 'alter function dnullif (v1 double precision, v2 double precision) returns #T# as
      begin #N#
        if (v1 is null or v2 is null or v1 = v2) then return null;
        return v1;
      end');
  if (udf_declared('I64NULLIF')) then
    erro = erro || converte('I64NULLIF', 'alter function i64nullif (v1 decfloat(34), v2 decfloat(34)) returns #T# as ' || exact_nullif);
  if (udf_declared('SNULLIF')) then
    erro = erro || converte('SNULLIF', 'alter function snullif (v1 varchar(1000), v2 varchar(1000)) returns #T# as
      begin #N#
        if (v1 is null or v2 is null) then return null;
        if (octet_length(v1) = octet_length(v2)
            and cast(v1 as varchar(4000) character set octets) = cast(v2 as varchar(4000) character set octets)) then
          return null;
        return v1;
      end');
  -- A negative length gave NULL.
  if (udf_declared('SRIGHT')) then
    erro = erro || converte('SRIGHT', 'alter function sright (v1 varchar(1000), v2 smallint) returns #T# as
      begin #N#
        if (v2 < 0) then return null;
        if (v2 >= char_length(v1)) then return v1;
        return substring(v1 from char_length(v1) - v2 + 1);
      end');
  if (udf_declared('ADDDAY')) then
    erro = erro || converte('ADDDAY', 'alter function addDay (v timestamp, ndays int) returns #T# as
      begin #N# return dateadd(ndays day to v); end');
  if (udf_declared('ADDDAY2')) then
    erro = erro || converte('ADDDAY2', 'alter function addDay2 (v timestamp, ndays int) returns #T# as
      begin #N# return dateadd(ndays day to v); end');
  if (udf_declared('ADDWEEK')) then
    erro = erro || converte('ADDWEEK', 'alter function addWeek (v timestamp, nweeks int) returns #T# as
      begin #N# return dateadd(nweeks week to v); end');
  /* DATEADD keeps the last day of a month the last day (30 April + 1 month
     is 31 May); fbudf kept the day and only cut it to the length of a
     shorter month, and for years it did not even cut 29 February: a common
     year has 1 March in its place. It worked on the calendar parts of the
     time stamp, whole seconds, so the fraction of a second is dropped. */
  if (udf_declared('ADDMONTH')) then
    erro = erro || converte('ADDMONTH', 'alter function addMonth (v timestamp, nmonths int) returns #T# as
      declare r timestamp;
      begin #N#
        r = dateadd(nmonths month to v);
        if (extract(day from r) > extract(day from v)) then
          r = dateadd(extract(day from v) - extract(day from r) day to r);
        return dateadd(-extract(millisecond from r) millisecond to r);
      end');
  if (udf_declared('ADDYEAR')) then
    erro = erro || converte('ADDYEAR', 'alter function addYear (v timestamp, nyears int) returns #T# as
      declare r timestamp;
      begin #N#
        r = dateadd(nyears year to v);
        if (extract(day from r) <> extract(day from v)) then
          r = dateadd(extract(day from v) - extract(day from r) day to r);
        return dateadd(-extract(millisecond from r) millisecond to r);
      end');
  if (udf_declared('ADDMILLISECOND')) then
    erro = erro || converte('ADDMILLISECOND', 'alter function addMilliSecond (v timestamp, nMilliseconds int) returns #T# as
      begin #N# return dateadd(nMilliseconds millisecond to v); end');
  if (udf_declared('ADDSECOND')) then
    erro = erro || converte('ADDSECOND', 'alter function addSecond (v timestamp, nseconds int) returns #T# as
      begin #N# return dateadd(nseconds second to v); end');
  if (udf_declared('ADDMINUTE')) then
    erro = erro || converte('ADDMINUTE', 'alter function addMinute (v timestamp, nminutes int) returns #T# as
      begin #N# return dateadd(nminutes minute to v); end');
  if (udf_declared('ADDHOUR')) then
    erro = erro || converte('ADDHOUR', 'alter function addHour (v timestamp, nhours int) returns #T# as
      begin #N# return dateadd(nhours hour to v); end');
  /* I64ROUND gives its result in the type of its second, NUMERIC(18, 4)
     argument, as the library's declaration does: the value is whole, the
     scale stays 4.
     fbudf's truncate is the floor and its round takes halves up (towards
     plus infinity). Dialect 1 has no arithmetic on DECFLOAT or INT128, so
     the bodies only negate, compare and convert: the floor is -ceil(-v),
     and a value rounds down when it lies below the half (k.5 or -k.5)
     above the whole part k. */
  if (udf_declared('TRUNCATE')) then
    erro = erro || converte('TRUNCATE', 'alter function Truncate (v decfloat(34)) returns #T# as
      begin #N# return -ceil(-v); end');
  if (udf_declared('I64TRUNCATE')) then
    erro = erro || converte('I64TRUNCATE', 'alter function i64Truncate (v decfloat(34)) returns #T# as
      begin #N# return -ceil(-v); end');
  if (udf_declared('ROUND')) then
    erro = erro || converte('ROUND', 'alter function Round (v decfloat(34)) returns #T# as ' || half_up);
  if (udf_declared('I64ROUND')) then
    erro = erro || converte('I64ROUND', 'alter function i64Round (v decfloat(34)) returns #T# as ' || half_up);
  /* The C library's pow, which the built-in POWER calls: NULL for a zero
     base with a negative exponent, as fbudf gave; POWER takes a negative
     base only with an exponent of an exact type, so a whole exponent of a
     negative base goes through the base's absolute value and the sign. A database that declares
     a function of its own named POWER shadows the built-in; there a whole
     exponent is worked out by repeated squaring, so a negative base works
     and whole results are exact, and any other by exp(p * ln(b)), with the
     logarithm worked out here. A negative base with a fractional exponent
     is an error that says so. */
  if (udf_declared('DPOWER') and not exists(select 1 from rdb$functions f where f.rdb$function_name = 'POWER')) then
    erro = erro || converte('DPOWER', 'alter function dPower (b double precision, p double precision) returns #T# as
      begin #N#
        if (b is null or p is null) then return null;
        if (b = 0 and p < 0) then return null;
        if (b < 0 and p = trunc(p)) then
        begin
          if (trunc(p / 2) * 2 = p) then return power(-b, p);
          return -power(-b, p);
        end
        return power(b, p);
      end');
  else if (udf_declared('DPOWER')) then
    erro = erro || converte('DPOWER', 'alter function dPower (b double precision, p double precision) returns #T# as
      declare function log_e (x double precision) returns double precision as
        declare k integer = 0;
        declare s double precision;
        declare s2 double precision;
        declare t double precision;
        declare a double precision = 0;
        declare i integer = 1;
      begin
        if (x <= 0) then x = cast(''DPOWER: base negativa com expoente fracionario'' as double precision);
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
      begin #N#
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
      end');
  -- fbudf took a string of any length.
  if (udf_declared('STRING2BLOB')) then
    erro = erro || converte('STRING2BLOB', 'alter function string2blob (s blob) returns #T# as
      begin #N# return s; end');
  -- LOCALTIMESTAMP stands still during a statement; ''NOW'' is the time of each call.
  if (udf_declared('GETEXACTTIMESTAMP')) then
    erro = erro || converte('GETEXACTTIMESTAMP', 'alter function getExactTimestamp returns #T# as
      begin #N# return cast(''NOW'' as timestamp); end');
  /* ib_udf's functions under the names of built-in functions. Their bodies
     call no built-in of a name ib_udf declares: a whole number below is
     -ceil(-x), the remainder a - b * trunc(a / b) worked in doubles, where
     -2147483648 / -1 has its exact quotient; characters come from a table of
     the 255 non-zero bytes, signed as the C library's char was. */
  if (std_declared('ABS')) then
    erro = erro || converte('ABS', 'alter function abs (a double precision) returns #T# as
      begin #N#
        if (a < 0) then return -a;
        return a;
      end');
  if (std_declared('CEILING')) then
    erro = erro || converte('CEILING', 'alter function ceiling (a double precision) returns #T# as
      begin #N# return ceil(a); end');
  if (std_declared('FLOOR')) then
    erro = erro || converte('FLOOR', 'alter function floor (a double precision) returns #T# as
      begin #N# return -ceil(-a); end');
  if (std_declared('MOD')) then
    erro = erro || converte('MOD', 'alter function mod (a integer, b integer) returns #T# as
      begin #N# return a - b * trunc(a / (b + 0e0)); end');
  if (std_declared('SIGN')) then
    erro = erro || converte('SIGN', 'alter function sign (a double precision) returns #T# as
      begin #N#
        if (a is null) then return null;
        if (a > 0) then return 1;
        if (a < 0) then return -1;
        return 0;
      end');
  if (std_declared('PI')) then
    erro = erro || converte('PI', 'alter function pi returns #T# as
      begin #N# return 3.141592653589793e0; end');
  if (std_declared('BIN_AND')) then
    erro = erro || converte('BIN_AND', 'alter function bin_and (a integer, b integer) returns #T# as
      declare k integer = 0;
      declare p double precision = 1;
      declare x double precision;
      declare y double precision;
      declare hx double precision;
      declare hy double precision;
      declare r double precision = 0;
      begin #N#
        if (a is null or b is null) then return null;
        x = a;
        y = b;
        while (k < 31) do
        begin
          hx = -ceil(-(x / 2));
          hy = -ceil(-(y / 2));
          r = r + (x - 2 * hx) * (y - 2 * hy) * p;
          x = hx;
          y = hy;
          p = p * 2;
          k = k + 1;
        end
        if (x < 0 and y < 0) then r = r - p;
        return r;
      end');
  if (std_declared('BIN_OR')) then
    erro = erro || converte('BIN_OR', 'alter function bin_or (a integer, b integer) returns #T# as
      declare k integer = 0;
      declare p double precision = 1;
      declare x double precision;
      declare y double precision;
      declare hx double precision;
      declare hy double precision;
      declare r double precision = 0;
      begin #N#
        if (a is null or b is null) then return null;
        x = a;
        y = b;
        while (k < 31) do
        begin
          hx = -ceil(-(x / 2));
          hy = -ceil(-(y / 2));
          r = r + (x - 2 * hx) * (y - 2 * hy) * p;
          x = hx;
          y = hy;
          p = p * 2;
          k = k + 1;
        end
        if (x < 0 and y < 0) then r = r - p;
        return a + b - r;
      end');
  if (std_declared('BIN_XOR')) then
    erro = erro || converte('BIN_XOR', 'alter function bin_xor (a integer, b integer) returns #T# as
      declare k integer = 0;
      declare p double precision = 1;
      declare x double precision;
      declare y double precision;
      declare hx double precision;
      declare hy double precision;
      declare r double precision = 0;
      begin #N#
        if (a is null or b is null) then return null;
        x = a;
        y = b;
        while (k < 31) do
        begin
          hx = -ceil(-(x / 2));
          hy = -ceil(-(y / 2));
          r = r + (x - 2 * hx) * (y - 2 * hy) * p;
          x = hx;
          y = hy;
          p = p * 2;
          k = k + 1;
        end
        if (x < 0 and y < 0) then r = r - p;
        return a + b - 2 * r;
      end');
  if (std_declared('ASCII_CHAR')) then
    erro = erro || converte('ASCII_CHAR', 'alter function ascii_char (a integer) returns #T# as
      declare m integer;
      begin #N#
        if (a is null) then return null;
        m = a + 256 * ceil(-(a / 256e0));
        if (m = 0) then return '''';
        return substring(x''0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF'' from m for 1);
      end');
  if (std_declared('ASCII_VAL')) then
    erro = erro || converte('ASCII_VAL', 'alter function ascii_val (c char(1)) returns #T# as
      declare v integer;
      begin #N#
        if (c is null) then return null;
        v = position(substring(cast(c as varchar(4) character set octets) from 1 for 1) in x''0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF'');
        if (v > 127) then v = v - 256;
        return v;
      end');
  /* LOWER is a reserved word: only a dialect-3 database can have declared
     it, quoted, and only a quoted call reaches it. ib_udf changed A to Z alone. */
  if (std_declared('LOWER') and dialect = 3) then
    erro = erro || converte('LOWER', 'alter function "LOWER" (s varchar(255)) returns #T# as
      declare r varchar(1020) character set octets;
      declare i integer = 1;
      begin #N#
        if (s is null) then return null;
        r = cast(s as varchar(1020) character set octets);
        while (i <= 26) do
        begin
          r = replace(r, substring(x''4142434445464748494A4B4C4D4E4F505152535455565758595A'' from i for 1), substring(x''6162636465666768696A6B6C6D6E6F707172737475767778797A'' from i for 1));
          i = i + 1;
        end
        return r;
      end');
  if (std_declared('LPAD')) then
    erro = erro || converte('LPAD', 'alter function lpad (s varchar(255), n integer, c varchar(1)) returns #T# as
      declare k integer;
      declare f varchar(256) = '''';
      begin #N#
        if (s is null or n is null or c is null or n < 0) then return null;
        if (n <= char_length(s) or char_length(c) = 0) then
          return left(s, minvalue(n, char_length(s)));
        k = minvalue(n, 256) - char_length(s);
        while (char_length(f) < k) do
          f = f || c;
        return f || s;
      end');
  if (std_declared('RPAD')) then
    erro = erro || converte('RPAD', 'alter function rpad (s varchar(255), n integer, c varchar(1)) returns #T# as
      declare k integer;
      declare f varchar(256) = '''';
      begin #N#
        if (s is null or n is null or c is null or n < 0) then return null;
        if (n <= char_length(s) or char_length(c) = 0) then
          return left(s, minvalue(n, char_length(s)));
        k = minvalue(n, 256) - char_length(s);
        while (char_length(f) < k) do
          f = f || c;
        return s || f;
      end');
  /* The built-in functions of these names return what the library returned,
     of the same type: their declarations become placeholders, dropped by the
     clean-up once their callers are stubs. Where the library saw a NULL
     argument as zero, the clean-up then declares the function again around
     the built-in one, with the statements the placeholder starts with (see
     s08). Each name is followed by its number of arguments. */
  nativas = 'ACOS:1,ASIN:1,ATAN:1,ATAN2:2,COS:1,COSH:1,COT:1,LN:1,LOG:2,LOG10:1,RAND:0,SIN:1,SINH:1,SQRT:1,TAN:1,TANH:1,';
  while (nativas <> '') do
  begin
    nativa = substring(nativas from 1 for position(':' in nativas) - 1);
    if (std_declared(nativa)) then
      erro = erro || converte(nativa, 'alter function ' || nativa
        || decode(substring(nativas from position(':' in nativas) + 1 for 1),
                  '0', '', '1', ' (a double precision)', ' (a double precision, b double precision)') || ' returns #T# as
      begin #N#
        /* xolt: nativa */
        return cast(''' || nativa || ': declaracao de ib_udf a remover; recompile o objeto que a chama'' as double precision);
      end');
    nativas = substring(nativas from position(',' in nativas) + 1);
  end
  if (erro <> '') then suspend;
end^
set term ; ^
commit;
