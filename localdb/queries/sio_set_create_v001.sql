-- The central stock write (?1: the elements as a JSON array of items). In one transaction it
-- derives the cancellations (duplicates, sold or refused positions, cancellations by storage
-- time, courier hand-ins), writes the stock and its history, advances the statuses of the order
-- positions and of the expected box contents, counts the day's placements and queues one "sio"
-- message per element for the server. Only the fill of _data reads ?1; every later step works
-- on _data, whose row order is the element order.

drop table if exists temp._data;

create temp table _data (
    shk_id integer,
    employee_id integer,
    cancel_dt integer,
    return_dt integer,
    cancel_type integer,
    user_id text,
    barcode text,
    chrt_id integer,
    nm_id integer,
    rid text,
    price integer,
    currency_iso text,
    location_id integer,
    location_type_id integer,
    sfpack_id integer,
    qxsticker_id integer,
    sm_id integer,
    is_deleted integer,
    goods_sticker text,
    office_id_to_delete integer,
    qx_item text,
    bag_id integer,
    comment text,
    delete_type integer
);

insert into _data (shk_id, employee_id, cancel_dt, return_dt, cancel_type, user_id, barcode, chrt_id, nm_id, rid,
                   price, currency_iso, location_id, location_type_id, sfpack_id, qxsticker_id, sm_id, is_deleted,
                   goods_sticker, office_id_to_delete, qx_item, bag_id, comment, delete_type)
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
),
-- The elements with the values that count as not given made NULL.
elements as (
    select j.key as ord,
           j.value ->> 'shk_id' as shk_id,
           nullif(j.value ->> 'employee_id', 0) as employee_id,
           j.value ->> 'cancel_dt' as cancel_dt,
           j.value ->> 'return_dt' as return_dt,
           nullif(j.value ->> 'cancel_type', 0) as cancel_type,
           nullif(j.value ->> 'user_id', '') as user_id,
           nullif(j.value ->> 'barcode', '') as barcode,
           nullif(j.value ->> 'chrt_id', 0) as chrt_id,
           nullif(j.value ->> 'nm_id', 0) as nm_id,
           case when j.value ->> 'rid' in ('', '0', '-1') then null else j.value ->> 'rid' end as rid,
           j.value ->> 'currency_iso' as currency_iso,
           nullif(j.value ->> 'location_id', 0) as location_id,
           nullif(j.value ->> 'location_type_id', 0) as location_type_id,
           nullif(j.value ->> 'sfpack_id', 0) as sfpack_id,
           nullif(j.value ->> 'qxsticker_id', 0) as qxsticker_id,
           nullif(j.value ->> 'sm_id', 0) as sm_id,
           coalesce(j.value ->> 'is_deleted', 0) as is_deleted,
           nullif(j.value ->> 'goods_sticker', '') as goods_sticker,
           nullif(j.value ->> 'office_id_to_delete', 0) as office_id_to_delete,
           nullif(j.value ->> 'qx_item', '') as qx_item,
           nullif(j.value ->> 'bag_id', 0) as bag_id
      from json_each(?1) j
),
-- Each element with the item's current row (old_), the position of the element's own rid (p_)
-- and the derived values.
merged as (
    select e.*,
           o.shk_id is not null as old_exists,
           o.location_id as old_location_id,
           o.location_type_id as old_location_type_id,
           o.user_id as old_user_id,
           o.rid as old_rid,
           o.cancel_dt as old_cancel_dt,
           o.cancel_type as old_cancel_type,
           o.return_dt as old_return_dt,
           p.user_id as p_user_id,
           p.chrt_id as p_chrt_id,
           p.nm_id as p_nm_id,
           p.sm_id as p_sm_id,
           p.price as p_price,
           p.currency_iso as p_currency_iso,
           p.status_id as p_status_id,
           st.is_final as p_is_final,
           rc.rid is not null as storage_cancelled,
           coalesce(e.location_id, o.location_id) as new_location_id,
           coalesce(e.location_type_id, o.location_type_id) as new_location_type_id,
           (o.cancel_dt is null and o.return_dt is null) as old_not_rejected
      from elements e
      left join sio o on o.shk_id = e.shk_id
      left join position p on p.rid = e.rid
      left join status st on st.status_id = p.status_id
      left join rid_canceled rc on rc.rid = e.rid
),
flagged as (
    select m.*,
           -- Another item of the office (on a shelf, a cell, with a courier or in a parcel
           -- locker, not rejected) already carries the position.
           case
               when m.new_location_type_id > 1 and m.rid is not null
               then (select d.shk_id
                       from sio d
                      where d.rid = m.rid
                        and d.shk_id <> m.shk_id
                        and d.location_type_id in (3, 4, 5, 6)
                        and d.cancel_dt is null
                        and d.return_dt is null
                      order by d.shk_id
                      limit 1)
           end as duplicate_of,
           -- The item came in for a position that is already sold; a return date lets couriers'
           -- returns through.
           coalesce(m.location_type_id > 1 and m.p_status_id = 16 and m.old_not_rejected and m.return_dt is null, 0)
               as sold,
           -- The position was refused: the item has to go into a return box.
           coalesce(m.p_is_final <> 0 and m.p_status_id not in (16, 101) and m.old_not_rejected, 0) as refused
      from merged m
)
select f.shk_id,
       f.employee_id,
       case
           when f.cancel_type = 6 and f.cancel_dt is not null then f.cancel_dt
           when f.office_id_to_delete is not null then datetime('now')
           when f.duplicate_of is not null or f.sold or f.refused or f.storage_cancelled then datetime('now')
           -- An item that went to the warehouse, or came back from a return box under another
           -- order position, does not inherit the old cancel date.
           when f.new_location_type_id in (3, 6)
                and (f.old_location_type_id = 7
                     or (f.old_location_type_id = 2 and (f.rid is null or f.rid is not f.old_rid))) then null
           else f.old_cancel_dt
       end,
       f.return_dt,
       case
           when f.old_cancel_type is not null then f.old_cancel_type
           when f.cancel_type = 6 then 6
           when f.office_id_to_delete is not null then 6
           when f.sold or f.refused or f.storage_cancelled then 4
           when f.duplicate_of is not null then 10
       end,
       case when f.duplicate_of is null then coalesce(f.user_id, f.p_user_id, f.old_user_id) end,
       f.barcode,
       coalesce(f.chrt_id, f.p_chrt_id),
       coalesce(f.nm_id, f.p_nm_id),
       case when f.duplicate_of is null then coalesce(f.rid, f.old_rid) end,
       f.p_price,
       coalesce(f.currency_iso, f.p_currency_iso),
       f.new_location_id,
       f.new_location_type_id,
       f.sfpack_id,
       f.qxsticker_id,
       coalesce(f.sm_id, f.p_sm_id),
       f.is_deleted,
       f.goods_sticker,
       f.office_id_to_delete,
       f.qx_item,
       f.bag_id,
       case
           when f.duplicate_of is not null
               then 'Дубль ШК ' || f.duplicate_of || ' rid ' || coalesce(f.rid, 'null')
           when f.sold
               then 'Продан ШК ' || coalesce(f.shk_id, 'null') || ' rid ' || coalesce(f.rid, 'null')
           when f.refused
               then 'Отказной ШК ' || coalesce(f.shk_id, 'null') || ' rid ' || coalesce(f.rid, 'null')
           when f.storage_cancelled
               then 'Отмена по сроку хранения ШК ' || coalesce(f.shk_id, 'null') || ' rid ' || coalesce(f.rid, 'null')
           when f.cancel_type = 6 and f.cancel_dt is not null then 'Отмена передана в sio_set через cancel_dt'
       end,
       case when f.is_deleted then 7 end
  from flagged f
 -- An item that is already further on never goes back into an incoming box: nothing at all is
 -- done for such an element.
 where not (not f.is_deleted and f.new_location_type_id = 1 and coalesce(f.old_location_type_id, 0) > 1)
 order by f.ord;

-- The stock. The history triggers of sio record every insert and update.
insert into sio (shk_id, location_id, location_type_id, employee_id, user_id, rid, price, currency_iso, cancel_dt,
                 cancel_type, return_dt, first_on_place_dt, comment, chrt_id, nm_id, sm_id, barcode, sfpack_id,
                 qxsticker_id, goods_sticker, qx_item, bag_id, context)
select d.shk_id, d.location_id, d.location_type_id, d.employee_id, d.user_id, d.rid, d.price, d.currency_iso,
       d.cancel_dt, d.cancel_type, d.return_dt,
       case when d.location_type_id in (3, 6) then datetime('now') end,
       d.comment, d.chrt_id, d.nm_id, d.sm_id, d.barcode, d.sfpack_id, d.qxsticker_id, d.goods_sticker, d.qx_item,
       d.bag_id, 'sio_set'
  from _data d
 where not d.is_deleted
 order by d.rowid
    on conflict (shk_id) do update
   set ch_dt = datetime('now'),
       employee_id = coalesce(excluded.employee_id, sio.employee_id),
       location_id = coalesce(excluded.location_id, sio.location_id),
       location_type_id = coalesce(excluded.location_type_id, sio.location_type_id),
       price = coalesce(excluded.price, sio.price),
       currency_iso = coalesce(excluded.currency_iso, sio.currency_iso),
       comment = coalesce(excluded.comment, sio.comment),
       chrt_id = coalesce(excluded.chrt_id, sio.chrt_id),
       nm_id = coalesce(excluded.nm_id, sio.nm_id),
       sm_id = coalesce(excluded.sm_id, sio.sm_id),
       barcode = coalesce(excluded.barcode, sio.barcode),
       sfpack_id = coalesce(excluded.sfpack_id, sio.sfpack_id),
       qxsticker_id = coalesce(excluded.qxsticker_id, sio.qxsticker_id),
       goods_sticker = coalesce(excluded.goods_sticker, sio.goods_sticker),
       qx_item = coalesce(excluded.qx_item, sio.qx_item),
       bag_id = coalesce(excluded.bag_id, sio.bag_id),
       user_id = excluded.user_id,
       rid = excluded.rid,
       cancel_dt = excluded.cancel_dt,
       cancel_type = excluded.cancel_type,
       return_dt = coalesce(sio.return_dt, excluded.return_dt),
       first_on_place_dt = coalesce(sio.first_on_place_dt, excluded.first_on_place_dt),
       context = 'sio_set';

-- Removals: the triggers record no deletes, so the history row of each removed item is written
-- here, from the row as stored (its employee is the one who wrote it last).
insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, delete_type, shk_id,
                      barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker, qx_item,
                      bag_id, context)
select s.employee_id, s.location_id, s.location_type_id, s.rid, s.user_id, 1, 7, s.shk_id, s.barcode, s.cancel_dt,
       s.cancel_type, s.sfpack_id, s.qxsticker_id, s.comment, s.goods_sticker, s.qx_item, s.bag_id, 'sio_set'
  from sio s
 where s.shk_id in (select shk_id from _data where is_deleted);

delete from sio
 where shk_id in (select shk_id from _data where is_deleted);

-- Order positions of the items placed on a shelf or cell (28) or handed to a courier (7), when
-- the position's status is not final yet and the position is for this office (or for none);
-- nothing changes while no office is bound.
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
),
targets as (
    select rid, target
      from (select d.rid,
                   case when d.location_type_id = 4 then 7 else 28 end as target,
                   row_number() over (partition by d.rid order by d.rowid desc) as rn
              from _data d
             where not d.is_deleted
               and d.location_type_id in (3, 4, 6)
               and d.rid is not null)
     where rn = 1
)
update position
   set status_id = t.target
  from targets t
 where position.rid = t.rid
   and coalesce(position.status_id, 0) <> t.target
   and exists (select 1 from status st where st.status_id = coalesce(position.status_id, 0) and st.is_final = 0)
   and exists (select 1 from office)
   and (position.dst_office_id is null or position.dst_office_id in (select id from office_ids));

-- The expected box contents of the same positions, unless sold (16) or refused (8).
with targets as (
    select rid, target
      from (select d.rid,
                   case when d.location_type_id = 4 then 7 else 28 end as target,
                   row_number() over (partition by d.rid order by d.rowid desc) as rn
              from _data d
             where not d.is_deleted
               and d.location_type_id in (3, 4, 6)
               and d.rid is not null)
     where rn = 1
)
update stb
   set status_id = t.target
  from targets t
 where stb.rid = t.rid
   and coalesce(stb.status_id, 0) not in (8, 16)
   and coalesce(stb.status_id, 0) <> t.target;

-- The day's placements of each item on shelves and cells, which the check limits.
insert into hist_shk_on_place_cnt (dt, shk_id, cnt)
select date('now'), d.shk_id, count(*)
  from _data d
 where not d.is_deleted
   and d.location_type_id in (3, 6)
 group by d.shk_id
    on conflict (dt, shk_id) do update
   set cnt = hist_shk_on_place_cnt.cnt + excluded.cnt;

-- One message per element, removals included, in element order, with the element as completed
-- above (not the merged stock row): the price is the position's in kopecks, a removal carries
-- the item's old location.
insert into queue_out (type, data)
select 'sio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'dt', datetime('now'),
                   'shk_id', d.shk_id,
                   'employee_id', d.employee_id,
                   'cancel_dt', d.cancel_dt,
                   'cancel_type', d.cancel_type,
                   'return_dt', d.return_dt,
                   'barcode', d.barcode,
                   'chrt_id', d.chrt_id,
                   'nm_id', d.nm_id,
                   'rid', d.rid,
                   'user_id', d.user_id,
                   'price', d.price,
                   'currency_iso', d.currency_iso,
                   'location_id', d.location_id,
                   'location_type_id', d.location_type_id,
                   'sfpack_id', d.sfpack_id,
                   'qxsticker_id', d.qxsticker_id,
                   'sm_id', d.sm_id,
                   'is_deleted', d.is_deleted,
                   'delete_type', d.delete_type,
                   'goods_sticker', d.goods_sticker,
                   'office_id_to_delete', d.office_id_to_delete,
                   'qx_item', d.qx_item,
                   'bag_id', d.bag_id,
                   'comment', d.comment)
  from _data d
 order by d.rowid;

drop table temp._data;
