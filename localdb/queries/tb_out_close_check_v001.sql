-- Closing outgoing box ?1 (?2: the employee) needs the box's number, and a closed box cannot
-- be closed again. The first refusal in this order wins.
select r.refusal
  from (select 1 as ord, 'NOT NULL constraint failed: tb_out_in_work.transfer_box_id' as refusal
         where ?1 is null
        union all
        select 2, 'Коробка ' || ?1 || ' уже закрыта.'
          from tb_out o
         where o.transfer_box_id = ?1
           and o.close_dt is not null) r
 order by r.ord
 limit 1
