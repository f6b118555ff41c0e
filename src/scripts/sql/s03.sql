/* Placeholder until the migration schema is built here: it only proves that
   the words filled in for this script (the dialect and quote switches, the
   character set and collation of the schema's text) make valid SQL. */
set term ^ ;
execute block as
  declare variable migrated_dialect boolean;
  declare variable replace_double_quotes boolean;
  declare variable sample varchar(31) character set <charset> collate <collate>;
begin
  migrated_dialect = @@MIGRATED_DIALECT@@;
  replace_double_quotes = @@REPLACE_DOUBLE_QUOTES@@;
  sample = '';
end^
set term ; ^
