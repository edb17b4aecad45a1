-- The end of unpacking of every accepted box in work, by employee ?1: for each box the
-- unpacking act, the removal of what still lies in it, and the box's leaving the work list, as
-- for one box.
drop table if exists temp._data;

create temp table _data (transfer_box_id integer);

insert into _data (transfer_box_id)
select w.transfer_box_id
  from tb_in_in_work w
 where w.accept_dt is not null;

-- CUT HERE
insert into queue_out (type, data)
select 'tare_unpacking',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'tare_sticker', (select i.tare_sticker from tb_io i where i.transfer_box_id = d.transfer_box_id),
                   'tare_id', d.transfer_box_id,
                   'tare_type', 'TBX',
                   'employee_id', ?1,
                   'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
                   'act_content', json((
                       select json_group_array(json(a.item))
                         from (select json_object('goods_id', s.shk_id,
                                                  'goods_sticker', coalesce(o.goods_sticker, cast(s.shk_id as text)),
                                                  'sku_id', coalesce(o.chrt_id, p.chrt_id),
                                                  'nm_id', coalesce(o.nm_id, p.nm_id),
                                                  'employee_id', ?1,
                                                  'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now'))) as item
                                 from stb s
                                 left join sio o on o.shk_id = s.shk_id
                                 left join position p on p.rid = s.rid
                                where s.transfer_box_id = d.transfer_box_id
                                  and s.shk_id > 0
                                  and s.shk_type_id = 1
                                  and s.status_id in (8, 16, 28)
                                order by s.shk_id, s.rid) a)))
  from _data d
 order by d.transfer_box_id;

-- CUT HERE
insert into queue_out (type, data)
select 'sio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'dt', datetime('now'),
                   'shk_id', s.shk_id,
                   'location_id', s.location_id,
                   'location_type_id', s.location_type_id,
                   'employee_id', ?1,
                   'is_deleted', 1,
                   'delete_type', 16)
  from sio s
 where s.location_type_id = 1
   and s.location_id in (select d.transfer_box_id from _data d)
 order by s.location_id, s.shk_id;

-- CUT HERE
insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, shk_id, barcode, cancel_dt,
                      cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker, qx_item, bag_id,
                      is_deleted, delete_type, context)
select s.employee_id, s.location_id, s.location_type_id, s.rid, s.user_id, s.shk_id, s.barcode, s.cancel_dt,
       s.cancel_type, s.sfpack_id, s.qxsticker_id, s.comment, s.goods_sticker, s.qx_item, s.bag_id,
       1, 16, 'tb_in_finish_unpacking'
  from sio s
 where s.location_type_id = 1
   and s.location_id in (select d.transfer_box_id from _data d)
 order by s.location_id, s.shk_id;

-- CUT HERE
delete from sio
 where location_type_id = 1
   and location_id in (select d.transfer_box_id from _data d);

-- CUT HERE
delete from tb_in_in_work where transfer_box_id in (select d.transfer_box_id from _data d);

-- CUT HERE
insert into queue_out (type, data)
select 'tbio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'transfer_box_id', -d.transfer_box_id,
                   'employee_id', ?1)
  from _data d
 order by d.transfer_box_id;

-- CUT HERE
drop table temp._data;
