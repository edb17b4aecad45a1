alter table position add column pay_mode_from_qxx_oof integer;
