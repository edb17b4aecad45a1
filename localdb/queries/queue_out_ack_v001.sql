-- ?1: the server's answer, a JSON array of {log_id, err_txt}; a JSON null changes nothing.
-- ?2: the log ids of the batch the answer is for, a JSON array. An id the answer names outside
-- it is no message of that batch (a row written while the batch was on its way): it stays.
-- Accepted messages leave the queue.
delete from queue_out
where log_id in (select a.value ->> 'log_id'
                 from json_each(?1) as a
                 where a.value ->> 'err_txt' is null)
  and log_id in (select s.value from json_each(?2) as s);
-- CUT HERE
-- Refused messages stay and keep the server's reason.
update queue_out
set err_txt = (select a.value ->> 'err_txt'
               from json_each(?1) as a
               where a.value ->> 'log_id' = queue_out.log_id
                 and a.value ->> 'err_txt' is not null
               order by a.key desc
               limit 1)
where log_id in (select a.value ->> 'log_id'
                 from json_each(?1) as a
                 where a.value ->> 'err_txt' is not null)
  and log_id in (select s.value from json_each(?2) as s);
