/*
 * Runs a handler behind a catch-all that logs an escaping exception and then answers 500 or aborts
 * the reply.
 */
#include "internal/frame/safe.h"

#include "lib/log/log.h"

namespace frame {

std::string PanicText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void RunSafe(const http::Handler& h, http::ResponseWriter& w, http::Request& r) {
  // The handler writes through ww, so the catch block can ask whether a reply has already begun.
  http::WrappedWriter ww(w);
  try {
    h(ww, r);
  } catch (...) {
    logger::ErrorCtx(r.Context(), "PANIC: %v", PanicText(std::current_exception()));
    if (ww.Wrote()) {
      w.Abort();
    } else {
      w.WriteHeader(500);
    }
  }
}

http::Handler Safe(http::Handler h) {
  return [h = std::move(h)](http::ResponseWriter& w, http::Request& r) { RunSafe(h, w, r); };
}

}  // namespace frame
