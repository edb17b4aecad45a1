-- One compact row per item in the office (other than type 7) for the choice of a cell; read
-- from the stock alone, so it answers while no office is bound.
select s.location_id,
       s.location_type_id,
       s.user_id,
       case when s.sm_id = 5 then true else false end as is_courier,
       s.nm_id
  from sio s
 where s.location_type_id <> 7
