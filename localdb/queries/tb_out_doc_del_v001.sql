-- A document or carton unit taken out of an outgoing box (?1: the box, ?2: the document id,
-- ?3: its type). Only the local row goes; no message is queued.
delete from tb_out_doc
 where transfer_box_id = ?1
   and shk_id = ?2
   and shk_type_id = ?3;
