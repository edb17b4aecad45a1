alter table payment_type_from_cc add column household_needs integer;
