-- ?1: an incoming message that fails to import on its own, ?2: the failure. The import takes
-- only rows whose err_cnt is below 1, so the message no longer holds back the ones behind it.
update queue_in
set err_cnt = err_cnt + 1,
    err_txt = ?2
where log_id = ?1;
