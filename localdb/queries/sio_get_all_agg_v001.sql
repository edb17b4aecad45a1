-- The office's stock counters in one row. The stock counters cover the items other than type 7
-- and are empty while no office is bound; the customers in the office and the unaccepted boxes
-- are counted from their own tables all the same.
with office_ids(id) as (
    select office_id from office
    union
    select j.value
      from office o,
           json_each(case when json_valid(o.old_office_ids) then o.old_office_ids else '[]' end) j
     where j.value is not null
),
items as (
    select s.shk_id, s.location_id, s.location_type_id, s.user_id, s.cancel_dt, s.cancel_type, s.return_dt,
           coalesce(s.sm_id, p.sm_id) as sm_id,
           p.rid as p_rid, p.dst_office_id, p.payment_type, p.sale_conditions, p.subject_id,
           ptc.utilization_after_cancel
      from sio s
      join office o
      left join position p on p.rid = s.rid
      left join payment_type_from_cc ptc on ptc.payment_type = p.payment_type
     where s.location_type_id <> 7
)
select count(*) as total_count,
       sum(i.location_type_id = 1) as on_transfer_count,
       count(distinct case when i.location_type_id = 6 then i.location_id end) as wavebreaker_cell_count,
       count(distinct case
                          when i.location_type_id = 6
                               and i.user_id in (select user_id from items where location_type_id = 3)
                          then i.location_id
                      end) as on_place_and_wavebreaker_count,
       sum(i.location_type_id in (3, 4, 6, 10, 11) and (i.cancel_dt is not null or i.return_dt is not null))
           as reject_count,
       sum(i.location_type_id = 1 and (i.cancel_dt is not null or i.return_dt is not null))
           as reject_on_transfer_count,
       sum(i.location_type_id in (3, 6)
           and (i.p_rid is null or i.dst_office_id is null or i.dst_office_id not in (select id from office_ids))
           and i.return_dt is null and i.cancel_dt is null) as is_foreign_count,
       (select count(*) from uio) as uio_count,
       (select count(*) from tb_in_in_work where accept_dt is null) as tb_in_not_accepted_count,
       -- The utilisation rule of the item lists without its cancel-type clause: a refusal of
       -- cancel type 9 counts here.
       sum(i.cancel_dt is not null
           and i.subject_id is not null
           and i.subject_id not in (54, 205, 206, 207, 299, 300, 452, 465, 606, 951, 952, 1237, 1420, 1979, 2035,
                                    2433, 2456, 2679, 2979, 3663, 3918, 3974, 4174, 4314, 5369, 6215, 6236, 6312,
                                    6351, 6591, 7728, 8489)
           and ((coalesce(i.sale_conditions, 0) & 4) <> 0
                or (i.sm_id in (30, 83)
                    and i.payment_type in ('SRD', 'SRN', 'SRF', 'SRC', 'SRM', 'SRO', 'SRP', 'SRX', 'SRZ', 'SRH',
                                           'SRU'))
                or i.payment_type = 'SRR'
                or i.utilization_after_cancel = 1)) as need_utilization_count
  from items i
