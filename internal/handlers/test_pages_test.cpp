/*
 * Checks the three test pages by calling their handlers directly with a recorder, with no route
 * table in between. Each test builds its own FakeServices, and those about tokens or time limits
 * put a prepared context on the request before the call. The user code test also needs a local
 * store, which has to be filled and named in the configuration before the page reads it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "internal/frame/diagnostics.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/handlers/test_pages.h"
#include "lib/base/json.h"
#include "lib/http/httptest.h"

namespace handlers {
namespace {

using frame::testing::Bearer;
using frame::testing::FakeServices;
using frame::testing::LocalStore;
using frame::testing::WithTokens;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

TEST(DebugTokens, WithoutTokensWritesOnlyTheCounts) {
  FakeServices f;
  ResponseRecorder w;
  DebugTokens(*f.h, w, NewRequest("GET", "/debug/tokens"));
  EXPECT_EQ(w.body, "# FOUND: keys=0 failed=0, passed=0\n");
}

// The first token repeats "id" and gives its claims out of order, so the expected line proves both
// the sorting and that the last value, 13, wins.
TEST(DebugTokens, ShowsClaimsSortedAndOnlyTheLengthOfEachToken) {
  FakeServices f;
  auto passed = Bearer("bearer", R"({"z":"last","id":"12","n":1.5,"id":"13"})");
  auto failed = Bearer("xauth", R"({"a":true})");
  failed->SetError(auth::ErrorVerify_t(base::Error("verify failed")));
  // The last argument is the number of keys found, printed as keys=2; it is passed separately from
  // the two lists.
  auto ctx = auth::AppendCtx(base::Context(), {passed}, {failed}, 2);
  ResponseRecorder w;
  auto r = NewRequest("GET", "/debug/tokens");
  r.SetContext(ctx);
  DebugTokens(*f.h, w, r);
  EXPECT_EQ(w.body,
            "# FOUND: keys=2 failed=1, passed=1\n"
            "# 0 PASSED: name=bearer, key_id=k, token=10\n"
            "#   BODY: bearer, [id:13 n:1.5 z:last]\n"
            "# 0 FAILED: name=xauth, err=(auth.ErrorVerify_t: verify failed), token=9\n"
            "#   BODY: bearer, [a:true]\n");
  // The lengths 10 and 9 fit "raw-" followed by each token's name (4+6 and 4+5); the values
  // themselves must not reach the page.
  EXPECT_EQ(w.body.find("raw-"), std::string::npos);
}

TEST(TimeoutTest, EndsWithTheRequest) {
  FakeServices f;
  // A limit of 50 ms is far below the page's own 90 s wait, so the context branch is the one that
  // answers.
  auto [ctx, cancel] = base::Context().WithTimeout(std::chrono::milliseconds(50));
  ResponseRecorder w;
  auto r = NewRequest("GET", "/test/timeout");
  r.SetContext(ctx);
  TimeoutTest(*f.h, w, r);
  cancel();
  EXPECT_EQ(w.body, "DONE: context done\n");
}

TEST(UserCodesTest, RefusesWithoutATestCustomer) {
  FakeServices f;
  ResponseRecorder w;
  UserCodesTest(*f.h, w, NewRequest("GET", "/test/user_code"));
  EXPECT_NE(w.body.find("no test customer"), std::string::npos) << w.body;
  // The code is looked for in the JSON body, not in the recorder's status.
  EXPECT_NE(w.body.find(R"("code":400)"), std::string::npos);
}

TEST(UserCodesTest, ListsTheStoredAndTheComputedCodesOfTheTestCustomer) {
  LocalStore store;
  // Customer 5 is the control: its code "cc" must stay out of the answer for 12345678.
  store.Exec(
      "insert into user_codes(user_id, date, hash_code) values "
      "(12345678, '2025-04-09', '{\"code_v1\":[\"aa\",\"bb\"]}'), (5, '2025-04-09', '{\"code_v1\":[\"cc\"]}')");
  FakeServices f(true, [&](config::Config_t& cfg) {
    cfg.DB["sqlite"] = store.entry;
    cfg.Origin = {"sqlite", "sqlite", true};
    cfg.TestCustomerId = "12345678";
    // The computed codes depend on these scheme values; the test checks only their kinds, not the
    // codes themselves.
    cfg.QxCodeScheme.Code01Epoch = "2020-01-01";
    cfg.QxCodeScheme.Code01Divisor = 7;
    cfg.QxCodeScheme.Code01Decimals = 3;
    cfg.QxCodeScheme.Code02DateOrder = "YYYYMMDD";
    cfg.QxCodeScheme.Code02Multiplier = 31;
  });
  ResponseRecorder w;
  UserCodesTest(*f.h, w, NewRequest("GET", "/test/user_code"));
  // The page writes its JSON directly, without setting a content type.
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  auto doc = base::ParseJson(w.body);
  ASSERT_TRUE(doc) << w.body;
  std::set<std::string> kinds;
  std::vector<std::string> keys;
  // Keys go into a vector to keep the document's order and any repeats, which the sort and count
  // checks below rely on. Kinds go into a set, so several codes of one kind count once.
  for (const auto& m : doc->Root().Members()) {
    keys.emplace_back(m.key);
    kinds.emplace(m.value.AsString());
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "aa"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "cc"), 0);
  EXPECT_EQ(kinds, (std::set<std::string>{"code01", "code02", "code03"})) << w.body;
}

}  // namespace
}  // namespace handlers
