-- The defect reasons in use, each with the product subjects it applies to (a JSON array).
select defect_reason_id, defect_reason_name, subject_ids
  from defect_reason
 where coalesce(is_deleted, 0) = 0
