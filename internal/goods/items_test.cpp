// The item routes over the frame itself, where a case needs what the started program
// only gets from its jobs (the country switches, the reason caches) or a service that cannot
// be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"
#include "lib/http/httptest.h"

namespace goods {
namespace {

using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// The seeded office on a local store of the test's own, its staff member signed in.
struct LocalOffice : frame::testing::LocalFrame {
  // The callback passes to the base frame, so a test can change the config the services are built
  // with. The office row goes in before the seeded goods.
  explicit LocalOffice(const std::function<void(config::Config_t&)>& more = {}) : frame::testing::LocalFrame(more) {
    store.Exec(
        base::Sprintf("insert into office(office_id, office_name, country, utc_time_zone) "
                      "values (%v, 'Тестовый ПВЗ', 'ru', 3); insert into db_param(db_id) values (9001);",
                      frame::goods_testing::kOffice));
    store.Exec(frame::goods_testing::LocalSeedSql(frame::goods_testing::GoodsOffice()));
  }
  // Runs the handler directly, without routing: the path in the target selects nothing and only
  // its query matters. The request is a GET for each route, and the bearer token's id 1001 is what
  // signs the staff member in.
  ResponseRecorder Call(frame::Handler_t route, const std::string& target) {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":"1001"})")}));
    route(*services.h, w, r);
    return w;
  }
  // Stands in for the job that loads the country switches. The office is seeded as 'ru' while the
  // caller passes "RU", so the hiding takes effect only if the lookup bridges the two cases.
  void HideNamesIn(const std::string& country) {
    models::OfflineSettings_t s;
    s.HideNames[country] = true;
    services.h->caches->offline_settings_cache->Create(
        base::Time::Now(), 1, [&](auto& v) { v = s; }, [](auto&) {});
  }
};

// A body that does not parse fails the test without stopping it.
std::vector<std::int64_t> ShkIds(const std::string& body) {
  std::vector<models::ShkInOfficeViewModel> views;
  EXPECT_TRUE(base::FromJson(body, views)) << body;
  std::vector<std::int64_t> ids;
  for (const auto& v : views) ids.push_back(v.ShkId.Data);
  return ids;
}

TEST(ItemsSearchHiddenNames, FindsByCodeOnly) {
  LocalOffice o;
  // The same input finds three items before the switch, which ties the empty replies below to the
  // hidden names and not to the encoding of the query.
  EXPECT_EQ(ShkIds(o.Call(&ItemsSearch, "/api/items/search?input=%D0%B0%D0%BD%D0%BD").body).size(), 3u);
  o.HideNamesIn("RU");
  for (const char* input : {"%D0%B0%D0%BD%D0%BD", "0000002", "%D0%BD%D0%BD"}) {  // "анн", a phone run, "нн"
    EXPECT_EQ(o.Call(&ItemsSearch, std::string("/api/items/search?input=") + input).body, "[]\n") << input;
  }
  // A sticker number is a code, so item 2004 is still found while names and phones are not
  // searched.
  EXPECT_EQ(ShkIds(o.Call(&ItemsSearch, "/api/items/search?input=32004").body), std::vector<std::int64_t>{2004});
}

TEST(StorageFindReasons, ListTheSubjectsReasonsInTheOrderTheJobAddedThem) {
  LocalOffice o;
  const base::Time now = base::Time::Now();
  auto set = std::make_shared<frame::ReasonSet_t>(frame::kCacheLimit, frame::kTtl1h, ttlcache::Drop);
  // Neither ascending nor descending, so a reply of [7,3,5] can come only from the order of
  // insertion.
  for (std::int64_t id : {7, 3, 5})
    set->Create(
        now, id, [](frame::Empty_t&) {}, [](frame::Empty_t&) {});
  o.services.h->caches->defect_by_subject_cache->Create(
      now, 10, [&](auto& v) { v = set; }, [](auto&) {});
  // A cached set with no reasons is listed as [], while a subject without an entry gives null.
  // Subject 10 has only defect reasons cached and subject 11 only this set, so each reply shows
  // both sides.
  auto empty = std::make_shared<frame::ReasonSet_t>(frame::kCacheLimit, frame::kTtl1h, ttlcache::Drop);
  o.services.h->caches->substitution_by_subject_cache->Create(
      now, 11, [&](auto& v) { v = empty; }, [](auto&) {});
  // Seeded items are of subject 10; the box item 2008 is made one of subject 11.
  o.store.Exec("update position set subject_id = 11 where rid = 'R2008'");

  auto w = o.Call(&StorageFind, "/api/storage/find?input=2003");
  EXPECT_NE(w.body.find(R"("subject_id":10,"defect_reasons":[7,3,5],"substitution_reasons":null})"), std::string::npos)
      << w.body;
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  auto other = o.Call(&StorageFind, "/api/storage/find?input=2008");
  EXPECT_NE(other.body.find(R"("defect_reasons":null,"substitution_reasons":[]})"), std::string::npos) << other.body;
}

TEST(ReorderUnreachable, IsAnErrorWithTheCallsText) {
  // Nothing is expected to listen on this local port, so the call fails without needing a network.
  LocalOffice o([](config::Config_t& cfg) { cfg.HttpService["REORDER_SHK"].Urls = {"http://127.0.0.1:1"}; });
  auto w = o.Call(&ReorderShk, "/api/reorder/create?oldShkId=1&newShkId=2");
  frame::ErrorModel_t e;
  ASSERT_TRUE(base::FromJson(w.body, e)) << w.body;
  EXPECT_EQ(e.Error.Code, 400);
  // The failed call's own text travels in Debug.
  EXPECT_FALSE(e.Error.Debug.empty());
}

}  // namespace
}  // namespace goods
