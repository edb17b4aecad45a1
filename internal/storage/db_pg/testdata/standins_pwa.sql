-- Stand-ins of the inbound queue tables of the browser application (schema pwa), which the
-- handlers append to with plain inserts. The columns carry the server's types; `seq` numbers
-- the rows in the order they were written, so a test can check that the order of a list is
-- kept across statements.
--
-- The placement queue refuses an item id below 1, which gives a test a row the database turns
-- down in the middle of a list.

create table pwa.queue_in_sio (
  seq bigserial primary key,
  office_id bigint, employee_id bigint, offline_dt timestamptz, shk_id bigint check (shk_id is null or shk_id > 0),
  barcode text, location_id bigint, location_type_id bigint, user_id text, rid text, price numeric,
  currency_id bigint, chrt_id bigint, nm_id bigint, sm_id bigint, sfpack_id bigint, qxsticker_id bigint,
  goods_sticker text, qx_item text
);

create table pwa.queue_in_tb_in_finish_unpacking (
  seq bigserial primary key,
  office_id bigint, employee_id bigint, offline_dt timestamptz, transfer_box_id bigint, transfer_box_data jsonb,
  tare_scan text
);

create table pwa.queue_in_tbio (
  seq bigserial primary key,
  office_id bigint, employee_id bigint, offline_dt timestamptz, transfer_box_id bigint, tare_scan text
);
