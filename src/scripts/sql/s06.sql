/* Stores the rebuilt DDL of every code object in xolt_objetos, all in one
   transaction. */
select olog from sp_xolt_prepara_md;
commit;
