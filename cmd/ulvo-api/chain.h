#pragma once
// The request chain of the API port, assembled once at start-up from the configuration, and the
// statistics it records into. A request meets, outermost first:
//
//   per-request log → CORS → time limit → tracing → page statistics (429) → request logger
//   (with LogRequest) → deny (424) | bearer | basic | open | 401 → user-agent statistics → router
//
// Everything here is built before the servers start and read-only afterwards; the chain serves
// any number of request threads at once.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "lib/auth/middleware.h"
#include "lib/base/context.h"
#include "lib/http/http.h"
#include "lib/http/router.h"
#include "lib/pacemeter/storage.h"
#include "lib/pacemeter/views.h"

namespace ulvo_api {

// The error text a request's statistics get: its first log message at WARN or above, cut to
// its first words.
inline constexpr std::int64_t kErrorWords = 3;
// Messages kept in each request's log.
inline constexpr std::int64_t kRequestLogLimit = 32;
// The metrics page; start-up registers it before the route table.
inline constexpr std::string_view kMetricsRoute = "/debug/metrics";

// The three statistics stores and their Prometheus views; a view pointer is null when the
// views could not be made (their failure is logged, start-up goes on).
struct Stats_t {
  std::shared_ptr<pacemeter::Storage_t> Http;  // pages of the API, recorded by the chain
  std::shared_ptr<pacemeter::Storage_t> Sql;   // store statements, recorded through views_sql
  std::shared_ptr<pacemeter::Storage_t> Ua;    // user agents, recorded by the innermost layer
  std::shared_ptr<pacemeter::Prometheus_t> HttpViews;  // "http_page_"
  std::shared_ptr<pacemeter::Prometheus_t> SqlViews;   // "sql_"
  std::shared_ptr<pacemeter::Prometheus_t> UaViews;    // "ua_"
};

// Makes the stores and their views in `registry`, and installs the SQL store into views_sql and
// the user-agent store into user_agent, so that both start recording. A view that cannot be
// registered is logged ERROR "VIEWS_HTTP: %v", "VIEWS_SQL: %v" or "VIEWS_UA: %v".
Stats_t NewStats(pacemeter::Registry_t& registry = pacemeter::DefaultRegistry());

// The metrics page: hands every page's current gauges of each store to its views, then answers
// the registry's exposition (the views and the process metrics).
http::Handler MetricsPage(Stats_t stats, const pacemeter::Registry_t& registry = pacemeter::DefaultRegistry());
// Registers the metrics page on the router when the HTTP views exist; answers whether it did.
bool RegisterMetrics(http::Router& router, const Stats_t& stats,
                     const pacemeter::Registry_t& registry = pacemeter::DefaultRegistry());

// The authentication chain's route tables and validators from the configuration: for every
// `AuthBearer` prefix its inline keys, the files its `Files` patterns match (joined onto
// `bin_folder`), then `hmac_sign_keys` (the HMAC signing keys); `AuthBasic`, `AuthNone`,
// `DenyRoutes`; validators: the time skew (-10 s, +10 s) and ValidateBearer_t over
// `BearerClients`, and ValidateBasic_t. Fails with "AUTH: %v" (a pattern that cannot be
// searched, a file that cannot be read, a key or route table that cannot be made) or with
// "NO KEYS FOR: %v" (a pattern that matches no file); start-up logs the text and stops.
base::Result<auth::ChainArgs_t> NewAuthArgs(const config::Config_t& cfg, std::string_view bin_folder,
                                            const std::vector<auth::Key_t>& hmac_sign_keys);

// The origins that get CORS headers: `CorsOrigins`, or when it is empty the static port's own
// origins on localhost and 127.0.0.1.
std::vector<std::string> CorsOrigins(const config::Config_t& cfg);

struct ChainArgs_t {
  base::Context root;                 // the process's root context (tracing)
  const config::Config_t* cfg = nullptr;
  const http::Router* router = nullptr;  // the end of the chain; it must outlive the chain
  Stats_t stats;
  auth::ChainArgs_t auth;
};

// The whole chain over the router. Installs the tracer provider (traces::New).
http::Handler NewChain(ChainArgs_t args);

}  // namespace ulvo_api
