-- Hashes of the customers' hand-out codes, per customer and day.
create table user_codes (
    cr_dt integer not null default current_timestamp,
    user_id integer not null,
    date integer not null,
    hash_code text,
    primary key (user_id, date)
);

create index ix_user_codes_date on user_codes (date);
