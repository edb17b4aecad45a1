// The office choice over the started online program: the directory and the office switch come
// from the program's own jobs, the limits hold in the process and in the Redis cluster, the
// access rules refuse an office, and the signed record that the choice answers is what the
// identity then takes the office from.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/offline/offline.h"
#include "lib/base/format.h"
#include "lib/http/http.h"
#include "lib/rediscluster/testing.h"

namespace offline {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDirectory =
    R"([{"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567","type_point":1,"country":"ru"},)"
    R"({"office_id":41,"office_name":"Второй","office_shk":"OFFC0000041000","type_point":1,"country":"ru"},)"
    R"({"office_id":42,"office_name":"Третий","office_shk":"OFFC0000042000","type_point":2,"country":"ru"},)"
    R"({"office_id":55,"office_name":"Партнёр","office_shk":"OFFC0000055000","type_point":5,"country":"ru"},)"
    R"({"office_id":9,"office_name":"Скрытый","office_shk":"OFFC0000009000","type_point":9,"country":"kz"}])";

// The online program with its jobs on, the directory and the switch "OFFICECHECK" for Russia on
// `fake`, and the office signer "hmac01" with the key "k1".
std::unique_ptr<e2e::Program> Online(fakeremote::Fake_t& fake, const std::string& extra = {}) {
  fake.Set("AUTH_JUX", "/connect/token",
           fakeremote::Json(R"({"access_token":"svc-1","token_type":"Bearer","expires_in":3600})"));
  fake.Set("EXPRESS_API", "/api/v1/velmar/offline_settings",
           fakeremote::Json(R"([{"key":"OFFICECHECK","value":"true","country":"RU"}])"));
  fake.Set("EXPRESS_API", "/api/v1/velmar/office_get_all", fakeremote::Json(std::string(kDirectory)));
  fake.Set("FRANCHISE", "/api/v1/bff/franchise/short/all", fakeremote::Json("[]"));
  fake.Set("MANAGER_OFFICES", "", fakeremote::Json("[]"));
  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.no_cron = false;
  YAML::Node root = YAML::Load(e2e::OfflineConfig(a));
  root["Offline"] = false;
  root["AuthSign"]["hmac01"]["Type"] = "hmac/bytes";
  root["AuthSign"]["hmac01"]["Value"] = "k1";
  YAML::Emitter out;
  out << root;
  e2e::Options_t o;
  o.config = std::string(out.c_str()) + "\n" + extra + "\n";
  o.api_port = a.api_port;
  return std::make_unique<e2e::Program>(std::move(o));
}

// Employee ids no earlier run has used, so that sets left in a shared cluster do not count.
std::int64_t FreshEmployee() {
  static std::atomic<int> seq{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch() / 1ms;
  return 1'000'000 + (static_cast<std::int64_t>(::getpid()) * 7919 + now / 10 + 131 * seq++) % 8'000'000;
}

std::string Token(std::int64_t employee, const std::string& extra = {}) {
  e2e::Staff_t staff;
  staff.employee_id = employee;
  staff.extra_json = extra;
  return e2e::StaffToken(staff);
}

// The office id of the choice of `shk`, or the user text of its refusal.
std::string Choose(const e2e::Program& p, std::int64_t employee, const std::string& shk,
                   const std::string& extra = {}) {
  auto reply = p.CallAs(Token(employee, extra), "GET", "/api/office/by-shk?shk=" + http::QueryEscape(shk));
  if (!reply) return "transport: " + reply.error().Text();
  const std::string& b = reply->body;
  const bool refused = b.starts_with(R"({"error":)");
  const std::string key = refused ? R"("message":")" : R"("office_id":)";
  const auto at = b.find(key);
  if (at == std::string::npos) return "unreadable: " + b;
  const auto from = at + key.size();
  // A message may hold commas; an id ends at the next member.
  return b.substr(from, b.find(refused ? '"' : ',', from) - from);
}

// Waits until the jobs have filled the office directory and switched the office check on: a
// fresh employee is then refused a third office of the counted kinds.
void WaitForJobs(const e2e::Program& p) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const std::int64_t probe = FreshEmployee();
    if (Choose(p, probe, "OFFC0001234567") == "1234" && Choose(p, probe, "OFFC0000041000") == "41" &&
        Choose(p, probe, "OFFC0000042000") == "Вы не можете сменить офис") {
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the office directory or the office switch stayed empty";
}

// The cases that need no particular limiter: each employee is fresh.
void ExpectTheChoice(const e2e::Program& p) {
  const std::int64_t a = FreshEmployee();
  EXPECT_EQ(Choose(p, a, "OFFC0001234567"), "1234");
  EXPECT_EQ(Choose(p, a, "OFFC0000041000"), "41");
  EXPECT_EQ(Choose(p, a, "OFFC0000042000"), "Вы не можете сменить офис");
  EXPECT_EQ(Choose(p, a, " щаас0001234567 "), "1234");
  // The office switch does not exempt administrators or wanderers from the hidden kinds.
  const std::int64_t b = FreshEmployee();
  const std::string wanderer = R"("permissions":"office_wanderer")";
  EXPECT_EQ(Choose(p, b, "OFFC0001234567", wanderer), "1234");
  EXPECT_EQ(Choose(p, b, "OFFC0000041000", wanderer), "41");
  EXPECT_EQ(Choose(p, b, "OFFC0000042000", wanderer), "42");
  EXPECT_EQ(Choose(p, b, "OFFC0000009000", wanderer), "Офис не найден (shk) 'OFFC0000009000'");
  EXPECT_EQ(Choose(p, FreshEmployee(), "0x2a", R"("su":1)"), "42");
  EXPECT_EQ(Choose(p, FreshEmployee(), "0x9", R"("su":1)"), "9");
  // An office the staff member may not enter: a partner's office.
  const std::int64_t c = FreshEmployee();
  EXPECT_EQ(Choose(p, c, "OFFC0000055000"), base::Sprintf("Невозможно выбрать этот офис! id=%v, tp=5", c));
  // Unknown barcodes: ten pass as unknown, then the employee is banned from every office.
  const std::int64_t d = FreshEmployee();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Choose(p, d, "OFFC9"), "Офис не найден (shk) 'OFFC9'") << i;
  EXPECT_EQ(Choose(p, d, "OFFC9"), "Превышен лимит ввода шк офиса");
  EXPECT_EQ(Choose(p, d, "OFFC0001234567"), "Превышен лимит ввода шк офиса");
}

TEST(OfficeChoice, SignedRecordIsAcceptedAsTheCallersOffice) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  fake.Set("EXPRESS_API", "/api/v1/tolbrin/office_staff", fakeremote::Json(R"([{"employee_id":1}])"));
  auto p = Online(fake);
  ASSERT_TRUE(p->Start()) << p->Output();
  WaitForJobs(*p);
  const std::string token = Token(FreshEmployee());
  auto chosen = p->CallAs(token, "GET", "/api/office/by-shk?shk=%20%D1%89%D0%B0%D0%B0%D1%810001234567");
  ASSERT_TRUE(chosen) << chosen.error().Text();
  const std::string head =
      R"({"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567","country":"ru","search":null,)"
      R"("office_sign":")";
  ASSERT_EQ(chosen->body.rfind(head, 0), 0u) << chosen->body;
  const std::string sign = chosen->body.substr(head.size(), chosen->body.find('"', head.size()) - head.size());

  http::Header h;
  h.Set("Authorization", "Bearer " + token);
  h.Set("X-Office-Sign", sign);
  auto info = p->Call("GET", "/api/office/info", {}, h);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(info->body, R"({"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567","country":"ru",)"
                        R"("search":null,"office_sign":null})"
                        "\n");
  auto staff = p->Call("GET", "/api/office/staff-info", {}, h);
  ASSERT_TRUE(staff) << staff.error().Text();
  EXPECT_EQ(staff->body, R"([{"employee_id":1}])");
  auto call = fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/tolbrin/office_staff"; }, 0s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->RawQuery, "officeId=1234");

  // A record signed with another key is no office record.
  h.Set("X-Office-Sign", sign.substr(0, sign.rfind('.') + 1) + "AAAA");
  auto forged = p->Call("GET", "/api/office/info", {}, h);
  ASSERT_TRUE(forged);
  EXPECT_NE(forged->status, 200);
  EXPECT_EQ(forged->body.find("office_id"), std::string::npos) << forged->body;
  EXPECT_EQ(p->Stop(), 0);
}

TEST(OfficeChoice, LimitsInTheProcess) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Online(fake);
  ASSERT_TRUE(p->Start()) << p->Output();
  WaitForJobs(*p);
  ExpectTheChoice(*p);
  EXPECT_EQ(p->Stop(), 0);
}

TEST(OfficeChoice, LimitsInTheCluster) {
  const auto nodes = rediscluster::testing::SharedNodes();
  if (nodes.empty()) GTEST_SKIP() << "ULVO_TEST_REDIS_NODES is not set";
  std::string hosts;
  for (const auto& n : nodes) hosts += (hosts.empty() ? "" : ", ") + n;
  const std::string redis = "Redis:\n  redis_balance:\n    Hosts: [" + hosts + "]\n";
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Online(fake, redis);
  ASSERT_TRUE(p->Start()) << p->Output();
  WaitForJobs(*p);
  ExpectTheChoice(*p);
  // The sets live in the cluster: a second program sees the offices chosen through the first.
  const std::int64_t e = FreshEmployee();
  EXPECT_EQ(Choose(*p, e, "OFFC0001234567"), "1234");
  EXPECT_EQ(Choose(*p, e, "OFFC0000041000"), "41");
  fakeremote::Fake_t fake2;
  ASSERT_TRUE(fake2.Start());
  auto q = Online(fake2, redis);
  ASSERT_TRUE(q->Start()) << q->Output();
  WaitForJobs(*q);
  EXPECT_EQ(Choose(*q, e, "OFFC0000042000"), "Вы не можете сменить офис");
  EXPECT_EQ(Choose(*q, e, "OFFC0000041000"), "41");
  EXPECT_EQ(q->Stop(), 0);
  EXPECT_EQ(p->Stop(), 0);
}

}  // namespace
}  // namespace offline
