create table substitution_reason (
    substitution_reason_id integer not null primary key,
    substitution_reason_name text not null,
    subject_ids text,
    dt integer not null default current_timestamp
);
