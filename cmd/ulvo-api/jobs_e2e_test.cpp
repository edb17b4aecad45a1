// The reference and directory jobs of the started program: with jobs on, the first turn of each
// list asks its services at once; with NoCron nothing asks them.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"

namespace ulvo_api {
namespace {

using namespace std::chrono_literals;

// The online edition (every job list of it needs only the fake services), its services and
// its service token on `fake`.
std::unique_ptr<e2e::Program> Online(fakeremote::Fake_t& fake, bool no_cron) {
  fake.Set("AUTH_JUX", "/connect/token",
           fakeremote::Json(R"({"access_token":"svc-1","token_type":"Bearer","expires_in":3600})"));
  fake.Set("EXPRESS_API", "/api/v1/velmar/offline_settings",
           fakeremote::Json(R"([{"key":"SALE22","value":"true","country":"RU"}])"));
  fake.Set("EXPRESS_API", "/api/v1/velmar/office_get_all",
           fakeremote::Json(R"([{"office_id":1234,"office_name":"Тест","office_shk":"OFFC0001234567",)"
                            R"("type_point":1,"country":"ru"}])"));
  fake.Set("FRANCHISE", "/api/v1/bff/franchise/short/all", fakeremote::Json("[]"));
  fake.Set("MANAGER_OFFICES", "", fakeremote::Json("[]"));
  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.no_cron = no_cron;
  YAML::Node root = YAML::Load(e2e::OfflineConfig(a));
  root["Offline"] = false;
  YAML::Emitter out;
  out << root;
  e2e::Options_t o;
  o.config = std::string(out.c_str()) + "\n";
  o.api_port = a.api_port;
  return std::make_unique<e2e::Program>(std::move(o));
}

bool Asked(const fakeremote::Fake_t& fake, const std::string& service, const std::string& path,
           std::chrono::seconds limit) {
  return fake
      .WaitCall([&](const fakeremote::Call_t& c) { return c.Service == service && c.Path == path; }, limit)
      .has_value();
}

TEST(ReferenceAndDirectoryJobs, RunAtStartWithTheServiceToken) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Online(fake, false);
  ASSERT_TRUE(p->Start()) << p->Output();
  auto settings = fake.WaitCall(
      [](const fakeremote::Call_t& c) { return c.Service == "EXPRESS_API" && c.Path == "/api/v1/velmar/offline_settings"; },
      60s);
  ASSERT_TRUE(settings) << p->Output();
  EXPECT_EQ(settings->Method, "GET");
  EXPECT_EQ(settings->Header.Get("Authorization"), "Bearer svc-1");
  EXPECT_TRUE(Asked(fake, "FRANCHISE", "/api/v1/bff/franchise/short/all", 60s));
  EXPECT_TRUE(Asked(fake, "MANAGER_OFFICES", "", 60s));
  EXPECT_TRUE(Asked(fake, "EXPRESS_API", "/api/v1/velmar/office_get_all", 60s));
  EXPECT_EQ(p->Stop(), 0);
}

TEST(ReferenceAndDirectoryJobs, NoCronAsksNoService) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  auto p = Online(fake, true);
  ASSERT_TRUE(p->Start()) << p->Output();
  auto ready = p->CallAs(e2e::StaffToken(), "GET", "/debug/kube/readiness");
  ASSERT_TRUE(ready) << ready.error().Text();
  // With jobs on, the first turn runs right after start; give it more than that turn.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(Asked(fake, "EXPRESS_API", "/api/v1/velmar/offline_settings", 0s));
  EXPECT_FALSE(Asked(fake, "AUTH_JUX", "/connect/token", 0s));
  EXPECT_FALSE(Asked(fake, "FRANCHISE", "/api/v1/bff/franchise/short/all", 0s));
  EXPECT_EQ(p->Stop(), 0);
}

}  // namespace
}  // namespace ulvo_api
