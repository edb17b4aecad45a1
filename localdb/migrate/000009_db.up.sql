alter table position add column expiration integer;
