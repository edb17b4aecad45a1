-- An accepted box is no longer in work.
delete from tb_in_in_work where transfer_box_id in (select transfer_box_id from tb_io);
