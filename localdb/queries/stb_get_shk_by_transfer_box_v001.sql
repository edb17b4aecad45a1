-- The items still expected in box ?1 whose item number, sticker number or article barcode
-- contains ?2, with the price (in currency units), size, adult flag and name of their order
-- position.
select s.shk_id,
       s.qxsticker_id,
       s.sfpack_id,
       s.barcode,
       s.nm_id,
       p.price / 100.0 as price,
       p.currency_iso as currency,
       p.tech_size,
       p.is_adult,
       p.imt_name
  from stb s
  left join position p on p.rid = s.rid
 where s.transfer_box_id = ?1
   and s.status_id is null
   and s.shk_type_id = 1
   and (cast(s.shk_id as text) like '%' || ?2 || '%'
        or cast(s.qxsticker_id as text) like '%' || ?2 || '%'
        or s.barcode like '%' || ?2 || '%')
