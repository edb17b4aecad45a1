// The courier task lookups on the frame against the fake courier service: what each
// of the three caches keeps, one load per office for concurrent callers, and the grouping of a
// task's items by place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/lookups_testing.h"
#include "internal/models/courier.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using frame::lookups_testing::Caller;
using frame::lookups_testing::Gate;
using frame::lookups_testing::Office;
using frame::testing::FakeServices;

constexpr const char* kService = frame::lookups_testing::kCourierService;
constexpr const char* kTasks = frame::lookups_testing::kCourierTasks;
constexpr const char* kLite = frame::lookups_testing::kCourierLite;

// One task of office 12, the office the tests ask for, with a single delivery holding one item.
// The two raw strings are adjacent literals, so they join into one JSON text.
constexpr const char* kOneTask =
    R"([{"id":5,"uid":"T-5","task_status":4,"src_office":{"id":12},"courier":{"courier_id":57},)"
    R"("deliveries":[{"recipient_id":"u1","customer_name":"Анна","positions":[{"type":0,"info":{"shk":1}}]}]}])";

// Counts the recorded calls whose path matches exactly. The query is recorded apart from the path,
// so lookups that share a path are counted together whatever office they ask for.
std::size_t CallsOf(const FakeServices& f, std::string_view path) {
  std::size_t n = 0;
  for (const auto& c : f.fake.Calls(kService)) n += c.Path == path ? 1 : 0;
  return n;
}

// Each lookup runs twice at the same moment, so the second call reaches the service only if the
// first left no entry: a count of 1 means the answer was kept, 2 that it was not.
TEST(CourierLookups, WhatEachCacheKeeps) {
  struct Case {
    std::string name;
    fakeremote::Answer_t answer;
    // Calls of the service after two lookups each: detailed, raw, lite.
    std::size_t detailed_calls, raw_calls, lite_calls;
    // These hold for both rounds. After a refusal the raw lookup still reports success with an
    // empty list, so its callers cannot tell a refusal from an office without tasks.
    bool detailed_err, raw_err, lite_err;
  };
  // The detailed and raw counts are checked as a sum, since both use one path: 1+1=2 for one task,
  // 2+1=3 for no tasks, 2+2=4 for a refusal.
  const std::vector<Case> cases = {
      {"one task: every list is kept", fakeremote::Json(kOneTask), 1, 1, 1, false, false, false},
      {"no tasks: only the detailed list is asked again", fakeremote::Json("[]"), 2, 1, 1, false, false, false},
      {"a refusal: raw is empty without error, none is kept", fakeremote::Reply(500, "down"), 2, 2, 2, true, false,
       true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so neither cache entries nor recorded calls carry over into the
    // next counts.
    FakeServices f;
    f.fake.Set(kService, kTasks, c.answer);
    f.fake.Set(kService, kLite, c.answer);
    const base::Time now = base::Time::Now();
    const auto user = Office(12);
    for (int i = 0; i < 2; ++i) {
      auto d = CourierGetDetailedTasks(*f.h, Caller(), now, user);
      EXPECT_EQ(d.err.has_value(), c.detailed_err) << c.name;
      auto r = CourierGetRawTasks(*f.h, Caller(), now, user);
      EXPECT_EQ(r.err.has_value(), c.raw_err) << c.name;
      auto l = CourierGetLiteTasks(*f.h, Caller(), now, user);
      EXPECT_EQ(l.err.has_value(), c.lite_err) << c.name;
      if (d.err) {
        EXPECT_TRUE(d.err->Text().starts_with("500 ")) << d.err->Text();
      }
    }
    // Both the detailed and the raw lookups read tasks-by-office.
    EXPECT_EQ(CallsOf(f, kTasks), c.detailed_calls + c.raw_calls) << c.name;
    EXPECT_EQ(CallsOf(f, kLite), c.lite_calls) << c.name;
  }

  // Entries live their time to live from their creation: the lite list for 60 s.
  FakeServices f;
  f.fake.Set(kService, kLite, fakeremote::Json(R"([{"task_uid":"T-5","task_status":4,"tp":1}])"));
  // The lookups take the time as an argument, so expiry is tested without waiting: at 59 s the
  // count stays 1, at 61 s the list is loaded again and it becomes 2.
  const base::Time now = base::Time::Now();
  EXPECT_EQ(CourierGetLiteTasks(*f.h, Caller(), now, Office(12)).value.at(0).TaskUid.Data, "T-5");
  (void)CourierGetLiteTasks(*f.h, Caller(), now.Add(std::chrono::seconds(59)), Office(12));
  EXPECT_EQ(CallsOf(f, kLite), 1u);
  (void)CourierGetLiteTasks(*f.h, Caller(), now.Add(std::chrono::seconds(61)), Office(12));
  EXPECT_EQ(CallsOf(f, kLite), 2u);
  const auto calls = f.fake.Calls(kService);
  // The office goes out as the id parameter, and the caller's own bearer is passed on to the
  // service.
  EXPECT_EQ(calls.at(0).RawQuery, "id=12");
  EXPECT_EQ(calls.at(0).Header.Get("Authorization"), "Bearer raw-bearer");
}

TEST(CourierLookups, ConcurrentCallersOfOneOfficeShareOneLoad) {
  FakeServices f;
  Gate gate;
  f.fake.Set(kService, kTasks, gate.Answer(kOneTask));
  const base::Time now = base::Time::Now();
  // The first caller goes away while the others wait: they still get the tasks.
  auto [first_ctx, cancel_first] = Caller().WithCancel();
  // The async policy starts the call on its own thread at once; a deferred one would not run until
  // get(), and the wait below would see no call.
  auto first =
      std::async(std::launch::async, [&, c = first_ctx] { return CourierGetRawTasks(*f.h, c, now, Office(12)); });
  // The first caller's request must be under way before the others start, otherwise one of them
  // could become the loader and the cancellation would test nothing.
  ASSERT_TRUE(f.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == kTasks; }));
  // The futures are kept because dropping one from std::async blocks until its call ends, which
  // cannot happen while the gate is shut.
  std::vector<std::future<db_qxrbo::Out_t<std::vector<models::CourierTaskDto>>>> others;
  for (int i = 0; i < 10; ++i) {
    others.push_back(
        std::async(std::launch::async, [&] { return CourierGetRawTasks(*f.h, Caller(), now, Office(12)); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the others reach the entry
  // Cancelled before the gate opens, so the load is still waiting for its answer when its starter
  // leaves.
  cancel_first();
  gate.Open();
  for (auto& r : others) {
    auto got = r.get();
    // The streamed text is evaluated only when the check fails, so err is read only when it is
    // set.
    EXPECT_FALSE(got.err) << got.err->Text();
    ASSERT_EQ(got.value.size(), 1u);
    EXPECT_EQ(got.value[0].TaskUid.Data, "T-5");
  }
  // The cancelled caller gets the task too: the load does not end with the context that started
  // it.
  EXPECT_EQ(first.get().value.size(), 1u);
  EXPECT_EQ(gate.calls.load(), 1);
}

// Unlike a 500 answer, a failed connection is an error for the raw lookup as well.
TEST(CourierLookups, AnUnreachableServiceFailsTheLoadAndIsAskedAgain) {
  FakeServices f;
  f.h->COURIERDELIVERY.Urls = {fakeremote::ClosedURL()};
  const base::Time now = base::Time::Now();
  auto raw = CourierGetRawTasks(*f.h, Caller(), now, Office(12));
  ASSERT_TRUE(raw.err);
  // Looked up by office id at the time of the load, so a miss means nothing was stored, not that
  // an entry expired.
  EXPECT_FALSE(f.h->caches->courier_task_raw_cache->Find(now, 12).second);
  EXPECT_TRUE(CourierGetDetailedTasks(*f.h, Caller(), now, Office(12)).err);
  EXPECT_FALSE(f.h->caches->courier_task_details_cache->Find(now, 12).second);
  EXPECT_TRUE(CourierGetLiteTasks(*f.h, Caller(), now, Office(12)).err);
  EXPECT_FALSE(f.h->caches->courier_task_lite_cache->Find(now, 12).second);
}

TEST(CourierLookups, ItemsAreGroupedByPlaceInTypeThenNameOrder) {
  FakeServices f;
  // Places (3,B), (4,A), (3,A), a second item at (3,B) with its type quoted, a position without
  // a place, and a position of type 2 that belongs to no group.
  f.fake.Set(kService, kTasks,
             fakeremote::Json(R"([{"id":"A-1","uid":"T-1","task_status":4,"deliveries":[{"recipient_id":"u1",)"
                              R"("customer_name":"Анна","sm_id":5,"positions":[)"
                              R"({"type":0,"info":{"shk":1},"location":{"type":3,"location_name":"B"}},)"
                              R"({"type":0,"info":{"shk":2},"location":{"type":4,"location_name":"A"}},)"
                              R"({"type":1,"info":{"shk":3},"location":{"type":3,"location_name":"A"}},)"
                              R"({"type":0,"info":{"shk":4},"location":{"type":"3","location_name":"B"}},)"
                              R"({"type":0,"info":{"shk":5}},)"
                              R"({"type":2,"info":{"shk":6},"location":{"type":3,"location_name":"A"}}]}]},)"
                              R"({"id":2,"uid":"T-2","deliveries":[{"positions":[{"type":2}]}]}])"));
  auto got = CourierGetPreparedDetailedTasks(*f.h, Caller(), Office(12));
  ASSERT_FALSE(got.err) << got.err->Text();
  ASSERT_EQ(got.value.size(), 2u);
  const auto& groups = got.value[0].ShksOnPlace;
  ASSERT_TRUE(groups.has_value());
  std::vector<std::string> seen;
  for (const auto& g : *groups) {
    std::string s = (g.LocationType.Valid ? std::to_string(g.LocationType.Data) : "-") + "/" +
                    (g.LocationName.Valid ? g.LocationName.Data : "-") + ":";
    for (const auto& item : g.Items) s += " " + std::to_string(item.ShkId.Data);
    seen.push_back(s);
  }
  // Type is compared before name, so 3/B precedes 4/A, and the item without a place comes first.
  // The quoted "3" reads as the number, which puts item 4 beside item 1.
  EXPECT_EQ(seen, (std::vector<std::string>{"-/-: 5", "3/A: 3", "3/B: 1 4", "4/A: 2"}));
  // The items' office: the task names none, so the caller's.
  EXPECT_EQ((*groups)[0].Items[0].OfficeId, (null::Int64{12, true}));
  // Item 3 is a customer return, so its own place name becomes a text with the customer's name,
  // while its group keeps the name A.
  EXPECT_EQ((*groups)[1].Items[0].LocationName, (null::String{"Возврат клиента Анна", true}));
  EXPECT_EQ(got.value[0].Task.TaskId, (null::String{"A-1", true}));
  // Items 1, 2, 4 and 5; having no place does not leave item 5 out. Item 6, of type 2, is in
  // neither count.
  EXPECT_EQ(got.value[0].Task.DeliveryShkCount, 4);
  EXPECT_EQ(got.value[0].Task.ReturnShkCount, 1);
  // A task without deliveries or returns has no groups at all.
  EXPECT_NE(base::ToJson(got.value[1]).value_or("").find(R"("deliveries":null,"shksOnPlace":null})"),
            std::string::npos);
}

}  // namespace
}  // namespace staff
