-- Stand-ins of the goods-flow functions (not-found removals, defects, documents, incoming and
-- outgoing boxes, item history, marketplace boxes). Each: the exact name, argument types and
-- order, and for a read the result columns in the order the store selects them; it records its
-- call first (see fixture.sql). Reads return rows from a table of this file's own in schema
-- standin that the tests fill.

-- ---- Not-found removals, defect reports and box documents ----

create function ulvo.sio_not_found(office_id bigint, employee_id bigint, shk_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_not_found', jsonb_build_array(office_id, employee_id, shk_id));
end;
$$;

create function ulvo.sio_set_defect_v1(office_id bigint, employee_id bigint, items jsonb)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_set_defect_v1', jsonb_build_array(office_id, employee_id, items));
end;
$$;

create function ulvo.tb_out_doc_set(office_id bigint, employee_id bigint, transfer_box_id bigint, shk_id bigint,
                                    shk_type_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_doc_set',
                         jsonb_build_array(office_id, employee_id, transfer_box_id, shk_id, shk_type_id));
end;
$$;

create function ulvo.tb_out_doc_del(office_id bigint, transfer_box_id bigint, shk_id bigint, shk_type_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_doc_del', jsonb_build_array(office_id, transfer_box_id, shk_id, shk_type_id));
end;
$$;

-- ---- Incoming transfer boxes ----

create table standin.tb_in_in_work_get_rows (
  transfer_box_id bigint, create_dt timestamptz, accept_dt timestamptz, accept_employee_id bigint, driver_id text,
  task_id bigint
);

create function ulvo.tb_in_in_work_get(office_id bigint)
returns setof standin.tb_in_in_work_get_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_in_in_work_get', jsonb_build_array(office_id));
  return query select r.* from standin.tb_in_in_work_get_rows r;
end;
$$;

create table standin.stb_get_shk_count_by_user_v1_rows (
  user_id text, is_courier boolean, expected_count bigint
);

-- Only the rows of the customers asked for, so a test sees the text array arrive whole.
create function ulvo.stb_get_shk_count_by_user_v1(office_id bigint, user_ids text[])
returns setof standin.stb_get_shk_count_by_user_v1_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.stb_get_shk_count_by_user_v1', jsonb_build_array(office_id, user_ids));
  return query select r.* from standin.stb_get_shk_count_by_user_v1_rows r where r.user_id = any(user_ids);
end;
$$;

create table standin.stb_get_shk_by_transfer_box_rows (
  shk_id bigint, qxsticker_id bigint, sfpack_id bigint, barcode text, nm_id bigint, price numeric, currency text,
  tech_size text, is_adult boolean, imt_name text
);

create function ulvo.stb_get_shk_by_transfer_box(office_id bigint, transfer_box_id bigint, search text)
returns setof standin.stb_get_shk_by_transfer_box_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.stb_get_shk_by_transfer_box', jsonb_build_array(office_id, transfer_box_id, search));
  return query select r.* from standin.stb_get_shk_by_transfer_box_rows r;
end;
$$;

create function ulvo.tb_io_set(office_id bigint, transfer_box_id bigint, employee_id bigint, tare_sticker text)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_io_set', jsonb_build_array(office_id, transfer_box_id, employee_id, tare_sticker));
end;
$$;

create function ulvo.tb_in_in_work_del(office_id bigint, employee_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_in_in_work_del', jsonb_build_array(office_id, employee_id));
end;
$$;

create function ulvo.tb_in_finish_unpacking(office_id bigint, employee_id bigint, transfer_box_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_in_finish_unpacking', jsonb_build_array(office_id, employee_id, transfer_box_id));
end;
$$;

create function ulvo.tb_in_finish_unpacking_all(office_id bigint, employee_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_in_finish_unpacking_all', jsonb_build_array(office_id, employee_id));
end;
$$;

create function ulvo.drivers_arrival_scores_add(delivery_id bigint, office_id bigint, driver_id text,
                                                employee_id bigint, rating double precision, reasons bigint[],
                                                comment text)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.drivers_arrival_scores_add',
                         jsonb_build_array(delivery_id, office_id, driver_id, employee_id, rating, reasons, comment));
end;
$$;

-- ---- Outgoing boxes ----

create table standin.tb_out_in_work_get_rows (
  transfer_box_id bigint, create_dt timestamptz, create_employee_id bigint, close_dt timestamptz, has_shks boolean,
  tb_exists boolean, shk_count bigint, has_carton boolean
);

create function ulvo.tb_out_in_work_get(office_id bigint)
returns setof standin.tb_out_in_work_get_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_in_work_get', jsonb_build_array(office_id));
  return query select r.* from standin.tb_out_in_work_get_rows r;
end;
$$;

create table standin.tb_out_get_carton_rows (tb_out_get_carton bigint);

create function ulvo.tb_out_get_carton(office_id bigint)
returns setof standin.tb_out_get_carton_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_get_carton', jsonb_build_array(office_id));
  return query select r.* from standin.tb_out_get_carton_rows r;
end;
$$;

create table standin.tb_out_doc_get_all_rows (
  transfer_box_id bigint, shk_id bigint, shk_type_id bigint, dt timestamptz, employee_id bigint
);

create function ulvo.tb_out_doc_get_all(office_id bigint)
returns setof standin.tb_out_doc_get_all_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_doc_get_all', jsonb_build_array(office_id));
  return query select r.* from standin.tb_out_doc_get_all_rows r;
end;
$$;

-- Opens an outgoing box: office, box id, employee and the box kind (the store passes 2).
create function ulvo.tb_out_create(office_id bigint, transfer_box_id bigint, employee_id bigint, kind integer)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_create', jsonb_build_array(office_id, transfer_box_id, employee_id, kind));
end;
$$;

create function ulvo.tb_out_close(office_id bigint, transfer_box_id bigint, employee_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_close', jsonb_build_array(office_id, transfer_box_id, employee_id));
end;
$$;

create function ulvo.tb_out_close_all(office_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_close_all', jsonb_build_array(office_id));
end;
$$;

create function ulvo.tb_out_del(office_id bigint, transfer_box_id bigint)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_del', jsonb_build_array(office_id, transfer_box_id));
end;
$$;

create table standin.tare_office_get_rows (dst_office_id bigint);

create function bo.tare_office_get(office_id bigint)
returns setof standin.tare_office_get_rows
language plpgsql as $$
begin
  perform standin.record('bo.tare_office_get', jsonb_build_array(office_id));
  return query select r.* from standin.tare_office_get_rows r;
end;
$$;

-- ---- Item history ----

create table standin.sio_get_hist_rows (
  shk_id bigint, qxsticker_id bigint, dt timestamptz, employee_id bigint, location_id bigint,
  location_type_id integer, place text, context text, cancel_type integer, comment text, barcode text, qx_item text
);

create function ulvo.sio_get_hist(office_id bigint, shk_id bigint, qx_item text, dt timestamptz)
returns setof standin.sio_get_hist_rows
language plpgsql as $$
begin
  perform standin.record('ulvo.sio_get_hist', jsonb_build_array(office_id, shk_id, qx_item, dt));
  return query select r.* from standin.sio_get_hist_rows r;
end;
$$;

-- ---- Marketplace boxes ----

create function ulvo.suppliers_tb_io_set(employee_id bigint, office_id bigint, transfer_box_id bigint,
                                         tare_sticker text, items jsonb)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.suppliers_tb_io_set',
                         jsonb_build_array(employee_id, office_id, transfer_box_id, tare_sticker, items));
end;
$$;
