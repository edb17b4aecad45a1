-- The employee's rating of a driver's arrival goes to the server only (?1: the way sheet,
-- ?2: the driver, ?3: the employee, ?4: the rating, ?5: the reason ids as JSON text, carried
-- as a text, ?6: the comment).
insert into queue_out (type, data)
values ('drivers_arrival_scores',
        json_object('office_id', (select office_id from office limit 1),
                    'db_id', (select db_id from db_param limit 1),
                    'delivery_id', ?1,
                    'driver_id', ?2,
                    'employee_id', ?3,
                    'create_dt', datetime('now'),
                    'rating', ?4,
                    'reasons', ?5,
                    'comment', ?6));
