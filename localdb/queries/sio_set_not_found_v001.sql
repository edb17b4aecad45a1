-- An item taken out of the stock as not found (?1: the item, ?2: the acting employee). The
-- history keeps the item's last stored state; the server is told in any case, also when the
-- item was no longer in stock here, so that its copy goes too.

insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, shk_id, barcode, cancel_dt,
                      cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker, qx_item, bag_id,
                      is_deleted, delete_type, context)
select s.employee_id, s.location_id, s.location_type_id, s.rid, s.user_id, s.shk_id, s.barcode, s.cancel_dt,
       s.cancel_type, s.sfpack_id, s.qxsticker_id, s.comment, s.goods_sticker, s.qx_item, s.bag_id,
       1, 8, 'sio_not_found'
  from sio s
 where s.shk_id = ?1;

-- CUT HERE
delete from sio where shk_id = ?1;

-- CUT HERE
insert into queue_out (type, data)
values ('sio',
        json_object('office_id', (select office_id from office limit 1),
                    'db_id', (select db_id from db_param limit 1),
                    'dt', datetime('now'),
                    'shk_id', ?1,
                    'employee_id', ?2,
                    'is_deleted', 1,
                    'delete_type', 8));
