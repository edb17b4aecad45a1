-- The office stock without the items gone to the warehouse (type 7), filtered by customer (?1),
-- location types (?2, a JSON array; absent means every type, [] none) and a search text (?3:
-- item, sticker or safe-pack number read from its leading digits, or the exact item code).
-- No order is imposed.
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
),
search(num, txt) as (
    -- A text without leading digits reads as 0, and 0 is no item's number; an empty text is
    -- no item code.
    select nullif(cast(?3 as integer), 0), nullif(?3, '')
),
items as (
    select s.*,
           p.rid as p_rid, p.dst_office_id, p.user_name, p.user_phone, p.chrt_id as p_chrt_id,
           p.nm_id as p_nm_id, p.price as p_price, p.photo_count, p.brand_name, p.contents, p.imt_name,
           p.tech_size, p.sm_id as p_sm_id, p.payment_type, p.sale_conditions, p.subject_id, p.is_adult,
           ptc.utilization_after_cancel, rc.rid as rc_rid, st.status_id as st_status_id, st.is_final
      from sio s
      join office o
      left join position p on p.rid = s.rid
      left join payment_type_from_cc ptc on ptc.payment_type = p.payment_type
      left join rid_canceled rc on rc.rid = s.rid
      left join status st on st.status_id = p.status_id
     where s.location_type_id <> 7
       and (?1 is null or s.user_id = ?1)
       and (?2 is null or s.location_type_id in (select value from json_each(?2)))
       and (?3 is null
            or s.shk_id = (select num from search)
            or s.qxsticker_id = (select num from search)
            or s.sfpack_id = (select num from search)
            or s.qx_item = (select txt from search))
)
select i.shk_id,
       i.location_id,
       i.location_type_id,
       i.user_id,
       i.barcode,
       i.rid,
       i.user_name,
       case when coalesce(i.chrt_id, 0) = 0 then i.p_chrt_id else i.chrt_id end as chrt_id,
       case when coalesce(i.nm_id, 0) = 0 then i.p_nm_id else i.nm_id end as nm_id,
       coalesce(i.price, i.p_price) / 100.0 as price,
       i.photo_count,
       i.brand_name,
       i.contents,
       i.imt_name,
       i.tech_size,
       i.cancel_dt,
       i.sfpack_id,
       i.user_phone,
       case
           when i.cancel_dt is not null or i.return_dt is not null then 1
           -- Foreign items go back to the warehouse too: the server no longer treats them apart.
           when (i.p_rid is null or i.dst_office_id is null or i.dst_office_id not in (select id from office_ids))
                and i.location_type_id <> 4 then 1
           else 0
       end as need_return,
       i.qxsticker_id,
       case when coalesce(i.sm_id, i.p_sm_id) = 5 then 1 else 0 end as is_courier,
       case
           when i.is_final is not null and i.is_final <> 0 then 1
           when i.st_status_id is null then 1
           when i.rid is null or i.rid in ('', '0', '-1') then 1
           when i.return_dt is not null then 1
           when i.rc_rid is not null then 1
           -- Courier sales bypass the shards, so the position's final flag never changes for
           -- them; refusals at the pickup point (type 3) behave the same way.
           when i.cancel_dt is not null and i.cancel_type in (3, 6, 9) then 1
           else 0
       end as is_final_status,
       coalesce(i.sm_id, i.p_sm_id) as sm_id,
       i.payment_type,
       i.qx_item,
       i.sale_conditions,
       i.subject_id,
       case
           when i.cancel_dt is not null
                and coalesce(i.cancel_type, 0) <> 9
                and i.subject_id is not null
                and i.subject_id not in (54, 205, 206, 207, 299, 300, 452, 465, 606, 951, 952, 1237, 1420, 1979,
                                         2035, 2433, 2456, 2679, 2979, 3663, 3918, 3974, 4174, 4314, 5369, 6215,
                                         6236, 6312, 6351, 6591, 7728, 8489)
                and ((coalesce(i.sale_conditions, 0) & 4) <> 0
                     or (coalesce(i.sm_id, i.p_sm_id) in (30, 83)
                         and i.payment_type in ('SRD', 'SRN', 'SRF', 'SRC', 'SRM', 'SRO', 'SRP', 'SRX', 'SRZ',
                                                'SRH', 'SRU'))
                     or i.payment_type = 'SRR'
                     or i.utilization_after_cancel = 1) then 1
           else 0
       end as need_utilization,
       i.bag_id,
       i.is_adult,
       -- The item's own goods sticker: a write of the item keeps it only when it is read back.
       i.goods_sticker
  from items i
