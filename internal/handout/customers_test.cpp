// The marketplace customer routes over the frame, with the user, sale-source, rating
// and anti-fraud services played by the fake: what each call asks, in which order the found
// users come, and how refusals, unreadable answers and unreachable services shrink the reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/handout/handout.h"
#include "internal/messages/messages.h"
#include "internal/models/customer.h"
#include "internal/models/staff.h"
#include "internal/qxshk/qxshk.h"
#include "lib/http/httptest.h"

namespace handout {
namespace {

using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// A bound local office (for the identity) and every service on the fake.
struct Customers : frame::testing::LocalFrame {
  // The callback goes to the base frame so that a test can change the configuration during
  // construction, for example to point one service at a closed address.
  explicit Customers(const std::function<void(config::Config_t&)>& more = {}) : frame::testing::LocalFrame(more) {
    store.Exec(
        "insert into office(office_id, office_name, country, utc_time_zone) values (7001, 'ПВЗ', 'ru', 3);"
        "insert into db_param(db_id) values (9001);");
  }
  // The search text is handed over as the path variable and is not parsed from the target. An
  // empty search_var leaves the variable unset, which is how the missing-text case is made.
  ResponseRecorder Call(frame::Handler_t route, const std::string& target, const std::string& search_var = {},
                        const std::string& body = {}) {
    ResponseRecorder w;
    auto r = NewRequest("POST", target, body);
    if (!search_var.empty()) r.vars["search"] = search_var;
    r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":"1001"})")}));
    route(*services.h, w, r);
    return w;
  }
  // The target is the same for any text, because the handler takes the text from the variable.
  ResponseRecorder Search(const std::string& text) { return Call(&UserSearch, "/api/user/search/x", text); }
  void HideNames() {
    models::OfflineSettings_t s;
    s.HideNames["RU"] = true;
    services.h->caches->offline_settings_cache->Create(
        base::Time::Now(), 1, [&](auto& v) { v = s; }, [](auto&) {});
  }
  fakeremote::Fake_t& fake() { return services.fake; }
  // The user-service calls as "<path>?<query>", in order.
  std::vector<std::string> UserCalls() const {
    std::vector<std::string> out;
    for (const auto& c : services.fake.Calls("USERINFO3")) out.push_back(c.RawPath + "?" + c.RawQuery);
    return out;
  }
};

std::vector<models::QxUserViewModel> Views(const ResponseRecorder& w) {
  std::vector<models::QxUserViewModel> v;
  EXPECT_TRUE(base::FromJson(w.body, v)) << w.body;
  return v;
}
// The ids stay in answer order, since the order of the found users is part of what is tested.
std::vector<std::string> Ids(const ResponseRecorder& w) {
  std::vector<std::string> ids;
  for (const auto& v : Views(w)) ids.push_back(v.UserId.Valid ? v.UserId.Data : "<null>");
  return ids;
}
frame::Error_t ErrorOf(const ResponseRecorder& w) {
  frame::ErrorModel_t e;
  EXPECT_TRUE(base::FromJson(w.body, e)) << w.body;
  return e.Error;
}
// Builds consecutive users: UsersJson(5, 1) gives [{"ID":5,"userName":"u5"}], and a count of zero
// gives an empty array.
std::string UsersJson(int from, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i)
    out += (i ? "," : "") + base::Sprintf(R"({"ID":%v,"userName":"u%v"})", from + i, from + i);
  return out + "]";
}

// Follows one sticker through all three steps: the sale source names the buyers of item 2005, the
// newest one that has a customer is read by id, and the typed text then goes to the name search.
// Buyer 222 must therefore stand before user 5.
TEST(UserSearch, AnItemsNewestBuyerComesFirstThenTheNameSearch) {
  Customers c;
  const std::string sticker = qxshk::EncodeFullV1(2005);
  // The sale without a customer is the newest; of those with one, 222's is.
  c.fake().Set("BOSOURCE", "/api/v1/bo_source/shk/2005",
               fakeremote::Json(R"([{"user_id":"111","dt":"2026-01-01T10:00:00Z"},)"
                                R"({"user_id":"222","dt":"2026-03-01T10:00:00Z"},{"dt":"2026-05-01T10:00:00Z"}])"));
  c.fake().Set("USERINFO3", "/api/v1/users/222",
               fakeremote::Json(R"({"ID":222,"userName":"Пётр","FirstName":"Пётр","Phone":79991234567})"));
  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(UsersJson(5, 1)));

  auto w = c.Search(sticker);
  EXPECT_EQ(Ids(w), (std::vector<std::string>{"222", "5"}));
  EXPECT_EQ(Views(w)[0].Phone.Data, "7******4567");
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json");
  const auto calls = c.UserCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "/api/v1/users/222?mode=all");
  // The sticker text itself is sent as the last name, so recognising an item does not replace the
  // ordinary search.
  EXPECT_EQ(calls[1], "/api/v1/users/find?last_name=" + http::QueryEscape(sticker));
  // This covers the sale source as well as the user service: the caller's token has to travel with
  // every outgoing call.
  for (const auto& call : c.fake().Calls()) EXPECT_EQ(call.Header.Get("X-Auth"), "Bearer raw-bearer") << call.Path;
}

TEST(UserSearch, AGoodsTextBuyerWithoutASiteIdIsShownByItsCustomerId) {
  Customers c;
  // Hiding names drops the last_name criterion, which leaves this text with nothing to ask the
  // user service.
  c.HideNames();  // only the item can give a customer now
  c.fake().Set("BOSOURCE", "*", fakeremote::Json(R"([{"user_id":"guest-7","dt":"2026-01-01T10:00:00Z"}])"));
  auto w = c.Search("#QN2003;a 1");
  // Since "guest-7" is not a number there is no lookup by id, and the entry is built from the sale
  // alone. The name and phone fields hold the four-letter text "null", while email is a real JSON
  // null.
  EXPECT_EQ(w.body, R"([{"userId":"guest-7","userName":"null","firstName":"null","phone":"null","email":null}])"
                    "\n");
  const auto sales = c.fake().Calls("BOSOURCE");
  ASSERT_EQ(sales.size(), 1u);
  // A goods text goes to the qxitem path and not to shk, with query-style escaping: # becomes %23,
  // ; becomes %3B and the space becomes a plus.
  EXPECT_EQ(sales[0].RawPath, "/api/v1/bo_source/qxitem/%23QN2003%3Ba+1");
  EXPECT_TRUE(c.UserCalls().empty());
}

TEST(UserSearch, ItemsWithoutABuyerOrAFailingSaleSourceAddNobody) {
  // The answers are a sale without a customer, a server error and a truncated body. Each gets a
  // new fixture, so the single expected call also shows that the failing answers are not retried.
  for (const auto& answer : {fakeremote::Json(R"([{"dt":"2026-01-01T10:00:00Z"}])"), fakeremote::Json("oops", 500),
                             fakeremote::Json("[{\"user_id\":")}) {
    Customers c;
    c.HideNames();
    c.fake().Set("BOSOURCE", "*", answer);
    auto w = c.Search(qxshk::EncodeFullV1(2005));
    EXPECT_EQ(w.body, "[]\n") << answer.Body;
    EXPECT_EQ(c.fake().Calls("BOSOURCE").size(), 1u);
    EXPECT_TRUE(c.UserCalls().empty());
  }
}

// Checks which requests a typed text leads to, with names shown and hidden. A new fixture per case
// keeps the recorded calls from mixing.
TEST(UserSearch, CriteriaAndTheByIdCallFollowTheTypedText) {
  struct Case {
    std::string text;
    bool hide;
    std::vector<std::string> calls;
  };
  // Hiding names removes only the name criteria; phone and email stay. "0x1F" counts as a number
  // for the lookup by id but not as a phone, and when hidden it has no criterion left, so not even
  // the lookup by id is made. "-5" and "0" show that the id must be above zero. With two words the
  // first is the last name and the second the first name.
  const std::vector<Case> cases = {
      {"79990000001",
       false,
       {"/api/v1/users/find?last_name=79990000001&phone=79990000001", "/api/v1/users/79990000001?mode=all"}},
      {"79990000001", true, {"/api/v1/users/find?phone=79990000001", "/api/v1/users/79990000001?mode=all"}},
      {"0x1F", false, {"/api/v1/users/find?last_name=0x1F", "/api/v1/users/0x1F?mode=all"}},
      {"0x1F", true, {}},
      {"-5", false, {"/api/v1/users/find?last_name=-5"}},
      {"0", false, {"/api/v1/users/find?last_name=0&phone=0"}},
      {"Иванов Пётр",
       false,
       {"/api/v1/users/find?first_name=%D0%9F%D1%91%D1%82%D1%80&last_name=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2"}},
      {"Иванов", true, {}},
      {"a@b.c", true, {"/api/v1/users/find?email=a%40b.c"}},
  };
  for (const Case& k : cases) {
    Customers c;
    if (k.hide) c.HideNames();
    auto w = c.Search(k.text);
    EXPECT_EQ(c.UserCalls(), k.calls) << k.text << " hide=" << k.hide;
    EXPECT_EQ(w.body, "[]\n") << k.text;  // the fake answers 404: nobody and no error
  }
}

// The find result and the lookup by id are simply joined, with no removal of duplicates, so user 7
// appears once from each.
TEST(UserSearch, AUserFoundByPhoneAndByIdIsListedTwice) {
  Customers c;
  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(R"([{"ID":7,"userName":"Анна"}])"));
  c.fake().Set("USERINFO3", "/api/v1/users/79990000001", fakeremote::Json(R"({"ID":7,"userName":"Анна"})"));
  EXPECT_EQ(Ids(c.Search("79990000001")), (std::vector<std::string>{"7", "7"}));
}

// Of the 45 users offered, 100 to 144, the first 30 are kept, which makes 129 the last.
TEST(UserSearch, TheFindAnswerIsReadUpToThirtyUsers) {
  Customers c;
  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(UsersJson(100, 45)));
  auto ids = Ids(c.Search("Иванов"));
  ASSERT_EQ(ids.size(), 30u);
  EXPECT_EQ(ids.front(), "100");
  EXPECT_EQ(ids.back(), "129");
}

// Users are decoded one after another. The text id in the second entry stops the reading, so user
// 1 is kept and user 3 is never reached, although it is well formed.
TEST(UserSearch, AnUndecodableUserEndsTheListWithoutAnError) {
  Customers c;
  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(R"([{"ID":1},{"ID":"two"},{"ID":3}])"));
  EXPECT_EQ(Ids(c.Search("Иванов")), (std::vector<std::string>{"1"}));
}

// An unreachable user service is reported as an error, unlike its 404 answer, which counts as
// nobody found.
TEST(UserSearch, MissingTextAndUnreachableServiceAreErrors) {
  Customers c([](config::Config_t& cfg) { cfg.HttpService["USERINFO3"].Urls = {fakeremote::ClosedURL()}; });
  auto none = c.Call(&UserSearch, "/api/user/search");
  EXPECT_EQ(ErrorOf(none).Code, 400);
  EXPECT_EQ(ErrorOf(none).Debug, messages::Get("SearchNotSpecified"));
  for (const char* text : {"Иванов", "79990000001"}) {
    auto w = c.Search(text);
    EXPECT_EQ(ErrorOf(w).Code, 400) << text;
    EXPECT_FALSE(ErrorOf(w).Debug.empty()) << text;
  }
  // The numeric text leads to a lookup by id, so this log line shows that the lookup was attempted
  // even though the find request could not succeed either.
  EXPECT_TRUE(c.services.Logged("HttpGetUserByID: "));
}

// UserID is overwritten from ID: the entry with ID 6 and UserID 1 comes out with 6 in both, and an
// empty entry gives two nulls. The search key eid=1001 is the id from the caller's token, not
// something in the request.
TEST(UserSearchByArgs, ListsTheCallersSiteUsersWithTheirIdsCopied) {
  Customers c;
  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(R"([{"ID":5},{"ID":6,"UserID":1},{}])"));
  auto w = c.Call(&UserSearchByArgs, "/api/user/search_by_args");
  EXPECT_EQ(w.body, R"([{"UserID":5,"ID":5},{"UserID":6,"ID":6},{"UserID":null,"ID":null}])"
                    "\n");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  EXPECT_EQ(c.UserCalls(), (std::vector<std::string>{"/api/v1/users/find?eid=1001"}));

  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Json("[]"));
  EXPECT_EQ(c.Call(&UserSearchByArgs, "/api/user/search_by_args").body, "[]\n");

  // A 404 is an error on this route, in contrast to UserSearch, and its status has to open the
  // debug text.
  c.fake().Set("USERINFO3", "/api/v1/users/find", fakeremote::Reply(404));
  auto refused = c.Call(&UserSearchByArgs, "/api/user/search_by_args");
  EXPECT_EQ(ErrorOf(refused).Code, 400);
  EXPECT_TRUE(ErrorOf(refused).Debug.starts_with("404")) << refused.body;
}

// The status, the answer body and the request body must pass through as they are. The expected
// answer has no closing newline, which the routes that encode their own JSON do add.
TEST(RateUser, RelaysTheBodyAndEveryAnswerUnchanged) {
  Customers c;
  const std::string body = R"({"user_id":"700001","rate":1,"comment":"ок"})";
  c.fake().Set("CLIENT_RATE", "*", fakeremote::Json(R"({"error":"rate taken"})", 422));
  auto w = c.Call(&RateUser, "/api/user/rate", {}, body);
  EXPECT_EQ(w.Status(), 422);
  EXPECT_EQ(w.body, R"({"error":"rate taken"})");
  const auto calls = c.fake().Calls("CLIENT_RATE");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].Body, body);
  EXPECT_EQ(calls[0].Header.Get("X-Auth"), "Bearer raw-bearer");
}

// With no answer to relay, the route has to produce its own error with code 400.
TEST(RateUser, AnUnreachableServiceIsAnError) {
  Customers c([](config::Config_t& cfg) { cfg.HttpService["CLIENT_RATE"].Urls = {fakeremote::ClosedURL()}; });
  EXPECT_EQ(ErrorOf(c.Call(&RateUser, "/api/user/rate", {}, "{}")).Code, 400);
}

// The service's UserId becomes user_id in the reply, and the userId parameter is sent on as id.
TEST(GetAntifraudRating, AnswersTheRatingOrTheEmptyOne) {
  Customers c;
  c.fake().Set("ANTIFRAUD", "*", fakeremote::Json(R"({"UserId":"42","rating":0.75})"));
  auto w = c.Call(&GetAntifraudRating, "/api/users/antifraud?userId=42");
  EXPECT_EQ(w.body, R"({"user_id":"42","rating":0.75})"
                    "\n");
  ASSERT_EQ(c.fake().Calls("ANTIFRAUD").size(), 1u);
  EXPECT_EQ(c.fake().Calls("ANTIFRAUD")[0].RawQuery, "id=42");

  // A missing, zero or non-numeric id gives the empty rating without asking the service, which the
  // unchanged call count after the loop confirms.
  for (const char* target :
       {"/api/users/antifraud", "/api/users/antifraud?userId=0", "/api/users/antifraud?userId=ab"}) {
    EXPECT_EQ(c.Call(&GetAntifraudRating, target).body, R"({"user_id":"","rating":0})"
                                                        "\n")
        << target;
  }
  EXPECT_EQ(c.fake().Calls("ANTIFRAUD").size(), 1u);
  // A server error and a truncated body both give the same empty rating, so the caller cannot tell
  // them from an unusable id.
  for (const auto& answer : {fakeremote::Json("{}", 500), fakeremote::Json("{\"rating\":")}) {
    c.fake().Set("ANTIFRAUD", "*", answer);
    EXPECT_EQ(c.Call(&GetAntifraudRating, "/api/users/antifraud?userId=42").body, R"({"user_id":"","rating":0})"
                                                                                  "\n");
  }
}

// Here an unreachable service is not an error: the reply stays at status 200 with the empty
// rating, unlike RateUser.
TEST(GetAntifraudRating, AnUnreachableServiceGivesTheEmptyRating) {
  Customers c([](config::Config_t& cfg) { cfg.HttpService["ANTIFRAUD"].Urls = {fakeremote::ClosedURL()}; });
  auto w = c.Call(&GetAntifraudRating, "/api/users/antifraud?userId=42");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body, R"({"user_id":"","rating":0})"
                    "\n");
}

}  // namespace
}  // namespace handout
