-- The stand-in of an operator's shard database for the online store's tests: the schemas the
-- server functions live in, a record of every call a stand-in receives, and a way to make a
-- stand-in fail. The stand-ins themselves are in standins_*.sql (one file per area), loaded
-- after this file in name order.

create schema ulvo;
create schema bo;
create schema pwa;
create schema shards;
create schema standin;

-- Every call a stand-in receives, in order: the function's qualified name and its arguments as
-- a JSON array in argument order (NULL arguments as null).
create table standin.calls (
  id bigserial primary key,
  fn text not null,
  args jsonb not null,
  at timestamptz not null default now()
);

-- A row here makes the stand-in `fn` raise `message` with the detail `detail` (when not null)
-- at its next calls, so tests can see how server refusals travel back.
create table standin.failures (
  fn text primary key,
  message text not null,
  detail text
);

-- Records the call, then raises the failure registered for `fn`, if any. Every stand-in starts
-- with: perform standin.record('<schema>.<name>', jsonb_build_array($1, $2, ...));
create function standin.record(fn text, args jsonb) returns void
language plpgsql as $$
declare
  f standin.failures%rowtype;
begin
  insert into standin.calls(fn, args) values (fn, coalesce(args, '[]'::jsonb));
  select * into f from standin.failures where failures.fn = record.fn;
  if found then
    if f.detail is null then
      raise exception '%', f.message;
    else
      raise exception '%', f.message using detail = f.detail;
    end if;
  end if;
end;
$$;

-- The version table of the schema migration runner, read by RO_db_version on either store.
create table public.schema_migrations (
  version bigint not null primary key,
  dirty boolean not null
);
