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
