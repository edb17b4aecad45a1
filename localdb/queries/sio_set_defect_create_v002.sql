-- Defect and substitution reports (?1: the employee, ?2: the reports as a JSON array) go to
-- the server only; the items stay where they are. Each report carries the item's order
-- position and article from the stock row as it is now.
insert into queue_out (type, data)
select 'defect_rid',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'shk_id', j.value ->> 'shk_id',
                   'rid', s.rid,
                   'employee_id', ?1,
                   'user_id', s.user_id,
                   'chrt_id', s.chrt_id,
                   'nm_id', s.nm_id,
                   'comment', j.value ->> 'comment',
                   -- the reports carry no photo links, so the key stays empty
                   'urls', j.value ->> 'urls',
                   'qxsticker_id', s.qxsticker_id,
                   'first_on_place_dt', strftime('%Y-%m-%dT%H:%M:%fZ', s.first_on_place_dt),
                   'defect_reason_id', j.value ->> 'defect_reason_id',
                   'substitution_reason_id', j.value ->> 'substitution_reason_id')
  from json_each(?2) j
  left join sio s on s.shk_id = j.value ->> 'shk_id'
 order by j.key
