-- A document or carton unit put into an outgoing box (?1: the employee, ?2: the box, ?3: the
-- document id, ?4: its type). A document already booked into a box stays there; the server is
-- told of the new box all the same and decides.
insert into tb_out_doc (employee_id, transfer_box_id, shk_id, shk_type_id)
values (?1, ?2, ?3, ?4)
    on conflict (shk_id, shk_type_id) do nothing;

-- CUT HERE
insert into queue_out (type, data)
values ('tb_doc',
        json_object('office_id', (select office_id from office limit 1),
                    'db_id', (select db_id from db_param limit 1),
                    'employee_id', ?1,
                    'transfer_box_id', ?2,
                    'shk_id', ?3,
                    'shk_type_id', ?4,
                    'dt', datetime('now')));
