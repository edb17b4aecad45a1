alter table position add column is_adult integer;
