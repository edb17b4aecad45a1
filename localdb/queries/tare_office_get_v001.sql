-- The destination offices of return boxes sent from office ?1.
select t.dst_office_id
  from tare_offices t
 where t.src_office_id = ?1
