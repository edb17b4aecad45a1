// The item tools and item reports over the frame, against the fake item repository,
// item report and content services, and the franchise report over a shard table of the test's
// own: cases that need the country switches, an unreachable service or several shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/messages/messages.h"
#include "internal/models/reports.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/shk_report.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"
#include "internal/qxshk/qxshk.h"
#include "internal/shards/shards.h"
#include "internal/staff/staff.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "lib/http/httptest.h"
#include "lib/pacemeter/storage.h"

namespace staff {
namespace {

using fakeremote::Json;
using fakeremote::Reply;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

using RouteFn_t = frame::Handler_t;

// The seeded office on a local store of the test's own, its staff member signed in, every
// service at the fake.
struct Office : frame::testing::LocalFrame {
  // `more` is handed to the base frame, so a test can alter the configuration through it.
  // AnUnreachableServiceIsAnError uses this to give the report service a dead address.
  explicit Office(const std::function<void(config::Config_t&)>& more = {}) : frame::testing::LocalFrame(more) {
    store.Exec(
        base::Sprintf("insert into office(office_id, office_name, country, utc_time_zone) "
                      "values (%v, 'Тестовый ПВЗ', 'ru', 3); insert into db_param(db_id) values (9001);",
                      frame::goods_testing::kOffice));
    store.Exec(frame::goods_testing::LocalSeedSql(frame::goods_testing::GoodsOffice()));
  }
  // Runs the handler function directly, with no routing, so the path in `target` is not matched
  // against anything and tests may write "/x?shkId=5"; only the query matters. With `signed_in`
  // false the request carries no tokens. With it true the caller has the claim id 1001, and the
  // tests expect the token to reach the services as "Bearer raw-bearer".
  ResponseRecorder Call(RouteFn_t route, const std::string& target, bool signed_in = true) {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    if (signed_in) r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":"1001"})")}));
    route(*services.h, w, r);
    return w;
  }
  // Replaces the cached settings as a whole, so every switch but the one for "RU" goes back to its
  // default. It holds for the later calls on this Office, so anything to be checked with names
  // shown must run first.
  void HideNames() {
    models::OfflineSettings_t s;
    s.HideNames["RU"] = true;
    services.h->caches->offline_settings_cache->Create(
        base::Time::Now(), 1, [&](auto& v) { v = s; }, [](auto&) {});
  }
  // A list returned by value: a test has to ask again after further requests. It runs from the
  // last ClearCalls, so a test that counts calls over several rounds clears in between.
  std::vector<fakeremote::Call_t> Calls(std::string_view service) const { return services.fake.Calls(service); }
  // Setting the same service and path again replaces the earlier answer; the tests change one part
  // of a prepared report this way. "*" serves where the path itself is under test and cannot be
  // named beforehand.
  void Set(std::string service, std::string path, fakeremote::Answer_t answer) {
    services.fake.Set(std::move(service), std::move(path), std::move(answer));
  }
};

// A body that is not readable as an error gives a default error, so a check for a certain text
// fails with a plain mismatch and the test goes on.
frame::Error_t ErrorOf(const ResponseRecorder& w) {
  frame::ErrorModel_t e;
  if (!base::FromJson(w.body, e)) return {};
  return e.Error;
}

// The refusal text of a missing parameter, as the frame reads it.
const std::string kInvalidData = messages::Get("InvalidData");

// All calls here pass `signed_in` as false, which is what shows that no caller is needed.
TEST(ShkTools, DecodeNeedsNoCallerAndAnswersTheNumberOfAnyText) {
  Office o;
  struct Case {
    std::string target;
    std::string body;
  };
  // The bodies are compared as exact text: the number goes out as a JSON string and a newline ends
  // the body. Text that is no item number, such as "abc", gives "0" and no error. The encoded
  // sticker is escaped for the query and must come back as the 2005 it was made from.
  for (const Case& c : std::vector<Case>{
           {"/api/shk/decode?shk=abc", "{\"shk\":\"0\"}\n"},
           {"/api/shk/decode?shk=42", "{\"shk\":\"42\"}\n"},
           {"/api/shk/decode?shk=" + http::QueryEscape(qxshk::EncodeFullV1(2005)), "{\"shk\":\"2005\"}\n"},
           {"/api/shk/decode?shk=", "{\"shk\":\"0\"}\n"}}) {
    EXPECT_EQ(o.Call(&ShkDecode, c.target, false).body, c.body) << c.target;
  }
  // A parameter that is absent is refused, unlike the present but empty one above, which decodes
  // to 0.
  EXPECT_EQ(ErrorOf(o.Call(&ShkDecode, "/api/shk/decode", false)).Message, kInvalidData);
}

TEST(ShkTools, IdAsksTheRepositoryWithTheScannedText) {
  Office o;
  const std::string sticker = qxshk::EncodeFullV1(2005);
  o.Set("SHKREPO", "", Json(R"({"data":{"goods_info":[{"goods_id":2005,"sku_id":1,"nm_id":2}]}})"));
  EXPECT_EQ(o.Call(&ShkId, "/api/shk/shkId?shk=" + http::QueryEscape(sticker)).body, "{\"shkId\":\"2005\"}\n");
  auto calls = o.Calls("SHKREPO");
  // An assertion that stops the test, since the lines after it index the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  // The repository gets the sticker text as scanned, in a JSON array, not the decoded 2005. The
  // expected text is joined without JSON escaping, so it holds only while the encoding yields no
  // quote or backslash.
  EXPECT_EQ(calls[0].Body, "[\"" + sticker + "\"]");
  EXPECT_EQ(calls[0].Header.Get("X-Auth"), "Bearer raw-bearer");

  // A text that is no item asks nobody; every failure of the repository reads as no item.
  o.services.fake.ClearCalls();
  // The calls were cleared just before; otherwise the successful lookup above would still be
  // listed and the emptiness check would fail.
  EXPECT_EQ(ErrorOf(o.Call(&ShkId, "/api/shk/shkId?shk=abc")).Message, "Shk not found");
  EXPECT_TRUE(o.Calls("SHKREPO").empty());
  // Four ways to fail: an error status, an empty list, a row without its goods_id, and a body that
  // is not JSON. The text 42 is a proper number, so the refusal here comes from the answer and not
  // from the input.
  for (const fakeremote::Answer_t& a : {Reply(500, "boom"), Json(R"({"data":{"goods_info":[]}})"),
                                        Json(R"({"data":{"goods_info":[{"sku_id":1}]}})"), Json("not json")}) {
    o.Set("SHKREPO", "", a);
    const auto w = o.Call(&ShkId, "/api/shk/shkId?shk=42");
    EXPECT_EQ(ErrorOf(w).Message, "Shk not found") << a.Body;
    EXPECT_EQ(ErrorOf(w).Code, 400);
  }
  EXPECT_EQ(ErrorOf(o.Call(&ShkId, "/api/shk/shkId")).Message, kInvalidData);
}

// The adult flag, colour and photo count differ from those of the product card in the
// ShkReportInfo test, so a value in the result shows which service it came from.
constexpr std::string_view kInfo =
    R"({"data":{"shk_id":5,"imt_name":"Платье","barcode":"460123","nm_id":123456,"photo_count":1,)"
    R"("img_urls":["u0"],"is_adult":false,"color":"синий","unknown":1},"status":200})";

// Prepares all four parts for item 5 only, since the id is in the paths. A second call replaces
// all four, including any answer a test had changed. The return part is always an empty object.
void AnswerReport(Office& o, std::string_view history = R"({"data":[{"state_employee_name":"Иван","state_id":"A"}]})",
                  std::string_view shipping = R"({"data":[]})") {
  o.Set("SHK_REPORT", "/api/1.0/info/5/information", Json(std::string(kInfo)));
  o.Set("SHK_REPORT", "/api/1.0/info/5/return", Json(R"({"data":{},"status":200})"));
  o.Set("SHK_REPORT", "/api/1.0/info/5/status_history", Json(std::string(history)));
  o.Set("SHK_REPORT", "/api/1.0/info/5/shipping", Json(std::string(shipping)));
}

// Keeps the order of the calls, so comparing the result checks the sequence as well as the set.
std::vector<std::string> Paths(const std::vector<fakeremote::Call_t>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.Path);
  return out;
}

TEST(ShkReport, MergesTheFourPartsInOrder) {
  Office o;
  AnswerReport(o);
  auto w = o.Call(&ShkReportV2, "/api/shkreport?shkId=5");
  EXPECT_EQ(w.header.Get("Content-Type"), "");
  models::VerticaReportSummary_t got;
  ASSERT_TRUE(base::FromJson(w.body, got)) << w.body;
  ASSERT_TRUE(got.ShkInfo) << w.body;
  EXPECT_EQ(got.ShkInfo->Name.Data, "Платье");
  // An empty return part is still one row, of nulls; no shipping records leave their key out.
  ASSERT_EQ(got.ReturnInfo.size(), 1u);
  EXPECT_FALSE(got.ReturnInfo[0].DocId.Valid);
  // Searched for in the raw text because a parsed report would not tell a missing key from an
  // empty list.
  EXPECT_EQ(w.body.find("\"shippingInfo\""), std::string::npos) << w.body;
  ASSERT_EQ(got.ShkHistory.size(), 1u);
  EXPECT_EQ(got.ShkHistory[0].EmployeeName.Data, "Иван");
  // The parts are asked for in this fixed order, and the next test relies on it to tell which
  // parts a failure cuts off.
  EXPECT_EQ(Paths(o.Calls("SHK_REPORT")),
            (std::vector<std::string>{"/api/1.0/info/5/information", "/api/1.0/info/5/return",
                                      "/api/1.0/info/5/status_history", "/api/1.0/info/5/shipping"}));
  EXPECT_EQ(o.Calls("SHK_REPORT")[0].Header.Get("X-Auth"), "Bearer raw-bearer");

  // The merged history shows names whatever the country says; the shipping time is a date.
  o.HideNames();
  AnswerReport(o, R"({"data":[{"state_employee_name":"Иван"}]})",
               R"({"data":[{"shipping_id":9,"date_id":1700000000}]})");
  w = o.Call(&ShkReportV2, "/api/shkreport?shkId=5");
  ASSERT_TRUE(base::FromJson(w.body, got)) << w.body;
  ASSERT_EQ(got.ShkHistory.size(), 1u);
  EXPECT_EQ(got.ShkHistory[0].EmployeeName.Data, "Иван");
  ASSERT_EQ(got.ShippingInfo.size(), 1u) << w.body;
  // 1700000000 seconds is 2023-11-14 22:13:20 UTC, which is already the 15th at UTC+3. The prefix
  // stops at "2023-11-1" so that both dates pass and the check does not depend on the time zone.
  EXPECT_NE(w.body.find("\"dateId\":\"2023-11-1"), std::string::npos) << w.body;
}

TEST(ShkReport, AFailedPartEndsTheReportWithItsStatus) {
  Office o;
  AnswerReport(o);
  // Only the third part fails: information and return have already been answered, and shipping
  // would come after it.
  o.Set("SHK_REPORT", "/api/1.0/info/5/status_history", Reply(500, "boom"));
  auto w = o.Call(&ShkReportV2, "/api/shkreport?shkId=5");
  EXPECT_EQ(ErrorOf(w).Code, 500) << w.body;
  // The message is made of the service's status and its body.
  EXPECT_EQ(ErrorOf(w).Message, "500 boom");
  EXPECT_EQ(Paths(o.Calls("SHK_REPORT")).size(), 3u);  // shipping was not asked for

  // 401 from the service goes back as the service's own refusal; 204 is a success.
  o.Set("SHK_REPORT", "/api/1.0/info/5/status_history", Reply(401, "who"));
  w = o.Call(&ShkReportV2, "/api/shkreport?shkId=5");
  // This reads the HTTP status of the reply itself, while the 500 above is read from the code
  // inside the error body.
  EXPECT_EQ(w.Status(), 401);
  o.Set("SHK_REPORT", "/api/1.0/info/5/status_history", Reply(204));
  w = o.Call(&ShkReportV2, "/api/shkreport?shkId=5");
  EXPECT_EQ(w.body.find("\"shkHistory\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"shkInfo\""), std::string::npos) << w.body;

  // Absent, zero and non-numeric ids are refused alike. The information part alone is looser and
  // takes any non-empty text, as TheIdTextStaysOnePathSegment shows.
  for (const char* target : {"/api/shkreport", "/api/shkreport?shkId=0", "/api/shkreport?shkId=x"}) {
    EXPECT_EQ(ErrorOf(o.Call(&ShkReportV2, target)).Message, kInvalidData) << target;
  }
}

TEST(ShkReport, AnUnreachableServiceIsAnError) {
  Office o([](config::Config_t& cfg) { cfg.HttpService["SHK_REPORT"].Urls = {fakeremote::ClosedURL()}; });
  // The merged report and two single parts have to behave alike. With no answer there is no
  // service status to pass on, so the code is 400 and the cause goes into the debug text.
  for (RouteFn_t route : {&ShkReportV2, &ShkReportReturnV2, &ShkReportTracker}) {
    auto w = o.Call(route, "/api/shkreport/x?shkId=5");
    EXPECT_EQ(ErrorOf(w).Code, 400) << w.body;
    EXPECT_FALSE(ErrorOf(w).Debug.empty()) << w.body;
  }
}

TEST(ShkReport, PartsAreRelayedAndOnlyTheHistoryHidesNames) {
  Office o;
  // History and tracker get the same answer, so any difference between their outputs comes from
  // the handlers.
  const std::string history = R"({"data":[{"state_employee_name":"Иван","office_id":7001}],"status":200})";
  o.Set("SHK_REPORT", "/api/1.0/info/5/status_history", Json(history));
  o.Set("SHK_REPORT", "/api/1.0/info/5/tracker", Json(history));
  o.Set("SHK_REPORT", "/api/1.0/info/5/shipping", Json(R"({"data":[{"date_id":1700000000,"extra":1}]})"));
  o.Set("SHK_REPORT", "/api/1.0/info/5/return", Json(R"({"data":{"doc_id":77}})"));

  models::ShkReportStatusHistoryResp_t got;
  ASSERT_TRUE(base::FromJson(o.Call(&ShkReportHistoryV2, "/x?shkId=5").body, got));
  EXPECT_EQ((*got.Data)[0].State_employee_name.Data, "Иван");
  o.HideNames();
  auto w = o.Call(&ShkReportHistoryV2, "/x?shkId=5");
  ASSERT_TRUE(base::FromJson(w.body, got)) << w.body;
  // The hidden name becomes null while the record stays, with its office id 7001 untouched.
  EXPECT_FALSE((*got.Data)[0].State_employee_name.Valid) << w.body;
  EXPECT_EQ((*got.Data)[0].Office_id.Data, 7001);
  // Asked after HideNames, so the name still being there shows that the tracker ignores the
  // switch.
  ASSERT_TRUE(base::FromJson(o.Call(&ShkReportTracker, "/x?shkId=5").body, got));
  EXPECT_EQ((*got.Data)[0].State_employee_name.Data, "Иван");

  // The shipping time goes out in the service's own seconds; keys the record lacks are dropped.
  w = o.Call(&ShkReportShippingV2, "/x?shkId=5");
  // Unlike the merged report, which turns the same field into a date under the key dateId.
  EXPECT_NE(w.body.find("\"date_id\":1700000000"), std::string::npos) << w.body;
  EXPECT_EQ(w.body.find("extra"), std::string::npos) << w.body;
  models::ShkReportReturnResp_t ret;
  ASSERT_TRUE(base::FromJson(o.Call(&ShkReportReturnV2, "/x?shkId=5").body, ret));
  EXPECT_EQ(ret.Data.Doc_id.Data, 77);
}

TEST(ShkReportInfo, IsCompletedFromTheRepositoryAndTheProductCard) {
  Office o;
  o.Set("SHK_REPORT", "/api/1.0/info/5/information", Json(std::string(kInfo)));
  // The repository's sku_id is the link between the services: item 5 gives 777, and the content
  // service is then asked for [777].
  o.Set("SHKREPO", "", Json(R"({"data":{"goods_info":[{"goods_id":5,"sku_id":777,"nm_id":123456}]}})"));
  o.Set("CONTENT", "",
        Json(R"([{"is_adult":true,"weight_brutto":300,"contents":"хлопок","color":null,"photo_count":3}])"));
  auto w = o.Call(&ShkReportInfoV2, "/api/shkreport/shkInfo?shkId=5");
  models::ShkReportInfoResp_t got;
  ASSERT_TRUE(base::FromJson(w.body, got)) << w.body;
  EXPECT_TRUE(got.Data.Is_adult.Data);
  EXPECT_EQ(got.Data.Weight_brutto.Data, 300);
  EXPECT_EQ(got.Data.Contents.Data, "хлопок");
  EXPECT_FALSE(got.Data.Color.Valid);  // the card's absent value replaces the report's
  EXPECT_EQ(got.Data.Photo_count.Data, 3);
  // The report's own picture comes first, then one address per photo of nm_id 123456, numbered
  // from 1. The card's count of 3 decides, not the report's 1, so the list has four entries.
  EXPECT_EQ(got.Data.Img_urls, (std::vector<std::string>{"u0", models::NewSiteProductImageURL(123456, 1),
                                                         models::NewSiteProductImageURL(123456, 2),
                                                         models::NewSiteProductImageURL(123456, 3)}));
  // The barcode is blanked, not dropped.
  EXPECT_NE(w.body.find("\"barcode\":\"\""), std::string::npos) << w.body;
  ASSERT_EQ(o.Calls("CONTENT").size(), 1u);
  EXPECT_EQ(o.Calls("CONTENT")[0].Body, "[777]");
  // The content service takes the caller's token in Authorization, while the item repository gets
  // it in X-Auth.
  EXPECT_EQ(o.Calls("CONTENT")[0].Header.Get("Authorization"), "Bearer raw-bearer");
  EXPECT_EQ(o.Calls("SHKREPO")[0].Body, "[\"5\"]");

  // Without the repository's item, the report goes out as the service sent it, barcode blanked.
  o.Set("SHKREPO", "", Reply(500));
  ASSERT_TRUE(base::FromJson(o.Call(&ShkReportInfoV2, "/x?shkId=5").body, got));
  EXPECT_FALSE(got.Data.Is_adult.Data);
  // No site pictures are added in this case, although the report itself counts one photo.
  EXPECT_EQ(got.Data.Img_urls, (std::vector<std::string>{"u0"}));
  EXPECT_EQ(got.Data.Barcode.Data, "");
  // Tells a blanked barcode from a null one; the data alone would be empty for both.
  EXPECT_TRUE(got.Data.Barcode.Valid);
}

TEST(ShkReportInfo, TheIdTextStaysOnePathSegment) {
  Office o;
  o.Set("SHK_REPORT", "*", Json(R"({"data":{}})"));
  struct Case {
    std::string query;
    std::string raw_path;
  };
  // The query values are decoded first and then encoded again for the path. "..%2Fx" is "../x",
  // whose slash would split the segment; a bare ".." would mean the parent directory, so its dots
  // are encoded too; "a?b#c" would start a query and a fragment.
  for (const Case& c : std::vector<Case>{{"..%2Fx", "/api/1.0/info/..%2Fx/information"},
                                         {"..", "/api/1.0/info/%2E%2E/information"},
                                         {"a%3Fb%23c", "/api/1.0/info/a%3Fb%23c/information"}}) {
    // Without this the count of one call would fail from the second round on.
    o.services.fake.ClearCalls();
    auto w = o.Call(&ShkReportInfoV2, "/x?shkId=" + c.query);
    auto calls = o.Calls("SHK_REPORT");
    ASSERT_EQ(calls.size(), 1u) << c.query;
    // The raw path is compared because the decoded one would not show whether the slash had been
    // escaped.
    EXPECT_EQ(calls[0].RawPath, c.raw_path);
    // An absent barcode stays absent.
    EXPECT_NE(w.body.find("\"barcode\":null"), std::string::npos) << w.body;
  }
  EXPECT_EQ(ErrorOf(o.Call(&ShkReportInfoV2, "/x?shkId=")).Message, kInvalidData);
}

// ---- The franchise report over several shards --------------------------------------------------

struct Table final : shards::ReadShards {
  base::Result<shards::Table_t> Read(const base::Context&) override {
    shards::Table_t t;
    // Offices 1 and 3 share shard 1 and office 2 is alone on shard 2. Office 4, which the test
    // also asks for, is left out on purpose.
    for (auto [office, shard] : std::initializer_list<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 2}, {3, 1}}) {
      t[office].OfficeId = {office, true};
      t[office].ShardId = {shard, true};
    }
    return t;
  }
};

TEST(ReportShkFranchise, AsksEachShardGroupOnceWithItsOfficesInOrder) {
  // The test needs a real PostgreSQL server and is skipped, not failed, where none is set up.
  if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "no PostgreSQL";
  auto pg = pgtest::Db_t::Create("franchise");
  ASSERT_TRUE(pg) << pg.error().Text();
  auto st = (*pg)->Pool()->Exec(base::Context::Background(),
                                "insert into standin.sio_get_all_agg_for_franchise_rows values (1, 10, 2)");
  ASSERT_TRUE(st) << st.error().Text();

  config::Config_t cfg;
  frame::testing::MinimalConfig(cfg, false);
  config::DB_t entry;
  entry.DB = (*pg)->Pool();
  entry.Driver = "postgres";
  entry.Host = "pgtest";
  cfg.DB["pg"] = entry;
  // With sharding off and both origins at "pg", every group's query lands in the one test
  // database, where the calls can be read back, while the offices are still grouped by the table.
  cfg.Origin.NoShards = true;
  cfg.Origin.RO = "pg";
  cfg.Origin.RW = "pg";
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd{std::make_shared<Table>()};
  ASSERT_TRUE(shrd.Read(base::Context::Background()));
  auto h = frame::New(cfg, pages, shrd);
  ASSERT_TRUE(h) << h.error().Text();

  ResponseRecorder w;
  // "%2B3" decodes to "+3" and must be read as office 3; an unescaped plus could be taken for a
  // space.
  auto r = NewRequest("GET", "/api/report/shk-franchise?office_ids=1,2,%2B3,4");
  r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"type":"srv"})")}));
  ReportShkFranchise(**h, w, r);
  // Every group's rows are concatenated: the stand-in answers its one row to each call.
  std::vector<models::ShkInFranchiseOfficeReport> rows;
  ASSERT_TRUE(base::FromJson(w.body, rows)) << w.body;
  // Three groups with one row each: shard 1, shard 2 and the office without a shard.
  EXPECT_EQ(rows.size(), 3u) << w.body;

  auto calls = (*pg)->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  std::vector<std::string> args;
  for (const auto& c : *calls) {
    if (c.fn == "ulvo.sio_get_all_agg_for_franchise") args.push_back(c.args);
  }
  // Sorted so that the order in which the groups are asked does not matter. The order of offices
  // inside a group is part of each text and is still checked.
  std::sort(args.begin(), args.end());
  // Offices 1 and 3 go in one call although 2 stands between them in the request. Office 4 has no
  // shard in the table and is still asked for, in a call of its own.
  EXPECT_EQ(args, (std::vector<std::string>{"[[1, 3]]", "[[2]]", "[[4]]"}));
}

}  // namespace
}  // namespace staff
