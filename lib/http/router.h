#pragma once
// The router at the end of the request chain: routes tried in registration order, the first
// that matches the request's (decoded) path serves it.
//
// Patterns: an exact route matches the whole path ("/api/boxes/get"); "{name}" matches one
// non-empty path segment (no "/"), "{name:expr}" a regular expression that may span segments
// ("/api/user/search/{search:.+}"); a prefix route matches every path that begins with its
// prefix. A trailing "/" is part of the path. A path no route matches is answered 404.
//
// Routes are registered at start-up, before serving; afterwards the router is read-only and
// safe for all request threads at once.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers an exact or variable route for every method (`methods` empty) or for the listed
  // ones. A pattern that does not parse (unbalanced braces, a bad expression) is an error and
  // adds nothing.
  base::Status Handle(std::string_view pattern, Handler h, std::vector<std::string> methods = {});
  // Registers a prefix route.
  base::Status HandlePrefix(std::string_view prefix, Handler h, std::vector<std::string> methods = {});
  // The answer when nothing matches (default: NotFound).
  void SetNotFound(Handler h);

  // The pattern of the route that would serve a request with this method and path, with the
  // variables it finds; nullptr when none matches. The pointer lives as long as the router.
  const std::string* Match(std::string_view method, std::string_view path, Vars* vars = nullptr) const;
  // True when some route would serve the request.
  bool Has(const Request& r) const { return Match(r.method, r.path) != nullptr; }

  // Serves the request: fills r.vars and r.pattern, then calls the route's handler.
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // The router as a handler; it refers to this router, which must outlive it.
  Handler AsHandler() const;

 private:
  struct Route;
  const Route* Find(std::string_view method, std::string_view path, Vars* vars) const;
  std::vector<std::unique_ptr<Route>> routes_;
  Handler not_found_;
};

}  // namespace http
