-- Hands out the next picture number of a customer entering the office: 0 to 74 in turn, in one
-- statement so two customers entering at once get different numbers.
insert into uio_avatar (pkey, avatar_id)
values (1, 0)
    on conflict (pkey) do update
   set avatar_id = case when uio_avatar.avatar_id >= 74 then 0 else uio_avatar.avatar_id + 1 end
returning avatar_id
