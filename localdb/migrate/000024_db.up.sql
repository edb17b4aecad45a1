alter table payment_type_from_cc add column is_supplier_return integer;
alter table payment_type_from_cc add column user_cancel_enabled integer;
alter table payment_type_from_cc add column utilization_after_cancel integer;
alter table payment_type_from_cc add column utilization_after_cancel_jewelry integer;
