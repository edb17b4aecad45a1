-- Outgoing box ?1 leaves the work list; its ledger row, items and documents stay.
delete from tb_out_in_work where transfer_box_id = ?1;
