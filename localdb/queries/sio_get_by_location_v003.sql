-- The items at one location: ?1 the location id, ?2 the location type; an absent one matches
-- any. Items gone to the warehouse (type 7) are listed too.
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
)
select s.shk_id,
       s.location_id,
       s.location_type_id,
       s.barcode,
       s.rid,
       s.user_id,
       p.user_name,
       p.user_phone,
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
       p.sale_conditions,
       p.lat,
       p.lon,
       p.subject_id,
       s.bag_id,
       p.is_adult,
       s.goods_sticker
  from sio s
  join office o
  left join position p on p.rid = s.rid
 where (?1 is null or s.location_id = ?1)
   and (?2 is null or s.location_type_id = ?2)
