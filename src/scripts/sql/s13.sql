/* Removes the migration schema. Every object is dropped after the objects that
   use it: recompilation and dependency disabling call the executor, the
   preparation calls the identification, which calls the rewriting, the word
   replacer and the type-mapping function. */
drop procedure sp_xolt_recompile;
drop procedure sp_xolt_desativa_dependencias;
drop procedure sp_xolt_prepara_md;
drop procedure sp_xolt_exec;
drop procedure sp_xolt_identificar_objetos;
drop procedure sp_xolt_compatibiliza;
drop procedure sp_xolt_troca_palavra;
drop procedure sp_xolt_grants;
drop procedure sp_xolt_split_string;
drop function f_xolt_tratarcampo;
drop table xolt_objetos;
drop table xolt_grants;
drop exception xolterro;
drop table xolt_dependencias;
