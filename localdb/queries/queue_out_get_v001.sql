-- The oldest outgoing messages, refused ones included: they are offered again before younger rows.
select log_id, type, data
from queue_out
order by log_id
limit 100;
