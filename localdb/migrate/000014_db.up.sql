alter table position add column use_cashback boolean;
