-- Only an accepted box (?1; ?2: the employee) can be unpacked.
select 'Коробка ' || ?1 || ' не найдена в списке принятых в офисе.'
 where not exists (select 1 from tb_io i where i.transfer_box_id = ?1)
