create index ix_stb_transfer_box_id on stb (transfer_box_id);
