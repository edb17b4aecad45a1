-- The incoming message the next import takes first.
select min(log_id)
from queue_in
where err_cnt < 1;
