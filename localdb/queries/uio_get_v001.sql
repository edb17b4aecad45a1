-- The customers present in the office, with their arrival time and picture number.
select user_id, user_name, cr_dt, avatar_id
  from uio
