alter table position add column return_days integer;
