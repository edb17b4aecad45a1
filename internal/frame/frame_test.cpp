/*
 * Checks the start-up of the frame and the two helpers beneath its outgoing calls. The New tests
 * change one part of a minimal configuration at a time and look at the fields, the error text or
 * the logger's level map that result. One of them runs a whole log post against a fake server,
 * directly and relayed. The allow-list and the header setter are tested alone, with a recording
 * client and a fake token getter in place of the network. Since New alters the process-wide
 * logger, each of its tests opens a log capture before calling it.
 */
#include "internal/frame/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/fakeremote/fakeremote.h"
#include "internal/frame/caches.h"
#include "internal/frame/outgoing.h"
#include "internal/frame/testing.h"
#include "internal/rps/rps.h"
#include "internal/shards/shards.h"
#include "internal/token_db/token_db.h"
#include "internal/token_jwt/token_jwt.h"
#include "lib/log/testing.h"
#include "lib/log/writers.h"
#include "lib/pacemeter/storage.h"

namespace frame {
namespace {

using frame::testing::MinimalConfig;

// The frame keeps references to these three objects, so a test declares its fixture before the
// frame and the frame is destroyed first.
struct Fixture {
  config::Config_t cfg;
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd{std::make_shared<shards::NoReadShards_t>()};
};

TEST(New, BuildsFromAFullConfiguration) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  // A distinct address shows that the USERINFO field is filled from the key USERINFO3; the other
  // services keep the shared address of the minimal configuration.
  f.cfg.HttpService["USERINFO3"].Urls = {"http://127.0.0.1:2/users"};
  auto h = New(f.cfg, f.pages, f.shrd);
  ASSERT_TRUE(h) << h.error().Text();
  Frame_t& x = **h;
  EXPECT_EQ(x.USERINFO.Urls, std::vector<std::string>{"http://127.0.0.1:2/users"});
  // SCORING_API is the last entry of kServices, so its address shows that the loop ran to the end.
  EXPECT_EQ(x.SCORING_API.Urls, std::vector<std::string>{"http://127.0.0.1:1"});
  // Equal addresses prove that the frame refers to the caller's objects and holds no copies.
  EXPECT_EQ(&x.cfg, &f.cfg);
  EXPECT_EQ(&x.shrd, &f.shrd);
  ASSERT_TRUE(x.nodb.DB);
  // Without a "sqlite" entry the local store is the substitute one.
  EXPECT_EQ(x.sqlite.DB, x.nodb.DB);
  // There is no "redis_balance" entry here, so the local limiter is expected.
  EXPECT_TRUE(dynamic_cast<rps::BanLocal_t*>(x.ban.get()));
  EXPECT_TRUE(x.client);
  EXPECT_TRUE(dynamic_cast<token_jwt::Token_t<>*>(x.auth_jux.get()));
  EXPECT_TRUE(dynamic_cast<token_jwt::Token_t<>*>(x.auth_gb.get()));
  EXPECT_FALSE(x.hostname.empty());
  EXPECT_EQ(x.caches->office_shk_cache->Limit(), kCacheLimit);
  EXPECT_EQ(x.caches->office_shk_cache->TTL(), std::chrono::hours(3));
  EXPECT_EQ(x.caches->courier_task_lite_cache->TTL(), std::chrono::seconds(60));
  EXPECT_EQ(x.caches->employee_info_cache->TTL(), std::chrono::hours(24));
  const auto lines = log.Lines();
  // The version after the prefix varies, so only the start of the line is compared; rfind with
  // position 0 can match nowhere else.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("WARN SERVER START ", 0) == 0; }));
}

TEST(New, TakesAnOpenSqliteEntry) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg, true);
  f.cfg.DB["sqlite"] = frame::testing::SqliteEntry(":memory:");
  auto h = New(f.cfg, f.pages, f.shrd);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ((*h)->sqlite.Driver, "sqlite3");
  // Different pools show that the open entry was taken and the fallback to "nodb" was not.
  EXPECT_NE((*h)->sqlite.DB, (*h)->nodb.DB);
  // Offline the service token comes from the local store.
  EXPECT_TRUE(dynamic_cast<token_db::Token_t*>((*h)->auth_jux.get()));
}

TEST(New, RefusesAMissingOrUnopenedNodb) {
  logger::testing::CaptureLog log;
  // Covers both halves of the check, an absent entry and one whose pool is not open, which share
  // one error text.
  for (bool present : {false, true}) {
    Fixture f;
    MinimalConfig(f.cfg);
    if (present) {
      f.cfg.DB["nodb"].DB.reset();
    } else {
      f.cfg.DB.erase("nodb");
    }
    auto h = New(f.cfg, f.pages, f.shrd);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().Text(), "nodb not configured");
  }
}

TEST(New, RefusesEachMissingServiceByItsKey) {
  logger::testing::CaptureLog log;
  for (const Service_t& s : kServices) {
    // An absent entry and one with an empty address list must fail alike. All other services stay
    // valid, so the error can only name the one under test.
    for (bool empty_urls : {false, true}) {
      Fixture f;
      MinimalConfig(f.cfg, s.key == "AUTH_JUX");  // offline needs the online token entry too
      if (empty_urls) {
        f.cfg.HttpService[std::string(s.key)].Urls.clear();
      } else {
        f.cfg.HttpService.erase(std::string(s.key));
      }
      auto h = New(f.cfg, f.pages, f.shrd);
      ASSERT_FALSE(h) << s.key;
      EXPECT_EQ(h.error().Text(), std::string(s.key) + " not defined");
    }
  }
}

TEST(New, ServicesAreCheckedInTheirOrder) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  // BOSOURCE stands before REFUND in kServices, so it must be the one reported although both are
  // gone.
  f.cfg.HttpService.erase("REFUND");
  f.cfg.HttpService.erase("BOSOURCE");
  f.cfg.DB.erase("nodb");
  auto h = New(f.cfg, f.pages, f.shrd);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Text(), "nodb not configured");  // the database comes before the services

  // With the database back, the same configuration gets as far as the services and fails there.
  f.cfg.DB["nodb"] = frame::testing::NoDbEntry();
  h = New(f.cfg, f.pages, f.shrd);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Text(), "BOSOURCE not defined");
}

TEST(New, TripsThatDoNotCompileStopTheStart) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  f.cfg.FilterTrips = true;
  // Joined with a bar, the unclosed group takes in "ok" as its second branch and is still open at
  // the end of the pattern, which RE2 reports as a missing parenthesis.
  f.cfg.Trips = {"(?P<GET>^http://127\\.0\\.0\\.1", "ok"};
  auto h = New(f.cfg, f.pages, f.shrd);
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Text().find("missing )"), std::string::npos) << h.error().Text();
  const auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l == "ERROR ROUNDTRIP: " + h.error().Text(); }));
}

// The names registered on each level of the process logger.
std::map<std::int64_t, std::vector<std::string>> Registered() {
  std::map<std::int64_t, std::vector<std::string>> out;
  // Iterates over a copy of the level map, which lives until the loop ends, so the logger itself
  // is not touched.
  for (const auto& [level, writers] : logger::GetLogger()->CopyLevelMap()) {
    for (const auto& [name, w] : writers) out[level].push_back(name);
  }
  return out;
}

// A level without any output is absent from the map and counts as not registered.
bool On(const std::map<std::int64_t, std::vector<std::string>>& m, std::int64_t level, const std::string& name) {
  auto it = m.find(level);
  return it != m.end() && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
}

TEST(New, ShippersAreRegisteredOnTheLevelsOfTheirEntries) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  auto ship = [](std::int64_t level, bool no_output = false) {
    config::HttpLog_t e;
    e.Host = "http://127.0.0.1:1/_bulk";  // nothing listens: posts fail at once
    e.Level = level;
    e.QueueSize = 16;
    e.Writers = 1;
    e.NoOutput = no_output;
    return e;
  };
  // Level 3 selects 3 and 4. Both 5 and -1 lie outside 0 to 4 and select every level, as 0 does.
  f.cfg.Kibana["warn"] = ship(3);
  f.cfg.Kibana["five"] = ship(5);
  f.cfg.Kibana["neg"] = ship(-1);
  f.cfg.Kibana["quiet"] = ship(0, true);
  // The index entry claims level 4 alone; the chat entry asks for 0 to 4 and gets 0 to 3, since
  // the name is already taken on 4.
  f.cfg.Kibana["both"] = ship(4);
  f.cfg.Telegram["both"] = ship(0);
  auto h = New(f.cfg, f.pages, f.shrd);
  ASSERT_TRUE(h) << h.error().Text();
  const auto m = Registered();
  EXPECT_FALSE(On(m, 2, "warn"));
  EXPECT_TRUE(On(m, 3, "warn"));
  EXPECT_TRUE(On(m, 4, "warn"));
  for (std::int64_t level = 0; level <= 4; ++level) {
    EXPECT_TRUE(On(m, level, "five")) << level;
    EXPECT_TRUE(On(m, level, "neg")) << level;
    EXPECT_FALSE(On(m, level, "quiet")) << level;
    EXPECT_TRUE(On(m, level, "both")) << level;
  }
  EXPECT_TRUE(On(m, 4, "errors"));
  EXPECT_FALSE(On(m, 3, "errors"));
  // The chat queue of the same name exists, but at ERROR the index queue holds the name.
  ASSERT_TRUE((*h)->log_tg.count("both"));
  ASSERT_TRUE((*h)->log_http.count("both"));
  // Compares the queues themselves, because the name alone would not tell which of the two is
  // registered.
  EXPECT_EQ(logger::GetLogger()->CopyLevelMap().at(4).at("both"), (*h)->log_http.at("both"));
  EXPECT_EQ(logger::GetLogger()->CopyLevelMap().at(0).at("both"), (*h)->log_tg.at("both"));
  // An entry with NoOutput is on no level but its queue is still built and kept.
  EXPECT_TRUE((*h)->log_http.count("quiet"));
}

TEST(New, TheErrorCounterCountsErrorLines) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  auto h = New(f.cfg, f.pages, f.shrd);
  ASSERT_TRUE(h);
  logger::Error("one");
  logger::Warn("not counted");
  logger::Error("two");
  // Only the two ERROR lines count; the WARN line above and New's own start message do not.
  EXPECT_EQ((*h)->errors->Size().QueueWrite, 2);
}

TEST(New, AnIndexShipperPostsWithTheServiceTokenDirectlyOrThroughTheRelay) {
  for (bool relay : {false, true}) {
    SCOPED_TRACE(relay ? "relay" : "direct");
    logger::testing::CaptureLog log;
    fakeremote::Fake_t fake;
    ASSERT_TRUE(fake.Start());
    // The token request goes to the same fake server, and its answer t1 is what the post must
    // later carry as its bearer token.
    fake.Set("AUTH_JUX", "/connect/token",
             fakeremote::Json(R"({"access_token":"t1","token_type":"Bearer","expires_in":3600})"));
    fake.Set("KIBANA", "/_bulk", fakeremote::Json("{}"));
    Fixture f;
    MinimalConfig(f.cfg);
    // Every service points at the fake, including AUTH_JUX for the token and EXPRESS_API, which
    // acts as the relay in the second round.
    for (const Service_t& s : kServices) f.cfg.HttpService[std::string(s.key)].Urls = {fake.URL(s.key)};
    f.cfg.UseProxy = relay;
    config::HttpLog_t k;
    k.Host = fake.URL("KIBANA") + "/_bulk";
    k.Headers = {{"x-tenant", {"pvz"}}};
    // Level 3 lets the WARN start message through, so the test need not log anything itself.
    k.Level = 3;
    k.QueueSize = 64;
    k.Writers = 1;
    // The date part changes with the day, so the check on the body stops at "logs-".
    k.IndexFormat = "logs-2006-01-02";
    k.AppName = "ulvo";
    k.EnvName = "test";
    f.cfg.Kibana["k"] = k;
    auto h = New(f.cfg, f.pages, f.shrd);
    ASSERT_TRUE(h) << h.error().Text();
    // New's own WARN line is shipped.
    auto post = fake.WaitCall([](const fakeremote::Call_t& c) { return c.Service == "KIBANA"; });
    // The post is made by a shipper thread after the message is queued, so the test has to wait
    // for it.
    ASSERT_TRUE(post);
    EXPECT_EQ(post->Method, "POST");
    EXPECT_EQ(post->Path, "/_bulk");
    EXPECT_EQ(post->Relayed, relay);
    EXPECT_EQ(post->Header.Get("Authorization"), "Bearer t1");
    EXPECT_EQ(post->Header.Get("X-Tenant"), "pvz");
    EXPECT_NE(post->Body.find(R"({"index":{"_index":"logs-)"), std::string::npos) << post->Body;
    EXPECT_NE(post->Body.find("SERVER START"), std::string::npos) << post->Body;
    EXPECT_NE(post->Body.find(R"("ApplicationName":"ulvo")"), std::string::npos) << post->Body;
  }
}

// ---- The allow-list ----

struct Recorder final : remote::Client {
  // Notes the URL and answers 200 without a network, so the tests can tell whether a request got
  // past the filter.
  base::Result<remote::Response_t> Do(const base::Context&, remote::Request_t& req,
                                      const remote::OnReply_t&) const override {
    sent.push_back(req.URL);
    remote::Response_t r;
    r.Reply.StatusCode = 200;
    return r;
  }
  // Mutable because Do is const in the client interface but has to record the call.
  mutable std::vector<std::string> sent;
};

TEST(RoundTrip, PassesOnlyWhatTheAllowListAllows) {
  struct Case {
    std::vector<std::string> trips;
    std::string method;
    std::string url;
    std::string query;   // "X-Query"
    // Holds the text that failed, which is the URL or the X-Query value, whichever was checked
    // when the request was refused.
    std::string denied;  // the refused text, empty when the request passes
  };
  const std::string relay = "http://127.0.0.1:9/api/v1/query";
  const Case cases[] = {
      {{R"((?P<GET>^http://127\.0\.0\.1:9/))"}, "GET", "http://127.0.0.1:9/x", "", ""},
      {{R"((?P<GET>^http://127\.0\.0\.1:9/))"}, "POST", "http://127.0.0.1:9/x", "", "http://127.0.0.1:9/x"},
      {{R"((?P<GET>^http://127\.0\.0\.1:9/))"}, "GET", "http://10.0.0.1/x", "", "http://10.0.0.1/x"},
      // A group named for both methods lets both through; one named for neither refuses.
      {{R"((?P<GET_POST>^http://a/))"}, "POST", "http://a/x", "", ""},
      {{R"((?P<PUT>^http://a/))"}, "GET", "http://a/x", "", "http://a/x"},
      // No named group took part: every method.
      {{R"(^http://a/)"}, "DELETE", "http://a/x", "", ""},
      // Alternatives in list order; the first matching group names the methods.
      {{R"((?P<GET>^http://a/x))", R"((?P<POST>^http://a/))"}, "POST", "http://a/y", "", ""},
      // Relayed: the service address in X-Query must pass too.
      {{R"((?P<POST>^http://127\.0\.0\.1:9/api/v1/query$))", R"((?P<POST>^http://svc/))"},
       "POST",
       relay,
       "http://svc/a",
       ""},
      {{R"((?P<POST>^http://127\.0\.0\.1:9/api/v1/query$))"}, "POST", relay, "http://evil/a", "http://evil/a"},
      // The service address in X-Query brings its own method list.
      {{R"(^http://127\.0\.0\.1:9/api/v1/query$)", R"((?P<POST>^http://svc/))"},
       "GET",
       relay,
       "http://svc/a",
       "http://svc/a"},
      // An empty list matches everything.
      {{}, "PATCH", "http://anywhere/x", "", ""},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    auto rt = NewRoundTrip(rec, c.trips);
    ASSERT_TRUE(rt) << rt.error().Text();
    remote::Request_t req{c.method, c.url, {}, ""};
    // Left unset for direct calls, so that only the URL is checked.
    if (!c.query.empty()) req.Header.Set("X-Query", c.query);
    auto got = (*rt)->Do(base::Context(), req, {});
    if (c.denied.empty()) {
      // The error is read only if the check fails, since the streamed text is not evaluated
      // otherwise.
      EXPECT_TRUE(got) << c.method << " " << c.url << " " << got.error().Text();
      EXPECT_EQ(rec->sent.size(), 1u);
    } else {
      ASSERT_FALSE(got) << c.method << " " << c.url;
      EXPECT_EQ(got.error().Text(), "ROUNDTRIP DENIED: " + c.denied);
      // A refusal must come before the inner client is called, not after.
      EXPECT_TRUE(rec->sent.empty());
    }
  }
}

// ---- The shippers' header setter ----

struct FakeToken final : remote::TokenBody {
  base::Duration Expires() const override { return {}; }
  std::string Token() const override { return "t1"; }
  std::string Type() const override { return "Bearer"; }
};

struct FakeGetter final : remote::TokenGetter {
  base::Result<std::shared_ptr<const remote::TokenBody>> TokenGet(const base::Context&, const base::Time&,
                                                                  const remote::HeaderFunc_t&) override {
    // Switched on by the test to make the same getter fail on a later call.
    if (fail) return base::Fail("no token");
    return std::make_shared<FakeToken>();
  }
  bool fail = false;
};

TEST(LogAuth, AddsTheEntrysHeadersThenTheServiceToken) {
  auto getter = std::make_shared<FakeGetter>();
  LogAuth_t auth({{"x-api-key", {"k1", "k2"}}}, getter);
  httpclient::Request req;
  // Values set beforehand tell adding from replacing: k0 must survive beside k1 and k2, while the
  // old Authorization must be gone.
  req.header.Set("X-Api-Key", "k0");
  req.header.Set("Authorization", "old");
  ASSERT_TRUE(auth.Header(req));
  EXPECT_EQ(req.header.Values("X-Api-Key"), (std::vector<std::string>{"k0", "k1", "k2"}));
  EXPECT_EQ(req.header.Values("Authorization"), std::vector<std::string>{"Bearer t1"});

  getter->fail = true;
  // A fresh request shows what a failed call leaves behind: the entry's headers are added before
  // the token is asked for, so k1 is there although the call fails.
  httpclient::Request failed;
  auto st = auth.Header(failed);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "no token");
  EXPECT_EQ(failed.header.Get("X-Api-Key"), "k1");
}

}  // namespace
}  // namespace frame
