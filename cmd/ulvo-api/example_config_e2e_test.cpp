// configs/config.example.yaml, the example configuration of the program that reads its file:
// it documents every key the program reads, and the program starts on it as it is (with the
// fake services' address and free ports in place of its loopback ones), reaches the services
// through the relay and serves its store.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/config/config.h"
#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"

namespace ulvo_api {
namespace {

// The loopback addresses the example names, which a started copy replaces.
constexpr std::string_view kExampleServices = "http://127.0.0.1:18000";
constexpr std::string_view kExampleApi = "127.0.0.1:8080";
constexpr std::string_view kExampleStatic = "127.0.0.1:3003";

std::string ExampleText() {
  const char* source = std::getenv("ULVO_SOURCE_DIR");
  if (source == nullptr) return {};
  std::ifstream in(std::filesystem::path(source) / "configs/config.example.yaml", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The keys of a record and of every record inside it (in maps, lists and optionals too).
template <class T>
void KeysOf(std::set<std::string>& keys);

template <class M>
struct Inner {
  static void Add(std::set<std::string>& keys) {
    if constexpr (base::Record<M>) KeysOf<M>(keys);
  }
};
template <class V, class A>
struct Inner<std::vector<V, A>> {
  static void Add(std::set<std::string>& keys) { Inner<V>::Add(keys); }
};
template <class K, class V, class C, class A>
struct Inner<std::map<K, V, C, A>> {
  static void Add(std::set<std::string>& keys) { Inner<V>::Add(keys); }
};
template <class V>
struct Inner<std::optional<V>> {
  static void Add(std::set<std::string>& keys) { Inner<V>::Add(keys); }
};

template <class T>
void KeysOf(std::set<std::string>& keys) {
  std::apply(
      [&](const auto&... field) {
        ((keys.insert(std::string(field.key)), Inner<typename std::decay_t<decltype(field)>::Member>::Add(keys)), ...);
      },
      T::Fields());
}

// Whether a line of the text holds `key` as a YAML key, in use or in a commented example.
bool Mentions(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '#' || rest.front() == '-')) rest.remove_prefix(1);
    if (rest.starts_with(key + ":")) return true;
  }
  return false;
}

TEST(ExampleConfig, NamesEveryKeyAndUsesEveryTopLevelOne) {
  const std::string text = ExampleText();
  ASSERT_FALSE(text.empty()) << "configs/config.example.yaml not found under ULVO_SOURCE_DIR";
  std::set<std::string> top;
  std::apply([&](const auto&... field) { (top.insert(std::string(field.key)), ...); }, config::Config_t::Fields());
  const YAML::Node root = YAML::Load(text);
  for (const std::string& key : top) EXPECT_TRUE(root[key].IsDefined()) << key;
  std::set<std::string> all;
  KeysOf<config::Config_t>(all);
  for (const std::string& key : all) EXPECT_TRUE(Mentions(text, key)) << key;
  // The program reads it as the file-reading build does: strictly, every service present.
  config::Config_t cfg;
  const std::string path = ::testing::TempDir() + "/config.example.yaml";
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_TRUE(config::OpenWith("", path, cfg, "")) << "the example does not read";
  EXPECT_EQ(cfg.HttpService.size(), 30u);
  EXPECT_TRUE(cfg.Offline);
  // No secret or key material is written into it.
  for (std::string_view secret : {"PRIVATE KEY", "-----BEGIN"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(ExampleConfig, TheProgramStartsOnItAndServesTheStore) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  fakeremote::SyncService_t sync(fake);
  sync.SetActivation(R"({"db_id":9001,"office_id":7001,"office_name":"Тестовый ПВЗ","country":"ru","utc_timezone":3})");
  fake.Set("BOX_RESERV", "/srv/reservation/shk_reservation/api/trbx_ids_reserve",
           fakeremote::Json(R"({"data":[123459001,123459002]})"));
  const std::string text = ExampleText();
  ASSERT_FALSE(text.empty());
  const int api_port = e2e::FreePort();
  const int static_port = e2e::FreePort();
  std::string config = ReplaceAll(text, kExampleServices, fake.Base());
  config = ReplaceAll(config, kExampleApi, "127.0.0.1:" + std::to_string(api_port));
  config = ReplaceAll(config, kExampleStatic, "127.0.0.1:" + std::to_string(static_port));
  e2e::Options_t o;
  o.config = config;
  o.api_port = api_port;
  // The bearer keys come from the files the example's pattern names.
  o.files["configs/bearer/test.pub.pem"] = e2e::TestPublicKeyPem();
  e2e::Program p(std::move(o));
  ASSERT_TRUE(p.Start()) << p.Output();
  const std::string token = e2e::StaffToken();

  auto unbound = p.CallAs(token, "GET", "/api/v1/office/check");
  ASSERT_TRUE(unbound) << unbound.error().Text();
  EXPECT_EQ(unbound->body, "{\"office_id\":null,\"office_name\":null,\"db_id\":null}\n");
  auto activated = p.CallAs(token, "POST", "/api/v1/office/activate", R"({"office_shk":"OFFC0007001000"})");
  ASSERT_TRUE(activated) << activated.error().Text();
  EXPECT_EQ(activated->status, 200);
  EXPECT_EQ(activated->body, "") << p.Output();
  auto bound = p.CallAs(token, "GET", "/api/v1/office/check");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->body, "{\"office_id\":7001,\"office_name\":\"Тестовый ПВЗ\",\"db_id\":9001}\n");

  // A store write and the read of it.
  auto labels = p.CallAs(token, "GET", "/api/boxes/generate?count=100");
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->body, "[\"TRBX123459001\",\"TRBX123459002\"]\n");
  auto created = p.CallAs(token, "GET", "/api/boxes/create?boxShk=TRBX123459001");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->body, "{\"boxId\":123459001}\n");
  auto boxes = p.CallAs(token, "GET", "/api/boxes/get");
  ASSERT_TRUE(boxes);
  EXPECT_EQ(boxes->status, 200);
  EXPECT_NE(boxes->body.find("\"boxId\":123459001"), std::string::npos) << boxes->body;

  // The box labels came through the relay, as `UseProxy` says; the activation went to the relay
  // itself.
  const auto reserved = fake.Calls("BOX_RESERV");
  ASSERT_EQ(reserved.size(), 1u);
  EXPECT_TRUE(reserved[0].Relayed);
  EXPECT_FALSE(fake.Calls("EXPRESS_API").empty());
  auto metrics = p.Call("GET", "/debug/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 401);
  EXPECT_EQ(p.Stop(), 0);
}

}  // namespace
}  // namespace ulvo_api
