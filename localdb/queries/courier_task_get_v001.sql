-- The courier tasks assigned to the office (event "task_assigned" of shipment kind 100), with the
-- time of the assignment.
select task_uid, event_dt
  from courier_task
 where sm_id = 100
   and event_name = 'task_assigned'
