-- Expected items of an order position not yet given a status, looked up at box acceptance.
create index ix_dict_stb_v1_status_id_transfer_box_id_check on stb (rid, shk_id, dst_office_id)
    where status_id is null and transfer_box_id > 0 and shk_type_id = 1;
