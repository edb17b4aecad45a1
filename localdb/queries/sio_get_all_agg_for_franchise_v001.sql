-- The local store serves one office and keeps no franchise counters: one row of empty values,
-- whatever office ids ?1 lists.
select null as office_id,
       null as total_count,
       null as on_transfer_count
