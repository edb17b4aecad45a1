-- Binds the local database to an office (?1: database id, ?2: office id, ?3: name, ?4: country,
-- ?5: offset from UTC in hours).
insert into db_param (db_id) values (?1);
-- CUT HERE
insert into office (office_id, office_name, country, utc_time_zone) values (?2, ?3, ?4, ?5);
