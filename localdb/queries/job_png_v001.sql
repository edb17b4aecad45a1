-- Reports the store's state to the server as one "png" message, while the store is bound to an
-- office. A single insert that returns no row; the counts are those before this message.
insert into queue_out (type, data)
select 'png',
       json_object('office_id', o.office_id,
                   'db_id', (select db_id from db_param limit 1),
                   'app_ver', (select app_ver from app_param limit 1),
                   'sio_count', (select count(*) from sio),
                   'queue_in_count', (select count(*) from queue_in),
                   'queue_in_count_errors', (select count(*) from queue_in where err_txt is not null),
                   'queue_out_count', (select count(*) from queue_out),
                   'queue_out_count_errors', (select count(*) from queue_out where err_txt is not null),
                   'db_ver', (select version from schema_migrations limit 1),
                   'db_dirty', (select dirty from schema_migrations limit 1))
  from (select office_id from office limit 1) o
