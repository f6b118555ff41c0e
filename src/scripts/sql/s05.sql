/* Every code object that uses an external function, recorded while the
   declarations still exist, with whether the function comes from one of the
   standard libraries (ib_udf, fbudf) or from any other one. The type codes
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
               upper(trim(f.rdb$module_name)) in ('IB_UDF', 'FBUDF') as nativa
          from rdb$functions f
          join rdb$dependencies d on d.rdb$depended_on_name = f.rdb$function_name
          left join rdb$relation_fields rf on d.rdb$dependent_type = 3 and rf.rdb$field_source = d.rdb$dependent_name
          left join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
         where f.rdb$module_name is not null
           and f.rdb$system_flag = 0
           and d.rdb$dependent_type in (1, 2, 3, 5, 15, 18, 19)
           and d.rdb$dependent_name not starting with 'SP_XOLT_') u
 group by u.tipo, u.nome;
