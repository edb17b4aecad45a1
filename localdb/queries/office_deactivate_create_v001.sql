-- Releases the local database from its office: the binding, the staff's sign-in data and the
-- stored service token, and everything the office held. The history, the dictionaries, the
-- program build, the (empty) outgoing queue and the schema version stay.
delete from db_param;
delete from office;
delete from employee;
delete from position;
delete from queue_in;
delete from rid_canceled;
delete from shipping;
delete from sio;
delete from stb;
delete from tare_offices;
delete from tb_in_in_work;
delete from tb_io;
delete from tb_out;
delete from tb_out_doc;
delete from tb_out_in_work;
delete from uio;
delete from uio_avatar;
delete from user_codes;
delete from courier_task;
