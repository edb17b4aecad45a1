-- Unpacking every box (?1: the employee) needs at least one accepted box in work.
select 'Принятые коробки не найдены в офисе.'
 where not exists (select 1 from tb_in_in_work w where w.accept_dt is not null)
