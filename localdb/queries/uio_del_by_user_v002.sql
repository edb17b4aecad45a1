-- Takes a customer off the list of customers present (?1: the customer, ?2: 1 when the customer
-- leaves after a sale, 0 otherwise). The server hears of it only when the customer was there.
insert into queue_out (type, data)
select 'uio',
       json_object('office_id', (select office_id from office limit 1),
                   'db_id', (select db_id from db_param limit 1),
                   'user_id', u.user_id,
                   'complete_dt', datetime('now'),
                   'by_sale', case when ?2 is null then null when ?2 then 1 else 0 end)
  from uio u
 where u.user_id = ?1;

delete from uio
 where user_id = ?1;
