/* Migration summary: one row, printed one column per line. Each balance line
   is what the database holds, what was analysed and what recompiled, marked
   #ERRO# when they disagree. The defaults are those of the kinds analysed as
   they read now (the current time rewritten to the local time), marked
   #ERRO# also while one still uses the time-zone-aware current time. @@MIGRATED_DIALECT@@ says whether the dialect
   was raised in this run, which makes CURRENT_DATE defaults count too. The
   line break is written as a hex literal. The sum is cast to an integer, as
   dialect 1 would add the two counts as a floating-point number; the texts
   of the branches are varchar, so that no branch is padded with blanks.
   The functions the clean-up declares around a built-in (their code says
   "xolt: nativa") are made by the migration, not analysed: not counted.
   The privileges are the user's objects' privileges as a set (without the
   grantor): those the database holds now, those stored before any object
   was made again, and how many of those it still holds (one held with the
   grant option also counts as held without it); marked #ERRO# when one is
   missing. The database may hold more than were stored: the views made
   again by another user than their owner give that user its own. */
set list on;
select s.qtd_tabelas,
       s.t_sp || '/' || a.a_sp || '/' || a.o_sp
         || case when s.t_sp = a.a_sp and a.a_sp = a.o_sp then '' else cast(' #ERRO#' as varchar(7)) end as qtd_procedures_tt_anl_ok,
       s.t_tr || '/' || a.a_tr || '/' || a.o_tr
         || case when s.t_tr = a.a_tr and a.a_tr = a.o_tr then '' else cast(' #ERRO#' as varchar(7)) end as qtd_triggers_tt_anl_ok,
       s.t_fn || '/' || a.a_fn || '/' || a.o_fn
         || case when s.t_fn = a.a_fn and a.a_fn = a.o_fn then '' else cast(' #ERRO#' as varchar(7)) end as qtd_functions_tt_anl_ok,
       s.t_vw || '/' || a.a_vw || '/' || a.o_vw
         || case when s.t_vw = a.a_vw and a.a_vw = a.o_vw then '' else cast(' #ERRO#' as varchar(7)) end as qtd_views_tt_anl_ok,
       s.t_pk || '/' || a.a_ph || '/' || a.o_ph
         || case when s.t_pk = a.a_ph and a.a_ph = a.o_ph then '' else cast(' #ERRO#' as varchar(7)) end as qtd_package_header_tt_anl_ok,
       s.t_pk || '/' || a.a_pb || '/' || a.o_pb
         || case when s.t_pk = a.a_pb and a.a_pb = a.o_pb then '' else cast(' #ERRO#' as varchar(7)) end as qtd_package_body_tt_anl_ok,
       s.t_cc || '/' || a.a_cc || '/' || a.o_cc
         || case when s.t_cc = a.a_cc and a.a_cc = a.o_cc then '' else cast(' #ERRO#' as varchar(7)) end as qtd_campo_calculado_tt_anl_ok,
       cast(cast(s.t_cd + a.a_cd as integer) as varchar(11)) || '/' || a.a_cd || '/' || a.o_cd
         || case when s.t_cd = 0 and a.a_cd = a.o_cd and s.t_cd_hora = 0 then ''
                 else cast(' #ERRO#' as varchar(7)) end as qtd_campo_vlr_padrao_tt_anl_ok,
       s.g_tt || '/' || g.g_an || '/' || g.g_ok
         || case when g.g_an = g.g_ok then '' else cast(' #ERRO#' as varchar(7)) end as qtd_grants_tt_anl_ok,
       a.qtd_udf as qtd_obj_usando_udfs,
       a.qtd_erro as qtd_obj_erro_compilacao,
       a.obj_erro as obj_erro_compilacao,
       s.tbvw_nome_local,
       s.qtd_campos_palavra_local,
       s.campos_nome_local,
       cast(cast(coalesce(a.qtd_erro, 0) + coalesce(a.qtd_aut, 0) as integer) as varchar(11)) || ' ' || a.marcas
         as qtd_obj_necessitam_tratamento,
       a.qtd_aut || ' ' || a.tipos_aut as qtd_obj_tratamento_aut,
       a.obj_aut as obj_tratamento_aut
  from (select count(case when o.tipo = 'SP' then 1 end) as a_sp,
               count(case when o.tipo = 'SP' and o.resultado starting with 'OK' then 1 end) as o_sp,
               count(case when o.tipo = 'TR' then 1 end) as a_tr,
               count(case when o.tipo = 'TR' and o.resultado starting with 'OK' then 1 end) as o_tr,
               count(case when o.tipo = 'FN' then 1 end) as a_fn,
               count(case when o.tipo = 'FN' and o.resultado starting with 'OK' then 1 end) as o_fn,
               count(case when o.tipo = 'VW' then 1 end) as a_vw,
               count(case when o.tipo = 'VW' and o.resultado starting with 'OK' then 1 end) as o_vw,
               count(case when o.tipo = 'PH' then 1 end) as a_ph,
               count(case when o.tipo = 'PH' and o.resultado starting with 'OK' then 1 end) as o_ph,
               count(case when o.tipo = 'PB' then 1 end) as a_pb,
               count(case when o.tipo = 'PB' and o.resultado starting with 'OK' then 1 end) as o_pb,
               count(case when o.tipo = 'CC' then 1 end) as a_cc,
               count(case when o.tipo = 'CC' and o.resultado starting with 'OK' then 1 end) as o_cc,
               count(case when o.tipo = 'CD' then 1 end) as a_cd,
               count(case when o.tipo = 'CD' and o.resultado starting with 'OK' then 1 end) as o_cd,
               count(case when o.tem_funcao_udf_nativa or o.tem_funcao_udf_terceiros then 1 end) as qtd_udf,
               count(case when o.resultado is null or o.resultado not starting with 'OK' then 1 end) as qtd_erro,
               cast(case when count(case when o.resultado is null or o.resultado not starting with 'OK' then 1 end) > 0
                         then _utf8 x'0D0A' || '  '
                              || list(case when o.resultado is null or o.resultado not starting with 'OK'
                                           then o.tipo || ' ' || o.nome end, _utf8 x'0D0A2020')
                         else '' end as blob sub_type text) as obj_erro,
               count(case when o.tem_suspend_sem_retorno or o.tem_palavra_reservada or o.tem_timezone
                               or o.afetado_pelo_dialect then 1 end) as qtd_aut,
               cast(list(distinct case when o.tem_suspend_sem_retorno or o.tem_palavra_reservada or o.tem_timezone
                                            or o.afetado_pelo_dialect then '[' || o.tipo || ']' end, '')
                    as varchar(50)) as tipos_aut,
               cast(case when count(case when o.tem_suspend_sem_retorno or o.tem_palavra_reservada or o.tem_timezone
                                              or o.afetado_pelo_dialect then 1 end) > 0
                         then _utf8 x'0D0A' || '  '
                              || list(case when o.tem_suspend_sem_retorno or o.tem_palavra_reservada or o.tem_timezone
                                                or o.afetado_pelo_dialect then o.tipo || ' ' || o.nome end,
                                      _utf8 x'0D0A2020')
                         else '' end as blob sub_type text) as obj_aut,
               case when count(case when o.tem_funcao_udf_terceiros then 1 end) > 0 then cast('[UDF TERCEIROS]' as varchar(30)) else '' end
               || case when count(case when o.tem_suspend_sem_retorno then 1 end) > 0 then cast('[SUSPEND SEM RETORNO]' as varchar(30)) else '' end
               || case when count(case when o.tem_palavra_reservada then 1 end) > 0 then cast('[PALAVRA RESERVADA]' as varchar(30)) else '' end
               || case when count(case when o.tem_timezone then 1 end) > 0 then cast('[TIMEZONE]' as varchar(30)) else '' end
               || case when count(case when o.afetado_pelo_dialect then 1 end) > 0 then cast('[INCOMPATIBILIDADE DIALECT]' as varchar(30)) else '' end
               || case when count(case when o.resultado is null or o.resultado not starting with 'OK' then 1 end) > 0
                       then cast('[ERRO COMPILACAO]' as varchar(30)) else '' end as marcas
          from xolt_objetos o) a
  cross join (select count(*) as g_an,
                     count(case when f_xolt_permissao_existe(x.usuario, x.tipo_usuario, x.privilegio, x.opcao,
                                                             x.objeto, x.tipo_objeto, x.campo) then 1 end) as g_ok
                from xolt_grants x) g
  cross join (select (select count(*) from rdb$relations r
                       where r.rdb$system_flag = 0 and r.rdb$relation_type in (0, 4, 5)
                         and r.rdb$relation_name not starting with 'XOLT_') as qtd_tabelas,
                     (select count(*) from rdb$procedures p
                       where p.rdb$system_flag = 0 and p.rdb$package_name is null
                         and trim(p.rdb$procedure_name) not starting with 'SP_XOLT') as t_sp,
                     (select count(*) from rdb$triggers t
                       where t.rdb$system_flag = 0 and t.rdb$trigger_source is not null
                         and upper(t.rdb$trigger_source) not starting with 'CHECK'
                         and t.rdb$trigger_name not starting with 'IBE$') as t_tr,
                     (select count(*) from rdb$functions f
                       where f.rdb$system_flag = 0 and f.rdb$package_name is null
                         and trim(f.rdb$function_name) not starting with 'F_XOLT'
                         and f.rdb$module_name is null and f.rdb$function_source is not null
                         and f.rdb$function_source not containing 'xolt: nativa') as t_fn,
                     (select count(*) from rdb$relations r
                       where r.rdb$system_flag = 0
                         and (r.rdb$relation_type = 1 or r.rdb$view_source is not null)) as t_vw,
                     (select count(*) from rdb$packages k where k.rdb$system_flag = 0) as t_pk,
                     (select count(*) from rdb$relation_fields rf
                        join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
                        join rdb$fields d on d.rdb$field_name = rf.rdb$field_source
                       where r.rdb$relation_type in (0, 4, 5) and r.rdb$view_source is null
                         and d.rdb$system_flag = 0 and d.rdb$computed_source is not null) as t_cc,
                     /* Defaults that needed rewriting and were not analysed; with the
                        analysed ones they make the total. A default already written
                        with LOCALTIME (an earlier run, or new code) needs nothing. */
                     (select count(*) from rdb$relation_fields rf
                       where rf.rdb$system_flag = 0
                         and (rf.rdb$default_source containing 'CURRENT_TIME'
                              or (@@MIGRATED_DIALECT@@ and rf.rdb$default_source containing 'CURRENT_DATE'))
                         and not exists (select 1 from xolt_objetos o
                                          where o.tipo = 'CD'
                                            and o.nome = trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name))) as t_cd,
                     (select count(*) from rdb$relation_fields rf
                       where rf.rdb$system_flag = 0
                         and rf.rdb$default_source containing 'CURRENT_TIME') as t_cd_hora,
                     (select count(*) from (select distinct p.rdb$user as u, p.rdb$user_type as ut,
                                                            p.rdb$privilege as pr, coalesce(p.rdb$grant_option, 0) as o,
                                                            p.rdb$relation_name as r, p.rdb$object_type as ot,
                                                            p.rdb$field_name as f
                                              from rdb$user_privileges p
                                             where @@USER_PRIVILEGE@@)) as g_tt,
                     cast(coalesce((select first 1 case when r.rdb$relation_type in (0, 4, 5) then 'TB'
                                                        when r.rdb$relation_type = 1 then 'VW'
                                                        else 'UN' end
                                      from rdb$relations r
                                     where r.rdb$system_flag = 0
                                       and upper(trim(r.rdb$relation_name)) = 'LOCAL'), '') as varchar(3)) as tbvw_nome_local,
                     (select count(*) from rdb$relation_fields rf
                       where rf.rdb$system_flag = 0
                         and upper(trim(rf.rdb$field_name)) = 'LOCAL') as qtd_campos_palavra_local,
                     cast(coalesce((select _utf8 x'0D0A' || '  '
                                           || list(trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name), ', ')
                                      from rdb$relation_fields rf
                                     where rf.rdb$system_flag = 0
                                       and upper(trim(rf.rdb$field_name)) = 'LOCAL'
                                    having count(*) > 0), '') as varchar(8191)) as campos_nome_local
                from rdb$database) s;
