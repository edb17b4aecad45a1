-- Deletes old rows: each table keeps the rows written since the start of the UTC day that many
-- days back (with 90 days, all of the 90th day back stays). Times are compared as instants, so
-- texts with a "T", a zone or a fraction count like the store's own.
delete from stb where julianday(cr_dt) < julianday('now', 'start of day', '-90 days');
delete from position where julianday(cr_dt) < julianday('now', 'start of day', '-90 days');
delete from rid_canceled where julianday(cr_dt) < julianday('now', 'start of day', '-90 days');
delete from shipping where julianday(cr_dt) < julianday('now', 'start of day', '-30 days');
delete from tb_io where julianday(cr_dt) < julianday('now', 'start of day', '-90 days');
delete from tb_out where julianday(date) < julianday('now', 'start of day', '-90 days');
delete from hist_sio where julianday(log_dt) < julianday('now', 'start of day', '-90 days');
delete from hist_sale_tran_create where julianday(log_dt) < julianday('now', 'start of day', '-90 days');
delete from hist_saled where julianday(log_dt) < julianday('now', 'start of day', '-7 days');
delete from hist_shk_on_place_cnt where julianday(dt) < julianday('now', 'start of day', '-2 days');
delete from hist_sale_by_user where julianday(log_dt) < julianday('now', 'start of day', '-2 days');
delete from user_codes where julianday(date) < julianday('now', 'start of day', '-1 days');
delete from shk_repo where julianday(cr_dt) < julianday('now', 'start of day', '-30 days');

-- Outgoing boxes closed before yesterday (UTC) leave the work list when they hold a secondary
-- carton, or nothing at all (no document and no item in the box).
delete from tb_out_in_work
 where julianday(close_dt) < julianday('now', 'start of day', '-1 days')
   and exists (select 1
                 from tb_out_doc d
                where d.transfer_box_id = tb_out_in_work.transfer_box_id
                  and d.shk_type_id = -11);
delete from tb_out_in_work
 where julianday(close_dt) < julianday('now', 'start of day', '-1 days')
   and not exists (select 1 from tb_out_doc d where d.transfer_box_id = tb_out_in_work.transfer_box_id)
   and not exists (select 1
                     from sio s
                    where s.location_type_id = 2
                      and s.location_id = tb_out_in_work.transfer_box_id);
