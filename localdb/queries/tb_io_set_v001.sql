-- The acceptance of incoming box ?1 by employee ?2 with tare sticker ?3. A box accepted before
-- keeps its first acceptance: _data stays empty and nothing below changes.
drop table if exists temp._data;

create temp table _data (
    dt integer,
    transfer_box_id integer,
    employee_id integer,
    tare_sticker text,
    shk_count integer
);

-- CUT HERE
-- The box's count is that of the order positions expected in it for this office.
insert into _data (dt, transfer_box_id, employee_id, tare_sticker, shk_count)
select datetime('now'),
       ?1,
       ?2,
       ?3,
       (select count(distinct s.rid)
          from stb s
         where s.transfer_box_id = ?1
           and s.dst_office_id = (select office_id from office limit 1)
           and s.shk_type_id = 1
           and s.shk_id > 0)
 where not exists (select 1 from tb_io i where i.transfer_box_id = ?1);

-- CUT HERE
insert into tb_io (date, employee_id, transfer_box_id, tare_sticker, shk_count)
select date(d.dt), d.employee_id, d.transfer_box_id, d.tare_sticker, d.shk_count
  from _data d
 where true
    on conflict (transfer_box_id) do nothing;

-- CUT HERE
insert into queue_out (type, data)
select 'tbio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'employee_id', d.employee_id,
                   'transfer_box_id', d.transfer_box_id,
                   'tare_sticker', d.tare_sticker,
                   'dt', d.dt,
                   'shk_count', d.shk_count)
  from _data d;

-- CUT HERE
-- A box that was not expected enters the work list as accepted, with the shipment found for
-- it; an expected box takes the acceptance unless it already has one.
insert into tb_in_in_work (transfer_box_id, accept_dt, accept_employee_id, ttn_id, shipping_id)
select d.transfer_box_id, d.dt, d.employee_id, sh.ttn_id, sh.shipping_id
  from _data d
  left join shipping sh
    on sh.rowid = (select s.rowid from shipping s where s.transfer_box_id = d.transfer_box_id limit 1)
 where true
    on conflict (transfer_box_id) do update
   set accept_dt = excluded.accept_dt,
       accept_employee_id = excluded.accept_employee_id
 where tb_in_in_work.accept_dt is null;

-- CUT HERE
drop table temp._data;
