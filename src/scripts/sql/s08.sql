/* Drops what is left of the standard libraries ib_udf and fbudf once the
   callers are stubs: the placeholders the conversion made for functions whose
   built-in namesakes return the same (recompilation then binds the callers to
   the built-in, or, where the library saw a NULL argument as zero, to the
   function declared again around the built-in), and the declarations that
   have no replacement. A replaced
   function no longer names a library, so it is not seen here; the replaced
   names are excluded all the same. The names come from the system tables and
   are written as the database's dialect reads them: in dialect 3 quoted, with
   embedded double quotes doubled, so that no name can change what the
   statement does; in dialect 1 bare, because double quotes delimit strings
   there (such a database only holds regular names: it refuses DDL from
   dialect-3 clients).

   Each function is dropped on its own: one that cannot be dropped is printed
   with the objects that still call it and Firebird's message, and the others
   go on; one dropped is printed after the mark #REMOVIDA#. */
set heading off;
set term ^ ;
execute block returns (erro varchar(2000)) as
  declare dialect smallint;
  declare fn varchar(63) character set unicode_fss;
  declare tabela varchar(63) character set unicode_fss;
  declare campo varchar(63) character set unicode_fss;
  declare fonte blob sub_type text character set unicode_fss;
  declare caiu boolean = false;
  declare codigo varchar(4000) character set unicode_fss;
  declare prologo varchar(2000) character set unicode_fss;
  declare parametros varchar(200);
  declare argumentos varchar(100);
  declare arg varchar(63) character set unicode_fss;
  declare lf char(1);
  /* The objects that call a function, as the per-object report names them;
     a view by its name, a computed column as its table and column, a CHECK
     constraint by its name and table. */
  declare function usuarios (fn varchar(63) character set unicode_fss) returns varchar(1000) as
    declare r varchar(1000) = '';
    declare obj varchar(200);
  begin
    for select distinct
               coalesce((select first 1 'CHECK ' || trim(c.rdb$constraint_name) || ' (' || trim(t.rdb$relation_name) || ')'
                           from rdb$check_constraints c
                           join rdb$triggers t on t.rdb$trigger_name = c.rdb$trigger_name
                          where d.rdb$dependent_type = 2
                            and c.rdb$trigger_name = d.rdb$dependent_name),
                        (select first 1 iif(r.rdb$relation_type = 1 or r.rdb$view_source is not null,
                                            'VW ' || trim(r.rdb$relation_name),
                                            'CC ' || trim(r.rdb$relation_name) || '.' || trim(rf.rdb$field_name))
                           from rdb$relation_fields rf
                           join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
                          where d.rdb$dependent_type = 3
                            and rf.rdb$field_source = d.rdb$dependent_name),
                        trim(decode(d.rdb$dependent_type, 1, 'VW', 2, 'TR', 3, 'CC', 5, 'SP', 15, 'FN', 18, 'PH',
                                    19, 'PB', 'OBJ')) || ' ' || trim(d.rdb$dependent_name))
          from rdb$dependencies d
         where d.rdb$depended_on_name = :fn and d.rdb$depended_on_type = 15
          into :obj do
      r = left(case when r = '' then obj else r || ', ' || obj end, 900);
    return r;
  end
begin
  lf = _utf8 x'0A';
  select mon$sql_dialect from mon$database into :dialect;

  for select trim(trailing from f.rdb$function_name), f.rdb$function_source from rdb$functions f
       where f.rdb$system_flag = 0
         and f.rdb$module_name is null
         and f.rdb$package_name is null
         and f.rdb$function_name in ('ACOS', 'ASIN', 'ATAN', 'ATAN2', 'COS', 'COSH', 'COT', 'LN', 'LOG', 'LOG10',
                                     'RAND', 'SIN', 'SINH', 'SQRT', 'TAN', 'TANH')
         and f.rdb$function_source containing 'xolt: nativa'
      into :fn, :codigo do
  begin
    /* The function around the built-in is compiled here only, never again
       from its stored code (see below). */
    if (exists(select 1 from rdb$relations r where r.rdb$relation_name = 'XOLT_OBJETOS')) then
      execute statement ('delete from xolt_objetos where tipo = ''FN'' and nome = ?') (fn || '_NATIVA');
    /* What the library made of a NULL argument: the statements before the
       mark, which the conversion put there from the declaration. */
    prologo = trim(replace(replace(replace(
                substring(codigo from position('begin' in codigo) + 5
                          for position('/* xolt: nativa */' in codigo) - position('begin' in codigo) - 5),
                lf, ' '), _utf8 x'0D', ' '), _utf8 x'09', ' '));
    parametros = '';
    argumentos = '';
    for select trim(a.rdb$argument_name) from rdb$function_arguments a
         where a.rdb$function_name = :fn and a.rdb$package_name is null and a.rdb$argument_position > 0
         order by a.rdb$argument_position
          into :arg do
    begin
      parametros = parametros || ', ' || arg || ' double precision';
      argumentos = argumentos || ', ' || arg;
    end
    parametros = substring(parametros from 3);
    argumentos = substring(argumentos from 3);
    /* Each drop in its own transaction: Firebird checks the dependencies
       when the drop is committed. Names of the list above are regular in
       both dialects. */
    in autonomous transaction do
      execute statement 'drop function ' || fn;
    erro = '#REMOVIDA# ' || fn;
    suspend;
    /* Where the library saw a NULL argument as zero, the function comes
       back, calling the built-in through a function compiled now, while no
       function of the built-in's name exists, so that the call in it is
       the built-in's. */
    if (prologo <> '') then
    begin
      in autonomous transaction do
      begin
        execute statement 'create or alter function ' || fn || '_NATIVA (' || parametros || ') returns double precision as
begin
  /* xolt: nativa. The built-in ' || fn || ', bound when no function of that name existed. Compiled again while the function '
  || fn || ' exists, this would call it, and it calls this. */
  return ' || fn || '(' || argumentos || ');
end';
        /* Where the built-in refuses what the C library computed: atan2(0, 0)
           is 0, and log(0, x) is ln(x) / ln(0), a zero, for x above 0. */
        execute statement 'create function ' || fn || ' (' || parametros || ') returns double precision as
begin
  ' || prologo || '
  /* xolt: nativa */' || decode(fn, 'ATAN2', lf || '  if (a = 0 and b = 0) then return 0;',
                                 'LOG', lf || '  if (a = 0 and b > 0) then return 0;', '') || '
  return ' || fn || '_NATIVA(' || argumentos || ');
end';
        -- Anyone could call the external function.
        execute statement 'grant execute on function ' || fn || '_NATIVA to public';
        execute statement 'grant execute on function ' || fn || ' to public';
      end
      when any do
      begin
        erro = left('#ERRO# Funcao ' || fn || ' de ib_udf nao declarada de novo sobre a nativa (NULL deixa de valer zero). '
                    || replace(rdb$error(message), lf, ' '), 2000);
        suspend;
      end
    end
    -- Recompilation must not bring the placeholder back.
    if (exists(select 1 from rdb$relations r where r.rdb$relation_name = 'XOLT_OBJETOS')) then
      execute statement ('delete from xolt_objetos where tipo = ''FN'' and nome = ?') (fn);
    -- Its privileges went with it: there is nothing to give them back to.
    if (exists(select 1 from rdb$relations r where r.rdb$relation_name = 'XOLT_GRANTS')) then
      execute statement ('delete from xolt_grants where (tipo_objeto = 15 and objeto = ?) '
                         || 'or (tipo_usuario = 15 and usuario = ?)') (fn, fn);
    caiu = true;
    when any do
    begin
      erro = left('#ERRO# Funcao ' || fn || ' de ib_udf nao removida; usada por: ' || usuarios(fn) || '. '
                  || replace(rdb$error(message), lf, ' '), 2000);
      suspend;
    end
  end

  /* A computed column restored from a backup has lost its dependency on the
     legacy function it calls, so nothing held the drop back and it was not
     made a stub: it is compiled again at once, now on the built-in (or the
     function declared again around it), so that its table can be read and
     the objects recompiled before it find it. */
  if (caiu) then
    for select trim(trailing from rf.rdb$relation_name), trim(trailing from rf.rdb$field_name), f.rdb$computed_source
          from rdb$relation_fields rf
          join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
          join rdb$fields f on f.rdb$field_name = rf.rdb$field_source
         where r.rdb$system_flag = 0
           and r.rdb$view_source is null
           and f.rdb$computed_blr is not null
           and ' ' || upper(f.rdb$computed_source) similar to
               '%[^A-Z0-9_$](ACOS|ASIN|ATAN|ATAN2|COS|COSH|COT|LN|LOG|LOG10|RAND|SIN|SINH|SQRT|TAN|TANH)[[:WHITESPACE:]]*[(]%'
          into :tabela, :campo, :fonte do
    begin
      in autonomous transaction do
      begin
        if (dialect >= 3) then
          execute statement 'alter table "' || replace(tabela, '"', '""') || '" alter "' || replace(campo, '"', '""')
                            || '" computed by ' || fonte;
        else
          execute statement 'alter table ' || tabela || ' alter ' || campo || ' computed by ' || fonte;
      end
      when any do
      begin
        erro = left('#ERRO# Campo calculado ' || tabela || '.' || campo || ' nao recompilado. '
                    || replace(rdb$error(message), lf, ' '), 2000);
        suspend;
      end
    end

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
    in autonomous transaction do
    begin
      if (dialect >= 3) then
        execute statement 'drop external function "' || replace(fn, '"', '""') || '"';
      else
        execute statement 'drop external function ' || fn;
    end
    erro = '#REMOVIDA# ' || fn;
    suspend;
    when any do
    begin
      erro = left('#ERRO# Funcao externa ' || fn || ' nao removida; usada por: ' || usuarios(fn) || '. '
                  || replace(rdb$error(message), lf, ' '), 2000);
      suspend;
    end
  end
end^
