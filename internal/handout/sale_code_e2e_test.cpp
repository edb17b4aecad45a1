// "/api/sale/validate-code" over the started program: stored, configured and computed codes,
// the limits of the check, the ban on both limiter back-ends and the country switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/testing.h"
#include "internal/handout/handout.h"
#include "internal/qxcode/qxcode.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/rediscluster/testing.h"

namespace handout {
namespace {

using frame::goods_testing::CodeScheme;

using namespace std::chrono_literals;

// The scheme, key material and extra code of the test deployment.
const std::string kCodeConfig =
    std::string(frame::goods_testing::kCodeSchemeYaml) + R"(QxSale: ["key-material", "salt-1"]
QxSaleAppend: ["12345"]
)";

// The offline program bound to a test office of country "ru", its services on `fake`.
std::unique_ptr<e2e::Program> Program(const fakeremote::Fake_t& fake, bool no_cron, const std::string& extra = {}) {
  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.no_cron = no_cron;
  a.extra = std::string(kCodeConfig) + extra;
  e2e::Options_t o;
  o.config = e2e::OfflineConfig(a);
  o.api_port = a.api_port;
  auto p = std::make_unique<e2e::Program>(std::move(o));
  auto bound = e2e::BindOffice(p->folder(), e2e::TestOffice());
  EXPECT_TRUE(bound) << bound.error().Text();
  return p;
}

config::DB_t Store(const e2e::Program& p) { return frame::testing::SqliteEntry(p.folder() + "/database.sqlite"); }

void Exec(const config::DB_t& db, const std::string& sql) {
  auto r = db.DB->Exec(base::Context(), sql);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Text());
}

std::string Check(const e2e::Program& p, const std::string& user_id, const std::vector<std::string>& codes,
                  e2e::Reply_t* whole = nullptr) {
  std::string path = "/api/sale/validate-code?userId=" + user_id;
  for (const auto& c : codes) path += "&code=" + c;
  auto r = p.CallAs(e2e::StaffToken(), "GET", path);
  if (!r) return "transport: " + r.error().Text();
  if (whole != nullptr) *whole = *r;
  return r->body;
}

std::string Reply(bool valid, const std::string& code, const std::string& name, const std::string& error = {}) {
  std::string s = std::string(R"({"valid":)") + (valid ? "true" : "false") + R"(,"code":")" + code + R"(","name":")" +
                  name + R"(","country":"RU")";
  if (!error.empty()) s += R"(,"error":")" + error + "\"";
  return s + "}\n";
}

// A customer id no earlier run has used: bans in the shared cluster outlive a test run.
std::string FreshId(std::string_view tag) {
  return std::string(tag) + std::to_string(::getpid()) + "x" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(SaleCodeRoute, AnswersEveryCaseOfTheCheck) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Program(fake, true);
  auto stored = qxcode::HashCode("654321");
  ASSERT_TRUE(stored);
  const config::DB_t db = Store(*p);
  Exec(db, "insert into user_codes(user_id, date, hash_code) values (321, '2025-04-09', '{\"code_v1\":[\"" + *stored +
               "\"]}')");
  ASSERT_TRUE(p->Start()) << p->Output();

  const base::Time now = base::Time::Now();
  auto code01 = qxcode::QxCodeV1(now, 1003, 5, CodeScheme());
  auto code02 = qxcode::QxCodeV2(now, "1004", 5, CodeScheme());
  auto code03 = qxcode::QxCodeV3(now, qxcode::Hasher_t({"1007"}), "key-material", "salt-1", CodeScheme());
  ASSERT_TRUE(code01 && code02 && code03);
  std::vector<std::string> eleven(10, "1");
  eleven.push_back("12345");
  std::vector<std::string> ten(9, "1");
  ten.push_back("12345");

  struct Case {
    std::string name, user_id;
    std::vector<std::string> codes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no code", "1001", {}, Reply(false, "", "")},
      {"a wrong code", "1001", {"99999"}, Reply(false, "", "")},
      {"the code for everybody", "1002", {"999", "12345"}, Reply(true, "12345", "debug")},
      {"two valid codes: the later", "1003", {"12345", *code01}, Reply(true, *code01, "code01")},
      {"a stored code", "321", {"654321"}, Reply(true, "654321", "code03")},
      {"a stored code of another customer", "322", {"654321"}, Reply(false, "", "")},
      {"a computed code02", "1004", {*code02}, Reply(true, *code02, "code02")},
      {"a computed code03", "1007", {*code03}, Reply(true, *code03, "code03")},
      {"ten codes", "1006", ten, Reply(true, "12345", "debug")},
      {"eleven codes", "1005", eleven, Reply(false, "", "", "Превышен лимит количества кодов")},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(*p, c.user_id, c.codes), c.want) << c.name;

  e2e::Reply_t whole;
  Check(*p, "1002", {"12345"}, &whole);
  EXPECT_EQ(whole.status, 200);
  // The handler sets no type: the server's own detection names the JSON text plain text.
  EXPECT_EQ(whole.header.Get("Content-Type"), "text/plain; charset=utf-8");

  // A store that cannot be read makes the check not valid, the right code included.
  Exec(db, "alter table user_codes rename to user_codes_away");
  const std::string failed = Check(*p, "1002", {"12345"});
  EXPECT_NE(failed.find(R"({"valid":false,"code":"","name":"","country":"RU","error":")"), std::string::npos) << failed;
  EXPECT_NE(failed.find("user_codes"), std::string::npos) << failed;
  Exec(db, "alter table user_codes_away rename to user_codes");
  EXPECT_EQ(Check(*p, "1002", {"12345"}), Reply(true, "12345", "debug"));
  EXPECT_EQ(p->Stop(), 0);
}

// Ten checks of a customer pass, the eleventh and every later one is refused, the right code
// included; other customers go on.
void ExpectBanAfterTheLimit(const e2e::Program& p) {
  const std::string id = FreshId("ban");
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Check(p, id, {"12345"}), Reply(true, "12345", "debug")) << i;
  const std::string banned = Reply(false, "", "", "Превышен лимит ввода кода");
  EXPECT_EQ(Check(p, id, {"12345"}), banned);
  EXPECT_EQ(Check(p, id, {}), banned);
  EXPECT_EQ(Check(p, FreshId("other"), {"12345"}), Reply(true, "12345", "debug"));
}

TEST(SaleCodeRoute, BansAfterTheLimitInTheProcess) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Program(fake, true);
  ASSERT_TRUE(p->Start()) << p->Output();
  ExpectBanAfterTheLimit(*p);
  EXPECT_EQ(p->Stop(), 0);
}

TEST(SaleCodeRoute, BansAfterTheLimitInTheCluster) {
  const auto nodes = rediscluster::testing::SharedNodes();
  if (nodes.empty()) GTEST_SKIP() << "ULVO_TEST_REDIS_NODES is not set";
  std::string hosts;
  for (const auto& n : nodes) hosts += (hosts.empty() ? "" : ", ") + n;
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Program(fake, true, "Redis:\n  redis_balance:\n    Hosts: [" + hosts + "]\n");
  ASSERT_TRUE(p->Start()) << p->Output();
  ExpectBanAfterTheLimit(*p);
  // The counter lives in the cluster, not in the process: a second program sees the ban.
  const std::string id = FreshId("shared");
  for (int i = 1; i <= 10; ++i) Check(*p, id, {"12345"});
  fakeremote::Fake_t fake2;
  ASSERT_TRUE(fake2.Start());
  auto q = Program(fake2, true, "Redis:\n  redis_balance:\n    Hosts: [" + hosts + "]\n");
  ASSERT_TRUE(q->Start()) << q->Output();
  EXPECT_EQ(Check(*q, id, {"12345"}), Reply(false, "", "", "Превышен лимит ввода кода"));
  EXPECT_EQ(q->Stop(), 0);
  EXPECT_EQ(p->Stop(), 0);
}

TEST(SaleCodeRoute, ACountryWithoutCodesIsValidWithoutAReadOrACount) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  fake.Set("EXPRESS_API", "/api/v1/velmar/offline_settings",
           fakeremote::Json(R"([{"key":"SALEBYCODE","value":"false","country":"RU"}])"));
  auto p = Program(fake, false);
  // The settings job asks with the office's service token; one is stored as a staff member's
  // first request would have stored it.
  const config::DB_t db = Store(*p);
  db_sqlite::TokenKeyConfig_t key;
  key.ProgramDir = p->folder();
  ASSERT_TRUE(db_sqlite::RW_put_token(db_qxrbo::DbEntry_t{db.DB, "sqlite"}, base::Context(), key,
                                      base::Time::Now().Add(std::chrono::hours(1)), {"svc-offline", true}));
  ASSERT_TRUE(p->Start()) << p->Output();
  ASSERT_TRUE(
      fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/velmar/offline_settings"; }, 60s))
      << p->Output();
  // The answer is taken a moment after the call arrives.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (Check(*p, "poll", {"1"}) != Reply(true, "", "") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  Exec(db, "alter table user_codes rename to user_codes_away");
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(Check(*p, "1001", {"1"}), Reply(true, "", "")) << i;
  EXPECT_EQ(p->Stop(), 0);
}

}  // namespace
}  // namespace handout
