create table defect_reason (
    defect_reason_id integer not null primary key,
    defect_reason_name text not null,
    subject_ids text,
    dt integer not null default current_timestamp,
    is_deleted integer
);
