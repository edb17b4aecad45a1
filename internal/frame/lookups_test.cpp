/*
 * Runs the cached look-ups against a fake of the remote service and counts the calls that reach
 * it, because a cache hit shows only as a call that was not made. Time is handed in as `now`, so
 * expiry is tested by adding minutes instead of waiting. The concurrency tests hold the one load
 * at a gate, let other callers gather behind it, then open the gate and compare what each of them
 * received. Where an entry must be kept or dropped, some tests also look into the cache itself
 * under the office or employee number. The last test does the same for the look-ups that read a
 * store.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/lookups.h"
#include "internal/frame/lookups_testing.h"
#include "internal/models/rating.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"

namespace frame {
namespace {

using frame::lookups_testing::Caller;
using frame::lookups_testing::Gate;
using frame::lookups_testing::Office;
using frame::testing::FakeServices;

constexpr const char* kRating = "/api/v1/motiv/office_rating";
constexpr const char* kEmployee = "/api/v1/motiv/employee_get_all";

// Three look-ups of office 12 at 0, 10 and 61 minutes: the second is served from the entry and the
// third loads again, so the call count goes from 1 to 2. This pins the time to live between 10 and
// 61 minutes.
TEST(Lookups, OfficeRatingIsCachedForItsTimeToLive) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  f.fake.Set("EXPRESS_API", kRating,
             fakeremote::Json(R"([{"office_id":12,"date":"2024-05-01T00:00:00Z","rating":4.5,"extra":1}])"));
  auto first = OfficeRating(*f.h, Caller(), now, Office(12));
  ASSERT_FALSE(first.err) << first.err->Text();
  ASSERT_EQ(first.value.size(), 1u);
  EXPECT_EQ(first.value[0].Rating.Data, 4.5);
  EXPECT_EQ(OfficeRating(*f.h, Caller(), now.Add(std::chrono::minutes(10)), Office(12)).value.size(), 1u);
  auto calls = f.fake.Calls("EXPRESS_API");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  // The office number travels as decimal text inside a JSON array, not as a number.
  EXPECT_EQ(calls[0].Body, R"(["12"])");
  // The load runs under a limit of its own, yet it must still carry the token of the caller that
  // started it.
  EXPECT_EQ(calls[0].Header.Get("X-Auth"), "Bearer raw-bearer");

  (void)OfficeRating(*f.h, Caller(), now.Add(std::chrono::minutes(61)), Office(12));
  EXPECT_EQ(f.fake.Calls("EXPRESS_API").size(), 2u);
}

// An error status or a broken body gives the caller an empty list without an error, while a call
// that fails before it is sent gives an error. Neither stays in the cache; an empty answer the
// service really gave does.
TEST(Lookups, AnswersThatAreNotKept) {
  struct Case {
    std::string name;
    fakeremote::Answer_t answer;
    bool cached;     // the next call is served from the cache
    bool has_error;  // the caller gets an error
  };
  const std::vector<Case> cases = {
      {"a refusal: empty, no error, asked again", fakeremote::Reply(500, "down"), false, false},
      {"a reply cut short: the same", fakeremote::Json(R"([{"office_id":12,)"), false, false},
      {"204: the empty list stays", fakeremote::Reply(204), true, false},
  };
  for (const auto& c : cases) {
    FakeServices f;
    const base::Time now = base::Time::Now();
    f.fake.Set("EXPRESS_API", kRating, c.answer);
    auto got = OfficeRating(*f.h, Caller(), now, Office(12));
    EXPECT_EQ(got.err.has_value(), c.has_error) << c.name;
    EXPECT_TRUE(got.value.empty()) << c.name;
    (void)OfficeRating(*f.h, Caller(), now, Office(12));
    // Both look-ups use the same `now`, so expiry plays no part: one call means the second was
    // served from the entry, two mean the first left none.
    EXPECT_EQ(f.fake.Calls("EXPRESS_API").size(), c.cached ? 1u : 2u) << c.name;
  }

  // A caller without a bearer token: the hook fails the call, the entry goes.
  FakeServices f;
  // The empty context holds no token, so the failure comes from preparing the request and no
  // answer of the fake is involved.
  auto got = OfficeRating(*f.h, base::Context(), base::Time::Now(), Office(12));
  ASSERT_TRUE(got.err);
  EXPECT_NE(got.err->Text().find("no token"), std::string::npos) << got.err->Text();
  EXPECT_FALSE(f.h->caches->office_rating_cache->Find(base::Time::Now(), 12).second);
}

// The answers differ per path, so a look-up that used a wrong path would fail on its value as well
// as in the list of calls at the end.
TEST(Lookups, EachLookupCallsItsPathWithItsKey) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  f.fake.Set("EXPRESS_API", "/api/v1/tolbrin/office_review", fakeremote::Json(R"([{"v": 1}, "x"])"));
  f.fake.Set("EXPRESS_API", "/api/v1/motiv/employee_rating", fakeremote::Json(R"([{"employee_id":7,"rating":3}])"));
  f.fake.Set("EXPRESS_API", "/api/v1/delivery/partners", fakeremote::Json(R"([{"id":1,"workload":40}])"));
  f.fake.Set("EXPRESS_API", kEmployee, fakeremote::Json(R"([{"employee_id":7,"employee_name":"Ann"}])"));

  auto review = OfficeReview(*f.h, Caller(), now, Office(12));
  ASSERT_EQ(review.value.size(), 2u);
  EXPECT_EQ(review.value[0].text, R"({"v": 1})");  // each element as it came
  // The braces build a nullable number: {7, true} is employee 7, and {} further down is no
  // employee.
  EXPECT_EQ(EmployeeRating(*f.h, Caller(), now, {7, true}).value.at(0).Rating.Data, 3);
  EXPECT_EQ(DeliveryPartners(*f.h, Caller(), now, Office(12)).value.at(0).Workload.Data, 40);
  EXPECT_EQ(EmployeeInfo(*f.h, Caller(), now, {7, true}, Office(12)).value.at(0).Employee_name.Data, "Ann");
  // Rows without an employee share one entry, asked for as the text "null".
  (void)EmployeeInfo(*f.h, Caller(), now, {}, Office(12));
  (void)EmployeeInfo(*f.h, Caller(), now, {}, Office(12));

  std::vector<std::string> seen;
  for (const auto& c : f.fake.Calls("EXPRESS_API")) seen.push_back(c.Path + " " + c.Body);
  // The list is compared in order, so it follows the order of the look-ups above. Six look-ups
  // give five calls: the second one without an employee is answered from the entry of the first.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"/api/v1/tolbrin/office_review [\"12\"]", "/api/v1/motiv/employee_rating [\"7\"]",
                                      "/api/v1/delivery/partners [\"12\"]", "/api/v1/motiv/employee_get_all [\"7\"]",
                                      "/api/v1/motiv/employee_get_all [\"null\"]"}));
}

// With HideNames_ set the answer is built from the id alone: 4711 gives the name "4711", and a
// missing id gives a null name, not the text "null".
TEST(Lookups, HiddenNamesShowTheEmployeesNumberWithoutACall) {
  FakeServices f;
  models::WebUser_t user = Office(12);
  user.HideNames_ = true;
  const base::Time now = base::Time::Now();
  auto got = EmployeeInfo(*f.h, Caller(), now, {4711, true}, user);
  ASSERT_EQ(got.value.size(), 1u);
  EXPECT_EQ(base::ToJson(got.value[0]).value_or(""), R"({"employee_id":4711,"employee_name":"4711"})");
  EXPECT_EQ(base::ToJson(EmployeeInfo(*f.h, Caller(), now, {}, user).value[0]).value_or(""),
            R"({"employee_id":null,"employee_name":null})");
  EXPECT_TRUE(f.fake.Calls().empty());
  // The made-up entry must not be cached under the employee's number, or users who may see names
  // would be served the number instead.
  EXPECT_EQ(f.h->caches->employee_info_cache->Size(now), 0);
}

// Fifty threads ask for employee 7 while the answer is held at the gate, so the entry is still
// loading when they arrive. One call must serve them all.
TEST(Lookups, ManyRequestsForOneUncachedEmployeeMakeOneCall) {
  FakeServices f;
  Gate gate;
  f.fake.Set("EXPRESS_API", kEmployee, gate.Answer(R"([{"employee_id":7,"employee_name":"Ann"}])"));
  const base::Time now = base::Time::Now();
  constexpr int kCallers = 50;
  std::vector<std::future<db_qxrbo::Out_t<std::vector<models::EmployeeInfo_t>>>> results;
  for (int i = 0; i < kCallers; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      return EmployeeInfo(*f.h, Caller(), now, {7, true}, Office(12));
    }));
  }
  ASSERT_TRUE(f.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == kEmployee; }));
  // The wait only makes the overlap likely. A thread that comes after the gate opens finds the
  // finished entry, so the count of one holds for it too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the others reach the entry
  gate.Open();
  for (auto& r : results) {
    auto got = r.get();
    EXPECT_FALSE(got.err);
    ASSERT_EQ(got.value.size(), 1u);
    EXPECT_EQ(got.value[0].Employee_name.Data, "Ann");
  }
  EXPECT_EQ(gate.calls.load(), 1);
}

// The first caller starts the load and the others wait on it. Were the load bound to the first
// caller's context, cancelling that would end the call and hand the error to those still waiting.
TEST(Lookups, CancellingTheFirstCallerDoesNotFailTheOthers) {
  FakeServices f;
  Gate gate;
  f.fake.Set("EXPRESS_API", kEmployee, gate.Answer(R"([{"employee_id":7,"employee_name":"Ann"}])"));
  const base::Time now = base::Time::Now();
  auto [first_ctx, cancel_first] = Caller().WithCancel();
  // The context is copied into the task; the rest is captured by reference and outlives it, since
  // the future is waited for before the test ends.
  auto first = std::async(std::launch::async, [&, c = first_ctx] {
    return EmployeeInfo(*f.h, c, now, {7, true}, Office(12));
  });
  ASSERT_TRUE(f.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == kEmployee; }));
  std::vector<std::future<db_qxrbo::Out_t<std::vector<models::EmployeeInfo_t>>>> others;
  for (int i = 0; i < 5; ++i) {
    others.push_back(std::async(std::launch::async, [&] {
      return EmployeeInfo(*f.h, Caller(), now, {7, true}, Office(12));
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cancel_first();
  // Gives a cancellation time to take effect while the answer is still held, so that a load that
  // did follow it would fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate.Open();
  for (auto& r : others) {
    auto got = r.get();
    EXPECT_FALSE(got.err) << got.err->Text();
    EXPECT_EQ(got.value.size(), 1u);
  }
  // The cancelled caller gets the list as well: it waits for the load it started and does not give
  // up early.
  EXPECT_EQ(first.get().value.size(), 1u);
  EXPECT_EQ(gate.calls.load(), 1);
}

// The transport of the handlers held at a gate before each call goes on to the real one.
struct HeldClient final : remote::Client {
  std::shared_ptr<const remote::Client> inner;
  std::shared_future<void> opened;
  mutable std::atomic<int> calls{0};
  // Do is const and may run on several threads at once, which is why the counter is mutable and
  // atomic and the gate is a shared future.
  base::Result<remote::Response_t> Do(const base::Context& ctx, remote::Request_t& req,
                                      const remote::OnReply_t& on_reply) const override {
    ++calls;
    opened.wait();
    return inner->Do(ctx, req, on_reply);
  }
};

// Twenty callers meet at a load that is bound to fail, because nothing listens at the configured
// address. The gate sits in front of the transport here, as no fake service is reached that could
// hold the answer.
TEST(Lookups, AnUnreachableRelayGivesEveryWaiterTheTransportError) {
  FakeServices f;
  f.h->EXPRESS_API.Urls = {fakeremote::ClosedURL()};
  std::promise<void> open;
  auto held = std::make_shared<HeldClient>();
  // The real client must be taken before the handlers' client is replaced, otherwise the held
  // client would forward to itself.
  held->inner = f.h->client;
  held->opened = open.get_future().share();
  f.h->client = held;
  const base::Time now = base::Time::Now();
  std::vector<std::future<db_qxrbo::Out_t<std::vector<models::EmployeeInfo_t>>>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      return EmployeeInfo(*f.h, Caller(), now, {7, true}, Office(12));
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  open.set_value();
  std::string text;
  for (auto& r : results) {
    auto got = r.get();
    ASSERT_TRUE(got.err);
    EXPECT_TRUE(got.value.empty());
    // The first error text becomes the reference, so the check is that the callers agree and does
    // not depend on the wording of the transport.
    if (text.empty()) text = got.err->Text();
    EXPECT_EQ(got.err->Text(), text);
  }
  EXPECT_FALSE(f.h->caches->employee_info_cache->Find(now, 7).second);  // the next request asks again
}

// ---- Store lookups ----

TEST(Lookups, StoreCountersAreKeptOnlyWhenTheReadSucceeds) {
  // Online, an office without a shard reads the substitute store, which refuses the read.
  FakeServices online;
  const base::Time now = base::Time::Now();
  // With shards in use, office 99 has none of its own, which leads both reads to the store that
  // refuses them.
  online.cfg.Origin.NoShards = false;
  auto failed = Sio_get_all_agg_cache(*online.h, Caller(), now, Office(99));
  ASSERT_TRUE(failed.err);
  EXPECT_FALSE(online.h->caches->sio_get_all_agg_cache->Find(now, 99).second);
  EXPECT_TRUE(GetExpectedInOffice(*online.h, Caller(), now, Office(99)).err);
  EXPECT_FALSE(online.h->caches->expected_in_office_cache->Find(now, 99).second);

  // Offline, the local store answers and the answer is kept.
  frame::testing::LocalStore store;
  FakeServices offline(true, [&](config::Config_t& cfg) {
    cfg.DB["sqlite"] = store.entry;
    cfg.Origin = {"sqlite", "sqlite", true};
  });
  // Only success and the kept entry are checked here, not the figures the store returns.
  auto counters = Sio_get_all_agg_cache(*offline.h, Caller(), now, Office(12));
  EXPECT_FALSE(counters.err) << counters.err->Text();
  EXPECT_TRUE(offline.h->caches->sio_get_all_agg_cache->Find(now, 12).second);
  auto expected = GetExpectedInOffice(*offline.h, Caller(), now, Office(12));
  EXPECT_FALSE(expected.err) << expected.err->Text();
  EXPECT_TRUE(offline.h->caches->expected_in_office_cache->Find(now, 12).second);
}

}  // namespace
}  // namespace frame
