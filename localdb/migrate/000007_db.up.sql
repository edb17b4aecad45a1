alter table hist_sale_tran_create add column user_id text;
