#include "internal/handlers/routes.h"

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/handlers/handlers.h"
#include "internal/handlers/safe.h"

namespace handlers {
namespace {

constexpr std::string_view kPprofPrefix = "/debug/pprof/";

// One row: pattern, prefix route or not, and the handler it binds.
struct Row_t {
  Route_t route;
  http::Handler (*bind)(Handlers_t& h);
};

template <void (*F)(http::ResponseWriter&, http::Request&)>
http::Handler Plain(Handlers_t&) {
  return F;
}

// The table, in registration order.
const std::array kTable = {
    Row_t{{"/debug/kube/readiness"}, Plain<Readiness>},
    Row_t{{kPprofPrefix, true}, Plain<Pprof>},
};

// The pages of the process index, with what each shows.
struct PprofPage_t {
  std::string_view name;
  std::string_view about;
};
constexpr std::array<PprofPage_t, 2> kPprofPages = {{
    {"cmdline", "The command line of the running program, its arguments separated by NUL bytes."},
    {"status", "The process status as the system reports it: memory, threads, signals and limits."},
}};

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void SetupRoutes(http::Router& router, Handlers_t& h) {
  for (const Row_t& row : kTable) {
    // Whatever escapes a handler is answered 500 and logged as a panic; the process goes on.
    http::Handler handler = Safe(row.bind(h));
    // The patterns are ours and fixed, so a registration cannot fail.
    if (row.route.prefix) {
      (void)router.HandlePrefix(row.route.pattern, std::move(handler));
    } else {
      (void)router.Handle(row.route.pattern, std::move(handler));
    }
  }
}

std::vector<Route_t> Routes() {
  std::vector<Route_t> out;
  for (const Row_t& row : kTable) out.push_back(row.route);
  return out;
}

void Readiness(http::ResponseWriter&, http::Request&) {}

void Pprof(http::ResponseWriter& w, http::Request& r) {
  const std::string_view name = std::string_view(r.path).substr(std::min(r.path.size(), kPprofPrefix.size()));
  if (name.empty()) {
    std::string body = "<html><head><title>/debug/pprof/</title></head><body>\n<p>Process pages:</p>\n<dl>\n";
    for (const auto& p : kPprofPages) {
      body += "<dt><a href=\"" + std::string(p.name) + "\">" + std::string(p.name) + "</a></dt><dd>" +
              std::string(p.about) + "</dd>\n";
    }
    body += "</dl>\n</body></html>\n";
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(body);
    return;
  }
  if (name == "cmdline") {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    std::string cmdline = ReadWhole("/proc/self/cmdline");
    if (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    (void)w.Write(cmdline);
    return;
  }
  if (name == "status") {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write(ReadWhole("/proc/self/status"));
    return;
  }
  http::Error(w, "Unknown profile", 404);
}

}  // namespace handlers
