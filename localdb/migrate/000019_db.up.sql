alter table position add column dtype integer;
