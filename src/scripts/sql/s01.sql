/* Character set and default collation of the column that holds procedure
   sources, and the database's default character set: the migration schema
   keeps sources in text of the same character set, so they are read, edited
   and executed again without conversion. */
set list on;

select chs.rdb$character_set_name as cs,
       chs.rdb$default_collate_name as co,
       db.rdb$character_set_name as csdb
from rdb$relation_fields rf
join rdb$fields fld on fld.rdb$field_name = rf.rdb$field_source
join rdb$character_sets chs on chs.rdb$character_set_id = fld.rdb$character_set_id
cross join rdb$database db
where rf.rdb$relation_name = 'RDB$PROCEDURES'
  and rf.rdb$field_name = 'RDB$PROCEDURE_SOURCE';
