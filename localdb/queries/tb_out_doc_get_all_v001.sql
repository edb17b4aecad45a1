-- Every document and carton unit lying in an outgoing box.
select d.transfer_box_id,
       d.shk_id,
       d.shk_type_id,
       d.dt,
       d.employee_id
  from tb_out_doc d
