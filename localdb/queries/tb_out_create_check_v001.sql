-- Opening outgoing box ?1 (?2: the employee): a closed box stays closed, and a box needs a
-- positive number. The first refusal in this order wins.
select r.refusal
  from (select 1 as ord, 'Коробка ' || ?1 || ' уже закрыта.' as refusal
          from tb_out o
         where o.transfer_box_id = ?1
           and o.close_dt is not null
        union all
        select 2, 'Неверный номер коробки.'
         where ?1 is null or ?1 <= 0) r
 order by r.ord
 limit 1
