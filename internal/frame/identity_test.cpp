/*
 * Drives GetUserAndOffice and GetUser through a recorded HTTP exchange and checks the identity
 * they return or the refusal they write. Two fixtures build a frame: Online seeds its caches by
 * hand and reads a fixed shard table, while Offline migrates a fresh SQLite file in a temporary
 * directory. Tokens go into the request's context as ready claims, and Call runs one request and
 * gathers status, body and user. Each fixture must finish its configuration, messages and shards
 * before New, and the online cases depend on the ids seeded there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/frame/caches.h"
#include "internal/frame/frame.h"
#include "internal/frame/testing.h"
#include "internal/messages/messages.h"
#include "internal/migration/migration.h"
#include "internal/models/employee_office.h"
#include "internal/models/office.h"
#include "internal/models/staff.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/http/httptest.h"
#include "lib/log/testing.h"
#include "lib/pacemeter/storage.h"
#include "localdb/localdb.h"

namespace frame {
namespace {

using frame::testing::Bearer;
using frame::testing::MinimalConfig;
using frame::testing::WithTokens;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// These texts differ so that a reply's body tells which check refused: the first comes with 401,
// the other two with 403.
constexpr const char* kNoId = "Идентификатор сотрудника не найден";
constexpr const char* kNoHeader = "Офис не найден (header)";
constexpr const char* kNoShard = "Офис не найден (shard)";

// Registers the texts under the keys the handlers look up. Both fixtures call it first, and a test
// that builds its frame without a fixture has to call it itself.
void SetMessages() {
  messages::Set(
      {{"EmployeeIdNotFound", kNoId}, {"OfficeNotFoundHeader", kNoHeader}, {"OfficeNotFoundShard", kNoShard}});
}

// The barcode of an office: "OFFC", the id in 7 digits and 3 more.
std::string Barcode(std::int64_t office) {
  // Holds for ids of at most 7 digits: a longer one would wrap the unsigned pad count in the next
  // line. For 2815 the pad is three zeros, giving "OFFC0002815123".
  std::string id = std::to_string(office);
  return "OFFC" + std::string(7 - id.size(), '0') + id + "123";
}

// A shard table fixed in code, with four offices all on shard 1. Office 777 is left out on
// purpose: a token naming it has a readable barcode but no shard, which is the kNoShard case.
struct StaticShards final : shards::ReadShards {
  base::Result<shards::Table_t> Read(const base::Context&) override {
    shards::Table_t t;
    for (std::int64_t office : {2815, 34, 6, 1}) {
      shards::ShardData_t r;
      r.OfficeId = {office, true};
      r.ShardId = {1, true};
      t[office] = r;
    }
    return t;
  }
};

// A frame for the online edition with its lookups seeded in the caches. The flag no_shards goes
// into the third field of cfg.Origin and decides whether an office outside the directory, such as
// 777, is refused or passes.
struct Online {
  explicit Online(bool no_shards) {
    SetMessages();
    MinimalConfig(cfg);
    cfg.Origin = {"rw", "ro", no_shards};
    // Loads the table into shrd before the frame is made from it.
    EXPECT_TRUE(shrd.Read(base::Context()));
    auto made = New(cfg, pages, shrd);
    EXPECT_TRUE(made) << made.error().Text();
    h = std::move(*made);
    const base::Time now = base::Time::Now();
    // Offices 2815 (type 1), 34, 6 and 1 in the office directory; 777 is in no directory.
    for (auto [office, tp] : std::vector<std::pair<std::int64_t, std::int64_t>>{{2815, 1}, {34, 34}, {6, 6}, {1, 1}}) {
      models::Office o;
      o.OfficeId = {office, true};
      o.TypePoint = {tp, true};
      o.OfficeName = {"Пункт " + std::to_string(office), true};
      o.Country = {"kz", true};
      // The key is the barcode, not the id, because the barcode is what the office token carries.
      // The first callback fills the new entry; the second has nothing to do here.
      h->caches->office_shk_cache->Create(
          now, Barcode(office), [&](models::Office& v) { v = o; }, [](models::Office&) {});
    }
    // The one employee and office pair that lets an id from 10000000 up pass: 10000001 at office
    // 6. The test refuses 10000000 at the same office because this pair is absent.
    h->caches->franchise_employee_cache->Create(
        now, models::EmployeeOffice_t{{10'000'001, true}, {6, true}}, [](Empty_t&) {}, [](Empty_t&) {});
    // Keyed by "KZ" while the offices above say "kz", so these flags reach the user only if the
    // country is upper-cased before the lookup.
    models::OfflineSettings_t settings;
    settings.HideNames["KZ"] = true;
    settings.BagSale["KZ"] = true;
    h->caches->offline_settings_cache->Create(
        now, 1, [&](models::OfflineSettings_t& v) { v = settings; }, [](models::OfflineSettings_t&) {});
  }
  logger::testing::CaptureLog log;
  config::Config_t cfg;
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd{std::make_shared<StaticShards>()};
  // Declared last so that it is destroyed first, before the cfg, pages and shrd that were handed
  // to New.
  std::unique_ptr<Frame_t> h;
};

struct Reply {
  int status;
  std::string body;
  base::Result<models::WebUser_t> user;
};

// Runs one GetUserAndOffice on a fresh recorder. A refusal is written to the recorder by the
// callee itself, so its plain-text content type is checked here for every test that goes through
// Call.
Reply Call(Frame_t& h, const auth::Tokens& tokens) {
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/boxes/get");
  r.SetContext(WithTokens(tokens));
  auto user = h.GetUserAndOffice(w, r);
  if (!user) {
    EXPECT_EQ(w.header.Get("Content-Type"), "text/plain; charset=utf-8");
  }
  return {w.Status(), w.body, std::move(user)};
}

TEST(GetUserAndOffice, OnlineRefusalsAndPasses) {
  struct Case {
    bool no_shards;
    std::string user;    // claims of the "bearer" token
    std::string office;  // claims of the "office_sign" token; empty: no such token
    int status;          // 200: passes
    std::string text;
  };
  const std::string o2815 = R"({"office_shk":")" + Barcode(2815) + R"("})";
  const std::string o34 = R"({"office_shk":")" + Barcode(34) + R"("})";
  const std::string o6 = R"({"office_shk":")" + Barcode(6) + R"("})";
  const std::string o1 = R"({"office_shk":")" + Barcode(1) + R"("})";
  const std::string o777 = R"({"office_shk":")" + Barcode(777) + R"("})";
  // The rows pin the order and edges of the checks. Ids 0 and -5 are refused like a missing one,
  // and a numeric office_shk counts as no office. For access, 9999999 and 10000000 sit on either
  // side of a boundary: "su":1 lets the former into office 6, while the latter is refused despite
  // it. The ending of the refusal, ".", "!" or "!!!", shows which rule spoke.
  const Case cases[] = {
      {false, R"({"name":"x"})", o2815, 401, kNoId},
      {false, R"({"id":0})", o2815, 401, kNoId},
      {false, R"({"id":-5})", o2815, 401, kNoId},
      {false, R"({"id":"12"})", o2815, 200, ""},
      {false, R"({"id":"true"})", o2815, 200, ""},
      {false, R"({"id":5})", "", 403, kNoHeader},
      {false, R"({"id":5})", R"({"office_shk":2815})", 403, kNoHeader},
      {false, R"({"id":5})", o777, 403, kNoShard},
      // Not in the office directory: passes with what little is known, without shards.
      {true, R"({"id":5})", o777, 200, ""},
      {false, R"({"id":5,"client_id":"qx_manager"})", o34, 200, ""},
      {false, R"({"id":5,"client_id":"ulvo"})", o34, 403, "Невозможно выбрать этот офис. id=5, tp=34"},
      {false, R"({"id":9999999,"permissions":"a franchise-simulator b"})", o6, 200, ""},
      {false, R"({"id":9999999,"permissions":"a b"})", o6, 403, "Невозможно выбрать этот офис! id=9999999, tp=6"},
      {false, R"({"id":9999999,"su":1})", o6, 200, ""},
      {false, R"({"id":10000000,"su":1})", o1, 403, "Невозможно выбрать этот офис!!! id=10000000, tp=1"},
      {false, R"({"id":10000000})", o6, 403, "Невозможно выбрать этот офис!!! id=10000000, tp=6"},
      {false, R"({"id":10000001})", o6, 200, ""},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, since no_shards is fixed at construction and nothing cached by
    // one row may sway the next.
    Online env(c.no_shards);
    auth::Tokens tokens{Bearer("bearer", c.user)};
    // An empty claim string leaves the token out altogether, which differs from a token without a
    // usable barcode, though both end in kNoHeader.
    if (!c.office.empty()) tokens.push_back(Bearer("office_sign", c.office));
    const Reply got = Call(*env.h, tokens);
    SCOPED_TRACE(c.user + " " + c.office);
    if (c.status == 200) {
      ASSERT_TRUE(got.user) << got.user.error().Text();
      EXPECT_EQ(got.body, "");
    } else {
      EXPECT_FALSE(got.user);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.body, c.text + "\n");
    }
  }
}

// The office token sits in the second list given to AppendCtx, that of failed tokens. Its barcode
// is good and would pass in the first list, so the refusal can come only from where it stands.
TEST(GetUserAndOffice, AnOfficeTokenThatFailedVerificationCountsAsAbsent) {
  Online env(true);
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/boxes/get");
  r.SetContext(auth::AppendCtx(base::Context(), {Bearer("bearer", R"({"id":5})")},
                               {Bearer("office_sign", R"({"office_shk":")" + Barcode(2815) + R"("})")}, 0));
  EXPECT_FALSE(env.h->GetUserAndOffice(w, r));
  EXPECT_EQ(w.Status(), 403);
  EXPECT_EQ(w.body, std::string(kNoHeader) + "\n");
}

// The client "ulvo" is refused at office 34 in the table above but passes here, because office
// 2815 has type 1.
TEST(GetUserAndOffice, OnlineFillsTheUserAndTheOffice) {
  Online env(false);
  const Reply got =
      Call(*env.h, {Bearer("bearer", R"({"id":5,"name":"Анна","su":"0","client_id":"ulvo","sub":"79990001122"})"),
                    Bearer("office_sign", R"({"office_shk":")" + Barcode(2815) + R"("})")});
  ASSERT_TRUE(got.user) << got.user.error().Text();
  const models::WebUser_t& u = *got.user;
  EXPECT_EQ(u.EmployeeId_.Data, 5);
  EXPECT_EQ(u.EmployeeName_.Data, "Анна");
  // The claim is the text "0", so Valid shows that it was read and not merely left at zero.
  EXPECT_TRUE(u.IsAdmin_.Valid);
  EXPECT_EQ(u.IsAdmin_.Data, 0);
  EXPECT_EQ(u.TokenClientId_.Data, "ulvo");
  EXPECT_EQ(u.EmployeePhone_.Data, "79990001122");
  EXPECT_EQ(u.OfficeId_.Data, 2815);
  EXPECT_EQ(u.OfficeShk_.Data, Barcode(2815));
  EXPECT_EQ(u.OfficeName_.Data, "Пункт 2815");
  EXPECT_EQ(u.OfficeCountry_.Data, "KZ");
  EXPECT_EQ(u.TypePoint_.Data, 1);
  EXPECT_TRUE(u.HideNames_);
  EXPECT_TRUE(u.BagSale_);
}

// GetUser needs no office: with the employee token alone it succeeds and leaves OfficeId_ not
// valid. A request without tokens gets the 401.
TEST(GetUser, AnswersOnly401) {
  Online env(false);
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/user");
  r.SetContext(WithTokens({Bearer("bearer", R"({"id":7})")}));
  auto u = env.h->GetUser(w, r);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->EmployeeId_.Data, 7);
  EXPECT_FALSE(u->OfficeId_.Valid);

  ResponseRecorder w2;
  auto r2 = NewRequest("GET", "/api/user");
  EXPECT_FALSE(env.h->GetUser(w2, r2));
  EXPECT_EQ(w2.Status(), 401);
  EXPECT_EQ(w2.body, std::string(kNoId) + "\n");
}

// ---- Offline ----

struct Offline {
  Offline() {
    SetMessages();
    MinimalConfig(cfg, true);
    cfg.Origin = {"sqlite", "sqlite", true};
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("handlers_offline_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "database.sqlite").string();
    // A run that ended before its destructor may have left a file under the same process id; the
    // migration must start from an empty store.
    std::filesystem::remove(path);
    auto e = frame::testing::SqliteEntry(path);
    // The name registered here is the scheme of the URL passed to Migrate, so it has to come
    // first.
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    EXPECT_TRUE(migration::Migrate("embed:///migrate", *e.DB));
    cfg.DB["sqlite"] = e;
    auto made = New(cfg, pages, shrd);
    EXPECT_TRUE(made) << made.error().Text();
    h = std::move(*made);
  }
  // The order matters: the frame goes first, then the configuration's store entry, and only then
  // the directory holding the database file.
  ~Offline() {
    h.reset();
    cfg.DB.clear();
    std::filesystem::remove_all(dir);
  }
  // Activates the store by giving it an office and a db_id. Without this call the tables exist but
  // are empty, and requests are refused with 403.
  void Bind() {
    auto r = cfg.DbGet("sqlite")->DB->Exec(base::Context(),
                                           "insert into office(office_id, office_name, country, utc_time_zone) "
                                           "values (100, 'Пункт', 'kz', 3); insert into db_param(db_id) values (5);");
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_TRUE(r) << r.error().Text();
  }
  logger::testing::CaptureLog log;
  std::filesystem::path dir;
  config::Config_t cfg;
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd{std::make_shared<shards::NoReadShards_t>()};
  std::unique_ptr<Frame_t> h;
};

TEST(GetUserAndOffice, OfflineAnUnboundStoreIsRefused) {
  Offline env;
  const Reply got = Call(*env.h, {Bearer("bearer", R"({"id":5})")});
  EXPECT_FALSE(got.user);
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.body, "оффис не активирован\n");
}

TEST(GetUserAndOffice, OfflineTheBoundOfficeIsOfTypePointOneWithoutAccessCheck) {
  Offline env;
  env.Bind();
  // An employee id that online would need a franchise office passes: offline checks no access.
  const Reply got = Call(*env.h, {Bearer("bearer", R"({"id":10000000})")});
  ASSERT_TRUE(got.user) << got.body;
  EXPECT_EQ(got.user->OfficeId_.Data, 100);
  EXPECT_EQ(got.user->DbId_.Data, 5);
  EXPECT_EQ(got.user->OfficeName_.Data, "Пункт");
  EXPECT_EQ(got.user->OfficeCountry_.Data, "KZ");
  // The inserted row names no type, so the 1 comes from the offline path itself.
  EXPECT_EQ(got.user->TypePoint_.Data, 1);
}

TEST(GetUserAndOffice, OfflineAMissingServiceTokenIsTakenFromTheCallerEvenBeforeActivation) {
  Offline env;
  env.cfg.TokenKeyPath = (env.dir / "token.key").string();
  // Marks the service token as missing, so that the next request's own token is taken and stored.
  env.h->need_token = true;
  const Reply got = Call(*env.h, {Bearer("bearer", R"({"id":5,"exp":4102444800})")});
  EXPECT_EQ(got.status, 403);  // not activated, yet the token is kept
  auto key = TokenKey(env.cfg);
  ASSERT_TRUE(key);
  const auto entry = env.cfg.DbGet("sqlite");
  auto stored = db_sqlite::RO_get_token({entry->DB, entry->Host}, base::Context(), *key, base::Time::Now());
  ASSERT_TRUE(stored.ok()) << stored.err->Text();
  // What is kept is the raw token text, not its claims.
  EXPECT_EQ(stored.value.Data, "raw-bearer");
  // Kept until a minute before the token's own end.
  auto late =
      db_sqlite::RO_get_token({entry->DB, entry->Host}, base::Context(), *key, base::Time::FromUnix(4102444800 - 61));
  // At 4102444739, 61 seconds before the end, the token is still given out.
  EXPECT_TRUE(late.value.Valid);
  auto after =
      db_sqlite::RO_get_token({entry->DB, entry->Host}, base::Context(), *key, base::Time::FromUnix(4102444800 - 59));
  // At 4102444741, 59 seconds before the end, the read yields no token.
  EXPECT_FALSE(after.value.Valid);
}

// Built without the Offline fixture, which would add a "sqlite" entry. New still succeeds without
// one; the failure shows at the first request, as a 403 carrying the store's error text.
TEST(GetUserAndOffice, OfflineAFailedStoreReadIsRefusedWithItsText) {
  SetMessages();
  logger::testing::CaptureLog log;
  config::Config_t cfg;
  MinimalConfig(cfg, true);  // no "sqlite" entry: the local store is the substitute one
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd{std::make_shared<shards::NoReadShards_t>()};
  auto h = New(cfg, pages, shrd);
  ASSERT_TRUE(h);
  const Reply got = Call(**h, {Bearer("bearer", R"({"id":5})")});
  EXPECT_FALSE(got.user);
  EXPECT_EQ(got.status, 403);
  EXPECT_NE(got.body.find("NODB"), std::string::npos) << got.body;
}

}  // namespace
}  // namespace frame
