/*
 * Builds the request chain of the API port and the statistics it feeds. NewStats makes the stores
 * and their gauge views and has to run first, since RegisterMetrics and NewChain take its result.
 * NewAuthArgs turns the configuration into route tables and validators, or into an error text, and
 * NewChain wraps the router with these and the other layers. On each request for the metrics page
 * the current values of the stores are copied into the gauges and the registry is written out. The
 * handlers keep a pointer to the router and a reference to the registry, so both must outlive
 * them.
 */
#include "cmd/ulvo-api/chain.h"

#include "cmd/ulvo-api/pages.h"
#include "cmd/ulvo-api/validate.h"
#include "internal/traces/traces.h"
#include "internal/user_agent/user_agent.h"
#include "internal/views_sql/pacemeter_store.h"
#include "lib/log/log.h"
#include "lib/log/request.h"
#include "lib/pacemeter/middleware.h"
#include "lib/reqlog/reqlog.h"

namespace ulvo_api {
namespace {

using namespace std::chrono_literals;

// The skew the time checks of bearer tokens allow, in seconds: clocks of the issuing service
// and of the office computer drift apart.
constexpr std::int64_t kNbfSkew = -10;
// With 10 s allowed, a token that expired 5 s ago still passes and one that expired 11 s ago is
// refused.
constexpr std::int64_t kExpSkew = 10;

// Each call gives a separate store with the same limits, so API pages, statements and user agents
// are kept apart.
std::shared_ptr<pacemeter::Storage_t> NewStore() {
  return pacemeter::NewStorage(pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit);
}

// The views of one store as the gauge vector prefix + "load". The vector carries a help text of
// its own: a family without one fails the exposition checks of Prometheus's own tools.
std::shared_ptr<pacemeter::Prometheus_t> NewViews(std::string_view prefix, std::string_view what, std::string_view help,
                                                  pacemeter::Registry_t& registry,
                                                  const std::shared_ptr<pacemeter::Storage_t>& store) {
  // The prefix "sql_" gives the family "sql_load", and each series is told apart by the four
  // labels.
  auto load = std::make_shared<pacemeter::GaugeVec_t>(std::string(prefix) + "load", std::string(help),
                                                      std::vector<std::string>{"entry", "page", "type", "result"});
  // A refused registration returns before AttachViews, so the store goes on without views and the
  // caller gets null.
  if (auto st = registry.Register(load); !st) {
    logger::Error("%s: %v", std::string(what), st.error());
    return nullptr;
  }
  // The registry was given the same vector above, so values set through the views show up in its
  // exposition. `load` is empty after the move.
  auto views = std::make_shared<pacemeter::Prometheus_t>(std::move(load));
  // Pages that leave the store take their series with them.
  store->AttachViews(views);
  return views;
}

}  // namespace

Stats_t NewStats(pacemeter::Registry_t& registry) {
  Stats_t s;
  s.Http = NewStore();
  s.Sql = NewStore();
  s.Ua = NewStore();
  s.SqlViews = NewViews("sql_", "VIEWS_SQL", "Statistics of the store statements by host, statement, gauge and result.",
                        registry, s.Sql);
  s.UaViews = NewViews("ua_", "VIEWS_UA", "Statistics of the user agents by device, browser, gauge and result.",
                       registry, s.Ua);
  s.HttpViews = NewViews("http_page_", "VIEWS_HTTP", "Statistics of the API pages by entry, page, gauge and result.",
                         registry, s.Http);
  // NewChain hands only the Http store to a layer. These two calls are what connects store
  // statements and user agents to their stores.
  views_sql::SetStore(views_sql::NewPacemeterStore(s.Sql));
  user_agent::SetStorage(s.Ua);
  return s;
}

http::Handler MetricsPage(Stats_t stats, const pacemeter::Registry_t& registry) {
  return [stats = std::move(stats), &registry](http::ResponseWriter& w, http::Request&) {
    // One time for the three stores, so that their gauges describe the same moment.
    const base::Time now = base::Time::Now();
    // A gauge a view refuses (a page name that is not UTF-8) is left out of the exposition;
    // the other gauges are still shown.
    if (stats.HttpViews) (void)stats.Http->HitCurrent(now, *stats.HttpViews);
    if (stats.SqlViews) (void)stats.Sql->HitCurrent(now, *stats.SqlViews);
    if (stats.UaViews) (void)stats.Ua->HitCurrent(now, *stats.UaViews);
    // Has to come last: the exposition shows what the HitCurrent calls have just put into the
    // gauges.
    pacemeter::WriteMetrics(w, registry);
  };
}

bool RegisterMetrics(http::Router& router, const Stats_t& stats, const pacemeter::Registry_t& registry) {
  // Only the HTTP views decide. Missing SQL or user-agent views merely leave their gauges off the
  // page, while without the HTTP views there is no page at all. False also comes back when the
  // router refuses the route.
  if (!stats.HttpViews) return false;
  return router.Handle(kMetricsRoute, MetricsPage(stats, registry)).has_value();
}

base::Result<auth::ChainArgs_t> NewAuthArgs(const config::Config_t& cfg, std::string_view bin_folder,
                                            const std::vector<auth::Key_t>& hmac_sign_keys) {
  std::map<std::string, auth::KeysBearer_t> bearer;
  for (const auto& [prefix, entry] : cfg.AuthBearer) {
    auth::KeysBearer_t keys;
    keys.Approve = entry.Approve;
    // The Hmac, Cert and DER flags belong to the entry, so they hold for its inline keys and its
    // key files alike.
    for (const auto& text : entry.Keys) keys.Keys.push_back(auth::Key_t{text, "", entry.Hmac, entry.Cert, entry.DER});
    for (const auto& pattern : entry.Files) {
      const std::string joined = config::JoinPath(bin_folder, pattern);
      auto files = auth::KeysGlob(joined, entry.Hmac, entry.Cert, entry.DER);
      if (!files) return base::Fail(files.error().Wrap("AUTH"));
      // A pattern that matches nothing is no error to KeysGlob, so it is caught here. Otherwise
      // the program would start without the keys and refuse the tokens signed with them.
      if (files->empty()) return base::Fail("NO KEYS FOR: " + joined);
      keys.Keys.insert(keys.Keys.end(), files->begin(), files->end());
    }
    // Appended for each prefix, also for one that has keys of its own.
    keys.Keys.insert(keys.Keys.end(), hmac_sign_keys.begin(), hmac_sign_keys.end());
    bearer.emplace(prefix, std::move(keys));
  }
  std::map<std::string, auth::KeysBasic_t> basic;
  for (const auto& [prefix, entry] : cfg.AuthBasic) basic.emplace(prefix, auth::KeysBasic_t{entry.Keys, entry.Approve});

  auth::ChainArgs_t args;
  auto bearer_routes = auth::NewRoutesBearer(bearer);
  if (!bearer_routes) return base::Fail(bearer_routes.error().Wrap("AUTH"));
  auto basic_routes = auth::NewRoutesBasic(basic);
  if (!basic_routes) return base::Fail(basic_routes.error().Wrap("AUTH"));
  auto none = auth::NewParseNoAuth(cfg.AuthNone);
  if (!none) return base::Fail(none.error().Wrap("AUTH"));
  auto deny = auth::NewParseNoAuth(cfg.DenyRoutes);
  if (!deny) return base::Fail(deny.error().Wrap("AUTH"));
  args.bearer = *bearer_routes;
  args.basic = *basic_routes;
  args.none = *none;
  args.deny = *deny;
  // The time check comes first: an expired token is reported as such whatever its client. A token
  // without an exp claim passes it and is then judged by its client.
  args.bearer_validators = {auth::NewExp(kNbfSkew, kExpSkew), std::make_shared<const ValidateBearer_t>(cfg.BearerClients)};
  args.basic_validators = {std::make_shared<const ValidateBasic_t>()};
  return args;
}

std::vector<std::string> CorsOrigins(const config::Config_t& cfg) {
  if (!cfg.CorsOrigins.empty()) return cfg.CorsOrigins;
  return pacemeter::DefaultCorsOrigins(cfg.StaticAddr);
}

http::Handler NewChain(ChainArgs_t args) {
  const config::Config_t& cfg = *args.cfg;
  const http::Router* router = args.router;

  const logger::LogContextRead_t reader = logger::NewLogContextRead(logger::WARN.LevelId, kErrorWords);
  // The reader is copied into the function because the local one is gone when NewChain returns,
  // while the layers go on calling this.
  const pacemeter::LogGetErrors_t errors = [reader](const base::Context& ctx) { return reader.GetPayload(ctx); };
  // Requests are counted by page and not by address: "/api/boxes/get/7" and "/api/boxes/get/8"
  // both count as "/api/boxes/get/", also towards the limit of pending requests.
  const pacemeter::PageName_t page_name = [router](const http::Request& r) { return GetPageName(*router, r); };
  const http::Handler refuse =
      pacemeter::AsHandler(pacemeter::New429(logger::WarnCtxFunc, pacemeter::kTooManyLogInterval));

  // The first entry is the outermost. The request log must enclose the layers that read errors
  // from it. CORS stands before authentication because a browser's preflight carries no token and
  // would get 401. The statistics also stand outside authentication, so refused requests are
  // counted too.
  std::vector<http::Middleware> layers = {
      reqlog::Middleware(kRequestLogLimit),
      pacemeter::CorsMiddleware(CorsOrigins(cfg)),
      pacemeter::TimeoutMiddleware(std::string(pacemeter::kTimeoutCause),
                                   std::map<std::string, base::Duration>(cfg.CtxTimeout.begin(), cfg.CtxTimeout.end())),
      traces::Middleware(args.root, cfg.TraceName, cfg.TraceEndpoint, cfg.TraceStart),
      pacemeter::StatisticsMiddleware(args.stats.Http, refuse, page_name, errors, args.stats.HttpViews,
                                      pacemeter::kPendingLimit),
  };
  // Placed inside the statistics and outside authentication: requests answered with 401 or 424 are
  // logged, those refused with 429 do not get this far.
  if (cfg.LogRequest) {
    layers.push_back(pacemeter::LoggerMiddleware(logger::DebugCtxFunc, errors, pacemeter::kLogBodyLimit,
                                                 pacemeter::kLogBodyLimit, pacemeter::kLogExclude));
  }
  layers.push_back(auth::NewChain(std::move(args.auth)));
  // Innermost, so only requests that authentication let through count as user agents.
  layers.push_back(user_agent::Middleware());
  return http::Chain(router->AsHandler(), layers);
}

}  // namespace ulvo_api
