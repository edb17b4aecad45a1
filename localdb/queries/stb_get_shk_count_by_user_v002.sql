-- The items still expected in the boxes in work for the customers ?1 (a JSON array of ids),
-- per customer and per way of delivery: by courier (shipment kinds 5 and 17) or for pickup.
select s.user_id,
       coalesce(s.sm_id in (5, 17), 0) as is_courier,
       count(distinct s.shk_id) as expected_count
  from tb_in_in_work w
  join stb s on s.transfer_box_id = w.transfer_box_id
 where s.user_id in (select j.value from json_each(?1) j)
   and s.status_id is null
   and s.transfer_box_id > 0
   and s.shk_type_id = 1
 group by s.user_id, coalesce(s.sm_id in (5, 17), 0)
