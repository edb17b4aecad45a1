-- A stand-in of the directory database's shard function for the tests: it answers the rows of
-- shards.standin_rows in insertion order, and raises while shards.standin_fail holds a row, so a
-- test can change the directory between two reads or make a read fail.
create table shards.standin_rows (
  id bigserial primary key,
  office_id bigint,
  type_point bigint,
  shard_id bigint,
  close_date timestamptz
);

create table shards.standin_fail (message text not null);

create function shards.shards_get_all()
returns table (office_id bigint, type_point bigint, shard_id bigint, close_date timestamptz)
language plpgsql as $$
declare
  msg text;
begin
  select f.message into msg from shards.standin_fail f limit 1;
  if msg is not null then
    raise exception '%', msg;
  end if;
  return query select r.office_id, r.type_point, r.shard_id, r.close_date from shards.standin_rows r order by r.id;
end;
$$;
