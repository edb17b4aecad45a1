-- Refuses to release the local database while messages for the server still wait.
select 'База не может быть сброшена, в исходящей очереди есть сообщение(я)'
 where exists (select 1 from queue_out)
