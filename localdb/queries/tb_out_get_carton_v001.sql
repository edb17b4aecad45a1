-- The secondary cartons the office still owes today (UTC): nine tenths, rounded up, of the
-- incoming boxes accepted today with more than one order position, less one for every office
-- return box closed today and the secondary cartons declared in it; never below zero.
-- ceil(0.9 * n) is computed in whole numbers as (9 * n + 9) / 10.
select max((9 * (select count(*) from tb_io i where i.date = date('now') and i.shk_count > 1) + 9) / 10
           - (select coalesce(sum(1 + coalesce(o.carton_count, 0)), 0)
                from tb_out o
               where o.date = date('now')
                 and o.office_id = (select office_id from office limit 1)
                 and o.close_dt is not null
                 and o.tare_type = 'TBX'),
           0) as carton_count
