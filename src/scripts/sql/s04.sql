/* Stores every privilege of the user's objects, one row per privilege as
   RDB$USER_PRIVILEGES holds it (without the grantor, as a set), with the
   GRANT statement that gives it back, before any object is made again.
   Privileges on views, to views and to the triggers of views are what
   making a view again drops; the replay gives back whichever is missing
   then. The owner's own privileges, which Firebird writes for the creator
   of an object, are stored like any other: when the scripts run as another
   user, the views they make again belong to that user, and the original
   owner gets them back by GRANT. The statements are written as the
   database's dialect reads names (see f_xolt_comando_grant). */
insert into xolt_grants (usuario, tipo_usuario, privilegio, opcao, objeto, tipo_objeto, campo, comando)
select p.usuario, p.tipo_usuario, p.privilegio, p.opcao, p.objeto, p.tipo_objeto, p.campo,
       f_xolt_comando_grant(d.dialeto, p.usuario, p.tipo_usuario, p.privilegio, p.opcao, p.objeto, p.tipo_objeto,
                            p.campo)
  from (select distinct trim(p.rdb$user) as usuario, p.rdb$user_type as tipo_usuario,
               trim(p.rdb$privilege) as privilegio, coalesce(p.rdb$grant_option, 0) as opcao,
               trim(p.rdb$relation_name) as objeto, p.rdb$object_type as tipo_objeto,
               trim(p.rdb$field_name) as campo
          from rdb$user_privileges p
         where @@USER_PRIVILEGE@@) p
  cross join (select mon$sql_dialect as dialeto from mon$database) d
 order by p.objeto, p.tipo_objeto, p.usuario, p.tipo_usuario, p.privilegio, p.campo, p.opcao;
