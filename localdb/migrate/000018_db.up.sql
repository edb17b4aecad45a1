-- The ledger of outgoing boxes takes the place of the list of closed boxes; accepted incoming
-- boxes keep their item count and the day of acceptance.
create table tb_out (
    date integer not null default current_date,
    cr_dt integer not null default current_timestamp,
    transfer_box_id integer not null primary key,
    office_id integer not null,
    create_dt integer not null default current_timestamp,
    create_employee_id integer not null,
    create_entry text,
    close_dt integer,
    close_employee_id integer,
    close_entry text,
    carton_count integer,
    tare_type text,
    tare_declaration text
);

create index ix_tb_out_date on tb_out (date);

drop table tb_out_closed;

alter table tb_io add column shk_count integer;
alter table tb_io add column date integer;

create index ix_tb_io_date on tb_io (date);
