// The request steps in the order the service chains them, served over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "lib/http/router.h"
#include "lib/http/testing.h"
#include "lib/log/request.h"
#include "lib/pacemeter/middleware.h"
#include "lib/pacemeter/testing_test.h"
#include "lib/pacemeter/views.h"
#include "lib/reqlog/reqlog.h"

namespace pacemeter {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CaptureLog;

// Concurrent clients of the load test: twice the pending limit of one page.
constexpr int kClients = 2 * kPendingLimit;
// Longest a test waits for its clients before it lets the handlers go and fails.
constexpr auto kWaitLimit = 30s;

// A server on loopback with the whole chain in front of its routes. The constructor fills the
// router before the server starts, and the handlers keep `this` or references to the members, so
// the object has to stay in place and outlive the server.
struct Chain {
  Registry_t registry;
  std::shared_ptr<Storage_t> storage = NewStorage(kPageLimit, kMedianTtl, kMedianLimit);
  std::shared_ptr<Prometheus_t> views;
  http::Router router;
  // Atomic because server threads raise it while the test thread polls it.
  std::atomic<int> refused{0};
  std::unique_ptr<http::testing::TestServer> server;

  // `routes` adds routes of the test before the server starts.
  explicit Chain(const std::function<void(http::Router&)>& routes = {}) {
    views = *NewPrometheusViews("http_page_", registry);
    auto refuse = AsHandler(New429(logger::WarnCtxFunc, kTooManyLogInterval));
    http::Handler counted_refusal = [this, refuse](http::ResponseWriter& w, http::Request& r) {
      ++refused;
      refuse(w, r);
    };
    (void)router.Handle("/debug/metrics", [this](http::ResponseWriter& w, http::Request&) {
      (void)storage->HitCurrent(base::Time::Now(), *views);
      // Runs after HitCurrent has been given the views, which were built on this same registry, so
      // the page shows the figures as they stand at this request.
      WriteMetrics(w, registry);
    });
    (void)router.Handle("/api/version", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("{}"); });
    (void)router.Handle("/api/wait", [](http::ResponseWriter& w, http::Request& r) {
      // Returns early when the request's context ends. With the 50ms limit set below that happens
      // long before the 30 seconds are up.
      r.Context().WaitFor(kWaitLimit);
      auto err = r.Context().Err();
      auto cause = r.Context().Cause();
      http::Error(w, err ? err->Text() + " (" + cause->Text() + ")" : "no deadline", 503);
    });
    // An empty std::function throws when called, so the default argument has to be tested for.
    if (routes) routes(router);

    const logger::LogContextRead_t reader = logger::NewLogContextRead(logger::WARN.LevelId, 3);
    const LogGetErrors_t errors = [reader](const base::Context& ctx) { return reader.GetPayload(ctx); };
    // The first middleware listed is the outermost. A preflight is therefore answered before the
    // statistics see it, the time limit is already in the context when the statistics and the
    // logger run, and a refused request never gets as far as the logger. Moving an entry changes
    // what is counted and logged.
    http::Handler h = http::Chain(router.AsHandler(),
                                  {
                                      reqlog::Middleware(logger::kRequestLogLimit),
                                      CorsMiddleware(DefaultCorsOrigins(":3003")),
                                      TimeoutMiddleware(std::string(kTimeoutCause), {{"/", 59s}, {"/api/wait", 50ms}}),
                                      StatisticsMiddleware(
                                          storage, counted_refusal,
                                          [](const http::Request& r) { return Page_t{"", r.path}; }, errors, views,
                                          kPendingLimit),
                                      LoggerMiddleware(logger::DebugCtxFunc, errors, kLogBodyLimit, kLogBodyLimit,
                                                       kLogExclude),
                                  });
    http::ServerOptions o;
    o.handler = h;
    server = std::make_unique<http::testing::TestServer>(std::move(o));
  }
  ~Chain() { server.reset(); }  // before the router its handlers refer to
};

// `extra` holds whole header lines, each with its own \r\n, because the next header follows it
// directly.
std::string Request(std::string_view method, std::string_view path, std::string_view extra = "") {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "Connection: close\r\n\r\n";
}

// No route exists for this path, so the 200 shows that the CORS step answers the preflight itself
// and the router is not asked.
TEST(ChainTest, PreflightOverLoopback) {
  Chain c;
  ASSERT_TRUE(c.server->ok());
  std::string reply = http::testing::Exchange(
      c.server->port(), Request("OPTIONS", "/api/boxes/get/5", "Origin: http://localhost:3003\r\n"));
  EXPECT_EQ(http::testing::StatusOf(reply), 200);
  EXPECT_EQ(http::testing::BodyOf(reply), "");
  EXPECT_THAT(reply, HasSubstr("Access-Control-Allow-Origin: http://localhost:3003\r\n"));
  EXPECT_THAT(reply, HasSubstr("Access-Control-Allow-Credentials: true\r\n"));
  // The request names no method or headers it wants to use, so the reply falls back to "*" for
  // both.
  EXPECT_THAT(reply, HasSubstr("Access-Control-Allow-Methods: *\r\n"));
  EXPECT_THAT(reply, HasSubstr("Access-Control-Allow-Headers: *\r\n"));

  // An unknown origin still gets 200, but without the headers a browser needs to let the call
  // through.
  reply = http::testing::Exchange(c.server->port(),
                                  Request("OPTIONS", "/api/boxes/get/5", "Origin: http://other.example\r\n"));
  EXPECT_EQ(http::testing::StatusOf(reply), 200);
  EXPECT_THAT(reply, Not(HasSubstr("Access-Control-")));
}

// "/" allows 59s and "/api/wait" 50ms, and both match the path. If the 59s were applied, the
// handler's 30 second wait would run out first and the body would be "no deadline".
TEST(ChainTest, TimeLimitEndsTheRequestWithItsCause) {
  Chain c;
  ASSERT_TRUE(c.server->ok());
  std::string reply = http::testing::Exchange(c.server->port(), Request("GET", "/api/wait"));
  EXPECT_EQ(http::testing::StatusOf(reply), 503);
  // The text is the context's error, then its cause in brackets; the cause is the string given to
  // TimeoutMiddleware.
  EXPECT_EQ(http::testing::BodyOf(reply), "context deadline exceeded (WRITE TIMEOUT)\n");
}

TEST(ChainTest, MetricsPageShowsThePages) {
  Chain c;
  ASSERT_TRUE(c.server->ok());
  EXPECT_EQ(http::testing::StatusOf(http::testing::Exchange(c.server->port(), Request("GET", "/api/version"))), 200);
  // Sent after the version request has been answered, so that page has one hit and one processed
  // request to show.
  std::string reply = http::testing::Exchange(c.server->port(), Request("GET", "/debug/metrics"));
  EXPECT_EQ(http::testing::StatusOf(reply), 200);
  EXPECT_THAT(reply, HasSubstr("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
  // The blank line that ends the headers is part of the match, which ties the HELP line to the
  // very start of the body.
  EXPECT_THAT(reply, HasSubstr("\r\n\r\n# HELP http_page_load \n# TYPE http_page_load gauge\n"));
  EXPECT_THAT(reply, HasSubstr("http_page_load{entry=\"\",page=\"/api/version\",result=\"\",type=\"hits\"} 1\n"));
  EXPECT_THAT(reply,
              HasSubstr("http_page_load{entry=\"\",page=\"/api/version\",result=\"200\",type=\"processed\"} 1\n"));
}

// Twice as many clients as one page may have in progress, all at once: the handlers hold
// until every request has either entered or been refused, so exactly the limit gets through
// and the rest are answered 429 at once; every client gets its answer.
TEST(ChainTest, PendingLimitHoldsUnderLoad) {
  CaptureLog log;
  // The slow handler refers to these locals, so they are declared before the Chain: locals go in
  // reverse order, and the server is gone before they are.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  int most_inside = 0;
  int entered = 0;
  bool open = false;
  Chain c([&](http::Router& router) {
    (void)router.Handle("/api/slow", [&](http::ResponseWriter& w, http::Request&) {
      {
        std::unique_lock lock(mu);
        ++entered;
        // Records the peak of handlers running together, which the final count of replies alone
        // would not show.
        most_inside = std::max(most_inside, ++inside);
        cv.notify_all();
        // Waiting gives up the mutex, so further handlers can enter meanwhile. The predicate
        // covers spurious wakeups and the time limit keeps a failed run from hanging.
        cv.wait_for(lock, kWaitLimit, [&] { return open; });
        --inside;
      }
      (void)w.Write("done");
    });
  });
  ASSERT_TRUE(c.server->ok());

  // Sized in advance so that each client thread writes its own element without a lock and without
  // the vector moving.
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { replies[i] = http::testing::Exchange(c.server->port(), Request("GET", "/api/slow")); });
  }
  {
    // Refusals are counted before their reply leaves; poll them with the entries.
    std::unique_lock lock(mu);
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    // Every client ends up in one of the two counts, so the sum reaches kClients once half are
    // held and half refused. Refusals do not signal the condition variable, hence the short timed
    // wait; that wait also frees the mutex for handlers still entering.
    while (entered + c.refused.load() < kClients && std::chrono::steady_clock::now() < until) {
      cv.wait_for(lock, 10ms);
    }
    // Set under the mutex, so a handler cannot check the flag and then miss the wakeup.
    open = true;
    cv.notify_all();
  }
  // The lock has been released by now. Joining while holding it would deadlock, since a handler
  // needs the mutex again to leave its wait.
  for (auto& t : clients) t.join();

  std::map<int, int> statuses;
  for (const std::string& r : replies) {
    const int st = http::testing::StatusOf(r);
    ++statuses[st];
    if (st == 200) {
      EXPECT_EQ(http::testing::BodyOf(r), "done");
    } else if (st == 429) {
      EXPECT_EQ(http::testing::BodyOf(r), "Too Many Requests\n");
    }
  }
  EXPECT_EQ(statuses[200], kPendingLimit);
  EXPECT_EQ(statuses[429], kClients - kPendingLimit);
  EXPECT_EQ(statuses.size(), 2u);  // no reply lost (status 0) or otherwise failed
  // Equality checks both sides: the limit was never passed, and that many requests really did run
  // at once.
  EXPECT_EQ(most_inside, kPendingLimit);

  int warn = 0;
  int logged = 0;
  for (const std::string& line : log.Lines()) {
    warn += line.starts_with("WARN TOO MANY REQUESTS:") ? 1 : 0;
    logged += line == "DEBUG REQUEST: /api/slow" ? 1 : 0;
  }
  // All refusals go through the one New429 handler, which logs at most once per interval, so the
  // burst leaves a single warning.
  EXPECT_EQ(warn, 1);
  EXPECT_EQ(logged, kPendingLimit);  // refused requests never reach the request logger

  // Reads the storage directly. Refused requests count as hits and as processed, and pending is
  // back at 0 because they too end their hit.
  auto [r, ok] = c.storage->HitGet(base::Time::Now(), "", "/api/slow");
  ASSERT_TRUE(ok);
  std::map<std::string, std::int64_t> v;
  // The key is name, space, status; a gauge without a status keeps the trailing space, as in
  // "pending ".
  for (const auto& g : r.GaugeCurrent) v[g->GetName() + " " + g->GetStatus()] = g->GetValueInt64();
  EXPECT_EQ(v["pending "], 0);
  EXPECT_EQ(v["hits "], kClients);
  EXPECT_EQ(v["processed 200"], kPendingLimit);
  EXPECT_EQ(v["processed 429"], kClients - kPendingLimit);
}

}  // namespace
}  // namespace pacemeter
