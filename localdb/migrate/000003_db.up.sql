-- Paid bags sold per customer and day, one counter per bag article.
create table hist_sale_by_user (
    log_id integer,
    log_dt integer not null default current_timestamp,
    date integer not null default current_date,
    user_id text not null,
    sale_count_nm_157080896 integer not null default 0,
    sale_count_nm_144377946 integer not null default 0,
    sale_count_nm_144376875 integer not null default 0,
    sale_count_nm_144377664 integer not null default 0,
    primary key (date, user_id)
);
