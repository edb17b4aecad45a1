-- The build of the program that last opened the store; one row.
create table app_param (
    cr_dt integer not null default current_timestamp,
    ch_dt integer not null default current_timestamp,
    app_ver text not null
);
