/* Gives back the stored privileges the database no longer holds; the
   procedure prints each statement and its outcome, and a failed one as an
   #ERRO# line. */
select * from sp_xolt_grants;
