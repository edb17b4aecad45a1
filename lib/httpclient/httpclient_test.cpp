#include "lib/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "lib/http/testing.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;
using http::testing::kIoLimit;
using http::testing::TestServer;

ClientOptions Local() {
  ClientOptions o;
  o.proxy = "";
  o.timeout = kIoLimit;
  return o;
}

TEST(Client, ReusesOneConnectionForSequentialCalls) {
  std::mutex mu;
  std::set<std::string> peers;
  TestServer ts({.handler = [&](http::ResponseWriter& w, http::Request& r) {
    std::lock_guard lock(mu);
    peers.insert(r.remote_addr);
    (void)w.Write("ok");
  }});
  ASSERT_TRUE(ts.ok());
  Client client(Local());
  for (int i = 0; i < 5; ++i) {
    auto r = client.Do({}, {.url = ts.url("/n")});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->timings.reused, i > 0) << i;
  }
  EXPECT_EQ(peers.size(), 1u);
}

TEST(Client, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
  TestServer ts({.handler = [](http::ResponseWriter& w, http::Request& r) {
    w.Headers().Set("X-Seen", r.method + " " + r.header.Get("X-Auth") + " ct=" + r.header.Get("Content-Type") +
                                  " accept=" + r.header.Get("Accept") + " expect=" + r.header.Get("Expect"));
    w.Headers().Add("X-Multi", "1");
    w.Headers().Add("X-Multi", "2");
    w.WriteHeader(r.path == "/missing" ? 404 : 201);
    (void)w.Write(r.body);
  }});
  ASSERT_TRUE(ts.ok());
  Client client(Local());
  Request req{.method = "PUT", .url = ts.url("/x"), .body = std::string(5000, 'z')};
  req.header.Set("X-Auth", "Bearer t");
  auto r = client.Do({}, req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body.size(), 5000u);
  EXPECT_EQ(r->header.Get("X-Seen"), "PUT Bearer t ct= accept= expect=");
  EXPECT_EQ(r->header.Values("x-multi"), (std::vector<std::string>{"1", "2"}));
  auto missing = client.Do({}, {.url = ts.url("/missing")});
  ASSERT_TRUE(missing);  // an HTTP status is never an error
  EXPECT_EQ(missing->status, 404);
}

// A port that accepts connections (the system completes them) but never answers.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(Client, TimeLimitEndsACallToAServerThatNeverAnswers) {
  Silent silent;
  Client client(Local());
  auto r = client.Do({}, {.url = silent.url(), .timeout = 200ms});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrorKind::kDeadlineExceeded)) << r.error().Text();

  // The Context's deadline limits the call the same way, and its own error comes back.
  auto [ctx, cancel] = base::Context().WithTimeout(200ms, "WRITE TIMEOUT");
  auto r2 = client.Do(ctx, {.url = silent.url()});
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Is(base::ErrorKind::kDeadlineExceeded)) << r2.error().Text();
}

TEST(Client, CancellingTheContextEndsTheCall) {
  std::promise<void> started;
  TestServer ts({.handler = [&](http::ResponseWriter&, http::Request& r) {
    started.set_value();
    r.Context().WaitFor(kIoLimit);
  }});
  ASSERT_TRUE(ts.ok());
  Client client(Local());
  auto [ctx, cancel] = base::Context().WithCancel();
  auto call = std::async(std::launch::async, [&, ctx = ctx] { return client.Do(ctx, {.url = ts.url("/hang")}); });
  ASSERT_EQ(started.get_future().wait_for(kIoLimit), std::future_status::ready);
  cancel();
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrorKind::kCanceled)) << r.error().Text();
  // An ended Context sends nothing at all.
  EXPECT_FALSE(client.Do(ctx, {.url = ts.url("/x")}));
}

TEST(Client, ReplyAboveTheCapFails) {
  TestServer ts({.handler = [](http::ResponseWriter& w, http::Request&) { (void)w.Write(std::string(100000, 'x')); }});
  ASSERT_TRUE(ts.ok());
  Client client(Local());
  auto r = client.Do({}, {.url = ts.url("/big"), .max_body = 1000});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "reply too large");
  EXPECT_FALSE(r.error().Detail().empty());
  auto whole = client.Do({}, {.url = ts.url("/big"), .max_body = 100000});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 100000u);
  std::string sunk;
  auto streamed = client.Do({}, {.url = ts.url("/big"), .body_sink = [&](std::string_view d) {
                                   sunk.append(d);
                                   return true;
                                 }});
  ASSERT_TRUE(streamed);
  EXPECT_EQ(sunk.size(), 100000u);
  EXPECT_TRUE(streamed->body.empty());
}

TEST(Client, GivesTheFinalAnswersHeadBeforeItsBodyAndOnlyWhenABodyComes) {
  TestServer ts({.handler = [](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/moved") {
      w.Headers().Set("Location", "/teapot");
      w.WriteHeader(302);
      (void)w.Write("redirect body");
      return;
    }
    if (r.path == "/empty") {
      w.WriteHeader(204);
      return;
    }
    w.Headers().Set("X-Kind", "tea");
    w.WriteHeader(418);
    (void)w.Write(std::string(70000, 't'));
  }});
  ASSERT_TRUE(ts.ok());
  Client client(Local());
  std::vector<std::string> seen;
  Request req{.url = ts.url("/moved")};
  req.body_sink = [&](std::string_view) {
    if (seen.size() < 2) seen.push_back("piece");
    return true;
  };
  req.on_head = [&](int status, const http::Header& h) {
    seen.push_back(std::to_string(status) + " " + h.Get("X-Kind"));
    return true;
  };
  auto r = client.Do({}, req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"418 tea", "piece"}));

  seen.clear();
  req.url = ts.url("/empty");
  ASSERT_TRUE(client.Do({}, req));
  EXPECT_TRUE(seen.empty());

  req.url = ts.url("/teapot");
  req.on_head = [](int, const http::Header&) { return false; };
  EXPECT_FALSE(client.Do({}, req));
}

TEST(Client, ReportsTheCallsEventsToTheContextsTrace) {
  TestServer ts({.handler = [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); }});
  ASSERT_TRUE(ts.ok());
  std::vector<std::string> events;
  auto trace = std::make_shared<ClientTrace>();
  trace->GetConn = [&](Clock::time_point, const std::string& hp) { events.push_back("GetConn " + hp); };
  trace->ConnectDone = [&](Clock::time_point, const base::Error* e) { events.push_back(e ? "ConnectDone err" : "ConnectDone"); };
  trace->GotConn = [&](Clock::time_point, bool reused) { events.push_back(reused ? "GotConn reused" : "GotConn"); };
  trace->GotFirstResponseByte = [&](Clock::time_point) { events.push_back("ResponseByte"); };
  trace->WroteHeaderField = [&](Clock::time_point, const std::string& k, const std::string& v) {
    events.push_back("Field " + k + "=" + v);
  };
  auto ctx = WithClientTrace(base::Context(), trace);
  Client client(Local());
  Request first{.url = ts.url("/")};
  first.header.Set("X-One", "1");
  first.header.Set("X-Two", "2");
  ASSERT_TRUE(client.Do(ctx, first));
  std::string hp = "127.0.0.1:" + std::to_string(ts.port());
  EXPECT_EQ(events, (std::vector<std::string>{"GetConn " + hp, "ConnectDone", "GotConn", "Field Host=" + hp,
                                              "Field X-One=1", "Field X-Two=2", "ResponseByte"}));
  trace->WroteHeaderField = nullptr;
  events.clear();
  ASSERT_TRUE(client.Do(ctx, {.url = ts.url("/")}));
  EXPECT_EQ(events, (std::vector<std::string>{"GetConn " + hp, "GotConn reused", "ResponseByte"}));

  // A refused connection reports the failed step.
  events.clear();
  int port = ts.port();
  ts.server().Close();
  ts.Join();
  auto r = client.Do(ctx, {.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(r);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(std::find(events.begin(), events.end(), "ConnectDone err"), events.end());
}

TEST(Client, FollowsRedirectsToHttpAndHttpsOnly) {
  auto secret = std::filesystem::temp_directory_path() / ("httpclient_secret_" + std::to_string(::getpid()));
  std::ofstream(secret) << "local secret";
  TestServer ts({.handler = [&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/ok") return (void)w.Write("ok");
    if (r.path == "/to-http") w.Headers().Set("Location", "/ok");
    if (r.path == "/to-file") w.Headers().Set("Location", "file://" + secret.string());
    if (r.path == "/to-ftp") w.Headers().Set("Location", "ftp://127.0.0.1:1/x");
    w.WriteHeader(302);
  }});
  ASSERT_TRUE(ts.ok());
  Client client(Local());
  auto followed = client.Do({}, {.url = ts.url("/to-http")});
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->body, "ok");
  EXPECT_EQ(followed->timings.redirects, 1);
  for (std::string path : {"/to-file", "/to-ftp"}) {
    auto r = client.Do({}, {.url = ts.url(path)});
    EXPECT_FALSE(r) << path << ": " << r->body;
  }
  // Nor is such an address called directly.
  EXPECT_FALSE(client.Do({}, {.url = "file://" + secret.string()}));
  std::filesystem::remove(secret);
}

TEST(Client, NoTextItReturnsCarriesCredentials) {
  TestServer ts({.handler = [](http::ResponseWriter& w, http::Request& r) {
    (void)w.Write(r.header.Get("Authorization").empty() ? "anonymous" : "with credentials");
  }});
  ASSERT_TRUE(ts.ok());
  int port = ts.port();
  std::string with_user = "http://user:secret@127.0.0.1:" + std::to_string(port) + "/x";
  Client client(Local());
  auto r = client.Do({}, {.url = with_user});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "with credentials");  // still used for the call
  EXPECT_EQ(r->url, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ts.server().Close();
  ts.Join();
  auto failed = client.Do({}, {.method = "POST", .url = with_user});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text().find("secret"), std::string::npos) << failed.error().Text();
  EXPECT_EQ(failed.error().Text().find("user"), std::string::npos) << failed.error().Text();
  EXPECT_TRUE(failed.error().Text().starts_with("POST http://127.0.0.1:" + std::to_string(port) + "/x: "))
      << failed.error().Text();
}

TEST(StripUserInfo, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:secret@h:8080/x", "http://h:8080/x"},
      {"https://token@h", "https://h"},
      {"http://a:b@h/x?u=c:d@e", "http://h/x?u=c:d@e"},  // an @ after the path is not user-info
      {"GET http://a@x/ failed, then https://b:c@y?z", "GET http://x/ failed, then https://y?z"},
      {"http://h/x", "http://h/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripUserInfo(in), want) << in;
}

}  // namespace
}  // namespace httpclient
