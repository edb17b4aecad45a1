-- Items may lie in a bag; the history keeps the bag as well.
alter table sio add column bag_id integer;
alter table hist_sio add column bag_id integer;

drop trigger sio_insert_trg;
drop trigger sio_update_trg;

create trigger sio_insert_trg after insert on sio
begin
    insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, shk_id,
                          barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker,
                          qx_item, bag_id, context)
    values (new.employee_id, new.location_id, new.location_type_id, new.rid, new.user_id, 0, new.shk_id,
            new.barcode, new.cancel_dt, new.cancel_type, new.sfpack_id, new.qxsticker_id, new.comment,
            new.goods_sticker, new.qx_item, new.bag_id, new.context);
end;

create trigger sio_update_trg after update on sio
begin
    insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, shk_id,
                          barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker,
                          qx_item, bag_id, context)
    values (new.employee_id, new.location_id, new.location_type_id, new.rid, new.user_id, 0, new.shk_id,
            new.barcode, new.cancel_dt, new.cancel_type, new.sfpack_id, new.qxsticker_id, new.comment,
            new.goods_sticker, new.qx_item, new.bag_id, new.context);
end;
