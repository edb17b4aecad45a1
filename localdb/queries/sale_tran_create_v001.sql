-- Records a sale (?1: transaction id, ?2: customer, ?3: employee, ?4: the items as a JSON array,
-- ?5: the bags as a JSON array or null; ?6, the device, is not used here). Each item of the
-- customer on a shelf or a wavebreaker cell is sold (it leaves the stock) or, with a cancel reason,
-- refused (it stays, cancelled); every bag unit is sold. The server hears of it through one "sal"
-- message and one "sio" message per item and bag unit, queued before anything else changes.

drop table if exists temp._data;
drop table if exists temp._sal;

-- One row per sold, refused or bag unit, in list order (items first, then bags).
create temp table _data (
    is_bag integer not null,
    shk_id integer,
    cancel_reason_id integer,
    cancel_comment text,
    payment_type_id integer,
    payment_type_original text,
    payment_type_fact text,
    rid text,
    barcode text,
    chrt_id integer,
    nm_id integer,
    price integer,
    currency_iso text,
    location_id integer,
    location_type_id integer,
    sfpack_id integer,
    sm_id integer,
    goods_sticker text,
    bag_id integer,
    qxsticker_id integer,
    no_return_map integer,
    qx_item text,
    entry text,
    order_shard text,
    user_shard text,
    order_id text,
    defect_reason_id integer,
    substitution_reason_id integer,
    expiration integer,
    sale_conditions integer,
    discount integer,
    discount_conditions_bitmask integer,
    dtype integer,
    subject_id integer,
    return_days integer
);

-- The sale message.
create temp table _sal (data text);

-- CUT HERE
-- The items. Elements that are not the customer's items on a shelf or cell are dropped (the check
-- has refused them already). A position paid online sells by card ("CRD", 3), one that needs no
-- payment at the hand-out as paid in advance ("CSP", 22); otherwise the element's payment type
-- stands, and without one the position's, or none (0) when the position's may no longer be used.
insert into _data (is_bag, shk_id, cancel_reason_id, cancel_comment, payment_type_id, payment_type_original,
                   payment_type_fact, rid, barcode, chrt_id, nm_id, price, currency_iso, location_id,
                   location_type_id, sfpack_id, sm_id, goods_sticker, bag_id, qxsticker_id, no_return_map, qx_item,
                   entry, order_shard, user_shard, order_id, defect_reason_id, substitution_reason_id, expiration,
                   sale_conditions, discount, discount_conditions_bitmask, dtype, subject_id, return_days)
with elements as (
    select j.key as ord,
           j.value ->> 'shk_id' as shk_id,
           j.value ->> 'cancel_reason_id' as cancel_reason_id,
           j.value ->> 'cancel_comment' as cancel_comment,
           j.value ->> 'defect_reason_id' as defect_reason_id,
           j.value ->> 'substitution_reason_id' as substitution_reason_id,
           j.value ->> 'payment_type_id' as payment_type_id,
           j.value ->> 'payment_type' as payment_type
      from json_each(?4) j
     where j.type = 'object'
),
joined as (
    select e.*,
           s.rid as s_rid, s.barcode as s_barcode, s.chrt_id as s_chrt_id, s.nm_id as s_nm_id,
           s.price as s_price, s.currency_iso as s_currency_iso, s.location_id as s_location_id,
           s.location_type_id as s_location_type_id, s.sfpack_id as s_sfpack_id, s.sm_id as s_sm_id,
           s.goods_sticker as s_goods_sticker, s.bag_id as s_bag_id, s.qxsticker_id as s_qxsticker_id,
           s.qx_item as s_qx_item,
           p.rid as p_rid, p.payment_type as p_payment_type, p.is_paid, p.need_payment_for_giveout,
           p.price as p_price, p.chrt_id as p_chrt_id, p.nm_id as p_nm_id, p.sm_id as p_sm_id,
           p.currency_iso as p_currency_iso, p.no_return_map, p.entry, p.order_shard, p.user_shard, p.order_id,
           p.expiration, p.sale_conditions, p.discount, p.discount_conditions_bitmask, p.dtype, p.subject_id,
           p.return_days,
           pt.payment_type_id as pt_payment_type_id,
           -- The conditions under which the position's payment type may not be used.
           (pt.payment_type_id is null
             or p.status_id is null
             or (pt.when_detail_status_16_then_set_payment_type_0 <> 0 and p.status_id = 16)
             or (pt.when_detail_status_is_final_then_set_payment_type_0 <> 0 and coalesce(st.is_final, 0) <> 0)
             or s.cancel_type = 6
             or (rc.rid is not null and pt.when_detail_status_is_final_then_set_payment_type_0 <> 0)) as cash_only
      from elements e
      join sio s on s.shk_id = e.shk_id and s.user_id = ?2 and s.location_type_id in (3, 6)
      left join position p on p.rid = s.rid
      left join status st on st.status_id = p.status_id
      left join payment_type_from_cc pcc on pcc.payment_type = p.payment_type
      left join payment_type pt on pt.payment_type_id = pcc.payment_type_id
      -- A cancellation counts unless the server has since revoked it ("-" before the rid).
      left join rid_canceled rc
             on rc.rid = s.rid
            and not exists (select 1 from rid_canceled rv where rv.rid = '-' || s.rid)
)
select 0,
       j.shk_id,
       j.cancel_reason_id,
       j.cancel_comment,
       case
           when j.payment_type_id > 0 then j.payment_type_id
           when coalesce(j.payment_type_id, 0) = 0 and j.is_paid = 1 then 3
           when coalesce(j.payment_type_id, 0) = 0 and j.is_paid = 0 and j.need_payment_for_giveout = 0 then 22
           when j.cash_only then 0
           else j.pt_payment_type_id
       end,
       j.p_payment_type,
       case
           when coalesce(j.payment_type_id, 0) = 0 and j.is_paid = 1 then 'CRD'
           when coalesce(j.payment_type_id, 0) = 0 and j.is_paid = 0 and j.need_payment_for_giveout = 0 then 'CSP'
           else j.payment_type
       end,
       j.s_rid,
       j.s_barcode,
       coalesce(nullif(j.s_chrt_id, 0), j.p_chrt_id),
       coalesce(nullif(j.s_nm_id, 0), j.p_nm_id),
       cast(coalesce(j.p_price, nullif(j.s_price, 0)) as integer),
       coalesce(nullif(j.p_currency_iso, ''), j.s_currency_iso),
       j.s_location_id,
       j.s_location_type_id,
       j.s_sfpack_id,
       coalesce(nullif(j.s_sm_id, 0), j.p_sm_id),
       j.s_goods_sticker,
       j.s_bag_id,
       j.s_qxsticker_id,
       j.no_return_map,
       j.s_qx_item,
       j.entry,
       j.order_shard,
       j.user_shard,
       j.order_id,
       j.defect_reason_id,
       j.substitution_reason_id,
       j.expiration,
       j.sale_conditions,
       j.discount,
       j.discount_conditions_bitmask,
       j.dtype,
       j.subject_id,
       j.return_days
  from joined j
 order by j.ord;

-- The bag units; their price arrives in currency units and is kept in kopecks, rounded.
insert into _data (is_bag, shk_id, payment_type_id, payment_type_fact, rid, chrt_id, nm_id, price, currency_iso)
select 1,
       -1,
       j.value ->> 'payment_type_id',
       j.value ->> 'payment_type',
       j.value ->> 'rid',
       j.value ->> 'chrt_id',
       j.value ->> 'nm_id',
       cast(round((j.value ->> 'price') * 100) as integer),
       j.value ->> 'currency_iso'
  from json_each(?5) j
 where j.type = 'object'
 order by j.key;

-- CUT HERE
insert into _sal (data)
select json_object(
           'office_id', (select office_id from office limit 1),
           'db_id', (select db_id from db_param limit 1),
           'tran_uid', ?1,
           'tran_dt', datetime('now'),
           'user_id', ?2,
           'employee_id', ?3,
           'country', (select country from office limit 1),
           'shks', json((select json_group_array(json(x.data))
                      from (select json_object(
                                       'shk_id', d.shk_id,
                                       'cancel_reason_id', d.cancel_reason_id,
                                       'cancel_comment', d.cancel_comment,
                                       'payment_type_id', d.payment_type_id,
                                       'payment_type_original', d.payment_type_original,
                                       'payment_type_fact', d.payment_type_fact,
                                       'rid', d.rid,
                                       'barcode', d.barcode,
                                       'chrt_id', d.chrt_id,
                                       'nm_id', d.nm_id,
                                       'price', d.price,
                                       'currency_iso', d.currency_iso,
                                       'qxsticker_id', d.qxsticker_id,
                                       'qx_item', d.qx_item,
                                       'no_return_map', d.no_return_map,
                                       'entry', d.entry,
                                       'order_shard', d.order_shard,
                                       'user_shard', d.user_shard,
                                       'order_id', d.order_id,
                                       'defect_reason_id', d.defect_reason_id,
                                       'substitution_reason_id', d.substitution_reason_id,
                                       'expiration', d.expiration,
                                       'sm_id', d.sm_id,
                                       'sale_conditions', d.sale_conditions,
                                       'discount', d.discount,
                                       'discount_conditions_bitmask', d.discount_conditions_bitmask,
                                       'dtype', d.dtype,
                                       'subject_id', d.subject_id,
                                       'return_days', d.return_days) as data
                              from _data d
                             order by d.rowid) x)));

-- CUT HERE
-- The messages: the sale first, then one per row, refused rows with their cancellation, sold rows
-- (bags included) as removals handed to the customer.
insert into queue_out (type, data)
select 'sal', data from _sal;

insert into queue_out (type, data)
select 'sio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'dt', datetime('now'),
                   'shk_id', d.shk_id,
                   'employee_id', ?3,
                   'cancel_dt', case when d.cancel_reason_id is not null then datetime('now') end,
                   'cancel_type', case when d.cancel_reason_id is not null then 3 end,
                   'barcode', d.barcode,
                   'chrt_id', d.chrt_id,
                   'nm_id', d.nm_id,
                   'rid', d.rid,
                   'user_id', ?2,
                   'price', d.price,
                   'currency_iso', d.currency_iso,
                   'location_id', d.location_id,
                   'location_type_id', d.location_type_id,
                   'sfpack_id', d.sfpack_id,
                   'qxsticker_id', d.qxsticker_id,
                   'sm_id', d.sm_id,
                   'is_sold', case when d.cancel_reason_id is null then 1 end,
                   'is_deleted', case when d.cancel_reason_id is null then 1 end,
                   'delete_type', case when d.cancel_reason_id is null then 1 end,
                   'goods_sticker', d.goods_sticker,
                   'qx_item', d.qx_item,
                   'bag_id', d.bag_id)
  from _data d
 order by d.rowid;

insert into hist_sale_tran_create (data, user_id)
select data, ?2 from _sal;

-- CUT HERE
-- Refused items stay in the stock, cancelled by the customer (3).
update sio
   set cancel_type = 3,
       cancel_dt = datetime('now'),
       employee_id = ?3,
       context = 'sale_tran_create'
 where user_id = ?2
   and shk_id in (select shk_id from _data where is_bag = 0 and cancel_reason_id is not null);

-- Sold items leave the stock, handed out (1); the triggers record no deletes.
insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, delete_type, shk_id,
                      barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker, qx_item,
                      bag_id, context)
select s.employee_id, s.location_id, s.location_type_id, s.rid, s.user_id, 1, 1, s.shk_id, s.barcode, s.cancel_dt,
       s.cancel_type, s.sfpack_id, s.qxsticker_id, s.comment, s.goods_sticker, s.qx_item, s.bag_id,
       'sale_tran_create'
  from sio s
 where s.shk_id in (select shk_id from _data where is_bag = 0 and cancel_reason_id is null);

delete from sio
 where shk_id in (select shk_id from _data where is_bag = 0 and cancel_reason_id is null);

-- The day's paid bags of the customer, one counter per bag article; a sale without bags still
-- makes the row.
insert into hist_sale_by_user (date, user_id, sale_count_nm_157080896, sale_count_nm_144377946,
                               sale_count_nm_144376875, sale_count_nm_144377664)
select date('now'), ?2,
       (select count(*) from _data where is_bag = 1 and nm_id = 157080896),
       (select count(*) from _data where is_bag = 1 and nm_id = 144377946),
       (select count(*) from _data where is_bag = 1 and nm_id = 144376875),
       (select count(*) from _data where is_bag = 1 and nm_id = 144377664)
    on conflict (date, user_id) do update
   set sale_count_nm_157080896 = sale_count_nm_157080896 + excluded.sale_count_nm_157080896,
       sale_count_nm_144377946 = sale_count_nm_144377946 + excluded.sale_count_nm_144377946,
       sale_count_nm_144376875 = sale_count_nm_144376875 + excluded.sale_count_nm_144376875,
       sale_count_nm_144377664 = sale_count_nm_144377664 + excluded.sale_count_nm_144377664;

insert into hist_saled (shk_id, rid, user_id)
select shk_id, rid, ?2
  from _data
 where is_bag = 0 and cancel_reason_id is null
 order by rowid;

-- CUT HERE
-- The order positions: sold (16) when any of their items was sold, else refused (8) unless the
-- position is in one of the states a refusal does not change (13, 14, 37, 38).
with by_rid as (
    select rid, max(cancel_reason_id is null) as sold
      from _data
     where is_bag = 0 and rid is not null
     group by rid
)
update position
   set status_id = case
                       when b.sold then 16
                       when coalesce(position.status_id, 0) in (13, 14, 37, 38) then position.status_id
                       else 8
                   end,
       ch_dt = datetime('now')
  from by_rid b
 where position.rid = b.rid;

-- The expected box contents of the same items.
update stb
   set status_id = case when d.cancel_reason_id is null then 16 else 8 end,
       ch_dt = datetime('now')
  from _data d
 where d.is_bag = 0
   and stb.rid = d.rid
   and stb.shk_id = d.shk_id
   and stb.shk_type_id in (0, 1);

drop table temp._data;
drop table temp._sal;
