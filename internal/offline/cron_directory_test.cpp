/*
 * Runs the franchise, brand and office directory jobs against scripted replies and checks what
 * each leaves in its cache, in the run's answer and in the log. A test first sets the reply on its
 * own FakeServices, then calls the job directly, without the runner. The job takes its instant as
 * an argument and the caches are read at a given instant too, so hours can pass without waiting.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/models/employee_office.h"
#include "internal/offline/offline.h"

namespace offline {
namespace {

using frame::testing::FakeServices;

using Pair = std::pair<std::string, std::string>;  // (employee, office) as texts, "null" for null

// Collects the entries of `set` as seen at `now`. The ordered result makes comparisons independent
// of the order in which Range visits them.
std::set<Pair> Pairs(frame::PairSet_t& set, const base::Time& now) {
  std::set<Pair> out;
  set.Range(now, [&](const models::EmployeeOffice_t& k, const frame::Empty_t&) {
    out.insert({k.EmployeeId.String(), k.OfficeId.String()});
    return true;
  });
  return out;
}

TEST(DirectoryJobs, FranchiseGroupsGiveEveryEmployeeOfficePair) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  // Pairs are the product of both lists of a group: 2 offices by 2 employees give 4, the empty and
  // the null list give none, and a null inside a list still counts as an element and gives 1.
  f.fake.Set("FRANCHISE", "/api/v1/bff/franchise/short/all",
             fakeremote::Json(R"([{"office_ids":[1,2],"employee_ids":[10,11]},)"
                              R"({"office_ids":[3],"employee_ids":[]},{"office_ids":null,"employee_ids":[12]},)"
                              R"({"office_ids":[null],"employee_ids":[13]}])"));
  const CronOut_t out = CRON_http_franchise_employee(*f.h, base::Context(), now);
  EXPECT_TRUE(out.Err);
  EXPECT_EQ(Pairs(*f.h->caches->franchise_employee_cache, now),
            (std::set<Pair>{{"10", "1"}, {"11", "1"}, {"10", "2"}, {"11", "2"}, {"13", "null"}}));
  // The logged number is the cache's size after the run, 5 pairs here, not the 4 groups received.
  EXPECT_TRUE(f.Logged("DEBUG CRON franchise_employee: 5"));
  EXPECT_TRUE(f.h->CheckFranchiseOffice(now, {10, true}, {2, true}, {5, true}));
  const auto call = f.fake.Calls("FRANCHISE").at(0);
  EXPECT_EQ(call.Method, "GET");
  EXPECT_EQ(call.Header.Get("Authorization"), "Bearer svc-token");
}

TEST(DirectoryJobs, BrandStaffAlsoCountWithoutAnOffice) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  f.fake.Set("MANAGER_OFFICES", "",
             fakeremote::Json(R"([{"employee_id":10,"office_id":1},{"employee_id":20,"office_id":null}])"));
  EXPECT_TRUE(CRON_http_brand_employee(*f.h, base::Context(), now).Err);
  // Each element is pushed as it came and again with a null office. For employee 20 both pushes
  // are the same key, so two elements leave three entries.
  EXPECT_EQ(Pairs(*f.h->caches->brand_employee_cache, now),
            (std::set<Pair>{{"10", "1"}, {"10", "null"}, {"20", "null"}}));

  // A reply that is no list puts nothing and fails the run before any element.
  FakeServices g;
  // A second set of services starts with an empty cache, so the size of 0 below shows that this
  // run put nothing.
  g.fake.Set("MANAGER_OFFICES", "", fakeremote::Json(R"({"employee_id":10,"office_id":1})"));
  const CronOut_t out = CRON_http_brand_employee(*g.h, base::Context(), now);
  ASSERT_FALSE(out.Err);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.Err.error().Text().rfind("-200 ", 0), 0u) << out.Err.error().Text();
  EXPECT_NE(out.Err.error().Text().find("NOT ARRAY"), std::string::npos);
  EXPECT_TRUE(g.Logged("ERROR CRON brand_employee: -200 "));
  EXPECT_EQ(g.h->caches->brand_employee_cache->Size(now), 0);
}

TEST(DirectoryJobs, OfficesByBarcodeLaterElementWinsAndACutReplyKeepsWhatCameBefore) {
  FakeServices f;
  const base::Time t0 = base::Time::Now();
  const std::string path = "/api/v1/velmar/office_get_all";
  // The first two elements share a barcode, the cache's key, so the second overwrites the first
  // and three elements leave two entries.
  f.fake.Set("EXPRESS_API", path,
             fakeremote::Json(R"([{"office_id":1234,"office_name":"Old","office_shk":"OFFC0001234567",)"
                              R"("type_point":1,"country":"ru"},)"
                              R"({"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567",)"
                              R"("type_point":5,"country":"ru"},)"
                              R"({"office_id":77,"office_name":null,"office_shk":null}])"));
  EXPECT_TRUE(CRON_http_office_get_all(*f.h, base::Context(), t0).Err);
  auto [office, found] = f.h->caches->office_shk_cache->Find(t0, "OFFC0001234567");
  ASSERT_TRUE(found);
  EXPECT_EQ(base::ToJson(office).value_or(""),
            R"({"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567","country":"ru",)"
            R"("search":null,"office_sign":null})");
  // Checked apart because the JSON text above does not contain the point type.
  EXPECT_EQ(office.TypePoint.Data, 5);
  EXPECT_EQ(f.h->caches->office_shk_cache->Find(t0, "").first.OfficeId.Data, 77);  // a null barcode is the empty text
  EXPECT_TRUE(f.Logged("DEBUG CRON office_get_all: 2"));

  // Two hours later a reply breaks off after its first element: that element is put, the run
  // fails, and offices it did not list stay until three hours after their last listing.
  const base::Time t1 = t0.Add(std::chrono::hours(2));
  f.fake.Set("EXPRESS_API", path,
             fakeremote::Json(R"([{"office_id":5,"office_name":"New","office_shk":"OFFC0000005001"},)"
                              R"({"office_id":6,"office_na)"));
  const CronOut_t out = CRON_http_office_get_all(*f.h, base::Context(), t1);
  ASSERT_FALSE(out.Err);
  EXPECT_TRUE(f.Logged("ERROR CRON office_get_all: -200 "));
  EXPECT_TRUE(f.h->caches->office_shk_cache->Find(t1, "OFFC0000005001").second);
  EXPECT_TRUE(f.h->caches->office_shk_cache->Find(t1, "OFFC0001234567").second);
  // At three hours and one second the old office was last listed 3:00:01 ago and is gone, while
  // the one put at t1 is only 1:00:01 old and stays.
  const base::Time t2 = t0.Add(std::chrono::hours(3) + std::chrono::seconds(1));
  EXPECT_FALSE(f.h->caches->office_shk_cache->Find(t2, "OFFC0001234567").second);
  EXPECT_TRUE(f.h->caches->office_shk_cache->Find(t2, "OFFC0000005001").second);
}

TEST(DirectoryJobs, OutcomesOfTheCall) {
  struct Case {
    std::string name;
    fakeremote::Answer_t answer;
    bool closed = false;      // no address answers
    std::string token_error;  // the service token fails with it
    std::string err;          // empty: success; else the run's error begins with it
  };
  const std::vector<Case> cases = {
      {"204 puts nothing and succeeds", fakeremote::Reply(204), false, "", ""},
      {"a refusal is logged and is the run's error", fakeremote::Reply(503, "busy"), false, "", "503 "},
      {"no token", fakeremote::Json("[]"), false, "no token", "no token"},
      {"no address answers", fakeremote::Json("[]"), true, "", ""},
  };
  // Fresh services for each case keep cache entries and log lines of one case from satisfying the
  // checks of another.
  for (const auto& c : cases) {
    FakeServices f;
    f.token->fail = c.token_error;
    f.fake.Set("FRANCHISE", "/api/v1/bff/franchise/short/all", c.answer);
    if (c.closed) f.h->FRANCHISE.Urls = {fakeremote::ClosedURL()};
    const CronOut_t out = CRON_http_franchise_employee(*f.h, base::Context(), base::Time::Now());
    // The closed case has an empty `err` although it must fail, since its error text is not fixed
    // here; the prefix check below then accepts any text.
    const bool want_ok = c.err.empty() && !c.closed;
    EXPECT_EQ(out.Err.has_value(), want_ok) << c.name;
    if (!out.Err) {
      EXPECT_EQ(out.Err.error().Text().rfind(c.err, 0), 0u) << c.name << ": " << out.Err.error().Text();
      // JobFail logs the same error it returns, so the line must carry the run's full text.
      EXPECT_TRUE(f.Logged("ERROR CRON franchise_employee: " + out.Err.error().Text())) << c.name;
    }
    EXPECT_EQ(f.h->caches->franchise_employee_cache->Size(base::Time::Now()), 0) << c.name;
  }
}

}  // namespace
}  // namespace offline
