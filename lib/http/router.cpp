/*
 * Keeps a list of routes and picks the first whose method list and path test both accept the
 * request. Handle sorts patterns by whether they hold a brace: without one the path is compared as
 * plain text, with one CompilePattern builds an expression that is compiled once, at registration.
 * Match and ServeHTTP both go through Find, so they agree on the route. Find takes no lock, so the
 * routes must be in place before threads serve.
 */
#include "lib/http/router.h"

#include <re2/re2.h>

#include <algorithm>

namespace http {

// Find relies on re being set for kVars, with exactly one capturing group per entry of names.
struct Router::Route {
  enum class Kind { kExact, kVars, kPrefix };
  Kind kind;
  std::string pattern;
  std::vector<std::string> methods;  // empty: every method
  std::vector<std::string> names;    // variable names, in order
  std::unique_ptr<RE2> re;           // whole-path expression of a variable route
  Handler handler;

  // The comparison is case-sensitive. A route that refuses the method is skipped like one whose
  // path differs, so a later route may still serve the request.
  bool Allows(std::string_view method) const {
    return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
  }
};

namespace {

// Turns "/a/{id}/b/{rest:.+}" into an anchored expression with one group per variable.
base::Status CompilePattern(std::string_view pattern, std::string& expr, std::vector<std::string>& names) {
  expr.assign(1, '^');  // not = "^": GCC 12 at -O3 warns falsely on that (stringop-overflow)
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::size_t open = pattern.find('{', i);
    std::size_t close_stray = pattern.find('}', i);
    // A search that finds nothing gives npos, the largest value, so this catches a "}" with no "{"
    // before it: in "/a}/{id}" the close is at 2 and the open at 4.
    if (close_stray < open) return base::Fail("route " + std::string(pattern) + ": unbalanced braces");
    expr += RE2::QuoteMeta(pattern.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
    if (open == std::string_view::npos) break;
    // The expression may hold braces of its own ("{id:[0-9]{1,3}}"): find the matching close.
    int depth = 0;
    std::size_t close = std::string_view::npos;
    // For "{id:[0-9]{1,3}}" the depth runs 1, 2, 1, 0. Escaped braces count too, so those inside
    // an expression must balance.
    for (std::size_t j = open; j < pattern.size(); ++j) {
      if (pattern[j] == '{') ++depth;
      if (pattern[j] == '}' && --depth == 0) {
        close = j;
        break;
      }
    }
    if (close == std::string_view::npos) return base::Fail("route " + std::string(pattern) + ": unbalanced braces");
    std::string_view var = pattern.substr(open + 1, close - open - 1);
    std::size_t colon = var.find(':');
    std::string name(var.substr(0, colon));
    if (name.empty()) return base::Fail("route " + std::string(pattern) + ": variable without a name");
    std::string sub = colon == std::string_view::npos ? "[^/]+" : std::string(var.substr(colon + 1));
    names.push_back(std::move(name));
    // The parentheses also confine an alternation such as "a|b" to its variable.
    expr += "(" + sub + ")";
    i = close + 1;
  }
  expr += "$";
  return {};
}

}  // namespace

Router::Router() : not_found_(NotFound) {}
// Defined here, where Route is complete, as unique_ptr needs that to delete it.
Router::~Router() = default;

base::Status Router::Handle(std::string_view pattern, Handler h, std::vector<std::string> methods) {
  auto route = std::make_unique<Route>();
  route->pattern = std::string(pattern);
  route->methods = std::move(methods);
  route->handler = std::move(h);
  if (pattern.find_first_of("{}") == std::string_view::npos) {
    route->kind = Route::Kind::kExact;
  } else {
    std::string expr;
    if (auto st = CompilePattern(pattern, expr, route->names); !st) return st;
    RE2::Options opts;
    opts.set_log_errors(false);
    // A decoded path may hold a newline, which "." would otherwise not match.
    opts.set_dot_nl(true);
    route->re = std::make_unique<RE2>(expr, opts);
    if (!route->re->ok()) return base::Fail("route " + route->pattern + ": " + route->re->error());
    // Every variable group must be one of ours: groups inside a variable's own expression
    // would shift the numbering.
    if (route->re->NumberOfCapturingGroups() != static_cast<int>(route->names.size())) {
      // "{v:(a|b)}" has two groups for one name and is refused; "{v:(?:a|b)}" has one and passes.
      return base::Fail("route " + route->pattern + ": groups inside a variable expression");
    }
    route->kind = Route::Kind::kVars;
  }
  routes_.push_back(std::move(route));
  return {};
}

// Braces are literal here, and the prefix need not end at a segment: "/api" also takes "/apix".
base::Status Router::HandlePrefix(std::string_view prefix, Handler h, std::vector<std::string> methods) {
  auto route = std::make_unique<Route>();
  route->kind = Route::Kind::kPrefix;
  route->pattern = std::string(prefix);
  route->methods = std::move(methods);
  route->handler = std::move(h);
  routes_.push_back(std::move(route));
  return {};
}

void Router::SetNotFound(Handler h) { not_found_ = std::move(h); }

// Writes to vars only when a variable route matches; otherwise the caller's old entries stay.
const Router::Route* Router::Find(std::string_view method, std::string_view path, Vars* vars) const {
  for (const auto& route : routes_) {
    if (!route->Allows(method)) continue;
    switch (route->kind) {
      case Route::Kind::kExact:
        if (path == route->pattern) return route.get();
        break;
      case Route::Kind::kPrefix:
        if (path.starts_with(route->pattern)) return route.get();
        break;
      case Route::Kind::kVars: {
        std::size_t n = route->names.size();
        // Group 0 is the whole match, so variable i is in group i + 1.
        std::vector<re2::StringPiece> groups(n + 1);
        if (!route->re->Match(re2::StringPiece(path.data(), path.size()), 0, path.size(), RE2::ANCHOR_BOTH,
                              groups.data(), static_cast<int>(n + 1))) {
          break;
        }
        if (vars) {
          vars->clear();
          for (std::size_t i = 0; i < n; ++i) {
            (*vars)[route->names[i]] = std::string(groups[i + 1].data(), groups[i + 1].size());
          }
        }
        return route.get();
      }
    }
  }
  return nullptr;
}

const std::string* Router::Match(std::string_view method, std::string_view path, Vars* vars) const {
  const Route* route = Find(method, path, vars);
  return route ? &route->pattern : nullptr;
}

void Router::ServeHTTP(ResponseWriter& w, Request& r) const {
  Vars vars;
  const Route* route = Find(r.method, r.path, &vars);
  if (!route) {
    not_found_(w, r);
    return;
  }
  r.vars = std::move(vars);
  r.pattern = route->pattern;
  route->handler(w, r);
}

Handler Router::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace http
