-- The outgoing queue's ids are the server's handle on a message: a plain row id starts again
-- at 1 once the queue is empty, so the server would meet ids it has acknowledged before. The
-- table is rebuilt with ids that are never handed out twice; its rows keep their ids.
create table queue_out_new (
    log_id integer not null primary key autoincrement,
    log_dt integer not null default current_timestamp,
    type text not null,
    data text not null,
    err_txt text
);

insert into queue_out_new (log_id, log_dt, type, data, err_txt)
select log_id, log_dt, type, data, err_txt
from queue_out
order by log_id;

drop table queue_out;

alter table queue_out_new rename to queue_out;

-- A store already bound has sent messages whose ids left with them. An office queues far fewer
-- messages than there are seconds since 1970, so ids from that count on were never given out;
-- a fresh store starts at 1.
insert into sqlite_sequence (name, seq)
select 'queue_out', 0
where not exists (select 1 from sqlite_sequence where name = 'queue_out');

update sqlite_sequence
set seq = max(seq, coalesce((select cast(strftime('%s', 'now') as integer) where exists (select 1 from db_param)), 0))
where name = 'queue_out';

-- The server's ids of the messages stored, per store id, so a message sent again after its
-- acknowledgement was lost is not stored twice. Earlier builds made it at run time.
create table if not exists queue_in_received (
    db_id integer not null,
    log_id integer not null,
    cr_dt integer not null default current_timestamp,
    primary key (db_id, log_id)
);
