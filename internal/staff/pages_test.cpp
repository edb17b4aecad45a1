/*
 * Calls the page handlers directly and checks what lands in a response recorder, often byte for
 * byte with the trailing newline included. The Office fixture signs in a caller; a test then fills
 * caches through h->caches or sets replies on the fake services, calls a page through Call, and
 * may read back the requests the fakes received. Caches and replies have to be ready before the
 * call, because the handlers look them up while they run. Tests that need a second scenario build
 * a second fixture, so nothing kept by the first can answer for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/models/office.h"
#include "internal/models/store_handout.h"
#include "internal/staff/staff.h"
#include "lib/http/httptest.h"

namespace staff {
namespace {

using frame::testing::Bearer;
using frame::testing::FakeServices;
using frame::testing::WithTokens;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

constexpr std::int64_t kOffice = 2815;
// Ties the two halves of the fixture together: the constructor files the office in the cache under
// this barcode, and Call puts the same barcode into the office_sign token. The two have to stay
// equal for the caller's office to be found.
constexpr const char* kBarcode = "OFFC0002815123";

// A signed-in employee 12 of office 2815, the office known to the directory.
struct Office : FakeServices {
  Office() {
    models::Office o;
    o.OfficeId = {kOffice, true};
    o.TypePoint = {1, true};
    o.Country = {"ru", true};
    h->caches->office_shk_cache->Create(
        now, kBarcode, [&](models::Office& v) { v = o; }, [](models::Office&) {});
  }
  ResponseRecorder Call(frame::Handler_t page, const std::string& target) {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    r.SetContext(WithTokens({Bearer("bearer", R"({"id":"12"})"),
                             Bearer("office_sign", std::string(R"({"office_shk":")") + kBarcode + "\"}")}));
    page(*h, w, r);
    return w;
  }
  // Puts an already finished load into the cache, with a count and no error, so State gets its
  // count without asking the store. A null count is still a success here, which is different from
  // never calling this method.
  void Expected(null::Int64 count) {
    h->caches->expected_in_office_cache->Create(
        now, kOffice,
        [&](frame::ExpectedInOfficeCache_t& v) {
          v = std::make_shared<ttlcache::Load_t<null::Int64>>();
          v->Finish(count, std::nullopt);
        },
        [](frame::ExpectedInOfficeCache_t&) {});
  }
  base::Time now = base::Time::Now();
};

// The empty cache is checked first, before any record is created, to pin that no reasons give an
// empty list and not null. The defect reason is stored with subjects 1 and 2, yet the page writes
// null for them because Reasons resets that field in its copy.
TEST(ReasonLists, ListEveryLiveReasonWithoutItsSubjects) {
  Office f;
  EXPECT_EQ(f.Call(&DefectReasonsV1, "/api/defect-reasons").body, "[]\n");
  models::DefectReason_t d;
  d.Defect_reason_id = {3, true};
  d.Defect_reason_name = {"Скол", true};
  d.Subject_ids.Ids = std::vector<std::int64_t>{1, 2};
  f.h->caches->defect_by_reason_cache->Create(
      f.now, 3, [&](models::DefectReason_t& v) { v = d; }, [](auto&) {});
  EXPECT_EQ(f.Call(&DefectReasonsV1, "/api/defect-reasons").body,
            R"([{"defect_reason_id":3,"defect_reason_name":"Скол","subject_ids":null,"dt":null}])"
            "\n");
  models::SubstitutionReason_t s;
  s.Substitution_reason_id = {4, true};
  // A list that is present but empty has to come out as null as well, just like the filled one
  // above.
  s.Subject_ids.Ids = std::vector<std::int64_t>{};
  f.h->caches->substitution_by_reason_cache->Create(
      f.now, 4, [&](models::SubstitutionReason_t& v) { v = s; }, [](auto&) {});
  EXPECT_EQ(f.Call(&SubstitutionReasonsV1, "/api/substitution-reasons").body,
            R"([{"substitution_reason_id":4,"substitution_reason_name":null,"subject_ids":null,"dt":null}])"
            "\n");
}

TEST(ReasonLists, AnUnknownCallerIsRefused) {
  FakeServices f;
  ResponseRecorder w;
  DefectReasonsV1(*f.h, w, NewRequest("GET", "/api/defect-reasons"));
  EXPECT_EQ(w.Status(), 401);
}

// The partners and the office rating each answer with two entries. The second ones (workload 9,
// rating 1) must not show up in the header, which takes the front of each list.
TEST(State, FillsTheHeaderFromTheFirstEntryOfEachLookup) {
  Office f;
  f.Expected({7, true});
  f.fake.Set("EXPRESS_API", "/api/v1/delivery/partners",
             fakeremote::Json(R"([{"workload":3,"active":true,"limit_delivery":10,"price":99.5},{"workload":9}])"));
  f.fake.Set("EXPRESS_API", "/api/v1/motiv/office_rating", fakeremote::Json(R"([{"rating":4.5},{"rating":1}])"));
  f.fake.Set("EXPRESS_API", "/api/v1/motiv/employee_rating", fakeremote::Json(R"([{"rating":4.9}])"));
  f.fake.Set("EXPRESS_API", "/api/v1/motiv/employee_get_all",
             fakeremote::Json(R"([{"employee_id":12,"employee_name":"Анна"}])"));
  EXPECT_EQ(f.Call(&State, "/api/state").body,
            R"({"shksInWay":7,"workload":{"workload":3,"isActive":true,"deliveryLimit":10,"price":99.5},)"
            R"("office_rating":4.5,"rating":4.9,"employee_id":12})"
            "\n");
}

// Covers two ways a part can be missing: the partners answer with an empty list, and the office
// rating fails with a 500. The expected count is null but loaded without error, so the page is
// still written instead of ending in the 400 that a failed count causes.
TEST(State, LeavesWhatTheLookupsDoNotGiveNull) {
  Office f;
  f.Expected({});
  f.fake.Set("EXPRESS_API", "/api/v1/delivery/partners", fakeremote::Json("[]"));
  f.fake.Set("EXPRESS_API", "/api/v1/motiv/office_rating", fakeremote::Reply(500, "down"));
  EXPECT_EQ(f.Call(&State, "/api/state").body,
            R"({"shksInWay":null,"workload":{"workload":null,"isActive":null,"deliveryLimit":null,"price":null},)"
            R"("office_rating":null,"rating":null,"employee_id":null})"
            "\n");
}

TEST(State, AFailedExpectedCountIsAnError) {
  Office f;  // the substitute store refuses the count
  auto w = f.Call(&State, "/api/state");
  EXPECT_NE(w.body.find(R"("code":400)"), std::string::npos) << w.body;
}

// The empty case is written as two raw characters, so unlike the other bodies it has no newline
// after it. The filled case shows that the review is encoded anew: the spaces of the source are
// gone and the angle brackets are escaped.
TEST(OfficeReview, WritesTheFirstReviewOrExactlyAnEmptyList) {
  Office f;
  f.fake.Set("EXPRESS_API", "/api/v1/tolbrin/office_review", fakeremote::Json("[]"));
  auto empty = f.Call(&OfficeReviewV1, "/api/office/review");
  EXPECT_EQ(empty.body, "[]");
  EXPECT_TRUE(empty.header.Get("Content-Type").empty());

  Office g;
  g.fake.Set("EXPRESS_API", "/api/v1/tolbrin/office_review",
             fakeremote::Json(R"([ {"stars": 5, "text": "<ok>"} , {"stars":1}])"));
  EXPECT_EQ(g.Call(&OfficeReviewV1, "/api/office/review").body, R"({"stars":5,"text":"\u003cok\u003e"})"
                                                                "\n");
}

// Of the three accounts, 100 is inactive and 200 is the first active one, so 200 has to reach the
// rating service as filter.employee_id, and neither 100 nor 300.
TEST(OfficePointRating, HidesWhoGaveAndWhomItNames) {
  Office f;
  f.fake.Set(
      "USERINFO3", "/api/v1/users/find",
      fakeremote::Json(R"([{"ID":100,"IsActive":false},{"ID":200,"IsActive":true},{"ID":300,"IsActive":true}])"));
  f.fake.Set(
      "POINT_RATING", "/api/v1/feedbacks/pickpoint",
      fakeremote::Json(R"({"total":1,"rating":4.5,"data":[{"id":"a","stars":5,"user_id":77,"employee_id":12}]})"));
  auto w = f.Call(&OfficePointRatingV1, "/api/office/point-rating");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  EXPECT_EQ(w.body.rfind(R"({"total":1,"rating":4.5,"data":[{"id":"a","stars":5,)", 0), 0u) << w.body;
  // The blanked fields keep their keys and turn null; they are not dropped from the record.
  EXPECT_NE(w.body.find(R"("user_id":null,"employee_id":null)"), std::string::npos) << w.body;
  EXPECT_EQ(w.body.find("77"), std::string::npos);

  const auto users = f.fake.Calls("USERINFO3");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].RawQuery, "eid=12");
  // The caller's one bearer token goes to both services, under Authorization for the user lookup
  // and under X-Auth for the rating.
  EXPECT_EQ(users[0].Header.Get("Authorization"), "Bearer raw-bearer");
  const auto rating = f.fake.Calls("POINT_RATING");
  ASSERT_EQ(rating.size(), 1u);
  EXPECT_EQ(rating[0].Query.Get("pickpoint_id"), "2815");
  EXPECT_EQ(rating[0].Query.Get("filter.employee_id"), "200");
  EXPECT_EQ(rating[0].Header.Get("X-Auth"), "Bearer raw-bearer");
}

// The two refusals end differently. A 500 from the rating service leaves the record undecoded and
// is written with null fields, while a 403 from the user lookup leaves no accounts to choose from,
// so the page stops with an error before the rating service is asked.
TEST(OfficePointRating, ARefusedRatingIsAnEmptyRecordAndNoSiteUserAnError) {
  Office f;
  f.fake.Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(R"([{"ID":200,"IsActive":true}])"));
  f.fake.Set("POINT_RATING", "/api/v1/feedbacks/pickpoint", fakeremote::Reply(500, "down"));
  EXPECT_EQ(f.Call(&OfficePointRatingV1, "/api/office/point-rating").body, R"({"total":null,"rating":null,"data":null})"
                                                                           "\n");

  Office g;
  g.fake.Set("USERINFO3", "/api/v1/users/find", fakeremote::Reply(403, "no"));
  auto w = g.Call(&OfficePointRatingV1, "/api/office/point-rating");
  EXPECT_NE(w.body.find("qxuser_id not found"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find(R"("code":400)"), std::string::npos);
  EXPECT_TRUE(g.fake.Calls("POINT_RATING").empty());
}

}  // namespace
}  // namespace staff
