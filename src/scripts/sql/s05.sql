/* Every code object that uses an external function, with whether the
   function comes from one of the standard libraries (ib_udf, fbudf) or from
   any other one: a declaration still naming its library, or one of the
   standard libraries the conversion made a function of the database (named
   in xolt_udfs_convertidas), whose callers still call it under its name. The type codes
   and names are those identification gives, so later writes land on the
   same rows. */
insert into xolt_objetos (tipo, nome, tem_funcao_udf_nativa, tem_funcao_udf_terceiros)
select u.tipo, u.nome,
       iif(max(iif(u.nativa, 1, 0)) = 1, true, null),
       iif(max(iif(u.nativa, 0, 1)) = 1, true, null)
  from (select case d.rdb$dependent_type
                 when 1 then 'VW'
                 when 2 then 'TR'
                 when 3 then iif(r.rdb$relation_type = 1 or r.rdb$view_source is not null, 'VW', 'CC')
                 when 5 then 'SP'
                 when 15 then 'FN'
                 when 18 then 'PH'
                 when 19 then 'PB'
               end as tipo,
               trim(iif(d.rdb$dependent_type = 3 and (r.rdb$relation_type = 1 or r.rdb$view_source is not null),
                        r.rdb$relation_name, d.rdb$dependent_name)) as nome,
               (upper(trim(f.rdb$module_name)) in ('IB_UDF', 'FBUDF') or c.nome is not null) as nativa
          from rdb$functions f
          left join xolt_udfs_convertidas c on c.nome = f.rdb$function_name
          join rdb$dependencies d on d.rdb$depended_on_name = f.rdb$function_name
          left join rdb$relation_fields rf on d.rdb$dependent_type = 3 and rf.rdb$field_source = d.rdb$dependent_name
          left join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
         where (f.rdb$module_name is not null or c.nome is not null)
           and f.rdb$system_flag = 0
           and f.rdb$package_name is null
           -- A conversion's own helper function (DOW's udfCompatDow) is no caller.
           and not (d.rdb$dependent_type = 15
                    and exists(select 1 from xolt_udfs_convertidas x where x.nome = d.rdb$dependent_name))
           -- Nor is the trigger of a CHECK constraint: no code object of its own.
           and not (d.rdb$dependent_type = 2
                    and exists(select 1 from rdb$check_constraints k where k.rdb$trigger_name = d.rdb$dependent_name))
           and d.rdb$dependent_type in (1, 2, 3, 5, 15, 18, 19)
           and d.rdb$dependent_name not starting with 'SP_XOLT_') u
 group by u.tipo, u.nome;
