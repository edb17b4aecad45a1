-- Refuses to bind the local database to an office (?1: database id, ?2: office id) when it is bound
-- already, even half (only the database id or only the office), or when the server's data lacks
-- either id: both are row ids, which SQLite would otherwise invent.
select text
  from (select 1 as kind, 'База уже привязана к офису' as text
         where exists (select 1 from office) or exists (select 1 from db_param)
        union all
        select 2, 'NOT NULL constraint failed: db_param.db_id'
         where ?1 is null
        union all
        select 3, 'NOT NULL constraint failed: office.office_id'
         where ?2 is null)
 order by kind
