-- A sale is refused when its transaction id is already recorded (a retry of a sale whose answer
-- the browser never saw). The history grows by every sale, so the id is looked up through an
-- index rather than by reading the recorded documents. The guard keeps a row whose text is not
-- JSON from failing the index, and so the write of that row.
create index ix_hist_sale_tran_create_tran_uid
    on hist_sale_tran_create ((case when json_valid(data) then json_extract(data, '$.tran_uid') end));
