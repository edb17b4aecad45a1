-- The end of the acceptance (?1: the employee): every box in work that was not accepted is
-- reported to the server as missing, then the work list is emptied, accepted boxes included.
insert into queue_out (type, data)
select 'tb_act',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'employee_id', ?1,
                   'transfer_box_id', w.transfer_box_id,
                   'shipping_id', w.shipping_id,
                   'ttn_id', w.ttn_id,
                   'dt', datetime('now'))
  from tb_in_in_work w
 where not exists (select 1 from tb_io i where i.transfer_box_id = w.transfer_box_id)
 order by w.transfer_box_id;

-- CUT HERE
delete from tb_in_in_work;
