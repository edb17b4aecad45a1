-- Puts a customer on the list of customers present (?1: the customer, ?2: the name, ?3: the
-- picture number just handed out). A customer already present keeps the first arrival and
-- picture; the server is told of every entry, with the number handed out.
insert into uio (user_id, user_name, avatar_id)
values (?1, ?2, ?3)
    on conflict (user_id) do nothing;

insert into queue_out (type, data)
select 'uio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'user_id', ?1,
                   'avatar_id', ?3,
                   'create_dt', datetime('now'));
