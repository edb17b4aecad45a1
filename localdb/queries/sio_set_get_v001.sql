-- The state after a stock write of each element's item that is in the stock now (?1: the
-- elements as a JSON array), in element order; an item listed twice gives two rows, a removed
-- one none. Whether an item was removed or sold is the server's to say: empty here.
select s.shk_id,
       (select office_id from office limit 1) as office_id,
       null as is_deleted,
       null as is_sold,
       s.location_type_id,
       s.location_id,
       s.qxsticker_id,
       s.rid,
       s.user_id,
       s.chrt_id,
       s.nm_id,
       s.sm_id
  from json_each(?1) j
  join sio s on s.shk_id = j.value ->> 'shk_id'
 order by j.key
