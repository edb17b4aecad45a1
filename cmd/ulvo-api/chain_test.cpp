// The program's request chain as start-up assembles it, in front of a real server over loopback.
#include "cmd/ulvo-api/chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cmd/ulvo-api/pages.h"
#include "internal/views_sql/views_sql.h"
#include "lib/http/testing.h"
#include "lib/jwt/jwt.h"
#include "lib/log/testing.h"
#include "lib/pacemeter/middleware.h"

namespace ulvo_api {
namespace {

using namespace std::chrono_literals;
using http::testing::BodyOf;
using http::testing::Exchange;
using http::testing::StatusOf;

// Signs the tokens of the tests and is also the key that SetUp configures; a token signed with
// another text would get 401.
constexpr std::string_view kSecret = "chain-test-hmac-secret";
// Longest a test waits for its concurrent requests.
constexpr auto kWaitLimit = 30s;

// Reads one header from the raw reply. The line break before the name keeps "Length" from matching
// inside "Content-Length", and the spelling must match in case. A missing header and an empty one
// both give the empty text.
std::string HeaderOf(const std::string& reply, const std::string& name) {
  std::size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the name and four more characters, the line break before it and ": " after it. For
  // "Content-Length" that is 14 + 4 = 18, which lands on the first character of the value.
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

std::int64_t Now() { return std::chrono::duration_cast<std::chrono::seconds>(auth::Clock::now().time_since_epoch()).count(); }

// Signs the claims exactly as given, so that a test can leave a claim out, give it the wrong type
// or let it lie in the past.
std::string Token(const std::string& claims) {
  const auto key = std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey("", kSecret));
  std::string out;
  EXPECT_TRUE(jwt::Sign(*key, 256, claims, out));
  return out;
}
// The expiry lies ten minutes ahead, so the client name alone decides whether the token passes.
std::string ClientToken(const std::string& client) {
  return Token("{\"id\":5,\"client_id\":\"" + client + "\",\"exp\":" + std::to_string(Now() + 600) + "}");
}

// The frame of one test: a configuration like the built-in one, the chain over a router with
// a few routes of the test, served on a free loopback port.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    config::AuthArgs_t keys;
    keys.Keys = {std::string(kSecret)};
    keys.Hmac = true;
    keys.Approve = "bearer|xauth";
    // The three prefixes share one key. "/elsewhere" lies outside them, which the 401 case for an
    // unknown path relies on.
    cfg_.AuthBearer = {{"/api", keys}, {"/debug/", keys}, {"/test/", keys}};
    // These routes also lie under "/api": they are served without a valid token, yet the tokens
    // sent to them are still checked and can be inspected.
    cfg_.AuthNone = {"/api/version", "/api/login/"};
    cfg_.DenyRoutes = {"/api/denied"};
    // "retired" is listed but switched off, to show that being in the list is not enough.
    cfg_.BearerClients = {{"ulvo", true}, {"ketrovan", true}, {"retired", false}};
    // "/api/slow" falls under both entries. It must get the 100 ms of the longer one, or its
    // handler would wait for the whole of kWaitLimit.
    cfg_.CtxTimeout = {{"/", 59s}, {"/api/slow", 100ms}};
    // Nothing listens there; the address only supplies the two default CORS origins.
    cfg_.StaticAddr = "127.0.0.1:3003";

    // Each test has its own registry, so the metric families that one test registers do not meet
    // those of another.
    ASSERT_TRUE(pacemeter::RegisterProcessMetrics(registry_));
    // Must come before RegisterMetrics, which refuses to add the page without the HTTP views.
    stats_ = NewStats(registry_);
    ASSERT_TRUE(RegisterMetrics(router_, stats_, registry_));
    // Answers what authentication found: the tokens that passed, then the errors of those that
    // failed, each followed by a space. A bearer token beside an office signature gives
    // "passed:bearer passed:office_sign ". The body is empty when there is nothing to tell.
    auto who = [](http::ResponseWriter& w, http::Request& r) {
      std::string text;
      if (const auth::Found_t* f = auth::Found(r.Context())) {
        for (const auto& t : f->Passed) text += "passed:" + t->GetName() + " ";
        for (const auto& t : f->Failed) text += "failed:" + t->GetError()->Text() + " ";
      }
      (void)w.Write(text);
    };
    ASSERT_TRUE(router_.Handle("/api/version", who));
    ASSERT_TRUE(router_.Handle("/api/boxes/get/{box_id}", who));
    ASSERT_TRUE(router_.Handle("/api/denied/x", who));
    ASSERT_TRUE(router_.Handle("/api/other", who));
    ASSERT_TRUE(router_.Handle("/api/slow", [](http::ResponseWriter& w, http::Request& r) {
      // Returns as soon as the time limit ends the context; kWaitLimit only bounds the wait if no
      // limit was set.
      r.Context().WaitFor(kWaitLimit);
      auto err = r.Context().Cause();  // Err() is the ordinary deadline error; the cause names the limit
      (void)w.Write(err ? err->Text() : "no limit");
    }));
    // Parks the request until Release. The counter tells the test how many requests are inside the
    // handler at the same time.
    ASSERT_TRUE(router_.Handle("/api/wait", [this](http::ResponseWriter& w, http::Request&) {
      std::unique_lock lk(mu_);
      ++waiting_;
      cv_.notify_all();
      // The wait gives mu_ back, so further requests can enter and be counted. Once released_ is
      // true it stays so, and later requests pass straight through.
      cv_.wait_for(lk, kWaitLimit, [this] { return released_; });
      (void)w.Write("waited");
    }));
    // Records one statement the way store code does, through views_sql, which NewStats has
    // connected to the SQL store.
    ASSERT_TRUE(router_.Handle("/api/store", [](http::ResponseWriter& w, http::Request& r) {
      auto hit = views_sql::HitBegin(r.Context(), "localhost", "queries/test_statement", base::Time::Now());
      views_sql::HitEnd(r.Context(), base::Time::Now(), 1, nullptr, hit);
      (void)w.Write("stored");
    }));
    Start();
  }
  void TearDown() override {
    // If a test failed early, requests may still be parked in "/api/wait"; letting them go first
    // keeps them from holding up the end of the server until kWaitLimit.
    Release();
    server_.reset();
    // NewStats installed the store for the whole process, so it has to be taken out again or it
    // would outlive this test.
    views_sql::SetStore(nullptr);
  }
  // Builds the chain and a server from the present cfg_. Tests that change cfg_ call it again,
  // because the layers are made from the configuration at this point. The new server replaces the
  // old one and may have another port, while router, registry and statistics carry on.
  void Start() {
    // The folder need not exist, since no entry of this configuration names key files.
    auto args = NewAuthArgs(cfg_, "/nonexistent", {});
    ASSERT_TRUE(args.has_value()) << args.error().Text();
    http::ServerOptions o;
    o.handler = NewChain(ChainArgs_t{base::Context::Background(), &cfg_, &router_, stats_, std::move(*args)});
    server_ = std::make_unique<http::testing::TestServer>(std::move(o));
    ASSERT_TRUE(server_->ok());
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Writes the request by hand. `headers` must hold complete lines, each with its own line break,
  // as Bearer returns them. "Connection: close" has the server end the connection after the reply.
  std::string Send(const std::string& method, const std::string& target, const std::string& headers = "") {
    return Exchange(server_->port(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                         "Connection: close\r\n\r\n");
  }
  std::string Get(const std::string& target, const std::string& headers = "") { return Send("GET", target, headers); }
  std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

  config::Config_t cfg_;
  pacemeter::Registry_t registry_;
  Stats_t stats_;
  http::Router router_;
  std::unique_ptr<http::testing::TestServer> server_;
  // Guards waiting_ and released_, which the test and the server's request threads share. cv_
  // signals in both directions: a request has arrived, or the requests may go on.
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

// Denial comes before the token check, so "/api/denied/x" gives 424 with a good token and without
// one. In the last case one character added to the token spoils its signature.
TEST_F(Chain, DeniedAndUnauthenticatedRequestsGetTheirStatusWithAnEmptyBody) {
  struct Case {
    std::string target;
    std::string headers;
    int status;
  };
  const std::string good = Bearer(ClientToken("ulvo"));
  for (const Case& c : std::vector<Case>{
           {"/api/denied/x", good, 424},
           {"/api/denied/x", "", 424},
           {"/api/boxes/get/7", "", 401},
           {"/elsewhere", good, 401},  // outside every configured prefix
           {"/api/boxes/get/7", Bearer(ClientToken("ulvo") + "x"), 401},
       }) {
    std::string reply = Get(c.target, c.headers);
    EXPECT_EQ(StatusOf(reply), c.status) << c.target << " " << c.headers;
    EXPECT_EQ(BodyOf(reply), "") << c.target;
    // An explicit length of 0 tells a client that the reply ends there, not merely that no body
    // has come yet.
    EXPECT_EQ(HeaderOf(reply, "Content-Length"), "0") << c.target;
  }
}

// The expected body also shows which way in was used: "passed:xauth " for X-Auth, "passed:bearer "
// for Authorization. The expiry cases stand on both sides of the 10 s skew: 5 s leaves room for a
// slow run, and 11 s can only grow while the test runs.
TEST_F(Chain, BearerTokensPassForListedClientsOnly) {
  struct Case {
    std::string name;
    std::string headers;
    int status;
    std::string body;
  };
  const std::string exp = std::to_string(Now() + 600);
  for (const Case& c : std::vector<Case>{
           {"listed client", Bearer(ClientToken("ulvo")), 200, "passed:bearer "},
           {"another listed client by X-Auth", "X-Auth: Bearer " + ClientToken("ketrovan") + "\r\n", 200,
            "passed:xauth "},
           {"unlisted client", Bearer(ClientToken("foo")), 401, ""},
           {"client listed as false", Bearer(ClientToken("retired")), 401, ""},
           {"no client claim", Bearer(Token("{\"id\":5,\"exp\":" + exp + "}")), 401, ""},
           {"client claim not a text", Bearer(Token("{\"client_id\":7,\"exp\":" + exp + "}")), 401, ""},
           // The office signature skips the client check but does not approve a request alone.
           {"office signature alone", "X-Office-Sign: " + ClientToken("foo") + "\r\n", 401, ""},
           {"office signature beside a token",
            "X-Office-Sign: " + ClientToken("foo") + "\r\n" + Bearer(ClientToken("ulvo")), 200,
            "passed:bearer passed:office_sign "},
           {"expired 5 s ago", Bearer(Token("{\"client_id\":\"ulvo\",\"exp\":" + std::to_string(Now() - 5) + "}")),
            200, "passed:bearer "},
           {"expired 11 s ago",
            Bearer(Token("{\"client_id\":\"ulvo\",\"exp\":" + std::to_string(Now() - 11) + "}")), 401, ""},
       }) {
    std::string reply = Get("/api/boxes/get/7", c.headers);
    EXPECT_EQ(StatusOf(reply), c.status) << c.name;
    EXPECT_EQ(BodyOf(reply), c.body) << c.name;
  }
}

// On an open route a bad token does not end the request; its error is kept for the handler to see.
TEST_F(Chain, AnOpenRouteKeepsWhatTheTokensMet) {
  EXPECT_EQ(BodyOf(Get("/api/version")), "");
  EXPECT_EQ(BodyOf(Get("/api/version", Bearer(ClientToken("ulvo")))), "passed:bearer ");
  EXPECT_EQ(BodyOf(Get("/api/version", Bearer(ClientToken("foo")))), "failed:validate client: \"foo\" ");
  // Without an exp claim the token passes the time check, and the missing client is reported as
  // the empty text.
  EXPECT_EQ(BodyOf(Get("/api/version", Bearer(Token("{\"id\":5}")))), "failed:validate client: \"\" ");
  // An exp of 1 is one second after the epoch. The client is a listed one, so the error can only
  // come from the time check.
  EXPECT_EQ(BodyOf(Get("/api/version", Bearer(Token("{\"client_id\":\"ulvo\",\"exp\":1}")))), "failed:validate exp ");
  EXPECT_EQ(StatusOf(Send("POST", "/api/version")), 200);
}

TEST_F(Chain, AllowedOriginsGetCorsHeadersAndOthersNone) {
  const std::string token = Bearer(ClientToken("ulvo"));
  for (std::string origin : {"http://localhost:3003", "http://127.0.0.1:3003"}) {
    for (std::string method : {"GET", "OPTIONS"}) {
      // The OPTIONS request goes out without a token, as a browser's preflight does. Its 200 shows
      // that CORS is settled before authentication.
      std::string reply = Send(method, "/api/boxes/get/7", "Origin: " + origin + "\r\n" + (method == "GET" ? token : ""));
      EXPECT_EQ(StatusOf(reply), 200) << origin << " " << method;
      EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Origin"), origin) << method;
      EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Credentials"), "true") << method;
      EXPECT_FALSE(HeaderOf(reply, "Access-Control-Allow-Methods").empty()) << method;
      EXPECT_FALSE(HeaderOf(reply, "Access-Control-Allow-Headers").empty()) << method;
      if (method == "OPTIONS") {
        EXPECT_EQ(BodyOf(reply), "");
      }
    }
  }
  for (std::string method : {"GET", "OPTIONS"}) {
    std::string reply = Send(method, "/api/boxes/get/7", "Origin: http://other.example\r\n" + token);
    // The server still answers a foreign origin; it is the missing headers that make a browser
    // keep the reply from the page.
    EXPECT_EQ(StatusOf(reply), 200) << method;
    EXPECT_EQ(reply.find("Access-Control-"), std::string::npos) << method;
  }
  // A configured list replaces the static port's own origins.
  cfg_.CorsOrigins = {"https://staff.example"};
  // The origins are read when the chain is built, so the changed list needs a new chain.
  Start();
  EXPECT_EQ(HeaderOf(Get("/api/version", "Origin: https://staff.example\r\n"), "Access-Control-Allow-Origin"),
            "https://staff.example");
  // The default origin must now be gone, which shows that the list replaces the defaults and does
  // not extend them.
  EXPECT_EQ(Get("/api/version", "Origin: http://localhost:3003\r\n").find("Access-Control-"), std::string::npos);
}

TEST_F(Chain, TheRequestBeyondOneHundredOfAPageIsRefusedWhileOtherPagesAreServed) {
  const std::string token = Bearer(ClientToken("ulvo"));
  std::vector<std::thread> clients;
  // Sized before the threads start, so that each can write its own element without a lock; growing
  // the vector meanwhile would move the elements.
  std::vector<std::string> replies(pacemeter::kPendingLimit);
  for (int i = 0; i < pacemeter::kPendingLimit; ++i) {
    clients.emplace_back([&, i] { replies[i] = Get("/api/wait", token); });
  }
  {
    std::unique_lock lk(mu_);
    // All the places of the page must be taken before the next request is sent. Otherwise that one
    // could get a free place and be parked itself instead of being refused.
    ASSERT_TRUE(cv_.wait_for(lk, kWaitLimit, [this] { return waiting_ == pacemeter::kPendingLimit; }));
  }
  std::string refused = Get("/api/wait", token);
  EXPECT_EQ(StatusOf(refused), 429);
  EXPECT_EQ(BodyOf(refused), "Too Many Requests\n");
  // The limit counts for each page, so a full "/api/wait" leaves "/api/other" untouched.
  EXPECT_EQ(StatusOf(Get("/api/other", token)), 200);
  // Must come before the joins: the clients get no reply until their handlers are released.
  Release();
  for (auto& t : clients) t.join();
  for (const auto& r : replies) EXPECT_EQ(BodyOf(r), "waited");
  // Shows that finished requests give their places back. released_ is still true, so this one does
  // not wait.
  EXPECT_EQ(StatusOf(Get("/api/wait", token)), 200);  // the page is served again
}

// The limit ends the context but does not cut the reply off: the handler wakes after 100 ms and
// still answers 200, with the cause as its body.
TEST_F(Chain, ARequestOutlivingItsLimitSeesTheCause) {
  std::string reply = Get("/api/slow", Bearer(ClientToken("ulvo")));
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(BodyOf(reply), "WRITE TIMEOUT");
}

TEST_F(Chain, MetricsPageShowsTheThreeStoresAndPassesPromtool) {
  const std::string token = Bearer(ClientToken("ulvo"));
  const std::string firefox = "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n";
  Get("/api/boxes/get/7", token + firefox);
  // The path matches its route in spite of the capitals, but the page keeps the spelling of the
  // request. It therefore appears as a series of its own.
  Get("/API/BOXES/GET/8", token);
  Get("/api/store", token);
  // No route matches, so the request is counted under "/not_found" and its address does not become
  // a page.
  Get("/api/nothing/here", token);
  std::string reply = Get("/debug/metrics", token);
  ASSERT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), pacemeter::kExpositionContentType);
  const std::string body = BodyOf(reply);
  // Each text stops after the page label, since the type and result labels that follow vary from
  // series to series.
  for (std::string want : {"http_page_load{entry=\"\",page=\"/api/boxes/get/\",",
                           "http_page_load{entry=\"\",page=\"/API/BOXES/GET/\",",
                           "http_page_load{entry=\"\",page=\"/not_found\",",
                           "sql_load{entry=\"localhost\",page=\"queries/test_statement\",",
                           "ua_load{entry=\"desktop\",page=\"Firefox\","}) {
    EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
  }
  // The metrics page needs a token like every "/debug/" page.
  EXPECT_EQ(StatusOf(Get("/debug/metrics")), 401);

  // Stands after the checks that need no tool, so these still count on a machine without promtool.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const std::string file = ::testing::TempDir() + "metrics_" + std::to_string(::getpid()) + ".txt";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  const std::string out = file + ".out";
  // The redirections are read from left to right: stderr follows stdout into the file, and the
  // failure message can show both.
  int rc = std::system(("promtool check metrics < " + file + " > " + out + " 2>&1").c_str());
  std::string report;
  if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) report.append(buf, n);
    std::fclose(f);
  }
  // Both files are removed before the result is checked, so a failure leaves nothing behind.
  std::remove(file.c_str());
  std::remove(out.c_str());
  EXPECT_EQ(rc, 0) << report;
}

// The token is sent once in the query and once in a header, the two forms in which it could slip
// into a log line.
TEST_F(Chain, RequestsAreLoggedOnlyWithLogRequestAndNeverTheirTokens) {
  const std::string token = ClientToken("ulvo");
  // The capture lasts for one call, so the lines from before and after LogRequest is switched on
  // do not mix.
  auto logged = [&] {
    logger::testing::CaptureLog log;
    Get("/api/boxes/get/7?bearer=" + token);
    Get("/debug/metrics", Bearer(token));
    std::string all;
    for (const auto& l : log.Lines()) all += l + "\n";
    return all;
  };
  EXPECT_EQ(logged().find("REQUEST: "), std::string::npos);

  cfg_.LogRequest = true;
  Start();
  const std::string on = logged();
  EXPECT_NE(on.find("DEBUG REQUEST: /api/boxes/get/7?bearer=***"), std::string::npos) << on;
  EXPECT_NE(on.find("RESPONSE: status=200, url=/api/boxes/get/7?bearer=***"), std::string::npos) << on;
  // The metrics page is left out of the request log by kLogExclude, even with LogRequest on.
  EXPECT_EQ(on.find("/debug/metrics"), std::string::npos) << on;
  EXPECT_EQ(on.find(token), std::string::npos) << on;
}

// A known prefix found in the path names the page, and the leftmost one wins. Without one, a path
// that the router knows names itself and any other becomes "/not_found". The name is cut from the
// path as sent, so "/API/Boxes/Get/7" gives "/API/Boxes/Get/".
TEST(GetPageName, PrefixesNameTheirPageAsThePathSpellsThem) {
  http::Router router;
  ASSERT_TRUE(router.Handle("/api/version", [](http::ResponseWriter&, http::Request&) {}));
  ASSERT_TRUE(router.Handle("/api/boxes/get/{box_id}", [](http::ResponseWriter&, http::Request&) {}));
  // A route for a whole prefix: "/api/tickets/v1/x" is known to the router and keeps its full path
  // as its name, while "/api/version/x" goes beyond an exact route and is not found.
  ASSERT_TRUE(router.HandlePrefix("/api/tickets", [](http::ResponseWriter&, http::Request&) {}));
  struct Case {
    std::string path;
    std::string page;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/boxes/get/7", "/api/boxes/get/"},
           {"/API/Boxes/Get/7", "/API/Boxes/Get/"},
           {"/api/user/search/abc/def", "/api/user/search/"},  // before "/api/user/" at the same place
           {"/api/user/rate", "/api/user/"},
           {"/api/notification/message/42/view", "/api/notification/message/"},
           {"/api/motivator/v1/balance", "/api/motivator"},
           {"/api/lost_shkXYZ", "/api/lost_shk"},
           {"/x/api/goodstock/y", "/api/goodstock"},  // anywhere in the path, leftmost first
           {"/api/clients/api/user/1", "/api/clients/"},
           {"/api/version", "/api/version"},
           {"/api/tickets/v1/x", "/api/tickets/v1/x"},
           {"/api/version/x", "/not_found"},
           {"/api/boxes/get/", "/api/boxes/get/"},
           {"/", "/not_found"},
       }) {
    http::Request r;
    r.method = "GET";
    r.path = c.path;
    const pacemeter::Page_t page = GetPageName(router, r);
    EXPECT_EQ(page.Name, c.page) << c.path;
    EXPECT_EQ(page.Entry, "") << c.path;
  }
}

TEST(NewAuthArgs, KeyFilesAreFoundUnderTheProgramsFolder) {
  config::Config_t cfg;
  config::AuthArgs_t keys;
  keys.Files = {"keys/*.pem"};
  keys.Approve = "bearer";
  cfg.AuthBearer = {{"/api", keys}};
  // A pattern without matches stops start-up, and the text names the joined path so that the place
  // searched is plain.
  auto missing = NewAuthArgs(cfg, "/nonexistent-folder", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "NO KEYS FOR: /nonexistent-folder/keys/*.pem");

  // The bracket is not closed, so the pattern itself is wrong. That must be reported as an error
  // of the search and not as missing keys, though the folder does not exist here either.
  keys.Files = {"keys/[*.pem"};
  // AuthBearer holds a copy of `keys`, so the changed entry has to be put in again.
  cfg.AuthBearer = {{"/api", keys}};
  auto bad = NewAuthArgs(cfg, "/nonexistent-folder", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("AUTH: ")) << bad.error().Text();
}

}  // namespace
}  // namespace ulvo_api
