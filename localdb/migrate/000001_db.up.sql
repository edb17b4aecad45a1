-- The base schema of the local store: the office binding, the dictionaries, the stock with its
-- history, the transfer boxes and the two sync queues.

create table db_param (
    cr_dt integer not null default current_timestamp,
    ch_dt integer not null default current_timestamp,
    db_id integer not null primary key
);

create table office (
    cr_dt integer not null default current_timestamp,
    ch_dt integer not null default current_timestamp,
    office_id integer not null primary key,
    office_name text not null,
    country text not null,
    utc_time_zone integer not null,
    old_office_ids text
);

create table employee (
    cr_dt integer not null default current_timestamp,
    employee_id integer not null primary key,
    employee_name text,
    login_name text,
    pass_hash text
);

create table status (
    status_id integer not null primary key,
    status_name text not null,
    is_final integer not null
);

create table payment_type (
    payment_type_id integer not null primary key,
    payment_type_name text not null,
    when_detail_status_is_final_then_set_payment_type_0 integer not null,
    when_detail_status_16_then_set_payment_type_0 integer not null,
    is_prepayed integer not null,
    can_be_grouped_to_one_transaction integer not null
);

create table payment_type_from_cc (
    payment_type text not null primary key,
    payment_type_id integer not null,
    descr text
);

create table sio (
    rv integer not null default 0,
    ch_dt integer not null default current_timestamp,
    shk_id integer not null primary key,
    location_id integer not null,
    location_type_id integer not null,
    employee_id integer,
    user_id text,
    rid text,
    price integer,
    currency_iso text,
    cancel_dt integer,
    cancel_type integer,
    return_dt integer,
    first_on_place_dt integer,
    comment text,
    chrt_id integer,
    nm_id integer,
    sm_id integer,
    barcode text,
    sfpack_id integer,
    qxsticker_id integer,
    goods_sticker text,
    qx_item text,
    context text
);

create index ix_sio_user_id on sio (user_id);
create index ix_sio_location_id on sio (location_id);
create index ix_sio_location_type_id on sio (location_type_id);
create index ix_sio_shk_id on sio (shk_id);
create index ix_sio_qxsticker_id on sio (qxsticker_id) where qxsticker_id is not null;
create index ix_sio_sfpack_id on sio (sfpack_id) where sfpack_id is not null;
create index ix_sio_qx_item on sio (qx_item) where qx_item is not null;

create table stb (
    cr_dt integer not null default current_timestamp,
    ch_dt integer not null default current_timestamp,
    rid text not null,
    shk_id integer not null,
    shk_type_id integer not null,
    dst_office_id integer not null,
    transfer_box_id integer not null,
    barcode text,
    qxsticker_id integer,
    sfpack_id integer,
    status_id integer,
    sm_id integer,
    qx_item text,
    entry text,
    nm_id integer,
    user_id text,
    primary key (rid, shk_id, shk_type_id)
);

create index ix_stb_shk_id on stb (shk_id);
create index ix_stb_qxsticker_id on stb (qxsticker_id) where qxsticker_id is not null;
create index ix_stb_sfpack_id on stb (sfpack_id) where sfpack_id is not null;
create index ix_stb_qx_item on stb (qx_item) where qx_item is not null;

create table position (
    rv integer not null,
    cr_dt integer not null default current_timestamp,
    ch_dt integer not null default current_timestamp,
    rid text not null primary key,
    dst_office_id integer,
    user_shard text,
    user_id text,
    user_name text,
    user_phone integer,
    locale text,
    status_id integer,
    nm_id integer,
    chrt_id integer,
    payment_type text,
    currency_iso text,
    price integer,
    sm_id integer,
    photo_count integer,
    brand_name text,
    contents text,
    imt_name text,
    imt_descr_name text,
    tech_size text,
    no_return_map integer,
    entry text,
    order_shard text,
    order_id text,
    subject_id integer,
    sale_conditions integer,
    lat text,
    lon text,
    payment_type_from_qxx_oof integer,
    discount integer,
    discount_conditions_bitmask integer,
    is_paid integer,
    need_payment_for_giveout integer
);

create table rid_canceled (
    cr_dt integer not null default current_timestamp,
    rid text not null primary key
);

create table shipping (
    cr_dt integer not null default current_timestamp,
    transfer_box_id integer not null,
    dst_office_id integer not null,
    ttn_id integer not null,
    shipping_id integer not null,
    primary key (transfer_box_id, dst_office_id, ttn_id, shipping_id)
);

create table tare_offices (
    cr_dt integer not null default current_timestamp,
    src_office_id integer not null,
    dst_office_id integer not null,
    primary key (src_office_id, dst_office_id)
);

create table uio (
    cr_dt integer not null default current_timestamp,
    user_id text not null primary key,
    user_name text,
    avatar_id integer
);

create table uio_avatar (
    pkey integer not null primary key,
    avatar_id integer not null
);

create table tb_in_in_work (
    cr_dt integer not null default current_timestamp,
    ch_dt integer not null default current_timestamp,
    transfer_box_id integer not null primary key,
    shipping_id integer,
    ttn_id integer,
    accept_employee_id integer,
    accept_dt integer,
    driver_id text,
    task_id integer
);

create table tb_io (
    cr_dt integer not null default current_timestamp,
    employee_id integer not null,
    transfer_box_id integer not null primary key,
    tare_sticker text
);

create table tb_out_in_work (
    cr_dt integer not null default current_timestamp,
    transfer_box_id integer not null primary key,
    create_employee_id integer not null,
    close_dt integer
);

-- Closed outgoing boxes; replaced later by the ledger of outgoing boxes.
create table tb_out_closed (
    cr_dt integer not null default current_timestamp,
    transfer_box_id integer not null primary key,
    create_employee_id integer not null,
    close_dt integer,
    close_employee_id integer
);

create table hist_sio (
    log_id integer not null primary key,
    log_dt integer not null default current_timestamp,
    log_date integer not null default current_date,
    employee_id integer,
    location_id integer,
    location_type_id integer,
    rid text,
    user_id text,
    is_deleted integer,
    delete_type integer,
    shk_id integer,
    barcode text,
    cancel_dt integer,
    cancel_type integer,
    sfpack_id integer,
    qxsticker_id integer,
    comment text,
    goods_sticker text,
    qx_item text,
    context text
);

create index ix_hist_sio_shk_id on hist_sio (shk_id);
create index ix_hist_sio_log_date on hist_sio (log_date);
create index ix_hist_sio_qx_item on hist_sio (qx_item) where qx_item is not null;

-- Every insert and update of an item leaves its new state in the history; deletes are written
-- by the queries that delete, since only they know why the item went.
create trigger sio_insert_trg after insert on sio
begin
    insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, shk_id,
                          barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker,
                          qx_item, context)
    values (new.employee_id, new.location_id, new.location_type_id, new.rid, new.user_id, 0, new.shk_id,
            new.barcode, new.cancel_dt, new.cancel_type, new.sfpack_id, new.qxsticker_id, new.comment,
            new.goods_sticker, new.qx_item, new.context);
end;

create trigger sio_update_trg after update on sio
begin
    insert into hist_sio (employee_id, location_id, location_type_id, rid, user_id, is_deleted, shk_id,
                          barcode, cancel_dt, cancel_type, sfpack_id, qxsticker_id, comment, goods_sticker,
                          qx_item, context)
    values (new.employee_id, new.location_id, new.location_type_id, new.rid, new.user_id, 0, new.shk_id,
            new.barcode, new.cancel_dt, new.cancel_type, new.sfpack_id, new.qxsticker_id, new.comment,
            new.goods_sticker, new.qx_item, new.context);
end;

create table hist_sale_tran_create (
    log_id integer not null primary key,
    log_dt integer not null default current_timestamp,
    data text
);

create table hist_saled (
    log_id integer not null primary key,
    log_dt integer not null default current_timestamp,
    shk_id integer,
    rid text,
    user_id text
);

create table hist_shk_on_place_cnt (
    dt date not null,
    shk_id integer not null,
    cnt integer not null,
    primary key (dt, shk_id)
);

create table queue_in (
    log_id integer not null primary key,
    log_dt integer not null default current_timestamp,
    type text not null,
    data text not null,
    err_txt text,
    err_cnt integer not null default 0
);

create table queue_out (
    log_id integer not null primary key,
    log_dt integer not null default current_timestamp,
    type text not null,
    data text not null,
    err_txt text
);

create table tb_out_doc (
    dt integer not null default current_timestamp,
    employee_id integer not null,
    shk_id integer not null,
    shk_type_id integer not null,
    transfer_box_id integer not null,
    primary key (shk_id, shk_type_id)
);

create index ix_tb_out_doc_transfer_box_id on tb_out_doc (transfer_box_id);
