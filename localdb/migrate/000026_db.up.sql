alter table courier_task add column sm_id integer;
