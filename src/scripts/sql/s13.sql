/* Removes the migration schema. Every object is dropped after the objects that
   use it: recompilation and dependency disabling call the executor and the
   stub maker, which calls the type-mapping function, the preparation calls
   the identification, which calls the rewriting, the word replacer and the
   type-mapping function, and the replay of the privileges asks whether each
   one is still there. */
drop procedure sp_xolt_recompile;
drop procedure sp_xolt_desativa_dependencias;
drop procedure sp_xolt_prepara_md;
drop procedure sp_xolt_exec;
drop function f_xolt_esboco;
drop procedure sp_xolt_identificar_objetos;
drop procedure sp_xolt_compatibiliza;
drop procedure sp_xolt_troca_palavra;
drop procedure sp_xolt_grants;
drop function f_xolt_permissao_existe;
drop function f_xolt_comando_grant;
drop procedure sp_xolt_split_string;
drop function f_xolt_tratarcampo;
drop table xolt_objetos;
drop table xolt_grants;
drop exception xolterro;
drop table xolt_dependencias;
drop table xolt_udfs_convertidas;

/* The exception of the stubs stays only while a stub that did not recompile
   raises it. */
set term ^ ;
execute block as
begin
  if (not exists(select 1 from rdb$dependencies d
                  where d.rdb$depended_on_name = 'VELLUP_OBJETO_NAO_MIGRADO'
                    and d.rdb$depended_on_type = 7)) then
    execute statement 'drop exception vellup_objeto_nao_migrado';
end^
set term ; ^
