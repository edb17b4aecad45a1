-- The customer's items that may be handed out or sold now (?1: the customer): on a shelf or a
-- wavebreaker cell, neither cancelled nor returned, with their order position; oldest change
-- first, at most 500. Prices leave in currency units. The payment type falls back to cash
-- ("CSH") whenever the position's own type may no longer be used for the hand-out.
with items as (
    select s.shk_id,
           s.rid,
           s.barcode,
           coalesce(nullif(s.chrt_id, 0), p.chrt_id) as chrt_id,
           coalesce(nullif(s.nm_id, 0), p.nm_id) as nm_id,
           coalesce(nullif(s.price, 0), p.price) / 100.0 as price,
           coalesce(nullif(s.sm_id, 0), p.sm_id) as sm_id,
           s.cancel_dt,
           s.qxsticker_id,
           coalesce(nullif(p.currency_iso, ''), s.currency_iso) as currency_iso,
           s.location_id,
           s.location_type_id,
           s.qx_item,
           s.sfpack_id,
           s.bag_id,
           s.ch_dt,
           p.imt_name,
           p.imt_descr_name,
           p.tech_size,
           p.photo_count,
           p.brand_name,
           p.contents,
           p.no_return_map,
           p.entry,
           p.order_shard,
           p.order_id,
           p.subject_id,
           p.sale_conditions,
           p.payment_type_from_qxx_oof,
           p.discount,
           p.discount_conditions_bitmask,
           p.is_adult,
           p.is_paid,
           p.need_payment_for_giveout,
           p.use_cashback,
           p.pay_mode_from_qxx_oof,
           case
               when pt.payment_type_id is null
                 or p.status_id is null
                 or (pt.when_detail_status_16_then_set_payment_type_0 <> 0 and p.status_id = 16)
                 or (pt.when_detail_status_is_final_then_set_payment_type_0 <> 0 and coalesce(st.is_final, 0) <> 0)
                 or s.cancel_type = 6
                 or (rc.rid is not null and pt.when_detail_status_is_final_then_set_payment_type_0 <> 0)
               then 'CSH'
               else p.payment_type
           end as payment_type
      from sio s
      join position p on p.rid = s.rid
      left join status st on st.status_id = p.status_id
      left join payment_type_from_cc pcc on pcc.payment_type = p.payment_type
      left join payment_type pt on pt.payment_type_id = pcc.payment_type_id
      left join rid_canceled rc on rc.rid = s.rid
     where s.user_id = ?1
       and s.location_type_id in (3, 6)
       and s.cancel_dt is null
       and s.return_dt is null
)
select case when i.sm_id in (5, 14, 17) then 1 else 0 end as is_courier,
       i.rid,
       i.shk_id,
       i.barcode,
       i.chrt_id,
       i.nm_id,
       i.price,
       i.imt_name,
       i.imt_descr_name,
       i.tech_size,
       i.photo_count,
       i.brand_name,
       i.contents,
       i.no_return_map,
       case when i.cancel_dt is not null then 1 else 0 end as has_returned,
       i.qxsticker_id,
       0 as already_sold,
       i.currency_iso,
       i.sm_id,
       i.entry,
       i.order_shard,
       i.order_id,
       i.location_id,
       i.location_type_id,
       i.subject_id,
       i.sale_conditions,
       i.qx_item,
       i.sfpack_id,
       i.payment_type_from_qxx_oof,
       i.discount,
       i.discount_conditions_bitmask,
       i.payment_type,
       i.bag_id,
       i.is_adult,
       i.is_paid,
       i.need_payment_for_giveout,
       i.use_cashback,
       i.pay_mode_from_qxx_oof,
       coalesce(fpt.payment_type_id, 0) as payment_type_id,
       case
           when coalesce(fpt.is_prepayed, 0) <> 0
             or coalesce(i.is_paid, 0) <> 0
             or coalesce(i.need_payment_for_giveout, 1) = 0
           then 1
           else 0
       end as is_full_prepayed
  from items i
  left join payment_type_from_cc fcc on fcc.payment_type = i.payment_type
  left join payment_type fpt on fpt.payment_type_id = fcc.payment_type_id
 order by i.ch_dt, i.shk_id
 limit 500
