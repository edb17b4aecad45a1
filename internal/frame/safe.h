#pragma once
// The catch-all around every handler and job. Our code reports failures as values, but the
// libraries below it may still throw (allocation, a parser); such an exception must cost one
// request or one job run, never the process. A handler's exception is logged ERROR
// "PANIC: %v" and answered with 500 and an empty body; when part of the reply has already gone
// to the writer, the connection is cut instead, so the client never takes a partial body for a
// whole one. A job's exception becomes its error "PANIC: %v".
//
// Stateless; safe from any thread.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace frame {

// The text of the exception in flight (for use inside a catch block only).
std::string PanicText(std::exception_ptr e);

// Runs h(w, r) inside the catch-all.
void RunSafe(const http::Handler& h, http::ResponseWriter& w, http::Request& r);

// The handler wrapped in the catch-all, as the route table registers every handler.
http::Handler Safe(http::Handler h);

// Runs a job body that returns base::Status (or nothing) inside the catch-all.
template <class F>
base::Status SafeJob(F&& job) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&&>>) {
      std::forward<F>(job)();
      return {};
    } else {
      return std::forward<F>(job)();
    }
  } catch (...) {
    return base::Fail("PANIC: " + PanicText(std::current_exception()));
  }
}

}  // namespace frame
