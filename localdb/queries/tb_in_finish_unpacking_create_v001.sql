-- The end of unpacking of accepted box ?1 by employee ?2: the unpacking act goes to the server
-- with the box's items that reached the office's hands (refused, sold or put away); what still
-- lies in the box was not found and is taken out of the stock; the box leaves the work list.

-- The act is sent only for a box still in work; one unpacked before was reported then.
insert into queue_out (type, data)
select 'tare_unpacking',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'tare_sticker', (select i.tare_sticker from tb_io i where i.transfer_box_id = w.transfer_box_id),
                   'tare_id', w.transfer_box_id,
                   'tare_type', 'TBX',
                   'employee_id', ?2,
                   'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
                   'act_content', json((
                       select json_group_array(json(a.item))
                         from (select json_object('goods_id', s.shk_id,
                                                  'goods_sticker', coalesce(o.goods_sticker, cast(s.shk_id as text)),
                                                  'sku_id', coalesce(o.chrt_id, p.chrt_id),
                                                  'nm_id', coalesce(o.nm_id, p.nm_id),
                                                  'employee_id', ?2,
                                                  'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now'))) as item
                                 from stb s
                                 left join sio o on o.shk_id = s.shk_id
                                 left join position p on p.rid = s.rid
                                where s.transfer_box_id = w.transfer_box_id
                                  and s.shk_id > 0
                                  and s.shk_type_id = 1
                                  and s.status_id in (8, 16, 28)
                                order by s.shk_id, s.rid) a)))
  from tb_in_in_work w
 where w.transfer_box_id = ?1;

-- CUT HERE
insert into queue_out (type, data)
select 'sio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'dt', datetime('now'),
                   'shk_id', s.shk_id,
                   'location_id', s.location_id,
                   'location_type_id', s.location_type_id,
                   'employee_id', ?2,
                   'is_deleted', 1,
                   'delete_type', 16)
  from sio s
 where s.location_type_id = 1
   and s.location_id = ?1
 order by s.shk_id;

-- CUT HERE
insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, shk_id, barcode, cancel_dt,
                      cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker, qx_item, bag_id,
                      is_deleted, delete_type, context)
select s.employee_id, s.location_id, s.location_type_id, s.rid, s.user_id, s.shk_id, s.barcode, s.cancel_dt,
       s.cancel_type, s.sfpack_id, s.qxsticker_id, s.comment, s.goods_sticker, s.qx_item, s.bag_id,
       1, 16, 'tb_in_finish_unpacking'
  from sio s
 where s.location_type_id = 1
   and s.location_id = ?1
 order by s.shk_id;

-- CUT HERE
delete from sio
 where location_type_id = 1
   and location_id = ?1;

-- CUT HERE
delete from tb_in_in_work where transfer_box_id = ?1;

-- CUT HERE
-- The negated box id tells the server that the box is unpacked.
insert into queue_out (type, data)
values ('tbio',
        json_object('office_id', (select office_id from office limit 1),
                    'db_id', (select db_id from db_param limit 1),
                    'transfer_box_id', -?1,
                    'employee_id', ?2));
