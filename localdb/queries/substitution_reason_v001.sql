-- The substitution reasons, each with the product subjects it applies to (a JSON array).
select substitution_reason_id, substitution_reason_name, subject_ids
  from substitution_reason
