-- The outgoing boxes in work, with what lies in them: items (location type 2), documents and
-- secondary cartons (document type -11).
select w.transfer_box_id,
       w.cr_dt as create_dt,
       w.create_employee_id,
       w.close_dt,
       (exists (select 1 from sio s where s.location_type_id = 2 and s.location_id = w.transfer_box_id)
        or exists (select 1 from tb_out_doc d where d.transfer_box_id = w.transfer_box_id)) as has_shks,
       1 as tb_exists,
       (select count(*) from sio s where s.location_type_id = 2 and s.location_id = w.transfer_box_id) as shk_count,
       exists (select 1 from tb_out_doc d where d.transfer_box_id = w.transfer_box_id and d.shk_type_id = -11)
           as has_carton
  from tb_out_in_work w
