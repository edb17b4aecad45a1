-- Cancelled positions of returns are written with two leading dashes; rows written with one are
-- brought to that form. A row whose two-dash twin is already there merges into it, so the
-- migration cannot stop on the key.
update or replace rid_canceled
set rid = '-' || rid
where rid like '-%' and rid not like '--%' and length(rid) > 2;
