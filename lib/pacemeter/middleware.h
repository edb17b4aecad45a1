#pragma once
// The request steps the service wraps around its router, outermost first: per-request log
// (lib/reqlog), CORS, time limit, tracing, statistics (with the 429 refusal), the optional
// request and response logger, then the authentication chain.
//
// Every step is built once at start-up, is immutable afterwards (the 429 step guards its one
// field itself) and serves any number of request threads at once. The New* functions hand out
// shared steps; AsHandler turns one into an http::Handler that keeps it alive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/time.h"
#include "lib/http/http.h"
#include "lib/log/log.h"
#include "lib/pacemeter/storage.h"
#include "lib/tst/tst3.h"

namespace pacemeter {

// The values the service configures its steps with.
inline constexpr std::int64_t kPendingLimit = 100;                          // requests of one page in progress
inline constexpr base::Duration kTooManyLogInterval = std::chrono::seconds(60);  // one refusal line per minute
inline constexpr std::int64_t kLogBodyLimit = 1 << 20;                      // bytes of each body logged
inline constexpr std::string_view kTimeoutCause = "WRITE TIMEOUT";
// Paths the request logger leaves out: polled state pages, big lists and the login.
inline const std::vector<std::string> kLogExclude = {"/debug",
                                                     "/api/state",
                                                     "/api/v2/wavebreaker/state",
                                                     "/api/items/get-all-shk",
                                                     "/api/defect-reasons",
                                                     "/api/point_rating/",
                                                     "/api/login/"};

using Clock_t = std::function<base::Time()>;  // empty: base::Time::Now
// The page of a request (the service's page-name function).
using PageName_t = std::function<Page_t(const http::Request& r)>;
// The short error text of a request, read from its request log.
using LogGetErrors_t = std::function<std::string(const base::Context& ctx)>;

template <class T>
http::Handler AsHandler(std::shared_ptr<T> step) {
  return [step = std::move(step)](http::ResponseWriter& w, http::Request& r) { step->ServeHTTP(w, r); };
}

// A writer that passes everything on and records the status: 200 until WriteHeader.
class ResponseWriter_t : public http::WrappedWriter {
 public:
  explicit ResponseWriter_t(http::ResponseWriter& w) : http::WrappedWriter(w) {}
  int status_code() const { return Status(); }
  // Our server never hands a connection over, so this always fails "not a http.Hijacker".
  base::Status Hijack();
};

// Counts every request in the page store and sends it to next_failed when its page is not
// admitted or more than pending_limit requests of the page are in progress (this one counted),
// otherwise to next_passed. The request's end is counted also when the handler throws.
struct Middleware_t {
  std::shared_ptr<Storage_t> storage;
  http::Handler next_passed;
  http::Handler next_failed;
  PageName_t page_name;
  LogGetErrors_t log_get_errors;
  std::shared_ptr<Views> views;  // the store's views; series of pages that leave go with them
  std::int64_t pending_limit = kPendingLimit;
  Clock_t now;

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};
// Attaches the views to the store.
std::shared_ptr<Middleware_t> NewMiddleware(std::shared_ptr<Storage_t> storage, http::Handler next_passed,
                                            http::Handler next_failed, PageName_t page_name,
                                            LogGetErrors_t log_get_errors, std::shared_ptr<Views> views,
                                            std::int64_t pending_limit, Clock_t now = {});

// The refusal: 429 "Too Many Requests" as plain text, and "TOO MANY REQUESTS: %q" (the path)
// through log at most once per diff however many threads refuse at once.
class _429_t {
 public:
  _429_t(logger::CtxLogFunc_t log, base::Duration diff, Clock_t now);
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);

 private:
  logger::CtxLogFunc_t log_;
  std::mutex mx_;
  base::Time ts_;  // of the last line; the zero time, so the first refusal is logged
  base::Duration diff_;
  Clock_t now_;
};
std::shared_ptr<_429_t> New429(logger::CtxLogFunc_t log, base::Duration diff, Clock_t now = {});

// CORS by an allow-list: a request whose Origin is listed gets Access-Control-Allow-Origin
// (that origin), -Credentials "true", -Methods "*" and -Headers "*", and "Vary: Origin"; any
// other origin none.
// OPTIONS ends here with 200 and an empty body.
struct cors_middleware_t {
  http::Handler handler;
  std::set<std::string, std::less<>> origins;

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};
std::shared_ptr<cors_middleware_t> NewCors(http::Handler next, const std::vector<std::string>& origins);
// The origins under which the static server shows the staff application: "http://localhost:P"
// and "http://127.0.0.1:P", P the port of the static address (":3003"); none without one.
std::vector<std::string> DefaultCorsOrigins(std::string_view static_addr);

// Runs a request under the longest configured prefix of its path with a context that ends
// after that prefix's duration: its error is the ordinary deadline error, so failures under it
// read as they do elsewhere, and only its Cause() gives the cause text. Other requests go on
// unchanged. The step itself writes nothing.
struct timeout_middleware_t {
  tst::Tree3_t<base::Duration> routes;
  http::Handler handler;
  std::string cause;

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};
std::shared_ptr<timeout_middleware_t> NewCtxTimeout(http::Handler next, std::string_view cause,
                                                     const std::map<std::string, base::Duration>& routes);

// A byte sink that keeps at most Limit more bytes, cut back to a whole UTF-8 character.
struct LimitWriter_t {
  std::string& Buf;
  std::int64_t Limit;  // bytes still to copy

  // Answers the count kept.
  std::int64_t Write(std::string_view p);
};

// A ResponseWriter_t that also copies the body written into a LimitWriter_t.
class Writer_t : public ResponseWriter_t {
 public:
  Writer_t(http::ResponseWriter& w, std::string& buf, std::int64_t limit) : ResponseWriter_t(w), copy_{buf, limit} {}
  base::Status Write(std::string_view data) override;

 private:
  LimitWriter_t copy_;
};

// Logs "REQUEST: %s" before and "RESPONSE: status=%d, url=%s, resp=%#q, req=%#q, errors=%#q"
// after the next handler, with at most req_limit and resp_limit bytes of the bodies; nothing
// for paths under an excluded prefix. Secrets never reach the log: the values of the query
// keys and JSON members that carry tokens, customer codes, passwords or bank accounts are
// written as "***".
struct ResponseLogger_t {
  http::Handler next;
  logger::CtxLogFunc_t log_write;
  LogGetErrors_t log_get_errors;
  std::int64_t req_limit = kLogBodyLimit;
  std::int64_t resp_limit = kLogBodyLimit;
  tst::Tree3_t<bool> exclude;

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};
std::shared_ptr<ResponseLogger_t> NewResponseLogger(http::Handler next, logger::CtxLogFunc_t log_write,
                                                    LogGetErrors_t log_get_errors, std::int64_t req_limit,
                                                    std::int64_t resp_limit, const std::vector<std::string>& exclude);

// The same steps as middlewares for http::Chain, so the service's chain reads top to bottom.
http::Middleware CorsMiddleware(std::vector<std::string> origins);
http::Middleware TimeoutMiddleware(std::string cause, std::map<std::string, base::Duration> routes);
http::Middleware StatisticsMiddleware(std::shared_ptr<Storage_t> storage, http::Handler next_failed,
                                      PageName_t page_name, LogGetErrors_t log_get_errors,
                                      std::shared_ptr<Views> views, std::int64_t pending_limit);
http::Middleware LoggerMiddleware(logger::CtxLogFunc_t log_write, LogGetErrors_t log_get_errors,
                                  std::int64_t req_limit, std::int64_t resp_limit, std::vector<std::string> exclude);

// The first n bytes of p, less a UTF-8 character that n cut (or an invalid or replacement
// character at the end).
std::string_view TrimBadRune(std::string_view p, std::int64_t n);

// "path?query" with the values of the token and code query keys as "***".
std::string RedactURI(std::string_view uri);
// A JSON text (whole, cut or not JSON at all) with the values of the secret members as "***";
// member names match as the JSON reader matches them, without regard to case.
std::string RedactJson(std::string_view text);
// True for the headers whose values a log must never show (Authorization, X-Auth,
// X-Office-Sign, Cookie), in any letter case.
bool IsSecretHeader(std::string_view name);

}  // namespace pacemeter
