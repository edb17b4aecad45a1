-- Opening outgoing box ?1 by employee ?2: the box enters the work list and the ledger (rows
-- already there stay as they are) and the server is told of the opening, also when the box was
-- open already.
drop table if exists temp._data;

create temp table _data (
    transfer_box_id integer,
    employee_id integer,
    office_id integer,
    db_id integer
);

-- CUT HERE
insert into _data (transfer_box_id, employee_id, office_id, db_id)
select ?1, ?2, (select office_id from office limit 1), (select db_id from db_param limit 1)
 where not exists (select 1 from tb_out o where o.transfer_box_id = ?1 and o.close_dt is not null);

-- CUT HERE
insert into tb_out_in_work (transfer_box_id, create_employee_id)
select d.transfer_box_id, d.employee_id
  from _data d
 where true
    on conflict (transfer_box_id) do nothing;

-- CUT HERE
insert into tb_out (date, transfer_box_id, office_id, create_dt, create_employee_id, create_entry, tare_type)
select date('now'), d.transfer_box_id, d.office_id, datetime('now'), d.employee_id, 'offline2024', 'TBX'
  from _data d
 where true
    on conflict (transfer_box_id) do nothing;

-- CUT HERE
insert into queue_out (type, data)
select 'tbout',
       json_object('office_id', d.office_id,
                   'db_id', d.db_id,
                   'transfer_box_id', d.transfer_box_id,
                   'create_dt', datetime('now'),
                   'create_employee_id', d.employee_id,
                   'create_entry', 'offline2024',
                   'tare_type', 'TBX')
  from _data d;

-- CUT HERE
drop table temp._data;
