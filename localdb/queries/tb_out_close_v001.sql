-- Closing outgoing box ?1 by employee ?2: the box's tare declaration (its goods, the items
-- that cannot be declared as goods and its secondary cartons) goes to the server with the
-- closing, the box is marked closed in the work list and in the ledger.
drop table if exists temp._data;

create temp table _data (
    transfer_box_id integer,
    employee_id integer,
    office_id integer,
    db_id integer,
    carton_count integer,
    data text
);

-- CUT HERE
-- Goods are the items with an item number, a size and an article; every other item lying in
-- the box travels as a mis-sorted attachment, so none is left out of the declaration. A
-- declaration list without entries is null. Its times share one moment: 'now' is fixed for
-- the statement.
insert into _data (transfer_box_id, employee_id, office_id, db_id, carton_count, data)
select ?1,
       ?2,
       h.office_id,
       h.db_id,
       (select count(*) from tb_out_doc c where c.transfer_box_id = ?1 and c.shk_type_id = -11),
       json_object(
           'office_id', h.office_id,
           'db_id', h.db_id,
           'tare', ?1,
           'tare_sticker', 'TRBX' || ?1,
           'tare_type', 'TBX',
           'employee_id', ?2,
           'dt', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
           'prepare_dt', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
           'lifecycle_dt', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
           'lifecycle_dst_type', 'OFS',
           'lifecycle_dst', coalesce((select t.dst_office_id
                                        from tare_offices t
                                       where t.src_office_id = h.office_id
                                       order by t.cr_dt desc
                                       limit 1),
                                     507),
           'tare_content', json((
               select case when count(*) > 0 then json_group_array(json(g.item)) end
                 from (select json_object('goods_id', s.shk_id,
                                          'sku_id', s.chrt_id,
                                          'qxsticker_id', s.qxsticker_id,
                                          'nm_id', s.nm_id,
                                          'dt', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
                                          'rid', s.rid,
                                          'user_id', p.user_id,
                                          'price', case when coalesce(s.price, 0) <> 0 then s.price else p.price end,
                                          'currency', case when coalesce(p.currency_iso, '') <> '' then p.currency_iso
                                                           else s.currency_iso end,
                                          'entry', p.entry,
                                          'user_shard', p.user_shard) as item
                         from sio s
                         left join position p on p.rid = s.rid
                        where s.location_type_id = 2
                          and s.location_id = ?1
                          and s.shk_id > 0
                          and s.chrt_id > 0
                          and s.nm_id > 0
                        order by s.shk_id) g)),
           'tare_attachments', json((
               select case when count(*) > 0 then json_group_array(json(a.item)) end
                 from (select 1 as kind,
                              s.shk_id as id,
                              json_object('attachment_type', 'BRC',
                                          'attachment_name', 'Пересорт',
                                          'attachment_sticker', coalesce(s.goods_sticker,
                                                                         'SAFP' || s.sfpack_id,
                                                                         cast(abs(s.shk_id) as text)),
                                          'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
                                          'price_per_qty', 500000,
                                          'currency', 643,
                                          'quantity', 1) as item
                         from sio s
                        where s.location_type_id = 2
                          and s.location_id = ?1
                          and not (s.shk_id > 0 and coalesce(s.chrt_id, 0) > 0 and coalesce(s.nm_id, 0) > 0)
                       union all
                       select 2,
                              c.shk_id,
                              json_object('attachment_type', 'RCL',
                                          'attachment_name', 'Вторичка картон',
                                          'attachment_sticker', cast(c.shk_id as text),
                                          'dt', strftime('%Y-%m-%dT%H:%M:%fZ', datetime('now')),
                                          'price_per_qty', null,
                                          'currency', null,
                                          'quantity', 1)
                         from tb_out_doc c
                        where c.transfer_box_id = ?1
                          and c.shk_type_id = -11
                        order by 1, 2) a)))
  from (select (select office_id from office limit 1) as office_id,
               (select db_id from db_param limit 1) as db_id) h
 where not exists (select 1 from tb_out o where o.transfer_box_id = ?1 and o.close_dt is not null);

-- CUT HERE
-- The closing tells the server the closing moment as the box's creation too.
insert into queue_out (type, data)
select 'tbout',
       json_object('office_id', d.office_id,
                   'db_id', d.db_id,
                   'transfer_box_id', d.transfer_box_id,
                   'create_dt', d.data ->> '$.dt',
                   'create_employee_id', d.employee_id,
                   'create_entry', 'offline2024',
                   'tare_type', 'TBX',
                   'close_dt', d.data ->> '$.dt',
                   'close_employee_id', d.employee_id,
                   'close_entry', 'offline2024',
                   'carton_count', d.carton_count,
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
insert into tb_out (date, transfer_box_id, office_id, create_dt, create_employee_id, create_entry, close_dt,
                    close_employee_id, close_entry, carton_count, tare_type, tare_declaration)
select date('now'), d.transfer_box_id, d.office_id, d.data ->> '$.dt', d.employee_id, 'offline2024',
       d.data ->> '$.dt', d.employee_id, 'offline2024', d.carton_count, 'TBX', d.data
  from _data d
 where true
    on conflict (transfer_box_id) do update
   set close_dt = excluded.close_dt,
       close_employee_id = excluded.close_employee_id,
       close_entry = excluded.close_entry,
       carton_count = excluded.carton_count,
       tare_declaration = excluded.tare_declaration;

-- CUT HERE
drop table temp._data;
