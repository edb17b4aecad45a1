-- Defect and substitution reports (?1: the employee, ?2: the reports as a JSON array) are
-- refused as a whole when one of them names an item that is not in the office; the first such
-- report in list order gives the text.
select 'ШК ' || (j.value ->> 'shk_id') || ' не найден в офисе.'
  from json_each(?2) j
 where not exists (select 1 from sio s where s.shk_id = j.value ->> 'shk_id')
 order by j.key
 limit 1
