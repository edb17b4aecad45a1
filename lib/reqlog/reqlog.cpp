#include "lib/log/log.h"
#include "lib/reqlog/reqlog.h"

namespace reqlog {

void ctx_middleware_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  auto name = logger::NewLogName();
  if (!name) {
    logger::ErrorCtx(r.Context(), "REQUEST LOG: %v", name.error());
    http::Error(w, http::StatusText(500), 500);
    return;
  }
  auto lc = logger::NewLogContext(*name, Limit);
  // The derived context lives for this call only; the request gets its own context back after.
  http::ContextScope scope(r, logger::SetLogContext(r.Context(), std::move(lc)));
  if (Handler) Handler(w, r);
}

ctx_middleware_t NewContextMiddleware(http::Handler next, std::int64_t limit) {
  return ctx_middleware_t{std::move(next), limit};
}

http::Middleware Middleware(std::int64_t limit) {
  return [limit](http::Handler next) -> http::Handler {
    auto m = NewContextMiddleware(std::move(next), limit);
    return [m](http::ResponseWriter& w, http::Request& r) { m.ServeHTTP(w, r); };
  };
}

}  // namespace reqlog
