-- Stand-ins of the goods-flow functions (not-found removals, defects, documents, incoming and
-- outgoing boxes, item history, marketplace boxes). Each: the exact name, argument types and
-- order, and for a read the result columns in the order the store selects them; it records its
-- call first (see fixture.sql). Reads return rows from a table of this file's own in schema
-- standin that the tests fill.

-- Opens an outgoing box: office, box id, employee and the box kind (the store passes 2).
create function ulvo.tb_out_create(office_id bigint, transfer_box_id bigint, employee_id bigint, kind integer)
returns void
language plpgsql as $$
begin
  perform standin.record('ulvo.tb_out_create', jsonb_build_array(office_id, transfer_box_id, employee_id, kind));
end;
$$;
