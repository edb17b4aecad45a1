/*
 * Tests the two rating routes: reading the feedback on an employee and submitting a score. Both
 * first find the employee's active site user at USERINFO3, then call POINT_RATING or POINT_TICKETS
 * under that user's ID. The Rated fixture registers the office and the user list, and its Call
 * method runs a page with chosen tokens and returns the recorded reply. The tests compare the
 * exact request sent on and the exact answer, and for refusals also check which services were left
 * alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/models/office.h"
#include "internal/staff/staff.h"
#include "lib/http/httptest.h"

namespace staff {
namespace {

using frame::testing::Bearer;
using frame::testing::FakeServices;
using frame::testing::WithTokens;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

constexpr const char* kBarcode = "OFFC0002815123";
constexpr const char* kFeedbackRoute = "/api/point_rating/api/v1/feedbacks/employee";
constexpr const char* kScoreRoute = "/api/tickets/v1/external/tickets/create-score";

// Employee 12 of office 2815 (known to the directory), whose site users the fake lists.
struct Rated : FakeServices {
  // By default user 1 is inactive and user 2 active, so a 2 in a later request proves that the
  // lookup picked the active one.
  explicit Rated(const std::string& site_users = R"([{"ID":1,"IsActive":false},{"ID":2,"IsActive":true}])") {
    models::Office o;
    o.OfficeId = {2815, true};
    o.TypePoint = {1, true};
    o.Country = {"ru", true};
    // The office is stored under the same barcode that the office_sign token carries in Call; the
    // two must match for the office to be found.
    h->caches->office_shk_cache->Create(
        base::Time::Now(), kBarcode, [&](models::Office& v) { v = o; }, [](models::Office&) {});
    fake.Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(site_users));
  }
  // The page is called directly, so the POST method and the target do no routing, and one helper
  // serves both routes.
  ResponseRecorder Call(frame::Handler_t page, const std::string& target, const std::string& body = {},
                        bool bearer = true) {
    ResponseRecorder w;
    auto r = NewRequest("POST", target, body);
    auth::Tokens tokens = {Bearer("office_sign", std::string(R"({"office_shk":")") + kBarcode + "\"}")};
    auto staff = Bearer("bearer", R"({"id":"12"})");
    // Without a bearer token the claims still name the employee, but nothing can be forwarded.
    if (!bearer) staff = Bearer("xauth", R"({"id":"12"})");
    // The staff token is placed ahead of the office token.
    tokens.insert(tokens.begin(), staff);
    r.SetContext(WithTokens(tokens));
    page(*h, w, r);
    return w;
  }
};

// The service names user 77 and 78 as authors and 2 as the employee; all of these must come back
// as null. Other fields that the reply lacks are written as null as well, since the answer is
// decoded and written again.
TEST(PointRatingEmployee, TheFeedbackOnTheActiveSiteUserWithoutWhoGaveIt) {
  Rated f;
  f.fake.Set("POINT_RATING", "/api/v1/feedbacks/employee",
             fakeremote::Json(R"({"total":2,"rating":4.5,"data":[{"id":"a","stars":5,"user_id":77,"employee_id":2},)"
                              R"({"id":"b","stars":4,"user_id":78,"employee_id":2,"reasons":[3]}]})"));
  auto w = f.Call(&PointRatingEmployee, kFeedbackRoute);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  EXPECT_EQ(w.body,
            R"({"total":2,"rating":4.5,"data":[)"
            R"({"id":"a","stars":5,"comment":null,"reasons":null,"rate_dt":null,"user_id":null,"employee_id":null,)"
            R"("pickpoint_id":null,"weight":null,"delivery_dt":null,"can_be_challenged":null,"was_changed":null,)"
            R"("rids":null,"rejected_rids":null},)"
            R"({"id":"b","stars":4,"comment":null,"reasons":[3],"rate_dt":null,"user_id":null,"employee_id":null,)"
            R"("pickpoint_id":null,"weight":null,"delivery_dt":null,"can_be_challenged":null,"was_changed":null,)"
            R"("rids":null,"rejected_rids":null}]})"
            "\n");
  const auto users = f.fake.Calls("USERINFO3");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].RawQuery, "eid=12");
  const auto rating = f.fake.Calls("POINT_RATING");
  ASSERT_EQ(rating.size(), 1u);
  EXPECT_EQ(rating[0].Method, "GET");
  // The query holds the site user 2, not the staff id 12 that was used for the lookup.
  EXPECT_EQ(rating[0].RawQuery, "employee_id=2");
  EXPECT_EQ(rating[0].Header.Get("Authorization"), "Bearer raw-bearer");
}

// Each failure has its own form, and a client has to tell them apart: a refusal by the service, a
// service that cannot be reached, an employee without an active site user, and a caller without a
// bearer.
TEST(PointRatingEmployee, FailuresOfEitherService) {
  // A refused feedback call is reported with the service's status, not as an empty rating.
  Rated f;
  f.fake.Set("POINT_RATING", "/api/v1/feedbacks/employee", fakeremote::Reply(503, "busy"));
  auto refused = f.Call(&PointRatingEmployee, kFeedbackRoute);
  // The HTTP status stays 200; the service's 503 is found in the error object alone.
  EXPECT_EQ(refused.Status(), 200);
  EXPECT_NE(refused.body.find(R"("code":503)"), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find(R"("debug":"503)"), std::string::npos) << refused.body;

  // No answer at all: a plain-text 400.
  Rated g;
  // A closed address makes the call itself fail, so there is no status to report and the page
  // takes its plain-text branch.
  g.h->POINT_RATING.Urls = {fakeremote::ClosedURL()};
  auto down = g.Call(&PointRatingEmployee, kFeedbackRoute);
  EXPECT_EQ(down.Status(), 400);
  EXPECT_EQ(down.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(down.body.back(), '\n');

  // No active site user: the same refusal from both routes, and neither service is asked.
  Rated none(R"([{"ID":1,"IsActive":false},{"ID":3}])");
  for (auto page : {&PointRatingEmployee, &PointCreateScore}) {
    // The score page decodes its body before the lookup, so it needs a readable one here;
    // otherwise it would be refused for the body instead of the user. The rating page does not
    // read it.
    auto w = none.Call(page, kFeedbackRoute, R"({"description":"x"})");
    EXPECT_NE(w.body.find(R"("debug":"qxuser_id not found")"), std::string::npos) << w.body;
    EXPECT_NE(w.body.find(R"("code":400)"), std::string::npos) << w.body;
  }
  EXPECT_TRUE(none.fake.Calls("POINT_RATING").empty());
  EXPECT_TRUE(none.fake.Calls("POINT_TICKETS").empty());

  // A caller without a bearer token to forward.
  Rated anon;
  auto w = anon.Call(&PointRatingEmployee, kFeedbackRoute, {}, false);
  EXPECT_NE(w.body.find(R"("debug":"no token")"), std::string::npos) << w.body;
  EXPECT_TRUE(anon.fake.Calls("USERINFO3").empty());
}

// The body names user 999, yet 2 is sent, because the page overwrites user_id after the lookup.
// The unknown field extra is dropped and absent fields go out as null. The service's 422 and its
// body are relayed unchanged, but its header X-Remote is not.
TEST(PointCreateScore, SendsTheScoreAsTheCallersSiteUserAndRelaysTheAnswer) {
  Rated f;
  fakeremote::Answer_t answer = fakeremote::Json(R"({"e":1})", 422);
  answer.Header.Set("X-Remote", "1");
  f.fake.Set("POINT_TICKETS", "/v1/external/tickets/create-score", answer);
  auto w = f.Call(&PointCreateScore, kScoreRoute, R"({"description":"x","user_id":999,"extra":1})");
  EXPECT_EQ(w.Status(), 422);
  EXPECT_EQ(w.body, R"({"e":1})");
  EXPECT_FALSE(w.header.Has("X-Remote"));
  const auto sent = f.fake.Calls("POINT_TICKETS");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "POST");
  EXPECT_EQ(sent[0].Body, R"({"description":"x","pickpoint_id":null,"score_id":null,"url":null,"user_id":2})");
  EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer raw-bearer");
}

TEST(PointCreateScore, ABodyThatIsNoScoreIsRefusedBeforeAnyCall) {
  // An empty body, broken JSON and a value of the wrong type fail alike in decoding, which comes
  // before the user lookup, so no service is called.
  for (const std::string& body : {std::string(), std::string("{"), std::string(R"({"pickpoint_id":"x"})")}) {
    Rated f;
    auto w = f.Call(&PointCreateScore, kScoreRoute, body);
    EXPECT_NE(w.body.find(R"("code":400)"), std::string::npos) << body << ": " << w.body;
    EXPECT_TRUE(f.fake.Calls().empty()) << body;
  }
  Rated g;
  // The body is valid here and the user lookup succeeds, so the failure comes from the tickets
  // service. Unlike the rating route, which answers a plain 400, this one answers HTTP 200 with
  // code 400 in the error object.
  g.h->POINT_TICKETS.Urls = {fakeremote::ClosedURL()};
  auto down = g.Call(&PointCreateScore, kScoreRoute, R"({"score_id":"s1"})");
  EXPECT_EQ(down.Status(), 200);
  EXPECT_NE(down.body.find(R"("code":400)"), std::string::npos) << down.body;
}

}  // namespace
}  // namespace staff
