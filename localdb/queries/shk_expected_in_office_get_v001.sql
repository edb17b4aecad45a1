-- The order positions on their way to the office (its id or one of its earlier ids) in the
-- server's statuses of a position in transit, counted once per office row: 0 while the store
-- is bound to no office.
select count(*) as shk_expected_in_office_get
  from office o
  join position p
    on p.dst_office_id = o.office_id
       or p.dst_office_id in (select j.value
                                from json_each(case when json_valid(o.old_office_ids) then o.old_office_ids
                                                    else '[]' end) j)
 where p.status_id in (3, 4, 5, 6, 23, 25, 27, 30, 34, 35)
