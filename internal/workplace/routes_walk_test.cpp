// Every route of the table, called once through the started program as a staff member of a
// bound office: none is missing (404) and none fails inside (500). The operator's services
// answer every call with an empty JSON object, so a route gets past its remote calls to its own
// code.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/handlers/routes.h"

namespace workplace {
namespace {

using frame::goods_testing::Started;

// A path that the pattern matches: every variable ("{box_id}", "{search:.+}") becomes "1".
std::string PathOf(const handlers::Route_t& route) {
  std::string out;
  std::string_view p = route.pattern;
  while (!p.empty()) {
    const auto open = p.find('{');
    if (open == std::string_view::npos) {
      out += p;
      break;
    }
    out += p.substr(0, open);
    const auto close = p.find('}', open);
    if (close == std::string_view::npos) break;
    out += "1";
    p.remove_prefix(close + 1);
  }
  // The profiling pages answer 404 for a name they do not have: ask for one they do.
  if (route.prefix) out += route.pattern == "/debug/pprof/" ? "status" : out.ends_with('/') ? "x" : "/x";
  return out;
}

TEST(RouteWalk, EveryRouteAnswersWithoutNotFoundOrServerError) {
  auto s = Started::Offline();
  ASSERT_TRUE(s) << s.error().Text();
  (*s)->fake().Set("*", "*", fakeremote::Json("{}"));

  const auto routes = handlers::Routes();
  ASSERT_GT(routes.size(), 100u);
  struct Call_t {
    std::string method, path;
  };
  std::vector<Call_t> calls;
  for (const auto& route : routes) {
    // It waits out its time limit by design; its own test calls it.
    if (route.pattern == "/test/timeout") continue;
    const std::string path = PathOf(route);
    calls.push_back({"GET", path});
    calls.push_back({"POST", path});
  }

  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < calls.size(); i = next++) {
        const Call_t& c = calls[i];
        auto r = (*s)->Call(c.path, c.method, c.method == "POST" ? "{}" : "");
        std::lock_guard lock(mu);
        if (!r) {
          failures.push_back(c.method + " " + c.path + ": " + r.error().Text());
        } else if (r->status == 404 || r->status >= 500) {
          failures.push_back(c.method + " " + c.path + ": " + std::to_string(r->status) + " " + r->body.substr(0, 200));
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  std::string all;
  for (const auto& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << calls.size() << " calls:\n" << all;
  EXPECT_TRUE((*s)->program().Running());
}

}  // namespace
}  // namespace workplace
