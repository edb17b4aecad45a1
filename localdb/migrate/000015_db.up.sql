-- Boxes accepted before the acceptance was kept on the box in work take it from the accepted box.
update tb_in_in_work
set accept_dt = (select tb_io.cr_dt from tb_io where tb_io.transfer_box_id = tb_in_in_work.transfer_box_id),
    accept_employee_id = (select tb_io.employee_id from tb_io where tb_io.transfer_box_id = tb_in_in_work.transfer_box_id)
where accept_dt is null
  and transfer_box_id in (select transfer_box_id from tb_io);
