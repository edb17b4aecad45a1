-- The item list of the mobile pages: the stock (other than type 7) and the items still expected
-- in incoming boxes that are not accepted yet. An item both in stock and expected is listed
-- once, with its stock data.
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
),
stock as (
    select s.shk_id, s.location_id, s.location_type_id, s.user_id, s.barcode, s.rid, s.chrt_id, s.nm_id,
           s.cancel_dt, s.return_dt, s.cancel_type, s.sfpack_id, s.qxsticker_id, s.sm_id, s.price, s.qx_item
      from sio s
     where s.location_type_id <> 7
),
expected as (
    -- Only the box's own office counts here, not its earlier ids.
    select b.shk_id, null as location_id, null as location_type_id, null as user_id, b.barcode, b.rid,
           null as chrt_id, null as nm_id, null as cancel_dt, null as return_dt, null as cancel_type, b.sfpack_id,
           b.qxsticker_id, b.sm_id, null as price, b.qx_item
      from tb_in_in_work w
      join stb b on b.transfer_box_id = w.transfer_box_id
     where w.accept_dt is null
       and b.transfer_box_id > 0
       and b.dst_office_id in (select office_id from office)
       and b.shk_type_id = 1
       and b.status_id is null
       and b.shk_id not in (select shk_id from stock)
),
items as (
    select * from stock
    union all
    select * from expected
)
select i.shk_id,
       i.location_id,
       i.location_type_id,
       coalesce(i.user_id, p.user_id) as user_id,
       i.barcode,
       i.rid,
       p.user_name,
       coalesce(i.chrt_id, p.chrt_id) as chrt_id,
       coalesce(i.nm_id, p.nm_id) as nm_id,
       i.cancel_dt,
       i.return_dt,
       i.sfpack_id,
       p.user_phone,
       i.qxsticker_id,
       coalesce(i.sm_id, p.sm_id) as sm_id,
       case when i.cancel_dt is not null or i.return_dt is not null then true else false end as need_return,
       -- Expected items have no location type and are never foreign.
       case
           when i.location_type_id is not null
                and i.location_type_id <> 4
                and i.return_dt is null and i.cancel_dt is null
                and (p.rid is null or p.dst_office_id is null or p.dst_office_id not in (select id from office_ids))
           then true
           else false
       end as is_foreign,
       p.photo_count,
       p.entry,
       p.order_shard,
       p.imt_name,
       p.tech_size,
       coalesce(i.price, p.price) / 100.0 as price,
       p.imt_descr_name,
       p.contents,
       case
           when st.is_final is not null and st.is_final <> 0 then true
           when st.status_id is null then true
           when i.rid is null or i.rid in ('', '0', '-1') then true
           when i.return_dt is not null then true
           when rc.rid is not null then true
           when i.cancel_dt is not null and i.cancel_type in (3, 6) then true
           else false
       end as is_final_status,
       i.qx_item,
       p.brand_name,
       case
           when i.cancel_dt is not null
                and coalesce(i.cancel_type, 0) <> 9
                and p.subject_id is not null
                and p.subject_id not in (54, 205, 206, 207, 299, 300, 452, 465, 606, 951, 952, 1237, 1420, 1979,
                                         2035, 2433, 2456, 2679, 2979, 3663, 3918, 3974, 4174, 4314, 5369, 6215,
                                         6236, 6312, 6351, 6591, 7728, 8489)
                and ((coalesce(p.sale_conditions, 0) & 4) <> 0
                     or (coalesce(i.sm_id, p.sm_id) in (30, 83)
                         and p.payment_type in ('SRD', 'SRN', 'SRF', 'SRC', 'SRM', 'SRO', 'SRP'))
                     or p.payment_type = 'SRR') then true
           else false
       end as need_utilization
  from items i
  join office o
  left join position p on p.rid = i.rid
  left join rid_canceled rc on rc.rid = i.rid
  left join status st on st.status_id = p.status_id
