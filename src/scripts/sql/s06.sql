/* Stores the rebuilt DDL of every code object in xolt_objetos. */
select olog from sp_xolt_prepara_md;
