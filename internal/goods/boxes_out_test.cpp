// The box-number reservation, the close-all of another office's boxes and the carton unit ids,
// on the frame with the fake services.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/office.h"
#include "internal/offline/offline.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "lib/http/httptest.h"

namespace goods {
namespace {

using frame::testing::Bearer;
using frame::testing::FakeServices;
using frame::testing::WithTokens;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

constexpr std::int64_t kOffice = 2815;
// The same barcode is the key of the cached office and the office_shk claim of the sign-in token.
// The two must agree, or a call would not be matched to the office.
constexpr const char* kBarcode = "OFFC0002815123";
constexpr std::string_view kReservePath = "/srv/reservation/shk_reservation/api/trbx_ids_reserve";

// An office the directory knows, and calls to the frame as one of its staff.
struct Office : FakeServices {
  // The office is put straight into the cache under its barcode, so handlers find it without a
  // directory request. Tests that need a database pass a function that changes the configuration.
  explicit Office(const std::function<void(config::Config_t&)>& configure = {}) : FakeServices(false, configure) {
    models::Office o;
    o.OfficeId = {kOffice, true};
    o.TypePoint = {1, true};
    o.Country = {"ru", true};
    h->caches->office_shk_cache->Create(
        base::Time::Now(), kBarcode, [&](models::Office& v) { v = o; }, [](models::Office&) {});
  }
  // The handler runs directly, without routing or a network, and the tokens are placed in the
  // request's context. The default claims hold an employee id but no permissions; tests of a
  // permission pass their own.
  ResponseRecorder Call(frame::Handler_t page, const std::string& target,
                        const std::string& claims = R"({"id":"12"})") {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    r.SetContext(WithTokens(
        {Bearer("bearer", claims), Bearer("office_sign", std::string(R"({"office_shk":")") + kBarcode + "\"}")}));
    page(*h, w, r);
    return w;
  }
};

TEST(BoxesGenerate, CountLimits) {
  struct Case {
    std::string query;
    std::string body;  // the reply
    std::string sent;  // the employee_id the service saw; "" for no call
  };
  const std::string too_few =
      R"({"error":{"code":400,"message":"Генерируйте не менее 100 шк коробок!","debug":"Генерируйте не менее 100 шк коробок!","ref":""}})"
      "\n";
  const std::string too_many =
      R"({"error":{"code":400,"message":"Не стоит генерировать более 1000 шк коробок!","debug":"Не стоит генерировать более 1000 шк коробок!","ref":""}})"
      "\n";
  const std::string labels = "[\"TRBX123456789\",\"TRBX123456790\"]\n";
  // Both limits are inclusive: 100 and 1000 go through, 99 and 1001 do not. A missing count and
  // one that is no number are refused as too few, like a count of 0 would be.
  const std::vector<Case> cases = {
      {"count=99", too_few, ""},    {"", too_few, ""},           {"count=abc", too_few, ""},
      {"count=1001", too_many, ""}, {"count=100", labels, "12"}, {"count=1000", labels, "12"},
  };
  Office f;
  f.fake.Set("BOX_RESERV", std::string(kReservePath), fakeremote::Json(R"({"data":[123456789,123456790]})"));
  for (const Case& c : cases) {
    f.fake.ClearCalls();
    auto w = f.Call(&BoxesGenerate, "/api/boxes/generate?" + c.query);
    EXPECT_EQ(w.body, c.body) << c.query;
    const auto calls = f.fake.Calls("BOX_RESERV");
    // A refused count must not reach the service at all, since a request there would reserve
    // numbers nobody uses.
    if (c.sent.empty()) {
      EXPECT_TRUE(calls.empty()) << c.query;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.query;
    EXPECT_EQ(calls[0].Method, "GET");
    EXPECT_EQ(calls[0].Path, kReservePath);
    // substr(6) cuts off "count=", so "count=1000" must arrive as "qty=1000".
    EXPECT_EQ(calls[0].RawQuery, "qty=" + c.query.substr(6) + "&employee_id=" + c.sent);
    EXPECT_EQ(calls[0].Header.Get("X-Auth"), "Bearer raw-bearer");
  }
}

TEST(BoxesGenerate, TheServiceAnswers) {
  struct Case {
    std::string name;
    fakeremote::Answer_t answer;
    int status;
    std::string body;
  };
  // An empty list and a reply without content both end as null. A refused sign-in keeps its 401
  // status and plain text, while another failure is answered with HTTP 200 and has its code 500
  // only inside the error object.
  const std::vector<Case> cases = {
      {"no numbers", fakeremote::Json(R"({"data":[]})"), 200, "null\n"},
      {"no content", fakeremote::Reply(204), 200, "null\n"},
      {"refused sign-in", fakeremote::Reply(401, "no"), 401, "401 no\n"},
      {"failure", fakeremote::Reply(500, "boom"), 200,
       R"({"error":{"code":500,"message":"500 boom","debug":"500 boom","ref":""}})"
       "\n"},
  };
  Office f;
  for (const Case& c : cases) {
    f.fake.Set("BOX_RESERV", std::string(kReservePath), c.answer);
    auto w = f.Call(&BoxesGenerate, "/api/boxes/generate?count=100");
    EXPECT_EQ(w.Status(), c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
  }
}

TEST(BoxesCloseAll, RefusesBeforeAnyStore) {
  struct Case {
    std::string claims;
    std::string query;
    int status;
    std::string body;
  };
  // The permission has to be a whole word of the space-separated list: a longer name that merely
  // contains office_mover is refused. It is checked before the office is looked up, as office 5 is
  // unknown here and yet the first three cases get 403. Id 0 and a missing id count as invalid
  // parameters.
  const std::vector<Case> cases = {
      {R"({"id":"12"})", "office_id=5", 403, "office_mover required\n"},
      {R"({"id":"12","permissions":"a not_office_mover b"})", "office_id=5", 403, "office_mover required\n"},
      {R"({"id":"12","permissions":"office_mover_readonly"})", "office_id=5", 403, "office_mover required\n"},
      {R"({"id":"12","permissions":"a office_mover"})", "office_id=0", 400, "invalid params\n"},
      {R"({"id":"12","permissions":"a office_mover"})", "", 400, "invalid params\n"},
      {R"({"id":"12","permissions":"a office_mover"})", "office_id=5", 400, "office not found\n"},
  };
  Office f;
  for (const Case& c : cases) {
    auto w = f.Call(&BoxesCloseAll, "/api/boxes/close-all?" + c.query, c.claims);
    EXPECT_EQ(w.Status(), c.status) << c.claims << " " << c.query;
    EXPECT_EQ(w.body, c.body) << c.claims << " " << c.query;
  }
}

// The office comes from the directory job; the close goes to that office's write store.
TEST(BoxesCloseAll, ClosesTheBoxesOfAnOfficeTheDirectoryLists) {
  // The database is declared before the frame and so is destroyed after it, which keeps the pool
  // handed to the configuration alive as long as the frame may use it.
  auto db = pgtest::Db_t::Create("boxes_close_all");
  // The skip applies only when no server is configured; with one configured, a failure to create
  // the database fails the test.
  if (!db && pgtest::ServerDsn().empty()) GTEST_SKIP() << "no PostgreSQL";
  ASSERT_TRUE(db) << db.error().Text();
  Office f([&](config::Config_t& cfg) {
    config::DB_t e;
    e.Driver = "postgres";
    e.Host = "pgtest";
    e.DB = (*db)->Pool();
    cfg.DB["pg"] = e;
    cfg.Origin.RW = "pg";
    cfg.Origin.RO = "pg";
  });
  f.fake.Set("EXPRESS_API", "/api/v1/velmar/office_get_all",
             fakeremote::Json(R"([{"office_id":5,"office_name":"Пятый","office_shk":"OFFC0000005001"}])"));
  // The job is run by hand to load office 5 from the fake answer; without it the request would end
  // with "office not found", as in the test above.
  ASSERT_TRUE(offline::CRON_http_office_get_all(*f.h, base::Context(), base::Time::Now()).Err);
  const std::string path = "/api/boxes/close-all?office_id=5";
  const std::string claims = R"({"id":"12","permissions":"office_mover"})";

  // An office without an open box in work has nothing to close: refused, and no close is sent.
  ASSERT_TRUE((*db)->Pool()->Exec(base::Context::Background(),
                                  "insert into standin.tb_out_in_work_get_rows(transfer_box_id, create_dt, "
                                  "create_employee_id, close_dt, has_shks, tb_exists, shk_count, has_carton) values "
                                  "(123456789, now(), 1001, now(), true, true, 1, false)"));
  auto w = f.Call(&BoxesCloseAll, path, claims);
  EXPECT_NE(w.body.find(R"("code":400,"message":")" + messages::Get("BoxNotFound") + "\""), std::string::npos)
      << w.body;
  auto calls = (*db)->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  // The list of boxes was read, and the request ended there without a write.
  EXPECT_EQ(*calls, (std::vector<pgtest::Call_t>{{"ulvo.tb_out_in_work_get", "[5]"}}));
  ASSERT_TRUE((*db)->ClearCalls());

  // This open box joins the closed one already seeded, and one open box is enough for the close to
  // be sent.
  ASSERT_TRUE((*db)->Pool()->Exec(base::Context::Background(),
                                  "insert into standin.tb_out_in_work_get_rows(transfer_box_id, create_dt, "
                                  "create_employee_id, close_dt, has_shks, tb_exists, shk_count, has_carton) values "
                                  "(123456790, now(), 1001, null, false, true, 0, false)"));
  w = f.Call(&BoxesCloseAll, path, claims);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body, "");
  calls = (*db)->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  // One call closes everything in office 5; the boxes are not closed one by one.
  EXPECT_EQ(*calls,
            (std::vector<pgtest::Call_t>{{"ulvo.tb_out_in_work_get", "[5]"}, {"ulvo.tb_out_close_all", "[5]"}}));
}

TEST(CartonIds, NeverRepeatWithinTheProcess) {
  // Two requests in one millisecond, then one whose clock went back.
  const std::int64_t t = base::Time::Now().UnixMilli() + 3'600'000;
  const std::int64_t a = TakeCartonIds(t, 5);
  const std::int64_t b = TakeCartonIds(t, 3);
  const std::int64_t c = TakeCartonIds(t - 1000, 1);
  // The first request takes t to t + 4, so the second starts at t + 5 and takes three ids up to t
  // + 7. The third passes an earlier time and still gets t + 8, because an id is never taken from
  // below the last range.
  EXPECT_EQ(a, t);
  EXPECT_EQ(b, t + 5);
  EXPECT_EQ(c, t + 8);

  // Many threads at once get ranges that do not overlap.
  constexpr int kThreads = 16;
  std::vector<std::int64_t> firsts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread passes the same t, which is already used up, so the ranges can differ only
    // through the shared counter. Each thread stores its result in its own element.
    threads.emplace_back([&, i] { firsts[i] = TakeCartonIds(t, 4); });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> ids;
  for (std::int64_t f : firsts) {
    for (int j = 0; j < 4; ++j) ids.insert(f + j);
  }
  // Sixteen ranges of four ids give 64 different values; any overlap would make the set smaller.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * 4));
}

}  // namespace
}  // namespace goods
