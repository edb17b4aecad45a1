-- Applies up to ?1 incoming messages, oldest first, to the local tables and removes them from
-- queue_in, all in the caller's one transaction. Within a batch each rule takes one message per
-- key: the highest rv ("by rv") or the highest log_id ("newest"); ties of rv go to the newest.
-- Message values are read with ->>, so numbers stay numbers, texts texts, and a missing key or a
-- JSON null is NULL.
--
-- The first piece takes the batch and ends by naming the message types in it. Each piece after
-- it that reads messages of some types only says so on its first line ("-- only for: <type>"),
-- and finds nothing without them; the import runs such a piece only when its types are in the
-- batch, so a batch of one type does not start the statements of all the others. Run whole,
-- the file gives the same result.

-- The working tables live as long as the connection and are emptied around every batch: making
-- them anew each time would change the schema and make SQLite prepare every statement again.
-- Their names are the import's own, so no other file's temporary tables of other columns meet them.
create temp table if not exists _import_data (log_id integer primary key, type text, data text);
create temp table if not exists _import_sio_to_delete (shk_id, delete_type);
create temp table if not exists _import_sio (rv, upd_only, shk_id, employee_id, location_id, location_type_id, user_id,
                                             rid, price, currency_iso, cancel_dt, cancel_type, return_dt,
                                             first_on_place_dt, comment, chrt_id, nm_id, sm_id, barcode, sfpack_id,
                                             qxsticker_id, goods_sticker, qx_item, bag_id, present, to_type,
                                             skip integer not null default 0);
create temp table if not exists _import_emptied (transfer_box_id);
create temp table if not exists _import_office (office_id, office_name, country, utc_time_zone, old_office_ids);
create temp table if not exists _import_task (task_uid, event_name, event_dt, sm_id);

-- A row-id key left NULL would not be refused: SQLite hands the row a new id instead. A message
-- that would write such a row stops the batch here, with the text of a NOT NULL key.
create temp table if not exists _import_guard (msg text);
create temp trigger if not exists _import_guard_key before insert on _import_guard
begin
    select case new.msg
        when 'sio.shk_id' then raise(abort, 'NOT NULL constraint failed: sio.shk_id')
        when 'office.office_id' then raise(abort, 'NOT NULL constraint failed: office.office_id')
        when 'tb_in_in_work.transfer_box_id' then raise(abort, 'NOT NULL constraint failed: tb_in_in_work.transfer_box_id')
        when 'status.status_id' then raise(abort, 'NOT NULL constraint failed: status.status_id')
        when 'payment_type.payment_type_id' then raise(abort, 'NOT NULL constraint failed: payment_type.payment_type_id')
        when 'defect_reason.defect_reason_id' then raise(abort, 'NOT NULL constraint failed: defect_reason.defect_reason_id')
        when 'substitution_reason.substitution_reason_id' then raise(abort, 'NOT NULL constraint failed: substitution_reason.substitution_reason_id')
        else raise(abort, 'NOT NULL constraint failed')
    end;
end;

-- Rows a failed run left behind (a rollback empties them too, this is for certainty).
delete from _import_data;
delete from _import_sio_to_delete;
delete from _import_sio;
delete from _import_emptied;
delete from _import_office;
delete from _import_task;

-- The batch.
insert into _import_data (log_id, type, data)
select log_id, type, data
from queue_in
where err_cnt < 1
order by log_id
limit ?1;

-- The batch's messages by type, for the import to choose the pieces below and to tell which
-- messages are of a type that no piece reads.
select type, log_id from _import_data order by log_id;

-- CUT HERE
-- only for: position
-- position: one per rid by rv; a stored row is replaced only by a higher rv.
insert into position (rv, rid, dst_office_id, user_shard, user_id, user_name, user_phone, locale, status_id, nm_id,
                      chrt_id, payment_type, currency_iso, price, sm_id, photo_count, brand_name, contents, imt_name,
                      imt_descr_name, tech_size, no_return_map, entry, order_shard, order_id, subject_id,
                      sale_conditions, lat, lon, payment_type_from_qxx_oof, discount, discount_conditions_bitmask,
                      is_paid, need_payment_for_giveout, expiration, is_adult, use_cashback, dtype, return_days,
                      pay_mode_from_qxx_oof)
select d ->> 'rv', d ->> 'rid', d ->> 'dst_office_id', d ->> 'user_shard', d ->> 'user_id', d ->> 'user_name',
       d ->> 'user_phone', d ->> 'locale', d ->> 'status_id', d ->> 'nm_id', d ->> 'chrt_id', d ->> 'payment_type',
       d ->> 'currency_iso', d ->> 'price', d ->> 'sm_id', d ->> 'photo_count', d ->> 'brand_name',
       d ->> 'contents', d ->> 'imt_name', d ->> 'imt_descr_name', d ->> 'tech_size', d ->> 'no_return_map',
       d ->> 'entry', d ->> 'order_shard', d ->> 'order_id', d ->> 'subject_id', d ->> 'sale_conditions',
       d ->> 'lat', d ->> 'lon', d ->> 'payment_type_from_qxx_oof', d ->> 'discount',
       d ->> 'discount_conditions_bitmask', d ->> 'is_paid', d ->> 'need_payment_for_giveout', d ->> 'expiration',
       d ->> 'is_adult', d ->> 'use_cashback', d ->> 'dtype', d ->> 'return_days', d ->> 'pay_mode_from_qxx_oof'
from (select data as d,
             row_number() over (partition by data ->> 'rid' order by data ->> 'rv' desc, log_id desc) as n
      from _import_data
      where type = 'position')
where n = 1
on conflict (rid) do update
set rv = excluded.rv, ch_dt = current_timestamp, dst_office_id = excluded.dst_office_id,
    user_shard = excluded.user_shard, user_id = excluded.user_id, user_name = excluded.user_name,
    user_phone = excluded.user_phone, locale = excluded.locale, status_id = excluded.status_id,
    nm_id = excluded.nm_id, chrt_id = excluded.chrt_id, payment_type = excluded.payment_type,
    currency_iso = excluded.currency_iso, price = excluded.price, sm_id = excluded.sm_id,
    photo_count = excluded.photo_count, brand_name = excluded.brand_name, contents = excluded.contents,
    imt_name = excluded.imt_name, imt_descr_name = excluded.imt_descr_name, tech_size = excluded.tech_size,
    no_return_map = excluded.no_return_map, entry = excluded.entry, order_shard = excluded.order_shard,
    order_id = excluded.order_id, subject_id = excluded.subject_id, sale_conditions = excluded.sale_conditions,
    lat = excluded.lat, lon = excluded.lon, payment_type_from_qxx_oof = excluded.payment_type_from_qxx_oof,
    discount = excluded.discount, discount_conditions_bitmask = excluded.discount_conditions_bitmask,
    is_paid = excluded.is_paid, need_payment_for_giveout = excluded.need_payment_for_giveout,
    expiration = excluded.expiration, is_adult = excluded.is_adult, use_cashback = excluded.use_cashback,
    dtype = excluded.dtype, return_days = excluded.return_days,
    pay_mode_from_qxx_oof = excluded.pay_mode_from_qxx_oof
where position.rv < excluded.rv;

-- CUT HERE
-- only for: sio
-- sio: items of this office, one per item by rv, with what is stored of them.
insert into _import_sio (rv, upd_only, shk_id, employee_id, location_id, location_type_id, user_id, rid, price,
                         currency_iso, cancel_dt, cancel_type, return_dt, first_on_place_dt, comment, chrt_id, nm_id,
                         sm_id, barcode, sfpack_id, qxsticker_id, goods_sticker, qx_item, bag_id, present, to_type)
select m.rv, m.upd_only, m.shk_id, m.employee_id, m.location_id, m.location_type_id, m.user_id, m.rid, m.price,
       m.currency_iso, m.cancel_dt, m.cancel_type, m.return_dt, m.first_on_place_dt, m.comment, m.chrt_id, m.nm_id,
       m.sm_id, m.barcode, m.sfpack_id, m.qxsticker_id, m.goods_sticker, m.qx_item, m.bag_id,
       s.shk_id is not null as present,
       -- where the message leaves the item: with upd_only it stays where it is
       case when m.upd_only = 1 then s.location_type_id else m.location_type_id end as to_type
from (select d ->> 'rv' as rv, coalesce(d ->> 'upd_only', 0) as upd_only, d ->> 'shk_id' as shk_id,
             d ->> 'employee_id' as employee_id, d ->> 'location_id' as location_id,
             d ->> 'location_type_id' as location_type_id, d ->> 'user_id' as user_id, d ->> 'rid' as rid,
             d ->> 'price' as price, d ->> 'currency_iso' as currency_iso, d ->> 'cancel_dt' as cancel_dt,
             d ->> 'cancel_type' as cancel_type, d ->> 'return_dt' as return_dt,
             d ->> 'first_on_place_dt' as first_on_place_dt, d ->> 'comment' as comment, d ->> 'chrt_id' as chrt_id,
             d ->> 'nm_id' as nm_id, d ->> 'sm_id' as sm_id, d ->> 'barcode' as barcode,
             d ->> 'sfpack_id' as sfpack_id, d ->> 'qxsticker_id' as qxsticker_id,
             d ->> 'goods_sticker' as goods_sticker, d ->> 'qx_item' as qx_item, d ->> 'bag_id' as bag_id,
             row_number() over (partition by d ->> 'office_id', d ->> 'shk_id'
                                order by d ->> 'rv' desc, log_id desc) as n
      from (select log_id, data as d from _import_data where type = 'sio')
      where coalesce(d ->> 'is_deleted', 0) = 0
        and d ->> 'office_id' in (select office_id from office)) as m
left join sio as s on s.shk_id = m.shk_id
where m.n = 1;

insert into _import_guard (msg) select 'sio.shk_id' from _import_sio where shk_id is null;

-- A sold item does not come back with a stale location: not into an incoming box at all, and
-- not to another place in the office for a few minutes after the sale.
update _import_sio
set skip = 1
where cancel_dt is null
  and return_dt is null
  and ((to_type = 1
        and exists (select 1 from hist_saled as h where h.shk_id = _import_sio.shk_id and h.rid = _import_sio.rid))
    or (to_type not in (1, 2, 7)
        and exists (select 1 from hist_saled as h
                    where h.shk_id = _import_sio.shk_id and h.rid = _import_sio.rid
                      and datetime(h.log_dt) >= datetime('now', '-6 minutes'))));

update sio
set ch_dt = current_timestamp,
    rv = m.rv,
    employee_id = m.employee_id,
    location_id = case when m.upd_only = 1 then sio.location_id else m.location_id end,
    location_type_id = case when m.upd_only = 1 then sio.location_type_id else m.location_type_id end,
    user_id = m.user_id,
    rid = m.rid,
    -- these days stand for "no date" in the server's data
    cancel_dt = case when date(coalesce(m.cancel_dt, sio.cancel_dt)) in ('1899-12-31', '1900-01-01', '1900-01-02')
                     then null else coalesce(m.cancel_dt, sio.cancel_dt) end,
    context = 'import',
    cancel_type = coalesce(sio.cancel_type, m.cancel_type),
    return_dt = coalesce(sio.return_dt, m.return_dt),
    first_on_place_dt = coalesce(sio.first_on_place_dt, m.first_on_place_dt),
    price = coalesce(m.price, sio.price),
    currency_iso = coalesce(m.currency_iso, sio.currency_iso),
    comment = coalesce(m.comment, sio.comment),
    chrt_id = coalesce(m.chrt_id, sio.chrt_id),
    nm_id = coalesce(m.nm_id, sio.nm_id),
    sm_id = coalesce(m.sm_id, sio.sm_id),
    barcode = coalesce(m.barcode, sio.barcode),
    sfpack_id = coalesce(m.sfpack_id, sio.sfpack_id),
    qxsticker_id = coalesce(m.qxsticker_id, sio.qxsticker_id),
    goods_sticker = coalesce(m.goods_sticker, sio.goods_sticker),
    qx_item = coalesce(m.qx_item, sio.qx_item),
    bag_id = coalesce(m.bag_id, sio.bag_id)
from _import_sio as m
where sio.shk_id = m.shk_id
  and m.present
  and m.skip = 0
  and sio.rv < m.rv
  -- an item on a shelf or further along does not go back into an incoming box
  and not (m.to_type = 1 and sio.location_type_id > 1);

insert into sio (rv, shk_id, location_id, location_type_id, employee_id, user_id, rid, price, currency_iso, cancel_dt,
                 cancel_type, return_dt, first_on_place_dt, comment, chrt_id, nm_id, sm_id, barcode, sfpack_id,
                 qxsticker_id, goods_sticker, qx_item, context, bag_id)
select rv, shk_id, location_id, location_type_id, employee_id, user_id, rid, price, currency_iso,
       case when date(cancel_dt) in ('1899-12-31', '1900-01-01', '1900-01-02') then null else cancel_dt end,
       cancel_type, return_dt, first_on_place_dt, comment, chrt_id, nm_id, sm_id, barcode, sfpack_id,
       qxsticker_id, goods_sticker, qx_item, 'import', bag_id
from _import_sio
where not present
  and upd_only = 0
  and skip = 0;

-- sio removals: one per item by rv; the item goes when its stored rv is lower.
insert into _import_sio_to_delete (shk_id, delete_type)
select m.shk_id, m.delete_type
from (select d ->> 'shk_id' as shk_id, d ->> 'delete_type' as delete_type, d ->> 'rv' as rv,
             row_number() over (partition by d ->> 'office_id', d ->> 'shk_id'
                                order by d ->> 'rv' desc, log_id desc) as n
      from (select log_id, data as d from _import_data where type = 'sio')
      where d ->> 'is_deleted' = 1
        and d ->> 'office_id' in (select office_id from office)) as m
join sio as s on s.shk_id = m.shk_id
where m.n = 1
  and s.rv < m.rv;

insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, delete_type, shk_id,
                      barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker, qx_item,
                      context, bag_id)
select s.employee_id, s.location_id, s.location_type_id, s.rid, s.user_id, 1, t.delete_type, s.shk_id, s.barcode,
       s.cancel_dt, s.cancel_type, s.sfpack_id, s.qxsticker_id, s.comment, s.goods_sticker, s.qx_item, 'import',
       s.bag_id
from _import_sio_to_delete as t
join sio as s on s.shk_id = t.shk_id;

delete from sio where shk_id in (select shk_id from _import_sio_to_delete);

-- Boxes the removals left empty.
insert into _import_emptied (transfer_box_id)
select distinct d ->> 'location_id' as transfer_box_id
from (select data as d from _import_data where type = 'sio')
where d ->> 'is_deleted' = 1
  and d ->> 'location_type_id' in (1, 2)
  and d ->> 'office_id' in (select office_id from office)
  and d ->> 'location_id' not in (select location_id from sio where location_type_id in (1, 2));

delete from tb_out_in_work where transfer_box_id in (select transfer_box_id from _import_emptied);
delete from tb_out_doc where transfer_box_id in (select transfer_box_id from _import_emptied);

-- CUT HERE
-- only for: stb
-- stb: one per (rid, shk_id, shk_type_id) by rv; an item of an order position needs its rid.
insert into stb (rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, barcode, qxsticker_id, sfpack_id,
                 status_id, sm_id, qx_item, entry, nm_id, user_id, chrt_id)
select d ->> 'rid', d ->> 'shk_id', d ->> 'shk_type_id', d ->> 'dst_office_id', d ->> 'transfer_box_id',
       d ->> 'barcode', d ->> 'qxsticker_id', d ->> 'sfpack_id', d ->> 'status_id', d ->> 'sm_id', d ->> 'qx_item',
       d ->> 'entry', d ->> 'nm_id', d ->> 'user_id', d ->> 'chrt_id'
from (select data as d,
             row_number() over (partition by data ->> 'rid', data ->> 'shk_id', data ->> 'shk_type_id'
                                order by data ->> 'rv' desc, log_id desc) as n
      from _import_data
      where type = 'stb'
        and data ->> 'transfer_box_id' is not null
        and (data ->> 'rid' is not null or data ->> 'shk_type_id' is not 1))
where n = 1
on conflict (rid, shk_id, shk_type_id) do update
set ch_dt = current_timestamp, dst_office_id = excluded.dst_office_id, transfer_box_id = excluded.transfer_box_id,
    barcode = excluded.barcode, qxsticker_id = excluded.qxsticker_id, sfpack_id = excluded.sfpack_id,
    sm_id = excluded.sm_id, qx_item = excluded.qx_item, entry = excluded.entry, nm_id = excluded.nm_id,
    user_id = excluded.user_id, chrt_id = excluded.chrt_id,
    status_id = coalesce(excluded.status_id, stb.status_id);

-- CUT HERE
-- only for: office
-- office: one per office_id by rv. A known office takes only what the message carries, so its
-- update runs apart from the insert, which needs every required column.
insert into _import_guard (msg) select 'office.office_id' from _import_data where type = 'office' and data ->> 'office_id' is null;

insert into _import_office (office_id, office_name, country, utc_time_zone, old_office_ids)
select d ->> 'office_id' as office_id, d ->> 'office_name' as office_name, d ->> 'country' as country,
       d ->> 'utc_time_zone' as utc_time_zone, d ->> 'old_office_ids' as old_office_ids
from (select data as d,
             row_number() over (partition by data ->> 'office_id' order by data ->> 'rv' desc, log_id desc) as n
      from _import_data
      where type = 'office')
where n = 1;

update office
set ch_dt = current_timestamp,
    office_name = coalesce(m.office_name, office.office_name),
    country = coalesce(m.country, office.country),
    utc_time_zone = coalesce(m.utc_time_zone, office.utc_time_zone),
    old_office_ids = coalesce(m.old_office_ids, office.old_office_ids)
from _import_office as m
where office.office_id = m.office_id;

insert into office (office_id, office_name, country, utc_time_zone, old_office_ids)
select office_id, office_name, country, utc_time_zone, old_office_ids
from _import_office
where office_id not in (select office_id from office);

-- CUT HERE
-- only for: rid_canceled
-- rid_canceled: every cancelled position once, and the server hears of each one of the batch.
insert into rid_canceled (rid)
select distinct data ->> 'rid'
from _import_data
where type = 'rid_canceled'
on conflict (rid) do nothing;

insert into queue_out (type, data)
select 'rid_canceled',
       json_object('rid', r.rid,
                   'office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1))
from (select data ->> 'rid' as rid, min(log_id) as first_log_id
      from _import_data
      where type = 'rid_canceled'
      group by data ->> 'rid') as r
order by r.first_log_id;

-- CUT HERE
-- only for: shipping
insert into shipping (transfer_box_id, dst_office_id, ttn_id, shipping_id)
select distinct data ->> 'transfer_box_id', data ->> 'dst_office_id', data ->> 'ttn_id', data ->> 'shipping_id'
from _import_data
where type = 'shipping'
on conflict do nothing;

-- CUT HERE
-- only for: tare_offices
insert into tare_offices (src_office_id, dst_office_id)
select distinct data ->> 'src_office_id', data ->> 'dst_office_id'
from _import_data
where type = 'tare_offices'
on conflict do nothing;

-- CUT HERE
-- only for: tb_in
-- tb_in: boxes on their way in, one per box by rv, unless already accepted.
insert into _import_guard (msg)
select 'tb_in_in_work.transfer_box_id'
from _import_data
where type = 'tb_in' and data ->> 'lost_dt' is null and data ->> 'transfer_box_id' is null;

insert into tb_in_in_work (transfer_box_id, shipping_id, ttn_id, accept_employee_id, accept_dt, driver_id, task_id)
select d ->> 'transfer_box_id', d ->> 'shipping_id', d ->> 'ttn_id', d ->> 'accept_employee_id', d ->> 'accept_dt',
       d ->> 'driver_id', d ->> 'task_id'
from (select data as d,
             row_number() over (partition by data ->> 'transfer_box_id'
                                order by data ->> 'rv' desc, log_id desc) as n
      from _import_data
      where type = 'tb_in'
        and data ->> 'lost_dt' is null)
where n = 1
  and d ->> 'transfer_box_id' not in (select transfer_box_id from tb_io)
on conflict (transfer_box_id) do update
set ch_dt = current_timestamp,
    shipping_id = coalesce(excluded.shipping_id, tb_in_in_work.shipping_id),
    ttn_id = coalesce(excluded.ttn_id, tb_in_in_work.ttn_id),
    accept_employee_id = coalesce(excluded.accept_employee_id, tb_in_in_work.accept_employee_id),
    accept_dt = coalesce(excluded.accept_dt, tb_in_in_work.accept_dt),
    driver_id = coalesce(excluded.driver_id, tb_in_in_work.driver_id),
    task_id = coalesce(excluded.task_id, tb_in_in_work.task_id);

-- lost boxes are no longer expected
delete from tb_in_in_work
where transfer_box_id in (select data ->> 'transfer_box_id'
                          from _import_data
                          where type = 'tb_in' and data ->> 'lost_dt' is not null);

-- accepted boxes, the newest message per box
insert into tb_io (date, employee_id, transfer_box_id, tare_sticker, shk_count)
select coalesce(date(d ->> 'accept_dt'), date('now')), d ->> 'accept_employee_id', d ->> 'transfer_box_id',
       d ->> 'tare_sticker', d ->> 'shk_count'
from (select data as d,
             row_number() over (partition by data ->> 'transfer_box_id' order by log_id desc) as n
      from _import_data
      where type = 'tb_in'
        and data ->> 'transfer_box_id' is not null
        and data ->> 'accept_dt' is not null)
where n = 1
on conflict (transfer_box_id) do nothing;

-- CUT HERE
-- only for: tb_out
-- tb_out: the ledger of outgoing boxes, the newest message per box.
insert into tb_out (date, transfer_box_id, office_id, create_dt, create_employee_id, create_entry, close_dt,
                    close_employee_id, close_entry, carton_count, tare_type, tare_declaration)
select coalesce(date(d ->> 'create_dt'), date('now')), d ->> 'transfer_box_id', d ->> 'office_id', d ->> 'create_dt',
       -- the server's employee for boxes it opened itself
       coalesce(d ->> 'create_employee_id', 74807),
       d ->> 'create_entry', d ->> 'close_dt', d ->> 'close_employee_id', d ->> 'close_entry', d ->> 'carton_count',
       d ->> 'tare_type', d ->> 'tare_declaration'
from (select data as d,
             row_number() over (partition by data ->> 'transfer_box_id' order by log_id desc) as n
      from _import_data
      where type = 'tb_out'
        and data ->> 'transfer_box_id' is not null
        and data ->> 'office_id' is not null)
where n = 1
on conflict (transfer_box_id) do update
set close_dt = excluded.close_dt, close_employee_id = excluded.close_employee_id,
    close_entry = excluded.close_entry, carton_count = excluded.carton_count,
    tare_declaration = excluded.tare_declaration;

update tb_out_in_work
set close_dt = m.close_dt
from (select d ->> 'transfer_box_id' as transfer_box_id, d ->> 'close_dt' as close_dt,
             row_number() over (partition by d ->> 'transfer_box_id' order by log_id desc) as n
      from (select log_id, data as d from _import_data where type = 'tb_out')
      where d ->> 'transfer_box_id' is not null
        and d ->> 'close_dt' is not null) as m
where m.n = 1
  and tb_out_in_work.transfer_box_id = m.transfer_box_id
  and tb_out_in_work.close_dt is null;

-- CUT HERE
-- only for: status
-- Dictionaries: the newest message per key, inserted or overwritten.
insert into _import_guard (msg) select 'status.status_id' from _import_data where type = 'status' and data ->> 'status_id' is null;
insert into status (status_id, status_name, is_final)
select d ->> 'status_id', d ->> 'status_name', d ->> 'is_final'
from (select data as d, row_number() over (partition by data ->> 'status_id' order by log_id desc) as n
      from _import_data where type = 'status')
where n = 1
on conflict (status_id) do update
set status_name = excluded.status_name, is_final = excluded.is_final;

-- CUT HERE
-- only for: payment_type
insert into _import_guard (msg)
select 'payment_type.payment_type_id' from _import_data where type = 'payment_type' and data ->> 'payment_type_id' is null;
insert into payment_type (payment_type_id, payment_type_name, when_detail_status_is_final_then_set_payment_type_0,
                          when_detail_status_16_then_set_payment_type_0, is_prepayed,
                          can_be_grouped_to_one_transaction)
select d ->> 'payment_type_id', d ->> 'payment_type_name', d ->> 'when_detail_status_is_final_then_set_payment_type_0',
       d ->> 'when_detail_status_16_then_set_payment_type_0', d ->> 'is_prepayed',
       d ->> 'can_be_grouped_to_one_transaction'
from (select data as d, row_number() over (partition by data ->> 'payment_type_id' order by log_id desc) as n
      from _import_data where type = 'payment_type')
where n = 1
on conflict (payment_type_id) do update
set payment_type_name = excluded.payment_type_name,
    when_detail_status_is_final_then_set_payment_type_0 = excluded.when_detail_status_is_final_then_set_payment_type_0,
    when_detail_status_16_then_set_payment_type_0 = excluded.when_detail_status_16_then_set_payment_type_0,
    is_prepayed = excluded.is_prepayed,
    can_be_grouped_to_one_transaction = excluded.can_be_grouped_to_one_transaction;

-- CUT HERE
-- only for: payment_type_from_cc
insert into payment_type_from_cc (payment_type, payment_type_id, descr, household_needs, is_supplier_return,
                                  user_cancel_enabled, utilization_after_cancel, utilization_after_cancel_jewelry)
select d ->> 'payment_type', d ->> 'payment_type_id', d ->> 'descr', d ->> 'household_needs',
       d ->> 'is_supplier_return', d ->> 'user_cancel_enabled', d ->> 'utilization_after_cancel',
       d ->> 'utilization_after_cancel_jewelry'
from (select data as d, row_number() over (partition by data ->> 'payment_type' order by log_id desc) as n
      from _import_data where type = 'payment_type_from_cc')
where n = 1
on conflict (payment_type) do update
set payment_type_id = excluded.payment_type_id, descr = excluded.descr, household_needs = excluded.household_needs,
    is_supplier_return = excluded.is_supplier_return, user_cancel_enabled = excluded.user_cancel_enabled,
    utilization_after_cancel = excluded.utilization_after_cancel,
    utilization_after_cancel_jewelry = excluded.utilization_after_cancel_jewelry;

-- CUT HERE
-- only for: defect_reason
insert into _import_guard (msg)
select 'defect_reason.defect_reason_id' from _import_data where type = 'defect_reason' and data ->> 'defect_reason_id' is null;
insert into defect_reason (defect_reason_id, defect_reason_name, subject_ids, is_deleted, dt)
select d ->> 'defect_reason_id', d ->> 'defect_reason_name', d ->> 'subject_ids', d ->> 'is_deleted', current_timestamp
from (select data as d, row_number() over (partition by data ->> 'defect_reason_id' order by log_id desc) as n
      from _import_data where type = 'defect_reason')
where n = 1
on conflict (defect_reason_id) do update
set defect_reason_name = excluded.defect_reason_name, subject_ids = excluded.subject_ids,
    is_deleted = excluded.is_deleted, dt = excluded.dt;

-- CUT HERE
-- only for: substitution_reason
insert into _import_guard (msg)
select 'substitution_reason.substitution_reason_id'
from _import_data where type = 'substitution_reason' and data ->> 'substitution_reason_id' is null;
insert into substitution_reason (substitution_reason_id, substitution_reason_name, subject_ids, dt)
select d ->> 'substitution_reason_id', d ->> 'substitution_reason_name', d ->> 'subject_ids', current_timestamp
from (select data as d, row_number() over (partition by data ->> 'substitution_reason_id' order by log_id desc) as n
      from _import_data where type = 'substitution_reason')
where n = 1
on conflict (substitution_reason_id) do update
set substitution_reason_name = excluded.substitution_reason_name, subject_ids = excluded.subject_ids,
    dt = excluded.dt;

-- CUT HERE
-- only for: user_codes
insert into user_codes (user_id, date, hash_code)
select d ->> 'user_id', d ->> 'date', d ->> 'hash_code'
from (select data as d,
             row_number() over (partition by data ->> 'user_id', data ->> 'date' order by log_id desc) as n
      from _import_data where type = 'user_codes')
where n = 1
on conflict (user_id, date) do update
set hash_code = excluded.hash_code;

-- CUT HERE
-- only for: courier_task
-- courier_task: the latest event per task, by its time and then the newest message. Times are
-- compared as instants, so the two text forms of the server's times order alike.
insert into _import_task (task_uid, event_name, event_dt, sm_id)
select d ->> 'task_uid' as task_uid, d ->> 'event_name' as event_name, d ->> 'event_dt' as event_dt,
       d ->> 'sm_id' as sm_id
from (select data as d,
             row_number() over (partition by data ->> 'task_uid'
                                order by coalesce(julianday(data ->> 'event_dt'), data ->> 'event_dt') desc,
                                         log_id desc) as n
      from _import_data
      where type = 'courier_task'
        and data ->> 'task_uid' is not null
        and data ->> 'event_name' is not null
        and data ->> 'event_dt' is not null
        and data ->> 'sm_id' is not null)
where n = 1;

delete from courier_task where task_uid in (select task_uid from _import_task where event_name = 'task_closed');

insert into courier_task (task_uid, event_name, event_dt, sm_id)
select task_uid, event_name, event_dt, sm_id
from _import_task
where event_name <> 'task_closed'
on conflict (task_uid) do update
set event_name = excluded.event_name, event_dt = excluded.event_dt, sm_id = excluded.sm_id
where coalesce(julianday(courier_task.event_dt), courier_task.event_dt)
    < coalesce(julianday(excluded.event_dt), excluded.event_dt);

-- CUT HERE
-- only for: shk_repo
-- shk_repo: one per item by rv, then the newest; a stored row without rv stays.
insert into shk_repo (cr_dt, shk_id, qxsticker_id, chrt_id, nm_id, barcode, qxsticker_id_old, rv)
select d ->> 'cr_dt', d ->> 'shk_id', d ->> 'qxsticker_id', d ->> 'chrt_id', d ->> 'nm_id', d ->> 'barcode',
       d ->> 'qxsticker_id_old', d ->> 'rv'
from (select data as d,
             row_number() over (partition by data ->> 'shk_id' order by data ->> 'rv' desc, log_id desc) as n
      from _import_data
      where type = 'shk_repo'
        and data ->> 'cr_dt' is not null
        and data ->> 'shk_id' is not null)
where n = 1
on conflict (shk_id) do update
set cr_dt = excluded.cr_dt, qxsticker_id = excluded.qxsticker_id, chrt_id = excluded.chrt_id,
    nm_id = excluded.nm_id, barcode = excluded.barcode, qxsticker_id_old = excluded.qxsticker_id_old,
    rv = excluded.rv
where shk_repo.rv < excluded.rv;

-- CUT HERE
-- The whole batch leaves the queue, used or not.
delete from queue_in where log_id in (select log_id from _import_data);

delete from _import_data;
delete from _import_sio_to_delete;
delete from _import_sio;
delete from _import_emptied;
delete from _import_office;
delete from _import_task;
