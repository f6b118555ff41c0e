/* Placeholder until the migration summary is printed here. */
set term ^ ;
execute block as
  declare variable migrated_dialect boolean;
begin
  migrated_dialect = @@MIGRATED_DIALECT@@;
end^
set term ; ^
