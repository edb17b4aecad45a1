#pragma once
// The score an employee submits to the operator's tickets service. Plain values, safe from any
// thread.
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// Read from the caller's body (other keys are dropped) and sent on with every key, a missing
// one as null. `User_id` is always the employee's own site user, whatever the caller sent.
struct PointRatingCreateScore_t {
  null::String Description;
  null::Int64 Pickpoint_id;
  null::String Score_id;
  null::String Url;
  null::Int64 User_id;

  ULVO_RECORD(PointRatingCreateScore_t,
              ULVO_FIELD(Description, "description"),
              ULVO_FIELD(Pickpoint_id, "pickpoint_id"),
              ULVO_FIELD(Score_id, "score_id"),
              ULVO_FIELD(Url, "url"),
              ULVO_FIELD(User_id, "user_id"));
};

}  // namespace models

// Their JSON tables are compiled once, in point_score.cpp.
ULVO_RECORD_EXTERN(models::PointRatingCreateScore_t)
