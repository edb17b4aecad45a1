-- A marketplace box (?1; ?2: the employee, ?3: the tare sticker, ?4: its items as a JSON
-- array) is accepted only once, whatever became of the number before: any ledger row refuses
-- it. The box and each of its items need their numbers, which key the ledger and the stock.
-- The first refusal in this order wins.
select r.refusal
  from (select 1 as ord, 'NOT NULL constraint failed: tb_out_in_work.transfer_box_id' as refusal
         where ?1 is null
        union all
        select 2, 'Коробка ' || ?1 || ' уже закрыта.'
          from tb_out o
         where o.transfer_box_id = ?1
        union all
        select 3, 'NOT NULL constraint failed: sio.shk_id'
         where exists (select 1 from json_each(?4) j where j.value ->> 'shk_id' is null)) r
 order by r.ord
 limit 1
