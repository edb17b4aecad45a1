-- Every item in the office (other than type 7) of the customers who own an item matching the
-- scan: ?1 the scanned number (item, sticker or safe-pack number), ?2 the item code, ?3 the
-- safe-pack number alone (the put of a safe pack passes only this one).
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
),
customers(user_id) as (
    select distinct s.user_id
      from sio s
     where s.location_type_id <> 7
       and s.user_id is not null
       and (s.shk_id = ?1 or s.qxsticker_id = ?1 or s.sfpack_id = ?1 or s.qx_item = ?2 or s.sfpack_id = ?3)
)
select s.shk_id,
       s.location_id,
       s.location_type_id,
       s.user_id,
       p.user_name,
       p.user_phone,
       s.barcode,
       s.rid,
       case when coalesce(s.chrt_id, 0) = 0 then p.chrt_id else s.chrt_id end as chrt_id,
       case when coalesce(s.nm_id, 0) = 0 then p.nm_id else s.nm_id end as nm_id,
       coalesce(s.price, p.price) / 100.0 as price,
       p.photo_count,
       p.brand_name,
       p.contents,
       p.imt_name,
       p.tech_size,
       s.cancel_dt,
       s.sfpack_id,
       case
           when s.cancel_dt is not null or s.return_dt is not null then true
           -- Foreign items go back to the warehouse too: the server no longer treats them apart.
           when (p.rid is null or p.dst_office_id is null or p.dst_office_id not in (select id from office_ids))
                and s.location_type_id <> 4 then true
           else false
       end as need_return,
       s.qxsticker_id,
       case when coalesce(s.sm_id, p.sm_id) = 5 then 1 else 0 end as is_courier,
       s.qx_item,
       ptc.household_needs as is_household,
       s.goods_sticker
  from sio s
  join office o
  left join position p on p.rid = s.rid
  left join payment_type_from_cc ptc on ptc.payment_type = p.payment_type
 where s.location_type_id <> 7
   and s.user_id in (select user_id from customers)
