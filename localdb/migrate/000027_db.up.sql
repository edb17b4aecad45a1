-- The item repository: which sticker and article an item id stands for.
create table shk_repo (
    cr_dt integer not null,
    shk_id integer not null primary key,
    qxsticker_id integer,
    chrt_id integer,
    nm_id integer,
    barcode text,
    qxsticker_id_old integer,
    rv integer
);

create index ix_shk_repo_qxsticker_id on shk_repo (qxsticker_id) where qxsticker_id is not null;
create index ix_shk_repo_qxsticker_id_old on shk_repo (qxsticker_id_old) where qxsticker_id_old is not null;

alter table stb add column chrt_id integer;
