// The courier task parts behind the courier counters, on the frame against the fake
// courier service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/fake_services_testing.h"
#include "internal/frame/lookups_testing.h"
#include "internal/models/courier.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using frame::lookups_testing::Caller;
using frame::lookups_testing::kCourierService;
using frame::lookups_testing::kCourierTasks;
using frame::lookups_testing::Office;

TEST(GetTaskInfo, GivesEachTaskPartInTheServicesOrderOrOnlyTheError) {
  frame::testing::FakeServices f;
  f.fake.Set(kCourierService, kCourierTasks,
             fakeremote::Json(R"([{"id":"B-2","uid":"T-B","task_status":3,"deliveries":[{"positions":[{"type":0}]}]},)"
                              R"({"id":11,"uid":"T-A"}])"));
  const base::Time now = base::Time::Now();
  auto got = GetTaskInfo(*f.h, Caller(), now, Office(12));
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].TaskUid, (null::String{"T-B", true}));
  EXPECT_EQ((*got)[0].TaskStatusId, (null::Int64{3, true}));
  EXPECT_EQ((*got)[0].DeliveriesCount, 1);
  EXPECT_EQ((*got)[1].TaskId, (null::String{"11", true}));
  EXPECT_FALSE((*got)[1].TaskStatusId.Valid);

  // Another office has its own entry; its refusal is the error, whatever the body held.
  f.fake.Set(kCourierService, kCourierTasks, fakeremote::Json(R"([{"uid":"T-C","task_status":0}])", 502));
  auto refused = GetTaskInfo(*f.h, Caller(), now, Office(13));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("502 ")) << refused.error().Text();
  // The first office's list is still the kept one.
  EXPECT_EQ(GetTaskInfo(*f.h, Caller(), now, Office(12)).value_or(std::vector<models::CourierTask>{}).size(), 2u);
  EXPECT_EQ(f.fake.Calls(kCourierService).size(), 2u);
}

}  // namespace
}  // namespace staff
