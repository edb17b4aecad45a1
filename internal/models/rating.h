#pragma once
// What the office state page shows of the operator's rating and delivery services: the office's
// and the employee's ratings and the delivery partners' offers for the office, as the relay's
// replies carry them (fields the records do not name are dropped). Plain values, safe from any
// thread.
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

struct OfficeRating_t {
  null::Int64 Office_id;
  null::Time Date;
  null::Float64 Rating;

  ULVO_RECORD(OfficeRating_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Date, "date"),
              ULVO_FIELD(Rating, "rating"));
};

struct EmployeeRating_t {
  null::Int64 EmployeeId;
  null::Time Date;
  null::Float64 Rating;

  ULVO_RECORD(EmployeeRating_t,
              ULVO_FIELD(EmployeeId, "employee_id"),
              ULVO_FIELD(Date, "date"),
              ULVO_FIELD(Rating, "rating"));
};

// One delivery partner's offer for the office.
struct DeliveryPartners_t {
  null::Int64 Id;
  null::Int64 Id_main;
  null::Float64 Price;
  null::Int64 Limit_delivery;
  null::Int64 Workload;
  null::Bool Active;
  null::Bool Is_extended;
  null::Time Show_till;

  ULVO_RECORD(DeliveryPartners_t,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Id_main, "id_main"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Limit_delivery, "limit_delivery"),
              ULVO_FIELD(Workload, "workload"),
              ULVO_FIELD(Active, "active"),
              ULVO_FIELD(Is_extended, "is_extended"),
              ULVO_FIELD(Show_till, "show_till"));
};

}  // namespace models

// Their JSON tables are compiled once, in rating.cpp.
ULVO_RECORD_EXTERN(models::OfficeRating_t)
ULVO_RECORD_EXTERN(models::EmployeeRating_t)
ULVO_RECORD_EXTERN(models::DeliveryPartners_t)
