-- Row 0 keeps the service token for the exchange with the server.
alter table employee add column token text;
