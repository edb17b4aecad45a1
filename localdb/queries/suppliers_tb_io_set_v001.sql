-- The acceptance of marketplace box ?1 by employee ?2 (?3: its tare sticker as scanned, ?4:
-- its items as a JSON array): the box is sent on unopened, so it is accepted and closed at once
-- as an outgoing box with a declaration of its goods; its items lie in it as cancelled
-- marketplace items (cancel type 9). Prices become whole hundredths, rounded.
drop table if exists temp._data;

create temp table _data (
    transfer_box_id integer,
    employee_id integer,
    office_id integer,
    db_id integer,
    data text
);

-- CUT HERE
insert into _data (transfer_box_id, employee_id, office_id, db_id, data)
select ?1,
       ?2,
       h.office_id,
       h.db_id,
       json_object(
           'office_id', h.office_id,
           'db_id', h.db_id,
           'tare', ?1,
           'tare_sticker', ?3,
           'tare_type', 'MPB',
           'employee_id', ?2,
           'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
           'prepare_dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
           'lifecycle_dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
           'lifecycle_dst_type', 'OFS',
           'lifecycle_dst', coalesce((select t.dst_office_id
                                        from tare_offices t
                                       where t.src_office_id = h.office_id
                                       order by t.cr_dt desc
                                       limit 1),
                                     507),
           'tare_content', json((
               select json_group_array(json(g.item))
                 from (select json_object(
                                  'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
                                  'goods_id', j.value ->> 'shk_id',
                                  'sku_id', j.value ->> 'chrt_id',
                                  'nm_id', j.value ->> 'nm_id',
                                  'barcode', nullif(j.value ->> 'barcode', ''),
                                  'qxsticker_id', j.value ->> 'qxsticker_id',
                                  'no_qx_sticker', j.value ->> 'no_qx_sticker',
                                  'ext', json_object(
                                             'rid', j.value ->> 'rid',
                                             'user_shard_id', nullif(cast(j.value ->> 'user_shard_id' as integer), 0),
                                             'price', cast(round((j.value ->> 'price') * 100) as integer),
                                             'currency', j.value ->> 'currency')) as item
                         from json_each(?4) j
                        order by j.key) g)))
  from (select (select office_id from office limit 1) as office_id,
               (select db_id from db_param limit 1) as db_id) h
 where not exists (select 1 from tb_out o where o.transfer_box_id = ?1);

-- CUT HERE
insert into queue_out (type, data)
select 'tbout',
       json_object('office_id', d.office_id,
                   'db_id', d.db_id,
                   'transfer_box_id', d.transfer_box_id,
                   'create_dt', datetime('now'),
                   'create_employee_id', d.employee_id,
                   'create_entry', 'offline2024',
                   'tare_type', 'MPB',
                   'close_dt', datetime('now'),
                   'close_employee_id', d.employee_id,
                   'close_entry', 'offline2024',
                   'carton_count', 0,
                   'tare_declaration', json(d.data))
  from _data d;

-- CUT HERE
insert into queue_out (type, data)
select 'tb_rdy_for_shp', d.data
  from _data d;

-- CUT HERE
insert into tb_out_in_work (transfer_box_id, create_employee_id, close_dt)
select d.transfer_box_id, d.employee_id, datetime('now')
  from _data d
 where true
    on conflict (transfer_box_id) do update
   set close_dt = excluded.close_dt
 where tb_out_in_work.close_dt is null;

-- CUT HERE
-- An item already in the office moves into the box; values the list leaves out keep what the
-- office knows of the item.
insert into sio (shk_id, employee_id, location_id, location_type_id, cancel_dt, cancel_type, qxsticker_id, nm_id,
                 chrt_id, rid, barcode, sm_id, price, currency_iso, context)
select j.value ->> 'shk_id',
       d.employee_id,
       d.transfer_box_id,
       2,
       datetime('now'),
       9,
       j.value ->> 'qxsticker_id',
       j.value ->> 'nm_id',
       j.value ->> 'chrt_id',
       j.value ->> 'rid',
       j.value ->> 'barcode',
       j.value ->> 'sm_id',
       cast(round((j.value ->> 'price') * 100) as integer),
       j.value ->> 'currency',
       'suppliers_tb_io_set'
  from _data d, json_each(?4) j
 where true
 order by j.key
    on conflict (shk_id) do update
   set employee_id = coalesce(excluded.employee_id, sio.employee_id),
       location_id = coalesce(excluded.location_id, sio.location_id),
       location_type_id = coalesce(excluded.location_type_id, sio.location_type_id),
       cancel_dt = coalesce(excluded.cancel_dt, sio.cancel_dt),
       cancel_type = coalesce(excluded.cancel_type, sio.cancel_type),
       qxsticker_id = coalesce(excluded.qxsticker_id, sio.qxsticker_id),
       nm_id = coalesce(excluded.nm_id, sio.nm_id),
       chrt_id = coalesce(excluded.chrt_id, sio.chrt_id),
       rid = coalesce(excluded.rid, sio.rid),
       barcode = coalesce(excluded.barcode, sio.barcode),
       sm_id = coalesce(excluded.sm_id, sio.sm_id),
       price = coalesce(excluded.price, sio.price),
       currency_iso = coalesce(excluded.currency_iso, sio.currency_iso),
       context = excluded.context,
       ch_dt = datetime('now');

-- CUT HERE
insert into queue_out (type, data)
select 'sio',
       json_object('office_id', d.office_id,
                   'db_id', d.db_id,
                   'dt', datetime('now'),
                   'shk_id', j.value ->> 'shk_id',
                   'employee_id', d.employee_id,
                   'cancel_dt', datetime('now'),
                   'cancel_type', 9,
                   'barcode', j.value ->> 'barcode',
                   'chrt_id', j.value ->> 'chrt_id',
                   'nm_id', j.value ->> 'nm_id',
                   'rid', j.value ->> 'rid',
                   'price', round((j.value ->> 'price') * 100),
                   'currency_iso', j.value ->> 'currency',
                   'location_id', d.transfer_box_id,
                   'location_type_id', 2,
                   'qxsticker_id', j.value ->> 'qxsticker_id',
                   'sm_id', j.value ->> 'sm_id')
  from _data d, json_each(?4) j
 order by j.key;

-- CUT HERE
insert into tb_out (date, transfer_box_id, office_id, create_dt, create_employee_id, create_entry, close_dt,
                    close_employee_id, close_entry, carton_count, tare_type, tare_declaration)
select date('now'), d.transfer_box_id, d.office_id, datetime('now'), d.employee_id, 'offline2024',
       datetime('now'), d.employee_id, 'offline2024', 0, 'MPB', d.data
  from _data d
 where true
    on conflict (transfer_box_id) do nothing;

-- CUT HERE
drop table temp._data;
