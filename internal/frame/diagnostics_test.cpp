/*
 * Calls the diagnostic pages directly, without a server, and checks the text or JSON they write. A
 * test builds a frame with FakeServices, brings its counters, caches or store into a known state,
 * then runs the page through Get or with its own recorder. Where a LocalStore is used it is
 * declared before FakeServices, so the frame is destroyed first and the database file is removed
 * after it. The SQL statistics store is set through a free function and not held by the frame, so
 * the test that sets it also clears it.
 */
#include "internal/frame/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/pages.h"
#include "internal/models/employee_office.h"
#include "internal/models/office.h"
#include "internal/views_sql/often.h"
#include "internal/views_sql/pacemeter_store.h"
#include "lib/base/json.h"
#include "lib/http/httptest.h"
#include "lib/pacemeter/storage.h"

namespace frame {
namespace {

using frame::testing::FakeServices;
using frame::testing::LocalStore;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// Takes the page as a template parameter, so anything callable with frame, writer and request
// fits. The recorder is returned by value and stays usable after the request is gone.
template <class Page>
ResponseRecorder Get(Frame_t& h, Page page, std::string_view target) {
  ResponseRecorder w;
  auto r = NewRequest("GET", target);
  page(h, w, r);
  return w;
}

// A body that does not parse is recorded as a failure with its text, and the caller gets an empty
// object, in which Member finds nothing. The check parses the body again because doc may hold that
// empty object by then.
base::JsonDocument ParseJson(const std::string& body) {
  auto doc = base::ParseJson(body);
  if (!doc) doc = base::ParseJson("{}");
  EXPECT_TRUE(base::ParseJson(body)) << body;
  return std::move(*doc);
}

// Returns the first member with this key, or nullptr when the key is absent. A key present with a
// JSON null gives a non-null pointer, so the tests can tell the two apart. The pointer leads into
// doc and must not be used after doc is reassigned.
const base::JsonValue* Member(const base::JsonDocument& doc, std::string_view key) {
  for (const auto& m : doc.Root().Members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

TEST(ShowVersion, ReadsTheLocalSchemaVersionOffline) {
  LocalStore store;
  FakeServices f(true, [&](config::Config_t& cfg) {
    cfg.DB["sqlite"] = store.entry;
    cfg.Origin = {"sqlite", "sqlite", true};
  });
  // The expected version is read from the migrated store itself, so adding a migration needs no
  // change here.
  auto rows = store.entry.DB->Query(base::Context(), "select max(version) from schema_migrations");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  const auto newest = rows->Values();
  const std::string body = Get(*f.h, &ShowVersion, "/api/version").body;
  auto doc = ParseJson(body);
  ASSERT_TRUE(Member(doc, "db_version"));
  // Raw is compared with the bare digits, so a version written as a quoted JSON string would fail.
  EXPECT_EQ(Member(doc, "db_version")->Raw(), std::to_string(std::get<std::int64_t>(newest[0]))) << body;
  EXPECT_EQ(Member(doc, "db_dirty")->Raw(), "false");
  EXPECT_TRUE(Member(doc, "db_error")->IsNull());
  EXPECT_EQ(Member(doc, "Version")->AsString(), globals::VERSION);
  EXPECT_TRUE(Member(doc, "net_list")->IsArray());
  // These two checks ask just for the key; its value may be anything, null included.
  EXPECT_NE(Member(doc, "commit"), nullptr);
  EXPECT_NE(Member(doc, "net_err"), nullptr);
}

// Two ways to have no version: an origin that names no entry gives an error text, while an entry
// with the mysql driver gives no error. In both the version and the dirty mark are null.
TEST(ShowVersion, ReportsAMissingEntryAndIgnoresAnUnknownDriver) {
  FakeServices missing(true, [](config::Config_t& cfg) { cfg.Origin = {"nope", "nope", true}; });
  auto doc = ParseJson(Get(*missing.h, &ShowVersion, "/api/version").body);
  EXPECT_EQ(Member(doc, "db_error")->AsString(), "no origin: \"nope\"");
  EXPECT_TRUE(Member(doc, "db_version")->IsNull());
  EXPECT_TRUE(Member(doc, "db_dirty")->IsNull());

  FakeServices other(true, [](config::Config_t& cfg) {
    config::DB_t e;
    e.Driver = "mysql";
    cfg.DB["my"] = e;
    cfg.Origin = {"my", "my", true};
  });
  doc = ParseJson(Get(*other.h, &ShowVersion, "/api/version").body);
  EXPECT_TRUE(Member(doc, "db_error")->IsNull());
  EXPECT_TRUE(Member(doc, "db_version")->IsNull());
  EXPECT_TRUE(Member(doc, "db_dirty")->IsNull());
}

// The host "db%d" is a template. The page picks a shard number n and the configuration gains an
// entry "rw" + n whose host carries the same n. Which shard is picked is not fixed, so the test
// checks the range 1 to 35 and that both names agree.
TEST(ShowVersion, ShardedReadsOneOfTheFirst35Shards) {
  FakeServices f(false, [](config::Config_t& cfg) {
    config::DB_t e = frame::testing::NoDbEntry();
    // Assigning the whole origin below also replaces the NoShards mark that FakeServices set
    // before it called this function.
    e.Host = "db%d";
    cfg.DB["rw"] = e;
    cfg.Origin = {"rw", "rw", false};
  });
  auto doc = ParseJson(Get(*f.h, &ShowVersion, "/api/version").body);
  // The substitute store refuses the read; what matters is which pool it ran on.
  EXPECT_FALSE(Member(doc, "db_error")->IsNull());
  std::vector<std::string> shards;
  f.cfg.DbRange([&](const std::string& name, const config::DB_t& e) {
    // The template entry "rw" itself is left out, so what remains are the entries made for shards.
    if (name.rfind("rw", 0) == 0 && name != "rw") shards.push_back(name + " " + e.Host);
  });
  ASSERT_EQ(shards.size(), 1u);
  // Cuts the number out of the name: in "rw17 db17" the space is at 4, so two characters are taken
  // from position 2, giving "17".
  const std::string n = shards[0].substr(2, shards[0].find(' ') - 2);
  EXPECT_EQ(shards[0], "rw" + n + " db" + n);
  EXPECT_GE(std::stoi(n), 1);
  EXPECT_LE(std::stoi(n), 35);
}

TEST(ShowSqlOften, ShowsTheStatementJustRunAndRefusesWithoutAStore) {
  // Cleared first so that the refusal does not depend on which tests ran before.
  views_sql::SetStore(nullptr);
  LocalStore store;
  FakeServices f(true, [&](config::Config_t& cfg) {
    cfg.DB["sqlite"] = store.entry;
    cfg.Origin = {"sqlite", "sqlite", true};
  });
  ResponseRecorder none;
  views_sql::ShowSqlOften(none, NewRequest("GET", "/debug/sql_often"));
  EXPECT_EQ(none.Status(), 400);
  EXPECT_EQ(none.body, "NO STORAGE\n");

  // The store is put in place before ShowVersion runs, because a statement is counted at the time
  // it runs. That page's read of the version is the one expected in the table.
  auto sql = pacemeter::NewStorage(pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit);
  views_sql::SetStore(views_sql::NewPacemeterStore(sql));
  (void)Get(*f.h, &ShowVersion, "/api/version");
  ResponseRecorder w;
  views_sql::ShowSqlOften(w, NewRequest("GET", "/debug/sql_often?order=1"));
  // Cleared as soon as the answer is recorded, so later tests do not count into this store.
  views_sql::SetStore(nullptr);
  EXPECT_EQ(w.Status(), 200);
  // rfind with position 0 matches at the start or not at all, so this is a prefix check.
  EXPECT_EQ(w.body.rfind("<table border=1>\n<tr><td>{localhost db_version}</td><td>[", 0), 0u) << w.body;
  EXPECT_NE(w.body.find("{processed:1 &#34;200&#34;}"), std::string::npos) << w.body;
  EXPECT_TRUE(w.body.ends_with("</td></tr></table>\n"));
}

// The script page gets three hits of no duration and the slow page one hit of five seconds. By
// hits the script page leads with 3 against 1; with order=1 the slow page leads with 5 s against
// 0.
TEST(ShowOften, SortsOppositeWaysAndEscapesPageNames) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  for (int i = 0; i < 3; ++i) {
    auto b = f.pages.HitBegin("", "/api/<script>", now);
    f.pages.HitEnd(b.counter, now, now, 1, "200", "");
  }
  auto slow = f.pages.HitBegin("", "/api/slow", now);
  f.pages.HitEnd(slow.counter, now, now.Add(std::chrono::seconds(5)), 1, "200", "");

  auto by_hits = Get(*f.h, &ShowOften, "/debug/often");
  EXPECT_EQ(by_hits.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(by_hits.body.find("<script>"), std::string::npos);
  // The blank after the brace follows the empty entry name given to HitBegin; the pair is written
  // as entry, space, page.
  const auto script = by_hits.body.find("{ /api/&lt;script&gt;}");
  ASSERT_NE(script, std::string::npos) << by_hits.body;
  EXPECT_LT(script, by_hits.body.find("/api/slow"));

  auto by_time = Get(*f.h, &ShowOften, "/debug/often?order=1");
  // A missing text gives npos, the largest value, so this comparison also proves that the slow
  // page is listed.
  EXPECT_LT(by_time.body.find("/api/slow"), by_time.body.find("/api/&lt;script&gt;")) << by_time.body;
}

TEST(ShowOftenV2, ReportsTheServiceAndItsRoutesInTableOrder) {
  FakeServices f;
  const base::Time now = base::Time::Now();
  for (const char* page : {"/api/a", "/api/b"}) {
    auto b = f.pages.HitBegin("", page, now);
    f.pages.HitEnd(b.counter, now, now, 1, "200", "");
  }
  auto w = Get(*f.h, &ShowOftenV2, "/debug/v2/often");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  auto doc = ParseJson(w.body);
  EXPECT_EQ(Member(doc, "service")->AsString(), "ketrovan-back");
  EXPECT_EQ(Member(doc, "office_id")->Raw(), "0");
  const auto& routes = *Member(doc, "routes");
  // Two routes for two recorded hits: calling the page through Get adds no route of its own.
  ASSERT_EQ(routes.Items().size(), 2u);
  // Position 1 is just after the opening brace, so "route" has to be the first key of the item.
  EXPECT_EQ(routes.Items()[0].Raw().find(R"("route":{"entry":"","name":"/api/a"})"), 1u) << w.body;
  EXPECT_NE(routes.Items()[0].Raw().find(R"("hit_ts":")"), std::string::npos);
  EXPECT_NE(routes.Items()[0].Raw().find(R"("last":[{"name":"rpm")"), std::string::npos) << w.body;
}

TEST(CacheDumps, WriteOneLinePerEntryAndTheCount) {
  FakeServices f;
  // An empty cache still writes its count line.
  EXPECT_EQ(Get(*f.h, &ShowOffices, "/debug/show_offices").body, "# 0\n");
  const base::Time now = base::Time::Now();
  f.h->caches->franchise_employee_cache->Create(
      now, models::EmployeeOffice_t{{10'000'001, true}, {6, true}}, [](Empty_t&) {}, [](Empty_t&) {});
  EXPECT_EQ(Get(*f.h, &ShowFranchiseOffices, "/debug/show_franchise").body, "{10000001 6} = {}\n# 1\n");
  // The entry made in the franchise cache must not show in the brand cache.
  EXPECT_EQ(Get(*f.h, &ShowBrandOffices, "/debug/show_brand").body, "# 0\n");
  models::Office o;
  o.OfficeId = {2815, true};
  // The first callback fills the new entry, here with a copy of o.
  f.h->caches->office_shk_cache->Create(
      now, "OFFC0002815123", [&](models::Office& v) { v = o; }, [](models::Office&) {});
  const std::string dump = Get(*f.h, &ShowOffices, "/debug/show_offices").body;
  EXPECT_EQ(dump.rfind("OFFC0002815123 = {", 0), 0u) << dump;
  EXPECT_NE(dump.find("2815"), std::string::npos);
  EXPECT_TRUE(dump.ends_with("}\n# 1\n"));
}

// Walks the body line by line, which relies on each line ending in a line feed. In the chosen
// lines the label is padded to 56 characters, so the colon stands at index 56.
TEST(ShowSize, WritesEveryBlockWithAlignedLabels) {
  FakeServices f;
  const std::string body = Get(*f.h, &ShowSize, "/debug/size").body;
  std::size_t pos = 0;
  int aligned = 0;
  while (pos < body.size()) {
    const std::size_t end = body.find('\n', pos);
    const std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("SERVICE", 0) == 0 || line.rfind("RUNTIME", 0) == 0 || line.rfind("office_shk_cache", 0) == 0) {
      EXPECT_EQ(line.substr(56, 2), ": ") << line;
      ++aligned;
    }
  }
  // Guards the loop against passing without having checked a line. Adding or removing a line with
  // one of the three prefixes changes this number.
  EXPECT_EQ(aligned, 10);
  for (const char* part :
       {"========================\n", "SHARDS 0\n", "substitution_by_subject_cache", "QXR_RO             : [",
        "CODES:             : 0 0\n", "DB nodb            : {", "Settings\n{\n"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  }
  EXPECT_TRUE(body.ends_with("}\n\n"));
}

}  // namespace
}  // namespace frame
