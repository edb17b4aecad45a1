-- A customer's expected items that have no status yet.
create index ix_stb_user_id_with_status_null on stb (user_id) where status_id is null;
