create table courier_task (
    cr_dt integer not null default current_timestamp,
    task_uid text not null primary key,
    event_name text not null,
    event_dt integer not null
);
