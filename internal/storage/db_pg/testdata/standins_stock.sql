-- Stand-ins of the stock functions (item reads, the central stock write, counters and light
-- lists). Each: the exact name, argument types and order, and for a read the result columns in
-- the order the store selects them; it records its call first (see fixture.sql). Reads return
-- rows from a table of this file's own in schema standin that the tests fill.
--
-- The result tables carry the server's column types (booleans, bigints, numeric prices,
-- timestamps), so the tests see the conversions the store makes of them.

-- ---- Item reads ----

create table standin.sio_get_all_rows (
  shk_id bigint, location_id bigint, location_type_id integer, user_id text, barcode text, rid text,
  user_name text, chrt_id bigint, nm_id bigint, price numeric, photo_count integer, brand_name text,
  contents text, imt_name text, tech_size text, cancel_dt timestamptz, sfpack_id bigint, user_phone bigint,
  need_return boolean, qxsticker_id bigint, need_return_exists boolean, is_courier boolean,
  is_final_status boolean, address text, rid_for_shipping text, sm_id integer, payment_type text, qx_item text,
  sale_conditions integer, need_utilization boolean, bag_id bigint, is_adult boolean
);

create function ulvo.sio_get_all(office_id bigint, user_id text, location_type_ids bigint[], search text)
returns setof standin.sio_get_all_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_all', jsonb_build_array(office_id, user_id, location_type_ids, search));
  return query select r.* from standin.sio_get_all_rows r;
end;
$$;

create table standin.sio_get_user_shk_rows (
  shk_id bigint, location_id bigint, location_type_id integer, user_id text, barcode text, rid text,
  user_name text, chrt_id bigint, nm_id bigint, price numeric, photo_count integer, brand_name text,
  contents text, imt_name text, tech_size text, cancel_dt timestamptz, sfpack_id bigint, user_phone bigint,
  need_return boolean, qxsticker_id bigint, is_courier boolean, address text, need_return_exists boolean,
  qx_item text, is_household boolean
);

create function ulvo.sio_get_user_shk(office_id bigint, shk_id bigint, sfpack_id bigint, qx_item text)
returns setof standin.sio_get_user_shk_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_user_shk', jsonb_build_array(office_id, shk_id, sfpack_id, qx_item));
  return query select r.* from standin.sio_get_user_shk_rows r;
end;
$$;

create table standin.sio_get_by_location_rows (
  shk_id bigint, location_id bigint, location_type_id integer, user_id text, barcode text, rid text,
  user_name text, chrt_id bigint, nm_id bigint, price numeric, photo_count integer, brand_name text,
  contents text, imt_name text, tech_size text, cancel_dt timestamptz, sfpack_id bigint, user_phone bigint,
  need_return boolean, qxsticker_id bigint, is_courier boolean, address text, lat double precision,
  lon double precision, need_return_exists boolean, qx_item text, sale_conditions integer, subject_id bigint,
  bag_id bigint, is_adult boolean
);

create function ulvo.sio_get_by_location(office_id bigint, location_id bigint, location_type_id integer)
returns setof standin.sio_get_by_location_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_by_location', jsonb_build_array(office_id, location_id, location_type_id));
  return query select r.* from standin.sio_get_by_location_rows r;
end;
$$;

create table standin.shk_get_v1_rows (
  create_dt timestamptz, shk_id bigint, user_id text, user_name text, barcode text, rid text, chrt_id bigint,
  nm_id bigint, price numeric, need_return boolean, is_courier boolean, qxsticker_id bigint, sfpack_id bigint,
  photo_count integer, brand_name text, contents text, imt_name text, tech_size text, sm_id integer,
  qx_item text, subject_id bigint, is_adult boolean, is_final_status boolean, is_household boolean
);

create function ulvo.shk_get_v1(office_id bigint, shk_id bigint, sfpack_id bigint, qx_item text)
returns setof standin.shk_get_v1_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.shk_get_v1', jsonb_build_array(office_id, shk_id, sfpack_id, qx_item));
  return query select r.* from standin.shk_get_v1_rows r;
end;
$$;

-- ---- The central stock write ----

create function ulvo.sio_set(office_id bigint, employee_id bigint, items jsonb)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_set', jsonb_build_array(office_id, employee_id, items));
end;
$$;

create table standin.sio_set_v1_rows (
  shk_id bigint, office_id bigint, is_deleted boolean, is_sold boolean, location_type_id integer,
  location_id bigint, qxsticker_id bigint, rid text, user_id text, chrt_id bigint, nm_id bigint, sm_id integer
);

create function ulvo.sio_set_v1(office_id bigint, employee_id bigint, items jsonb)
returns setof standin.sio_set_v1_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_set_v1', jsonb_build_array(office_id, employee_id, items));
  return query select r.* from standin.sio_set_v1_rows r;
end;
$$;

-- ---- Counters and light lists ----

create table standin.shk_expected_in_office_get_rows (shk_expected_in_office_get bigint);

create function ulvo.shk_expected_in_office_get(office_id bigint)
returns setof standin.shk_expected_in_office_get_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.shk_expected_in_office_get', jsonb_build_array(office_id));
  return query select r.* from standin.shk_expected_in_office_get_rows r;
end;
$$;

create table standin.sio_get_all_simple_rows (
  location_id bigint, location_type_id integer, user_id text, is_courier boolean, nm_id bigint
);

create function ulvo.sio_get_all_simple(office_id bigint)
returns setof standin.sio_get_all_simple_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_all_simple', jsonb_build_array(office_id));
  return query select r.* from standin.sio_get_all_simple_rows r;
end;
$$;

create table standin.sio_get_all_agg_rows (
  total_count bigint, on_transfer_count bigint, wavebreaker_cell_count bigint,
  on_place_and_wavebreaker_count bigint, reject_count bigint, reject_on_transfer_count bigint,
  is_foreign_count bigint, uio_count bigint, tb_in_not_accepted_count bigint, need_utilization_count bigint
);

create function ulvo.sio_get_all_agg(office_id bigint)
returns setof standin.sio_get_all_agg_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_all_agg', jsonb_build_array(office_id));
  return query select r.* from standin.sio_get_all_agg_rows r;
end;
$$;

create table standin.sio_get_all_agg_for_franchise_rows (
  office_id bigint, total_count bigint, on_transfer_count bigint
);

create function ulvo.sio_get_all_agg_for_franchise(office_ids bigint[])
returns setof standin.sio_get_all_agg_for_franchise_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_all_agg_for_franchise', jsonb_build_array(office_ids));
  return query select r.* from standin.sio_get_all_agg_for_franchise_rows r;
end;
$$;

create table standin.pwa_sio_get_all_rows (
  shk_id bigint, location_id bigint, location_type_id integer, location_name text, user_id text, barcode text,
  rid text, wh_rid bigint, user_name text, chrt_id bigint, nm_id bigint, cancel_dt timestamptz,
  return_dt timestamptz, sfpack_id bigint, user_phone text, qxsticker_id bigint, excise text,
  has_excise boolean, excise_act_id text, sm_id integer, need_return integer, is_foreign boolean,
  photo_count integer, entry text, order_shard text, imt_name text, tech_size text, price numeric,
  contents text, need_return_exists boolean, is_final_status boolean, qx_item text, brand_name text,
  need_utilization boolean
);

create function pwa.sio_get_all(office_id bigint)
returns setof standin.pwa_sio_get_all_rows
language plpgsql as $$
begin
  perform standin.record('pwa.sio_get_all', jsonb_build_array(office_id));
  return query select r.* from standin.pwa_sio_get_all_rows r;
end;
$$;

create table standin.tb_out_doc_get_by_transfer_box_rows (
  transfer_box_id bigint, shk_id bigint, shk_type_id integer, dt timestamptz, employee_id bigint
);

-- The documents of the asked box only, so a test can see the box argument used.
create function ulvo.tb_out_doc_get_by_transfer_box(office_id bigint, transfer_box_id bigint)
returns table (shk_id bigint, shk_type_id integer, dt timestamptz, employee_id bigint)
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_doc_get_by_transfer_box', jsonb_build_array(office_id, transfer_box_id));
  return query select r.shk_id, r.shk_type_id, r.dt, r.employee_id
                 from standin.tb_out_doc_get_by_transfer_box_rows r
                where r.transfer_box_id = tb_out_doc_get_by_transfer_box.transfer_box_id;
end;
$$;
