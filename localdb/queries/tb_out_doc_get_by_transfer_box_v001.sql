-- The documents and carton units put into the outgoing box ?1.
select d.shk_id,
       d.shk_type_id,
       d.dt,
       d.employee_id
  from tb_out_doc d
 where d.transfer_box_id = ?1
