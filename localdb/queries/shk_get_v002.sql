-- The best single match for a scanned code among the expected contents of transfer boxes and
-- the item repository (not the stock): ?1 the scanned number, ?2 the item code, ?3 the
-- safe-pack number alone (the put of a safe pack passes only this one). Candidates in a box come
-- first, then the newest.
with candidates(rank, cr_dt, shk_id, transfer_box_id, rid, user_id, sm_id, sfpack_id, qx_item, barcode,
                qxsticker_id, chrt_id, nm_id) as (
    select 0, cr_dt, shk_id, transfer_box_id, rid, user_id, sm_id, sfpack_id, qx_item, barcode, qxsticker_id,
           chrt_id, nm_id
      from stb where shk_id = ?1
    union
    select 1, cr_dt, shk_id, transfer_box_id, rid, user_id, sm_id, sfpack_id, qx_item, barcode, qxsticker_id,
           chrt_id, nm_id
      from stb where qxsticker_id = ?1
    union
    select 2, cr_dt, shk_id, transfer_box_id, rid, user_id, sm_id, sfpack_id, qx_item, barcode, qxsticker_id,
           chrt_id, nm_id
      from stb where sfpack_id = ?1 or sfpack_id = ?3
    union
    select 3, cr_dt, shk_id, transfer_box_id, rid, user_id, sm_id, sfpack_id, qx_item, barcode, qxsticker_id,
           chrt_id, nm_id
      from stb where qx_item = ?2
    -- The repository knows the item's codes and article only: no box, order position, customer,
    -- shipment kind, safe pack or item code.
    union
    select 10, cr_dt, shk_id, null, null, null, null, null, null, barcode, qxsticker_id, chrt_id, nm_id
      from shk_repo where shk_id = ?1
    union
    select 11, cr_dt, shk_id, null, null, null, null, null, null, barcode, qxsticker_id, chrt_id, nm_id
      from shk_repo where qxsticker_id = ?1
    union
    select 12, cr_dt, shk_id, null, null, null, null, null, null, barcode, qxsticker_id, chrt_id, nm_id
      from shk_repo where qxsticker_id_old = ?1
),
best as (
    select c.*, row_number() over (partition by c.shk_id order by c.rank) as rn
      from candidates c
)
select coalesce(c.cr_dt, p.cr_dt) as dt,
       c.shk_id,
       c.barcode,
       case when c.rid in ('', '0') then null else c.rid end as rid,
       coalesce(p.user_id, c.user_id) as user_id,
       p.user_name,
       p.user_phone,
       coalesce(nullif(p.chrt_id, 0), nullif(c.chrt_id, 0)) as chrt_id,
       coalesce(nullif(p.nm_id, 0), nullif(c.nm_id, 0)) as nm_id,
       p.price / 100.0 as price,
       coalesce(st.is_final, 0) as need_return,
       p.photo_count,
       p.brand_name,
       p.contents,
       p.imt_name,
       p.tech_size,
       case when coalesce(c.sm_id, p.sm_id) = 5 then 1 else 0 end as is_courier,
       nullif(c.sfpack_id, 0) as sf_pack_id,
       nullif(c.qxsticker_id, 0) as qxsticker_id,
       coalesce(c.sm_id, p.sm_id) as sm_id,
       p.payment_type,
       c.qx_item,
       p.subject_id,
       p.is_adult,
       st.is_final as is_final_status,
       ptc.household_needs as is_household
  from best c
  left join position p on p.rid = c.rid
  left join status st on st.status_id = p.status_id
  left join payment_type_from_cc ptc on ptc.payment_type = p.payment_type
 where c.rn = 1
 -- Dates are compared as instants: the repository's come from the server in its own text form.
 order by coalesce(c.transfer_box_id, 0) > 0 desc,
          julianday(coalesce(c.cr_dt, p.cr_dt)) desc,
          coalesce(c.cr_dt, p.cr_dt) desc
 limit 1
