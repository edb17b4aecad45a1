#pragma once
// The request-log middleware: the outermost layer of the API server. It names every request by a
// random UUID and puts a new request log (logger::LogContext_t) into the request's context, so
// every message logged with that context carries the name and lands in the request's log.
// Kept apart from lib/log so the logger itself does not depend on the HTTP layer.
//
// Threads: ServeHTTP runs on the request's thread; the middleware itself holds no state.
#include <cstdint>

#include "lib/http/http.h"
#include "lib/log/request.h"

namespace reqlog {

struct ctx_middleware_t {
  http::Handler Handler;  // the next handler
  std::int64_t Limit;     // messages kept per request

  // Calls the next handler with the request's context carrying the new request log. When no
  // name can be drawn (the system's random source failed) the request is answered 500.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};

ctx_middleware_t NewContextMiddleware(http::Handler next, std::int64_t limit);

// The same as a middleware for http::Chain.
http::Middleware Middleware(std::int64_t limit = logger::kRequestLogLimit);

}  // namespace reqlog
