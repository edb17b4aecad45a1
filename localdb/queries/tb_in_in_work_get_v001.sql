-- The incoming boxes in work: expected, or accepted and not yet unpacked.
select w.transfer_box_id,
       w.cr_dt as create_dt,
       w.accept_dt,
       w.accept_employee_id,
       w.driver_id,
       w.task_id
  from tb_in_in_work w
