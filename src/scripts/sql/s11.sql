/* Per-object result: what was found in each object and whether it recompiled.
   A computed column prints once per table column that uses its domain. Views
   come first, deepest level first, then triggers of views, other triggers,
   packages and the rest. The line feed is written as a hex literal. */
select cast(o.tipo as varchar(2)) as tipo,
       cast(o.nome || coalesce(' (' || c.tabcol || ')', '') as varchar(90)) as objeto,
       cast(coalesce(o.resultado, '') starting with 'OK' as varchar(5)) as conseguiu_compilar,
       coalesce(cast(o.tem_suspend_sem_retorno as varchar(5)), '') as tem_suspend_sem_retorno,
       coalesce(cast(o.tem_timezone as varchar(5)), '') as tem_timezone,
       coalesce(cast(o.tem_palavra_reservada as varchar(5)), '') as tem_palavra_reservada,
       coalesce(cast(o.tem_funcao_udf_nativa as varchar(5)), '') as tem_funcao_udf_nativa,
       coalesce(cast(o.tem_funcao_udf_terceiros as varchar(5)), '') as tem_funcao_udf_terceiros,
       coalesce(cast(o.afetado_pelo_dialect as varchar(5)), '') as incompatibilidade_dialect,
       cast(substring(replace(o.resultado, _utf8 x'0A', ' ') from 1 for 2000) as varchar(2000)) as previa_resultado
  from xolt_objetos o
  left join (select rf.rdb$field_source as dominio,
                    cast(trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) as varchar(60)) as tabcol
               from rdb$relation_fields rf
               join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
              where r.rdb$system_flag = 0
                and r.rdb$relation_type in (0, 4, 5)) c
         on o.tipo = 'CC' and c.dominio = o.nome
 order by case o.tipo when 'VW' then 0 when 'TR' then 1 when 'PH' then 2 when 'PB' then 2 else 3 end,
          case when o.tipo = 'TR' then case when o.trigger_de_view then 1 else 0 end
               else o.nivel_dependencia end desc nulls first,
          o.tipo, o.nome, c.tabcol;
