-- Asks the server for the order positions of stock items that the store lacks: one
-- "position_requery" message per such item, but none while an earlier request still waits to be
-- sent. Items without a real position id ('', '0', '-') are never asked for.
insert into queue_out (type, data)
select 'position_requery',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'rid', s.rid)
  from sio s
 where s.rid is not null
   and s.rid not in ('', '0', '-')
   and not exists (select 1 from position p where p.rid = s.rid)
   and not exists (select 1 from queue_out q where q.type = 'position_requery')
 order by s.shk_id
