/*
 * Maps two separate answers to JSON: ApiState_t, which nests its workload part, and
 * PointRatingResp_t, which carries a list of PointRating_t. Scalars are null types, so an unknown
 * number stays apart from a real zero. The JSON keys mix camel case and snake case and often
 * differ from the member names, so the ULVO_FIELD strings are what fixes the wire format.
 */
#pragma once
// The office's header state and the customers' feedback on the office as the workplace shows
// them. Plain values, safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

struct ApiStateWorkload_t {
  null::Int64 Workload;
  null::Bool IsActive;
  null::Int64 DeliveryLimit;
  null::Float64 Price;

  ULVO_RECORD(ApiStateWorkload_t,
              ULVO_FIELD(Workload, "workload"),
              ULVO_FIELD(IsActive, "isActive"),
              ULVO_FIELD(DeliveryLimit, "deliveryLimit"),
              ULVO_FIELD(Price, "price"));
};

// The state shown in the application's header.
struct ApiState_t {
  null::Int64 ShksInWay;
  // Held by value, so the object itself has no null state; only its members can be null.
  ApiStateWorkload_t Workload;
  null::Float64 OfficeRating;
  // Goes out as plain "rating", while the office's value beside it has the longer key
  // "office_rating".
  null::Float64 EmployeeRating;
  null::Int64 Employee_id;

  ULVO_RECORD(ApiState_t,
              ULVO_FIELD(ShksInWay, "shksInWay"),
              ULVO_FIELD(Workload, "workload"),
              ULVO_FIELD(OfficeRating, "office_rating"),
              ULVO_FIELD(EmployeeRating, "rating"),
              ULVO_FIELD(Employee_id, "employee_id"));
};

// One customer's feedback.
struct PointRating_t {
  null::String Id;
  null::Int64 Stars;
  null::String Comment;
  // Optional around the vector, so an absent list can be told from an empty one; Rids and
  // Rejected_rids follow the same rule.
  std::optional<std::vector<std::int64_t>> Reasons;
  null::String Rate_dt;
  null::Int64 User_id;
  null::Int64 Employee_id;
  null::Int64 Pickpoint_id;
  null::Float64 Weight;
  null::String Delivery_dt;
  null::Bool Can_be_challenged;
  // An integer, unlike the Bool above it, so test it as a number after checking Valid.
  null::Int64 Was_changed;
  std::optional<std::vector<std::string>> Rids;
  std::optional<std::vector<std::string>> Rejected_rids;

  ULVO_RECORD(PointRating_t,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Stars, "stars"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(Reasons, "reasons"),
              ULVO_FIELD(Rate_dt, "rate_dt"),
              ULVO_FIELD(User_id, "user_id"),
              ULVO_FIELD(Employee_id, "employee_id"),
              ULVO_FIELD(Pickpoint_id, "pickpoint_id"),
              ULVO_FIELD(Weight, "weight"),
              ULVO_FIELD(Delivery_dt, "delivery_dt"),
              ULVO_FIELD(Can_be_challenged, "can_be_challenged"),
              ULVO_FIELD(Was_changed, "was_changed"),
              ULVO_FIELD(Rids, "rids"),
              ULVO_FIELD(Rejected_rids, "rejected_rids"));
};

// The feedback service's answer.
struct PointRatingResp_t {
  null::Int64 Total;
  null::Float64 Rating;
  // Check that the list is set before walking it; Total and Rating can be present without it.
  std::optional<std::vector<PointRating_t>> Data;

  ULVO_RECORD(PointRatingResp_t,
              ULVO_FIELD(Total, "total"),
              ULVO_FIELD(Rating, "rating"),
              ULVO_FIELD(Data, "data"));
};

}  // namespace models

// Their JSON tables are compiled once, in point_rating.cpp.
ULVO_RECORD_EXTERN(models::ApiStateWorkload_t)
ULVO_RECORD_EXTERN(models::ApiState_t)
ULVO_RECORD_EXTERN(models::PointRating_t)
ULVO_RECORD_EXTERN(models::PointRatingResp_t)
