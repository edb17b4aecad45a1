#pragma once
// What the courier screens answer and send beyond the task records of courier.h: the office's
// couriers with their counters, the items one courier carries, and the two status changes the
// staff send on to the courier delivery service.
//
// Plain values; safe to copy between threads.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/models/courier.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// The answer for a task the caller's office may not act on, as for one that does not exist.
inline constexpr std::string_view kCourierTaskNotFound = "Задание не найдено";

// One courier of the office's tasks with what the courier carries.
struct CourierWithDeliveries {
  ::models::CourierInfo CourierInfo;
  std::int64_t TaskCount = 0;
  std::int64_t DeliveriesCount = 0;
  std::int64_t ShksCount = 0;          // items to deliver
  std::int64_t SoldShksCount = 0;      // of them, delivered
  std::int64_t ReturnShksCount = 0;    // coming back to the office
  std::int64_t PostponeShksCount = 0;  // deliveries put off

  ULVO_RECORD(CourierWithDeliveries,
              ULVO_FIELD(CourierInfo, "courierInfo"),
              ULVO_FIELD(TaskCount, "taskCount"),
              ULVO_FIELD(DeliveriesCount, "deliveriesCount"),
              ULVO_FIELD(ShksCount, "shksCount"),
              ULVO_FIELD(SoldShksCount, "soldShksCount"),
              ULVO_FIELD(ReturnShksCount, "returnShksCount"),
              ULVO_FIELD(PostponeShksCount, "postponeShksCount"));
};

// The items of one courier or one task. Items stay null when no task of the courier was found,
// and are a list (maybe empty) once one was.
struct CourierWithItems {
  ::models::CourierInfo CourierInfo;
  std::optional<std::vector<CourierShk>> Items;

  ULVO_RECORD(CourierWithItems,
              ULVO_FIELD(CourierInfo, "courierInfo"),
              ULVO_FIELD(Items, "items"));
};

// A task's new status, sent on to the courier delivery service as it was read (absent values
// go out as null, unknown keys are dropped).
struct CourierTaskStatusSetReq {
  null::String Uid;
  null::Int64 TaskStatus;

  ULVO_RECORD(CourierTaskStatusSetReq,
              ULVO_FIELD(Uid, "uid"),
              ULVO_FIELD(TaskStatus, "task_status"));
};

// The new inventory status of some positions (by uid) of one task.
struct CourierInventoryStatusSetReq {
  null::String Uid;
  std::optional<std::vector<null::String>> Positions;
  null::Int64 InventoryStatus;

  ULVO_RECORD(CourierInventoryStatusSetReq,
              ULVO_FIELD(Uid, "uid"),
              ULVO_FIELD(Positions, "positions"),
              ULVO_FIELD(InventoryStatus, "inventory_status"));
};

}  // namespace models

// Their JSON tables are compiled once, in couriers_replies.cpp.
ULVO_RECORD_EXTERN(models::CourierWithDeliveries)
ULVO_RECORD_EXTERN(models::CourierWithItems)
ULVO_RECORD_EXTERN(models::CourierTaskStatusSetReq)
ULVO_RECORD_EXTERN(models::CourierInventoryStatusSetReq)
