-- Stand-ins of the hand-out and reference-data functions (items of a customer, the sale,
-- customer codes, customers in the office, reasons, courier tasks). Each: the exact name,
-- argument types and order, and for a read the result columns in the order the store selects
-- them; it records its call first (see fixture.sql). Reads return rows from a table of this
-- file's own in schema standin that the tests fill.

-- The courier tasks assigned to an office; tests fill standin.courier_task.
create table standin.courier_task (
  office_id bigint not null,
  task_uid text,
  event_dt timestamptz
);

create function ulvo.courier_task_get(office_id bigint)
returns table (task_uid text, event_dt timestamptz)
language plpgsql as $$
begin
  perform standin.record('ulvo.courier_task_get', jsonb_build_array(office_id));
  return query select t.task_uid, t.event_dt from standin.courier_task t where t.office_id = courier_task_get.office_id
    order by t.event_dt;
end;
$$;

-- ---- Items for sale and the sale ----

-- The customer's items for sale, in the columns and types of the server's function.
create table standin.shk_get_by_user_rows (
  user_id text,
  is_courier boolean, payment_type text, payment_type_id bigint, rid text, shk_id bigint, barcode text,
  place_name text, chrt_id bigint, nm_id bigint, price numeric, imt_name text, imt_descr_name text, tech_size text,
  photo_count integer, brand_name text, contents text, no_return_map bigint, has_returned boolean,
  qxsticker_id bigint, is_full_prepayed boolean, already_sold boolean, excise text, has_excise boolean,
  excise_act_id text, currency_code text, entry text, order_shard text, order_id text, location_id bigint,
  location_type_id integer, sm_id integer, subject_id bigint, sale_conditions integer, qx_item text,
  sfpack_id bigint, payment_type_from_qxx_oof integer, discount bigint, discount_conditions_bitmask bigint,
  bag_id bigint, is_adult boolean, use_cashback boolean, pay_mode_from_qxx_oof integer
);

create function ulvo.shk_get_by_user(user_id text, office_id bigint)
returns table (
  is_courier boolean, payment_type text, payment_type_id bigint, rid text, shk_id bigint, barcode text,
  place_name text, chrt_id bigint, nm_id bigint, price numeric, imt_name text, imt_descr_name text, tech_size text,
  photo_count integer, brand_name text, contents text, no_return_map bigint, has_returned boolean,
  qxsticker_id bigint, is_full_prepayed boolean, already_sold boolean, excise text, has_excise boolean,
  excise_act_id text, currency_code text, entry text, order_shard text, order_id text, location_id bigint,
  location_type_id integer, sm_id integer, subject_id bigint, sale_conditions integer, qx_item text,
  sfpack_id bigint, payment_type_from_qxx_oof integer, discount bigint, discount_conditions_bitmask bigint,
  bag_id bigint, is_adult boolean, use_cashback boolean, pay_mode_from_qxx_oof integer
)
language plpgsql as $$
begin
  perform standin.record('ulvo.shk_get_by_user', jsonb_build_array(user_id, office_id));
  return query select r.is_courier, r.payment_type, r.payment_type_id, r.rid, r.shk_id, r.barcode, r.place_name,
                      r.chrt_id, r.nm_id, r.price, r.imt_name, r.imt_descr_name, r.tech_size, r.photo_count,
                      r.brand_name, r.contents, r.no_return_map, r.has_returned, r.qxsticker_id, r.is_full_prepayed,
                      r.already_sold, r.excise, r.has_excise, r.excise_act_id, r.currency_code, r.entry,
                      r.order_shard, r.order_id, r.location_id, r.location_type_id, r.sm_id, r.subject_id,
                      r.sale_conditions, r.qx_item, r.sfpack_id, r.payment_type_from_qxx_oof, r.discount,
                      r.discount_conditions_bitmask, r.bag_id, r.is_adult, r.use_cashback, r.pay_mode_from_qxx_oof
                 from standin.shk_get_by_user_rows r
                where r.user_id = shk_get_by_user.user_id;
end;
$$;

create function ulvo.sale_tran_create(office_id bigint, user_id text, employee_id bigint, items jsonb, bags jsonb,
                                      device_id text)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.sale_tran_create',
                         jsonb_build_array(office_id, user_id, employee_id, items, bags, device_id));
end;
$$;

-- A customer's stored code digests per day; tests fill standin.user_codes_get_rows.
create table standin.user_codes_get_rows (
  user_id text,
  date date,
  hash_code jsonb
);

create function ulvo.user_codes_get(office_id bigint, user_id text)
returns table (date date, hash_code jsonb)
language plpgsql as $$
begin
  perform standin.record('ulvo.user_codes_get', jsonb_build_array(office_id, user_id));
  return query select r.date, r.hash_code from standin.user_codes_get_rows r where r.user_id = user_codes_get.user_id;
end;
$$;

-- ---- Customers in the office ----

create table standin.uio_get_rows (
  user_id text,
  user_name text,
  create_dt timestamptz,
  avatar_id integer
);

create function ulvo.uio_get(office_id bigint)
returns setof standin.uio_get_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.uio_get', jsonb_build_array(office_id));
  return query select r.* from standin.uio_get_rows r;
end;
$$;

create function ulvo.uio_set(office_id bigint, user_id text)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.uio_set', jsonb_build_array(office_id, user_id));
end;
$$;

create function ulvo.uio_del_by_user(office_id bigint, user_id text, by_sale boolean)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.uio_del_by_user', jsonb_build_array(office_id, user_id, by_sale));
end;
$$;

create table standin.uio_get_by_user_rows (
  shk_id bigint,
  qxsticker_id bigint,
  sfpack_id bigint,
  excise text
);

create function ulvo.uio_get_by_user(office_id bigint, user_id text)
returns setof standin.uio_get_by_user_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.uio_get_by_user', jsonb_build_array(office_id, user_id));
  return query select r.* from standin.uio_get_by_user_rows r;
end;
$$;

-- ---- Reason dictionaries ----

create table standin.defect_reason_get_all_rows (
  defect_reason_id bigint,
  defect_reason_name text,
  subject_ids bigint[],
  dt timestamptz
);

create function bo.defect_reason_get_all()
returns setof standin.defect_reason_get_all_rows
language plpgsql as $$
begin
  perform standin.record('bo.defect_reason_get_all', '[]'::jsonb);
  return query select r.* from standin.defect_reason_get_all_rows r;
end;
$$;

create table standin.substitution_reason_get_all_rows (
  substitution_reason_id bigint,
  substitution_reason_name text,
  subject_ids bigint[],
  dt timestamptz
);

create function bo.substitution_reason_get_all()
returns setof standin.substitution_reason_get_all_rows
language plpgsql as $$
begin
  perform standin.record('bo.substitution_reason_get_all', '[]'::jsonb);
  return query select r.* from standin.substitution_reason_get_all_rows r;
end;
$$;
