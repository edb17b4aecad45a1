-- An acceptance needs the box's number (?1): without it the ledger of accepted boxes would
-- invent one.
select 'NOT NULL constraint failed: tb_io.transfer_box_id'
 where ?1 is null
