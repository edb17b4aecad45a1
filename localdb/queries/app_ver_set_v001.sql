-- The program's build, recorded at every start.
UPDATE app_param SET app_ver = ?1, ch_dt = datetime('now');
-- CUT HERE
-- the first start of a new database has no row yet
INSERT INTO app_param (cr_dt, ch_dt, app_ver)
SELECT datetime('now'), datetime('now'), ?1
WHERE NOT EXISTS (SELECT 1 FROM app_param);
