-- The customer's stored confirmation-code digests, one row per day (?1: the customer).
select date, hash_code
  from user_codes
 where user_id = ?1
