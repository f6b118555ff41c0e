/* Replaces the bodies of dependent objects by stubs. The transaction is read
   committed so that every query of the disabling sees what its autonomous
   transactions have committed. */
rollback;
set transaction read committed;
select olog from sp_xolt_desativa_dependencias;
commit;
