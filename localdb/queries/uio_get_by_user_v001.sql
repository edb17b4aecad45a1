-- The items a customer took to the fitting (?1: the customer): the customer's items on a shelf or
-- a wavebreaker cell, neither cancelled nor returned, lying there since before the arrival.
select s.shk_id, s.qxsticker_id, s.sfpack_id
  from sio s
  join uio u on u.user_id = s.user_id
 where s.user_id = ?1
   and s.location_type_id in (3, 6)
   and s.return_dt is null
   and s.cancel_dt is null
   and s.ch_dt < u.cr_dt
