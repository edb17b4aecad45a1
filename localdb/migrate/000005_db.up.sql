-- The day and the customer identify a row; the log id was never read.
alter table hist_sale_by_user drop column log_id;
