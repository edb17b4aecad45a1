// Returns over the started program against the fake return services: the purchase lookup with
// every way it can fail, the first-generation return request with each answer of the refund
// service, the refund service's lists, claims and create, and the goods of a return QR with its
// code checked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/handout/returns.h"
#include "internal/models/return.h"
#include "internal/qxcode/qxcode.h"
#include "lib/base/record.h"
#include "lib/httpstatus/httpstatus.h"

namespace handout {
namespace {

using frame::goods_testing::CodeScheme;
using frame::goods_testing::Started;

// The code scheme and return key material of the test deployment, and one code accepted for
// every customer.
const std::string kReturnConfig =
    std::string(frame::goods_testing::kCodeSchemeYaml) + R"(QxReturn: ["return-key", "return-salt"]
QxReturnAppend: ["4711"]
)";

// Starts the program offline, with seeding off and the return key material added to its
// configuration. A failed start is recorded as a non-fatal failure and gives a null pointer, so a
// test has to assert the result before it dereferences it.
std::unique_ptr<Started> Office() {
  frame::goods_testing::Options_t o;
  o.seed = false;
  o.extra_yaml = std::string(kReturnConfig);
  auto office = Started::Offline(o);
  EXPECT_TRUE(office) << office.error().Text();
  return office ? std::move(*office) : nullptr;
}

// The body decides the method: an empty one sends a GET, anything else a POST. A test that needs a
// POST with an empty body therefore calls the program directly. When no reply comes, the failure
// is recorded and a default reply is returned, so the checks that follow still run and fail with
// their own text.
e2e::Reply_t Call(const Started& s, const std::string& path, std::string_view body = {}) {
  auto r = s.Call(path, body.empty() ? "GET" : "POST", body);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

// The error object of a failure reply ("" message when the reply is none).
frame::Error_t ErrorOf(const e2e::Reply_t& reply) {
  // A body that does not decode as an error model becomes a default error. The caller's comparison
  // of code and message then reports the mismatch, and the test goes on to its next row.
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return {};
  return e.Error;
}

// The short text of a refused answer with that body.
std::string Lite(int status, std::string body = {}) {
  // The expected text is built with the status type's own short form instead of being spelled out
  // here. The body matters to the comparison: a row that answers 500 with "down" is compared with
  // Lite(500, "down"), while a bare 503 is compared with Lite(503).
  httpstatus::Status_t st;
  st.StatusCode = status;
  st.Body = std::move(body);
  return st.StringLite();
}

// An answer that never comes: the connection ends without a reply.
fakeremote::Answer_t Dropped() {
  fakeremote::Answer_t a;
  a.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t&) { w.Abort(); };
  return a;
}

// ---- The purchase lookup ------------------------------------------------------------------------

constexpr std::string_view kSales = R"([
  {"uid":"S1","currency":"933","dt":"2024-01-10T12:00:00Z","user_id":"U1","extra":1,
   "sale":[{"rid":1,"srid":"r1","shk_id":101,"chrt_id":11,"nm_id":500,"price":12.5,"vat":20},
           {"rid":2,"shk_id":102,"chrt_id":12,"price":3}]},
  {"uid":"S2","storned_uid":"X2","currency":"643","dt":"2024-01-11T12:00:00Z",
   "sale":[{"rid":3,"shk_id":103,"chrt_id":13}]}
])";
// The cards are chosen against the sales above: 13 belongs to the reversed sale, 11 appears twice
// with different brands, and 12 has no card at all. Their order also differs from that of the
// sales, so a join by position instead of by chrt_id would show up.
constexpr std::string_view kProducts = R"([
  {"chrt_id":13,"brand_name":"C"},
  {"chrt_id":11,"brand_name":"A","imt_name":"Куртка","tech_size":"L","nm_id":500,"photo_count":1},
  {"chrt_id":11,"brand_name":"B"}
])";

// One started program serves the whole test. An answer set on the fake stays in force until it is
// replaced, while clearing the calls empties just the record of requests. That is why the later
// steps can clear the record and still receive the same sales and cards.
TEST(ReturnGoods, JoinsTheSalesWithTheirCardsAndSaysEachFailure) {
  auto s = Office();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  // The star answers whatever path is asked of that service, so a wrongly built path does not fail
  // here. The recorded request is what proves the path, further down.
  fake.Set("BOSOURCE", "*", fakeremote::Json(std::string(kSales)));
  fake.Set("CONTENT", "*", fakeremote::Json(std::string(kProducts)));

  // The query wins over the body; the id goes out escaped as a query component.
  const auto found = Call(*s,
                          "/api/return/goods?qxuserId=a%20b%2Fc&dateFrom=2024-01-01T00:00:00Z&"
                          "dateTo=2024-02-01T00:00:00Z",
                          R"({"qxUserId":"body-user","dateFrom":"2023-01-01T00:00:00Z"})");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.header.Get("Content-Type"), "application/json");
  std::vector<models::ReturnGood> goods;
  ASSERT_TRUE(base::FromJson(found.body, goods)) << found.body;
  // The reversed sale gives no goods; the first card of a chrt_id wins; an item without a card
  // is still listed.
  ASSERT_EQ(goods.size(), 2u) << found.body;
  EXPECT_EQ(goods[0].SaleUid.Data, "S1");
  EXPECT_EQ(goods[0].ShkId.Data, 101);
  EXPECT_EQ(goods[0].BrandName.Data, "A");
  EXPECT_EQ(goods[0].Name.Data, "Куртка");
  EXPECT_EQ(goods[1].ShkId.Data, 102);
  EXPECT_FALSE(goods[1].BrandName.Valid);

  const auto sales = fake.Calls("BOSOURCE");
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].Method, "GET");
  // The customer id "a b/c" must stay one path segment: the space becomes a plus and the slash
  // becomes %2F. The raw path is compared because a decoded one would no longer show whether the
  // slash had been escaped.
  EXPECT_EQ(sales[0].RawPath, "/api/v1/bo_source/qxuser_id/a+b%2Fc");
  // The times of day are cut off and the service is asked by date. These are the query's dates;
  // the body's dateFrom of 2023 would also have made the range far longer than is allowed.
  EXPECT_EQ(sales[0].RawQuery, "start-date=2024-01-01&end-date=2024-02-01");
  EXPECT_EQ(sales[0].Header.Get("Authorization"), "Bearer " + s->token());
  const auto cards = fake.Calls("CONTENT");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].Method, "POST");
  EXPECT_EQ(cards[0].Body, "[11,12,13]");  // the reversed sale's items are asked about too
  EXPECT_EQ(cards[0].Header.Get("Authorization"), "Bearer " + s->token());

  // The customer of the body alone; the dates of the body.
  fake.ClearCalls();
  // Both times carry an offset, but 10:00+03:00 is 07:00 UTC on the same day, so the expected
  // dates hold in either reading. The range is 30 days, inside the limit.
  EXPECT_EQ(Call(*s, "/api/return/goods",
                 R"({"qxUserId":"U7","dateFrom":"2024-03-01T10:00:00+03:00","dateTo":"2024-03-31T10:00:00+03:00"})")
                .status,
            200);
  ASSERT_EQ(fake.Calls("BOSOURCE").size(), 1u);
  EXPECT_EQ(fake.Calls("BOSOURCE")[0].RawPath, "/api/v1/bo_source/qxuser_id/U7");
  EXPECT_EQ(fake.Calls("BOSOURCE")[0].RawQuery, "start-date=2024-03-01&end-date=2024-03-31");

  // Neither date: both are the zero time, a valid range of nothing.
  fake.ClearCalls();
  EXPECT_EQ(Call(*s, "/api/return/goods?qxuserId=U1").status, 200);
  ASSERT_EQ(fake.Calls("BOSOURCE").size(), 1u);
  EXPECT_EQ(fake.Calls("BOSOURCE")[0].RawQuery, "start-date=0001-01-01&end-date=0001-01-01");

  // Exactly 31 days pass.
  fake.ClearCalls();
  // January has 31 days, so midnight on 1 January to midnight on 1 February is exactly the limit.
  // Comparing with the first reply checks the whole list at once; the customer differs, but the
  // fake gives the same sales for any path.
  EXPECT_EQ(Call(*s, "/api/return/goods?qxuserId=U1&dateFrom=2024-01-01T00:00:00Z&dateTo=2024-02-01T00:00:00Z").body,
            found.body);

  struct Refusal {
    std::string name, path;
    std::string message;
    std::int64_t code;
  };
  // A date left out counts as the zero time in year 1. With dateTo alone the range runs from year
  // 1 to 2024 and is too big; with dateFrom alone the end lies before the start, which is the
  // wrong period. The nanosecond row is the first value past the limit that passed above.
  const std::vector<Refusal> refusals = {
      {"no customer", "/api/return/goods?dateFrom=2024-01-01T00:00:00Z", "Невалидные данные", 400},
      {"an empty customer", "/api/return/goods?qxuserId=", "Невалидные данные", 400},
      {"one nanosecond beyond 31 days",
       "/api/return/goods?qxuserId=U1&dateFrom=2024-01-01T00:00:00Z&dateTo=2024-02-01T00:00:00.000000001Z",
       "UNDEFINED_RangeTooBig", 400},
      {"only dateTo", "/api/return/goods?qxuserId=U1&dateTo=2024-02-01T00:00:00Z", "UNDEFINED_RangeTooBig", 400},
      {"only dateFrom", "/api/return/goods?qxuserId=U1&dateFrom=2024-02-01T00:00:00Z", "UNDEFINED_WrongTimePeriod",
       400},
  };
  for (const Refusal& c : refusals) {
    fake.ClearCalls();
    const auto reply = Call(*s, c.path);
    // A refusal travels in the body under HTTP status 200, so the status alone does not tell a
    // caller that the request failed.
    EXPECT_EQ(reply.status, 200) << c.name;
    const frame::Error_t e = ErrorOf(reply);
    EXPECT_EQ(e.Message, c.message) << c.name << ": " << reply.body;
    EXPECT_EQ(e.Code, c.code) << c.name;
    EXPECT_TRUE(fake.Calls().empty()) << c.name;  // refused before any service is asked
  }

  // Failures of the services are said, not shown as a customer who bought nothing.
  struct Failure {
    std::string name;
    fakeremote::Answer_t sales, cards;
    std::int64_t code;
    std::string message;  // empty: not compared
  };
  // A service's own refusal keeps its status as the error code: 500 stays 500 and 503 stays 503.
  // An answer that cannot be decoded becomes -200, and a dropped connection becomes 400. The rows
  // for the catalogue use good sales, because the cards are looked up from the items found there.
  const std::vector<Failure> failures = {
      {"sales service refuses", fakeremote::Reply(500, "down"), fakeremote::Json("[]"), 500, Lite(500, "down")},
      {"sales service signs out", fakeremote::Reply(401), fakeremote::Json("[]"), 401, ""},
      {"sales answer unreadable", fakeremote::Json("{not json"), fakeremote::Json("[]"), -200, ""},
      {"sales service unreachable", Dropped(), fakeremote::Json("[]"), 400, ""},
      {"catalogue refuses", fakeremote::Json(std::string(kSales)), fakeremote::Reply(503), 503, Lite(503)},
      {"catalogue unreachable", fakeremote::Json(std::string(kSales)), Dropped(), 400, ""},
      {"catalogue has no cards", fakeremote::Json(std::string(kSales)), fakeremote::Json("[]"), 400,
       "Информация по товарам не найдена"},
  };
  for (const Failure& c : failures) {
    // Both answers are replaced on every round, so no row depends on what the row before it left
    // in the fake.
    fake.Set("BOSOURCE", "*", c.sales);
    fake.Set("CONTENT", "*", c.cards);
    const auto reply = Call(*s, "/api/return/goods?qxuserId=U1");
    if (c.code == 401) {
      EXPECT_EQ(reply.status, 401) << c.name;  // the browser signs in again
      continue;
    }
    const frame::Error_t e = ErrorOf(reply);
    EXPECT_EQ(e.Code, c.code) << c.name << ": " << reply.body;
    if (!c.message.empty()) {
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
    EXPECT_NE(reply.body, "[]\n") << c.name;
  }

  // No sales at all is an empty list, not a failure; the catalogue is not asked.
  fake.Set("BOSOURCE", "*", fakeremote::Json("[]"));
  // The failure rows above did ask the catalogue, so the record has to be emptied before the call
  // whose silence is checked.
  fake.ClearCalls();
  EXPECT_EQ(Call(*s, "/api/return/goods?qxuserId=U1").body, "[]\n");
  EXPECT_TRUE(fake.Calls("CONTENT").empty());
  // A 204 carries no body to decode. It has to count as an empty list too, and not as an
  // unreadable answer.
  fake.Set("BOSOURCE", "*", fakeremote::Reply(204));
  EXPECT_EQ(Call(*s, "/api/return/goods?qxuserId=U1").body, "[]\n");

  // The program is stopped before its logs are read, so the lines looked for below are no longer
  // waiting to be written. A zero result also shows that it ended normally after all the failures
  // above.
  EXPECT_EQ(s->program().Stop(), 0);
  // The two logs are joined because the checks are about the text of the lines, not about which of
  // the files holds them.
  const std::string logged = s->program().ReadFile("warn.log") + s->program().ReadFile("debug.log");
  EXPECT_NE(logged.find("Can't get producs data: err=Информация по товарам не найдена"), std::string::npos);
  EXPECT_NE(logged.find("chrtIds=[11 12 13]"), std::string::npos);
}

TEST(ReturnGoods, CountryOfTheCurrency) {
  struct Case {
    std::string currency, country;
  };
  // Codes are matched as exact text. Armenia is listed with and without its leading zero, but "
  // 398" with a leading space is not 398 and gets RU, as do 840 and the empty string. A change
  // that trims or converts the code to a number would alter these results.
  const std::vector<Case> cases = {{"51", "AM"},  {"051", "AM"}, {"112", "BY"},  {"933", "BY"},
                                   {"985", "PL"}, {"398", "KZ"}, {"417", "KG"},  {"643", "RU"},
                                   {"810", "RU"}, {"840", "RU"}, {" 398", "RU"}, {"", "RU"}};
  for (const Case& c : cases) EXPECT_EQ(ReturnCountry(c.currency), c.country) << "'" << c.currency << "'";
}

TEST(ReturnGoods, IdsInPathsStayOneSegment) {
  EXPECT_EQ(ReturnPathId({"a b/c?d", true}), "a+b%2Fc%3Fd");
  // Query escaping leaves dots alone, yet "." and ".." as whole segments mean the current and the
  // parent directory in a path. They are escaped as well, so that an id cannot change which
  // resource is addressed.
  EXPECT_EQ(ReturnPathId({"..", true}), "%2E%2E");
  EXPECT_EQ(ReturnPathId({".", true}), "%2E");
  // A null id still fills its segment, as the word "null". An empty segment would change the shape
  // of the path.
  EXPECT_EQ(ReturnPathId({}), "null");
}

// ---- The first-generation return request ------------------------------------------------------

constexpr std::string_view kRequest =
    R"({"qxUserId":"U1","returnRequests":[{"uid":"a","dt":"x","goods":[{"shkId":1,"chrtId":11,"rid":5,"reasonId":2}],)"
    R"("possiblePayments":[{"paymentTypeId":1,"paymentSum":99}],)"
    R"("payments":[{"paymentTypeId":16,"paymentSum":10,"bankName":"B","bankAccount":"X"}]}]})";

TEST(ReturnCreate, FilesTheRequestAndMapsEachAnswer) {
  auto s = Office();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  fake.Set("REFUND", "*", fakeremote::Json(R"({"requestID":12})"));

  const auto made = Call(*s, "/api/return/create", kRequest);
  EXPECT_EQ(made.status, 200);
  // The barcode text is the prefix followed by the id the service returned: requestID 12 gives
  // BARN12. The whole body is compared, so the field names, their order and the closing newline
  // are fixed too.
  EXPECT_EQ(made.body, "{\"requestShk\":\"BARN12\",\"requestId\":12}\n");
  const auto sent = fake.Calls("REFUND");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "POST");
  // 7001 is the office the test's user works in, and U1 is the customer taken from the request
  // body.
  EXPECT_EQ(sent[0].RawPath, "/api/v1/refund/create/7001/U1");
  EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer " + s->token());
  std::vector<models::CreateReturnInput> body;
  ASSERT_TRUE(base::FromJson(sent[0].Body, body)) << sent[0].Body;
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body[0].Items.size(), 1u);
  // The request has no comment of its own, so this text is supplied by the program while it builds
  // the item.
  EXPECT_EQ(body[0].Items[0].Comment.Data, "Не подошел товар");
  ASSERT_EQ(body[0].Payments.size(), 1u);  // the chosen payments only
  // The screen sends bankName and bankAccount beside the payment's type and sum. The service
  // receives them inside the payment's context, as BankName and Account.
  EXPECT_EQ(body[0].Payments[0].Context.Account.Data, "X");
  EXPECT_EQ(body[0].Payments[0].Context.BankName.Data, "B");
  // The raw text is searched because the decoded model could not show a field it has no place for.
  EXPECT_EQ(sent[0].Body.find("possiblePayments"), std::string::npos);

  struct Answer {
    std::string name;
    fakeremote::Answer_t answer;
    std::int64_t code;
    std::string message;
  };
  // Here a refusal keeps the service's code, but its message is the fixed "REMOTE STATUS"; the
  // text "boom" is not shown, unlike in the purchase lookup. An id of 0 and a missing id are the
  // same failure. A null, an empty body and a 204 form another one, since there is no result
  // object to look into.
  const std::vector<Answer> answers = {
      {"refused", fakeremote::Reply(500, "boom"), 500, "REMOTE STATUS"},
      {"unreadable", fakeremote::Json("not json"), -200, "REMOTE STATUS"},
      {"no request made", fakeremote::Json(R"({"requestID":0})"), 400, "UNDEFINED_CreatingReturn"},
      {"no request id", fakeremote::Json("{}"), 400, "UNDEFINED_CreatingReturn"},
      {"null", fakeremote::Json("null"), 400, "UNDEFINED_NoCreateReturnResult"},
      {"empty body", fakeremote::Reply(200), 400, "UNDEFINED_NoCreateReturnResult"},
      {"no content", fakeremote::Reply(204), 400, "UNDEFINED_NoCreateReturnResult"},
      {"unreachable", Dropped(), 400, ""},
  };
  for (const Answer& c : answers) {
    fake.Set("REFUND", "*", c.answer);
    const auto reply = Call(*s, "/api/return/create", kRequest);
    EXPECT_EQ(reply.status, 200) << c.name;
    const frame::Error_t e = ErrorOf(reply);
    EXPECT_EQ(e.Code, c.code) << c.name << ": " << reply.body;
    if (!c.message.empty()) {
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
  }

  // A remote 401 goes to the browser bare.
  fake.Set("REFUND", "*", fakeremote::Reply(401, "who?"));
  // The service's text "who?" must not be passed on: the browser gets the bare status and an empty
  // body.
  const auto signed_out = Call(*s, "/api/return/create", kRequest);
  EXPECT_EQ(signed_out.status, 401);
  EXPECT_EQ(signed_out.body, "");

  // Refusals before the service is asked.
  struct Refusal {
    std::string name, body, message;
    std::int64_t code;
  };
  // A complete first request, placed in front of a faulty second one. It shows that the whole list
  // is checked and not just its first entry.
  const std::string good = R"({"uid":"a","goods":[{"shkId":1}],"payments":[{"paymentTypeId":1,"paymentSum":1}]})";
  // With neither goods nor payments, the answer is about the goods, which fixes the order of the
  // two checks. A body that cannot be decoded gets 405, while one that decodes but lacks something
  // gets 400.
  const std::vector<Refusal> refusals = {
      {"second request without payments",
       R"({"qxUserId":"U1","returnRequests":[)" + good + R"(,{"uid":"b","goods":[{"shkId":2}]}]})",
       "UNDEFINED_NoReturnPayments", 400},
      {"second request without goods",
       R"({"qxUserId":"U1","returnRequests":[)" + good + R"(,{"uid":"b","payments":[{"paymentTypeId":1}]}]})",
       "UNDEFINED_NothingToReturn", 400},
      {"goods are checked before payments", R"({"qxUserId":"U1","returnRequests":[{"uid":"b"}]})",
       "UNDEFINED_NothingToReturn", 400},
      {"no return request", R"({"qxUserId":"U1","returnRequests":[]})", "Невалидные данные", 400},
      {"no list", R"({"qxUserId":"U1"})", "Невалидные данные", 400},
      {"undecodable", R"({"qxUserId":)", "", 405},
  };
  for (const Refusal& c : refusals) {
    fake.ClearCalls();
    const auto reply = Call(*s, "/api/return/create", c.body);
    const frame::Error_t e = ErrorOf(reply);
    EXPECT_EQ(e.Code, c.code) << c.name << ": " << reply.body;
    if (!c.message.empty()) {
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
    // This matters most for the rows with a good first request: nothing may be filed for it when
    // the second one is refused, or the customer would be left with half of the return.
    EXPECT_TRUE(fake.Calls("REFUND").empty()) << c.name;
  }
}

// ---- The refund service's lists, claims and create --------------------------------------------

constexpr std::string_view kGoods = R"([
  {"shk_id":1,"rid":10,"srid":"1.2","chrt_id":7,"chrt_info":"Платье","brand_name":"A","nm_id":500,"price":10.5,
   "refundable_mask":1,"sale":{"dt":"2024-01-10T12:00:00Z"},"currency":"643",
   "pretension_info":{"user_comment":"брак","status_id":2}},
  {"shk_id":2,"rid":11,"srid":"1.3","refundable_mask":4,"sale":{"dt":"2024-01-11T12:00:00Z"}}
])";

TEST(ReturnLists, RelayTheRefundServiceAndShapeItsRecords) {
  auto s = Office();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  fake.Set("REFUND", "*", fakeremote::Json(std::string(kGoods)));

  struct Route {
    std::string route, raw_path, raw_query;
  };
  // Each route is tied to the path it asks of the service. The v2 goods route adds the user's
  // office, while the v3 route reads the service's v2 items and sends no query. The customer
  // arrives as "U/1?" once decoded and has to go out escaped again, or the slash and the question
  // mark would cut the path.
  const std::vector<Route> routes = {
      {"/api/return/v2/goods", "/api/v2/goods/U%2F1%3F", "office=7001"},
      {"/api/return/v3/goods", "/api/v2/items/U%2F1%3F", ""},
      {"/api/return/v2/claims", "/api/v2/claims/U%2F1%3F", ""},
  };
  for (const Route& c : routes) {
    fake.ClearCalls();
    const auto reply = Call(*s, c.route + "?userId=U%2F1%3F");
    EXPECT_EQ(reply.status, 200) << c.route;
    // Unlike the purchase lookup, these routes do not label their reply as JSON. The body is JSON
    // all the same, and it ends with a newline.
    EXPECT_NE(reply.header.Get("Content-Type"), "application/json") << c.route;
    ASSERT_TRUE(reply.body.ends_with("\n")) << c.route;
    const auto sent = fake.Calls("REFUND");
    ASSERT_EQ(sent.size(), 1u) << c.route;
    EXPECT_EQ(sent[0].Method, "GET");
    EXPECT_EQ(sent[0].RawPath, c.raw_path) << c.route;
    EXPECT_EQ(sent[0].RawQuery, c.raw_query) << c.route;
    EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer " + s->token());
  }

  // The screen records, in the service's order.
  std::vector<models::ReturnGoodV3> v3;
  ASSERT_TRUE(base::FromJson(Call(*s, "/api/return/v3/goods?userId=U1").body, v3));
  ASSERT_EQ(v3.size(), 2u);
  EXPECT_EQ(v3[0].ReturnGoodV2.Srid.Data, "1.2");
  // Whether a good can be returned comes from refundable_mask: the first good has mask 1 and can
  // be, the second has mask 4 and cannot. A plain test for a non-zero mask would get the second
  // one wrong.
  EXPECT_TRUE(v3[0].ReturnGoodV2.CanReturn.Data);
  EXPECT_EQ(v3[0].Currency.Data, "643");
  ASSERT_TRUE(v3[0].PretensionInfo.has_value());
  EXPECT_EQ(v3[0].PretensionInfo->UserComment.Data, "брак");
  EXPECT_FALSE(v3[1].ReturnGoodV2.CanReturn.Data);
  std::vector<models::ReturnGoodV2> v2;
  ASSERT_TRUE(base::FromJson(Call(*s, "/api/return/v2/goods?userId=U1").body, v2));
  ASSERT_EQ(v2.size(), 2u);
  EXPECT_EQ(v2[1].ShkId.Data, 2);
  std::vector<models::ReturnClaim> claims;
  ASSERT_TRUE(base::FromJson(Call(*s, "/api/return/v2/claims?userId=U1").body, claims));
  ASSERT_EQ(claims.size(), 2u);
  // The claim's name is taken from the service's chrt_info field.
  EXPECT_EQ(claims[0].Name.Data, "Платье");

  // Empty answers, failures and a missing customer, on each list route.
  for (const Route& c : routes) {
    fake.Set("REFUND", "*", fakeremote::Reply(204));
    EXPECT_EQ(Call(*s, c.route + "?userId=U1").body, "[]\n") << c.route;
    fake.Set("REFUND", "*", fakeremote::Json("[]"));
    EXPECT_EQ(Call(*s, c.route + "?userId=U1").body, "[]\n") << c.route;
    fake.Set("REFUND", "*", fakeremote::Reply(404, "no"));
    frame::Error_t e = ErrorOf(Call(*s, c.route + "?userId=U1"));
    EXPECT_EQ(e.Code, 404) << c.route;
    EXPECT_EQ(e.Message, Lite(404, "no")) << c.route;
    // A 407 reaches the browser as the HTTP status itself, while the 404 above was turned into an
    // error object. Callers have to handle the two in different places.
    fake.Set("REFUND", "*", fakeremote::Reply(407));
    EXPECT_EQ(Call(*s, c.route + "?userId=U1").status, 407) << c.route;
    fake.Set("REFUND", "*", Dropped());
    EXPECT_EQ(ErrorOf(Call(*s, c.route + "?userId=U1")).Code, 400) << c.route;
    // The failures above were all asked of the service, so the record is emptied before checking
    // that a missing and an empty customer are refused without asking it.
    fake.ClearCalls();
    for (const std::string query : {"", "?userId="}) {
      e = ErrorOf(Call(*s, c.route + query));
      EXPECT_EQ(e.Code, 400) << c.route << query;
      EXPECT_EQ(e.Message, "Невалидные данные") << c.route << query;
    }
    EXPECT_TRUE(fake.Calls("REFUND").empty()) << c.route;
    fake.Set("REFUND", "*", fakeremote::Json(std::string(kGoods)));
  }
}

TEST(ReturnLists, CreateByOrderLinesSaysItsOwnReasons) {
  auto s = Office();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  // The answer has a body on purpose: the route has to drop it and reply with an empty body of its
  // own.
  fake.Set("REFUND", "/api/v2/return/create", fakeremote::Reply(200, "{\"ignored\":true}"));

  const auto made =
      Call(*s, "/api/return/v2/create",
           R"({"userId":"U1","rids":[{"rid":1,"srid":"s1","pretentionId":77,"reason_id":5,"comment":"x"},)"
           R"({"rid":2,"srid":"s2","reason_id":9,"comment":"y"}]})");
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.body, "");
  auto sent = fake.Calls("REFUND");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "POST");
  EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer " + s->token());
  // The reason and comment from the screen are replaced. The first line has pretentionId 77, so
  // its reason 5 becomes 9 and its comment names 77. The second has none, so its reason 9 becomes
  // 2, with the plain comment and a null pretentionId. Comparing the full text also fixes the
  // field order, the office and the need_to_place_goods flag.
  EXPECT_EQ(sent[0].Body,
            R"({"user_id":"U1","office_id":7001,"need_to_place_goods":true,"orders":[)"
            R"({"rid":1,"srid":"s1","pretentionId":77,"reason_id":9,"comment":"Возврат по заявке на брак 77"},)"
            R"({"rid":2,"srid":"s2","pretentionId":null,"reason_id":2,"comment":"Не подошел товар"}]})");

  // A return without a customer or without goods (an empty or mistyped body) is refused here
  // and the refund service never hears of it.
  for (const std::string_view body :
       {std::string_view("{}"), std::string_view("null"), std::string_view(R"({"userId":"U1","rids":[]})"),
        std::string_view(R"({"userId":"U1"})"), std::string_view(R"({"userId":"","rids":[{"rid":1}]})"),
        std::string_view(R"({"rids":[{"rid":1}]})"), std::string_view(R"({"user":"U1","goods":[{"rid":1}]})")}) {
    fake.ClearCalls();
    auto reply = s->Call("/api/return/v2/create", "POST", body);
    ASSERT_TRUE(reply) << body;
    const frame::Error_t e = ErrorOf(*reply);
    // These bodies are all readable JSON, including null and the one with unknown field names,
    // which decodes to a request with no customer and no goods. That makes them 400; the
    // unreadable ones further down are 405.
    EXPECT_EQ(e.Code, 400) << body;
    EXPECT_EQ(e.Message, "Невалидные данные") << body;
    EXPECT_TRUE(fake.Calls("REFUND").empty()) << body;
  }

  struct Answer {
    std::string name;
    fakeremote::Answer_t answer;
    std::int64_t code;
    std::string message;
  };
  // The service's own reason, when it gives one, becomes the message. A missing or empty reason
  // falls back to the short status text without the body: {"code":3} gives Lite(400), not a text
  // that quotes the JSON.
  const std::vector<Answer> answers = {
      {"refusal with its reason", fakeremote::Json(R"({"error":"товар уже возвращён","code":3})", 400), 400,
       "товар уже возвращён"},
      {"refusal without a reason", fakeremote::Json(R"({"code":3})", 400), 400, Lite(400)},
      {"refusal with an empty reason", fakeremote::Json(R"({"error":""})", 400), 400, Lite(400)},
      {"refused", fakeremote::Reply(500), 500, Lite(500)},
      {"unreachable", Dropped(), 400, ""},
  };
  for (const Answer& c : answers) {
    fake.Set("REFUND", "/api/v2/return/create", c.answer);
    const frame::Error_t e = ErrorOf(Call(*s, "/api/return/v2/create", R"({"userId":"U1","rids":[{"rid":1}]})"));
    EXPECT_EQ(e.Code, c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
  }
  // A 204 is as good as a 200 here, because the answer's body is not used in either case.
  fake.Set("REFUND", "/api/v2/return/create", fakeremote::Reply(204));
  EXPECT_EQ(Call(*s, "/api/return/v2/create", R"({"userId":"U1","rids":[{"rid":1}]})").body, "");

  fake.ClearCalls();
  // Three ways to be undecodable: JSON that is cut short, rids given as an object where a list is
  // expected, and an empty body.
  EXPECT_EQ(ErrorOf(Call(*s, "/api/return/v2/create", R"({"userId":)")).Code, 405);
  EXPECT_EQ(ErrorOf(Call(*s, "/api/return/v2/create", R"({"rids":{"rid":1}})")).Code, 405);
  // Sent directly because the Call helper would turn an empty body into a GET.
  auto nothing = s->Call("/api/return/v2/create", "POST", "");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(ErrorOf(*nothing).Code, 405);
  EXPECT_TRUE(fake.Calls("REFUND").empty());
}

// ---- The return QR ------------------------------------------------------------------------------

TEST(ReturnQr, ChecksTheCodeAndListsTheOrderLinesGoods) {
  auto s = Office();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  fake.Set("REFUND", "/api/v2/items/123", fakeremote::Json(std::string(kGoods)));

  // The codes are computed for the present moment because the started program checks them by its
  // own clock.
  const base::Time now = base::Time::Now();
  // The code is bound to the customer and the order line together, using the key and salt that the
  // test configuration gives the program. A different key, salt or order of the two values would
  // give a code the program does not accept.
  auto computed = qxcode::QxCodeV3(now, qxcode::Hasher_t({"123", "1.2"}), "return-key", "return-salt", CodeScheme());
  ASSERT_TRUE(computed) << computed.error().Text();
  auto other_line = qxcode::QxCodeV3(now, qxcode::Hasher_t({"123", "1.3"}), "return-key", "return-salt", CodeScheme());
  ASSERT_TRUE(other_line);
  // The refusal of another order line's code, below, means something only if the two codes differ.
  // If they happened to be equal, the test stops here instead of failing there with a misleading
  // message.
  ASSERT_NE(*computed, *other_line);
  // This kind of code is computed from the customer without any order line, so it is accepted for
  // whichever line of customer 123 the QR names.
  auto by_customer = qxcode::QxCodeV2(now, "123", 5, CodeScheme());
  ASSERT_TRUE(by_customer);

  auto qr = [](const std::string& text) { return base::Sprintf(R"({"return_qr":%q})", text); };
  struct Accepted {
    std::string name, text;
  };
  // A scanner types through the current keyboard layout, so one QR can arrive in several
  // spellings. In "№СК123Ж1ю2Ж5Ж6Ж4711" the № stands for #, the Cyrillic СК for CR, Ж for the
  // semicolon and ю for the dot, which gives "#CR123;1.2;5;6;4711". A ">" or "Ю" for the dot, an
  // underscore for the semicolon and small letters are read the same way.
  const std::vector<Accepted> accepted = {
      {"the code for everybody", "#CR123;1>2;5;6;4711"},
      {"Russian layout", "№СК123Ж1ю2Ж5Ж6Ж4711"},
      {"underscores and Ю", "#cr123_1Ю2_5_6_4711"},
      {"the code of the customer and order line", "#CR123;1.2;5;6;" + *computed},
      {"the code of the customer", "#CR123;1.2;5;6;" + *by_customer},
  };
  for (const Accepted& c : accepted) {
    fake.ClearCalls();
    const auto reply = Call(*s, "/api/return/goods_by_qr", qr(c.text));
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_NE(reply.header.Get("Content-Type"), "application/json") << c.name;
    std::vector<models::ReturnGoodV3> goods;
    ASSERT_TRUE(base::FromJson(reply.body, goods)) << c.name << ": " << reply.body;
    // Only the QR's order line.
    ASSERT_EQ(goods.size(), 1u) << c.name << ": " << reply.body;
    EXPECT_EQ(goods[0].ReturnGoodV2.Srid.Data, "1.2") << c.name;
    const auto sent = fake.Calls("REFUND");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].Method, "GET");
    EXPECT_EQ(sent[0].RawPath, "/api/v2/items/123");
    EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer " + s->token());
  }

  // An order line without goods.
  EXPECT_EQ(Call(*s, "/api/return/goods_by_qr", qr("#CR123;9.9;5;6;4711")).body, "[]\n");

  struct Refused {
    std::string name, body, message;
  };
  // The customer row puts a code made for 123 into a QR that names 124. The two number rows carry
  // the accepted code 4711, so it is the field itself that is refused: 08 and a value above the
  // 64-bit range. An undecodable body is 400 on this route, not the 405 of the create routes.
  const std::vector<Refused> refused = {
      {"a wrong code", qr("#CR123;1.2;5;6;4712"), "Невалидный код"},
      {"another order line's code", qr("#CR123;1.2;5;6;" + *other_line), "Невалидный код"},
      {"another customer's code", qr("#CR124;1.2;5;6;" + *by_customer), "Невалидный код"},
      {"not a return QR", qr("#QN123;1.2;5;6;4711"), "NO MATCH"},
      {"no QR", "{}", "NO MATCH"},
      {"an octal-looking field", qr("#CR123;1.2;08;6;4711"), ""},
      {"a field beyond 64 bits", qr("#CR123;1.2;99999999999999999999;6;4711"), ""},
      {"undecodable", R"({"return_qr":)", ""},
      {"empty body", "", ""},
  };
  for (const Refused& c : refused) {
    fake.ClearCalls();
    auto reply = c.body.empty() ? Call(*s, "/api/return/goods_by_qr") : Call(*s, "/api/return/goods_by_qr", c.body);
    const frame::Error_t e = ErrorOf(reply);
    EXPECT_EQ(e.Code, 400) << c.name << ": " << reply.body;
    if (!c.message.empty()) {
      EXPECT_EQ(e.Message, c.message) << c.name;
    }
    EXPECT_TRUE(fake.Calls("REFUND").empty()) << c.name;
  }

  // The code in this QR is accepted, so the error can come only from the service, and its status
  // is passed on as the error code.
  fake.Set("REFUND", "/api/v2/items/123", fakeremote::Reply(502));
  const frame::Error_t e = ErrorOf(Call(*s, "/api/return/goods_by_qr", qr("#CR123;1.2;5;6;4711")));
  EXPECT_EQ(e.Code, 502);
  EXPECT_EQ(e.Message, Lite(502));
}

TEST(ReturnQr, TheSecondRouteLetsTheRefundServiceJudge) {
  auto s = Office();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  fake.Set("REFUND", "/api/v2/goods_by_qr", fakeremote::Json(std::string(kGoods)));

  // The code 0000 and the additional field are there to show that this route neither checks the
  // code nor rebuilds the request.
  const std::string body = R"({"return_qr":"#CR123;1.2;5;6;0000","extra":[1,2]})";
  const auto reply = Call(*s, "/api/return/v2/goods_by_qr", body);
  std::vector<models::ReturnGoodV3> goods;
  ASSERT_TRUE(base::FromJson(reply.body, goods)) << reply.body;
  EXPECT_EQ(goods.size(), 2u);  // every good the service names
  auto sent = fake.Calls("REFUND");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method, "POST");
  // The body is relayed byte for byte, with the additional field still in it.
  EXPECT_EQ(sent[0].Body, body);
  EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer " + s->token());

  // An empty body goes on empty, and the service's status comes back.
  fake.ClearCalls();
  fake.Set("REFUND", "/api/v2/goods_by_qr", fakeremote::Reply(422, "bad qr"));
  // A direct call keeps this a POST; the Call helper would send a GET for an empty body.
  auto empty = s->Call("/api/return/v2/goods_by_qr", "POST", "");
  ASSERT_TRUE(empty);
  const frame::Error_t e = ErrorOf(*empty);
  EXPECT_EQ(e.Code, 422);
  EXPECT_EQ(e.Message, Lite(422, "bad qr"));
  sent = fake.Calls("REFUND");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Body, "");
}

}  // namespace
}  // namespace handout
