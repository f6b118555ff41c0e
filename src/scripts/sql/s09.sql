/* Recompiles every object from its stored DDL in dependency order and prints
   the log of each. A log longer than 7000 characters is cut, so one huge
   source cannot swamp the report; the text is cast to UTF8, which holds every
   character of any script character set. Each row is printed in list form,
   as long as its own text. */
set list on;
select cast(substring(olog from 1 for 7000) || case when char_length(olog) > 7000 then '...' else '' end
            as varchar(8191) character set utf8) olog
  from sp_xolt_recompile;
commit;
