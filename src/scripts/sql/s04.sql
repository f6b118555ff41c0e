/* Stores every permission granted on a user view as a ready GRANT statement,
   one per view, grantee and grantee type, before any view is recreated.
   Names go in as the database's dialect reads them: quoted, with embedded
   double quotes doubled, in dialect 3; bare in dialect 1, where double quotes
   delimit strings. Column names, the grant option and the grantor are not
   carried over. */
insert into xolt_grants (comando)
select cast('GRANT '
            || list(trim(case p.rdb$privilege
                           when 'A' then 'ALL'
                           when 'S' then 'SELECT'
                           when 'I' then 'INSERT'
                           when 'U' then 'UPDATE'
                           when 'D' then 'DELETE'
                           when 'R' then 'REFERENCES'
                         end), ', ')
            || ' ON '
            || case when d.dialeto >= 3
                    then '"' || replace(trim(p.rdb$relation_name), '"', '""') || '"'
                    else trim(p.rdb$relation_name) end
            || ' TO '
            || trim(case p.rdb$user_type
                      when 1 then 'VIEW'
                      when 2 then 'TRIGGER'
                      when 5 then 'PROCEDURE'
                      when 15 then 'FUNCTION'
                      when 18 then 'PACKAGE'
                      else '' end)
            || ' '
            || case when d.dialeto >= 3
                    then '"' || replace(trim(p.rdb$user), '"', '""') || '"'
                    else trim(p.rdb$user) end
            as varchar(1000))
  from rdb$user_privileges p
  join rdb$relations r on r.rdb$relation_name = p.rdb$relation_name
  cross join (select mon$sql_dialect as dialeto from mon$database) d
 where r.rdb$view_source is not null
   and r.rdb$system_flag = 0
   and p.rdb$user not in ('SYSDBA', 'PUBLIC')
   and p.rdb$object_type in (0, 1)
   and p.rdb$user_type in (1, 2, 5, 8, 13, 15, 18)
   and p.rdb$privilege in ('A', 'S', 'I', 'U', 'D', 'R')
 group by p.rdb$relation_name, p.rdb$user, p.rdb$user_type, d.dialeto;
