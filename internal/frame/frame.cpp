/*
 * Builds the one shared frame object in a fixed order: host name, database entries, ban store,
 * service entries, HTTP client, token getters and finally log shippers. Each step uses what
 * earlier ones stored, so the token getters and shippers come after the client has its final form.
 * A remote call passes through the optional relay wrapper, then the optional allow-list, then the
 * HTTP client. The shippers send over that same path and put a bearer token from auth_jux on their
 * posts. The process-wide logger gets its new outputs only at the end, so a failed start registers
 * none.
 */
#include "internal/frame/frame.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/caches.h"
#include "internal/frame/outgoing.h"
#include "internal/globals/globals.h"
#include "internal/rps/rps.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/token_seal.h"
#include "internal/token_db/token_db.h"
#include "internal/token_jwt/token_jwt.h"
#include "lib/base/format.h"
#include "lib/log/collector.h"
#include "lib/log/writers.h"
#include "lib/logship/rps.h"
#include "lib/logship/transport.h"
#include "lib/pacemeter/storage.h"

namespace frame {
namespace {

// The outgoing transport's pool of kept connections.
constexpr std::int64_t kMaxIdleConns = 1024;
// Of the 1024 idle connections kept in total, one host may hold 128, so eight busy hosts can fill
// the pool.
constexpr std::int64_t kMaxIdleConnsPerHost = 128;

// The log shippers' settings.
constexpr std::int64_t kShipTextLimit = 4096;
constexpr auto kShipPostTimeout = std::chrono::seconds(15);
// Only the Telegram queues take this pause; the Kibana queues are held back by the rate limit
// below instead.
constexpr auto kTelegramPause = std::chrono::milliseconds(1500);
constexpr auto kKibanaWindow = std::chrono::seconds(1);
constexpr auto kKibanaBucket = std::chrono::milliseconds(10);
// 100 buckets of 10 ms span exactly the one-second window, so the three values have to be changed
// together.
constexpr std::int64_t kKibanaBuckets = 100;
constexpr std::int64_t kKibanaPostsPerWindow = 1000;
constexpr std::int64_t kKibanaBulk = 1024;

// The log shippers post through the handlers' client, so that with UseProxy their posts go
// through the relay like any remote call.
class ShipClient_t final : public logship::Client {
 public:
  explicit ShipClient_t(std::shared_ptr<const remote::Client> client) : client_(std::move(client)) {}
  // Turns the client's streamed reply into a buffered one: the sink appends each piece to a local
  // string, which is moved into the result once the call has returned.
  base::Result<httpclient::Response> Do(const base::Context& ctx, const httpclient::Request& in) override {
    remote::Request_t req{in.method, in.url, in.header, in.body};
    std::string body;
    auto got = client_->Do(ctx, req, [&](const remote::Reply_t&) -> remote::BodySink_t {
      return [&](std::string_view piece) -> base::Status {
        body.append(piece);
        return {};
      };
    });
    if (!got) return std::unexpected(got.error());
    // A call can succeed and still break off while its body is read; that counts as a failure
    // here, so a partial body is not passed on as a complete one.
    if (got->BodyErr) return std::unexpected(*got->BodyErr);
    httpclient::Response out;
    out.status = got->Reply.StatusCode;
    out.header = got->Reply.Header;
    // The size is taken before the move, which leaves body in an unspecified state.
    out.body_bytes = body.size();
    out.body = std::move(body);
    out.url = got->Reply.URL;
    return out;
  }

 private:
  std::shared_ptr<const remote::Client> client_;
};

base::Result<std::string> HostName() {
  // The buffer is zeroed and its last byte is withheld from gethostname, so the text ends in a
  // zero even if a long name is cut without one.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return base::Fail(std::strerror(errno));
  return std::string(buf);
}

// Registers the queue under `name` on the levels its entry's lowest level selects.
void Register(logger::Level_map_t& levels, const std::string& name, const config::HttpLog_t& entry,
              const std::shared_ptr<logger::Queue>& queue) {
  // The queue stays off every level, but New still keeps it in its map.
  if (entry.NoOutput) return;
  const auto selected = logger::WhatLevel(entry.Level);
  levels.AddOutputs(name, queue, selected);
}

}  // namespace

#define ULVO_SERVICE(field, key) \
  Service_t { key, &Frame_t::field }
// The bound must equal the number of entries: one too many does not compile, while one too few
// leaves a last element with an empty key and a null field pointer, which New would then look up.
const Service_t kServices[30] = {
    ULVO_SERVICE(AUTH_JUX, "AUTH_JUX"),
    ULVO_SERVICE(AUTH_CODE, "AUTH_CODE"),
    ULVO_SERVICE(AUTH_GB, "AUTH_GB"),
    ULVO_SERVICE(BOSOURCE, "BOSOURCE"),
    ULVO_SERVICE(PORTAL_API, "PORTAL_API"),
    ULVO_SERVICE(CONTENT, "CONTENT"),
    ULVO_SERVICE(REFUND, "REFUND"),
    ULVO_SERVICE(USERINFO, "USERINFO3"),
    ULVO_SERVICE(COURIERDELIVERY, "COURIERDELIVERY"),
    ULVO_SERVICE(MOTIVATOR, "MOTIVATOR"),
    ULVO_SERVICE(SHKREPO, "SHKREPO"),
    ULVO_SERVICE(USER_BALANCE2, "USER_BALANCE2"),
    ULVO_SERVICE(COMMUNICATION, "COMMUNICATION"),
    ULVO_SERVICE(FRANCHISE, "FRANCHISE"),
    ULVO_SERVICE(MANAGER_HIRING, "MANAGER_HIRING"),
    ULVO_SERVICE(LOST_SHK, "LOST_SHK"),
    ULVO_SERVICE(SHK_REPORT, "SHK_REPORT"),
    ULVO_SERVICE(CLIENT_RATE, "CLIENT_RATE"),
    ULVO_SERVICE(ANTIFRAUD, "ANTIFRAUD"),
    ULVO_SERVICE(MPM_PAY, "MPM_PAY"),
    ULVO_SERVICE(REORDER_SHK, "REORDER_SHK"),
    ULVO_SERVICE(MANAGER_OFFICES, "MANAGER_OFFICES"),
    ULVO_SERVICE(MARKETPLACE_ORDER, "MARKETPLACE_ORDER"),
    ULVO_SERVICE(BOX_RESERV, "BOX_RESERV"),
    ULVO_SERVICE(PVZ_AUDIT, "PVZ_AUDIT"),
    ULVO_SERVICE(EXPRESS_API, "EXPRESS_API"),
    ULVO_SERVICE(QX_BASKET, "QX_BASKET"),
    ULVO_SERVICE(POINT_RATING, "POINT_RATING"),
    ULVO_SERVICE(POINT_TICKETS, "POINT_TICKETS"),
    ULVO_SERVICE(SCORING_API, "SCORING_API"),
};
#undef ULVO_SERVICE

// ---- RoundTrip_t ----

RoundTrip_t::RoundTrip_t(std::shared_ptr<const remote::Client> roundtrip, std::shared_ptr<const re2::RE2> re)
    : roundtrip_(std::move(roundtrip)), re_(std::move(re)) {}

base::Result<remote::Response_t> RoundTrip_t::Do(const base::Context& ctx, remote::Request_t& req,
                                                 const remote::OnReply_t& on_reply) const {
  std::vector<std::string> texts{req.URL};
  if (std::string query = req.Header.Get("X-Query"); !query.empty()) texts.push_back(std::move(query));
  const int groups = re_->NumberOfCapturingGroups();
  const auto& names = re_->CapturingGroupNames();
  // Slot 0 receives the whole match, so the groups start at 1 and one extra slot is needed.
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
  // Declared outside the loop, so an X-Query text that matches without any group is held to the
  // list the URL gave.
  std::string methods;
  for (const std::string& text : texts) {
    if (!re_->Match(text, 0, text.size(), RE2::UNANCHORED, match.data(), static_cast<int>(match.size()))) {
      return base::Fail(base::Sprintf("ROUNDTRIP DENIED: %v", text));
    }
    for (int g = 1; g <= groups; ++g) {
      const auto& m = match[static_cast<std::size_t>(g)];
      // A group of an alternative that was not taken has no data; the first group with text
      // decides, and if it is unnamed the list becomes empty.
      if (m.data() == nullptr || m.empty()) continue;
      auto it = names.find(g);
      methods = it != names.end() ? it->second : std::string();
      break;
    }
    // The method is searched for inside the group's name, so GET_POST admits GET and POST; an
    // empty list admits every method.
    if (!methods.empty() && methods.find(req.Method) == std::string::npos) {
      return base::Fail(base::Sprintf("ROUNDTRIP DENIED: %v", text));
    }
  }
  return roundtrip_->Do(ctx, req, on_reply);
}

base::Result<std::shared_ptr<RoundTrip_t>> NewRoundTrip(std::shared_ptr<const remote::Client> roundtrip,
                                                        const std::vector<std::string>& patterns) {
  std::string joined;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // Joining makes one pattern whose group numbers run on across the list, so the order of the
    // patterns decides which alternative is tried first.
    if (i > 0) joined += "|";
    joined += patterns[i];
  }
  RE2::Options options;
  // Keeps RE2 from writing to its own log; the caller gets the error text through the result
  // instead.
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(joined, options);
  if (!re->ok()) return base::Fail(re->error());
  return std::make_shared<RoundTrip_t>(std::move(roundtrip), std::move(re));
}

// ---- LogAuth_t ----

base::Status LogAuth_t::Header(httpclient::Request& req) {
  for (const auto& [name, values] : headers_) {
    // Add keeps values already present and every value of the entry, under the canonical spelling:
    // x-api-key goes in as X-Api-Key.
    for (const auto& v : values) req.header.Add(http::CanonicalHeaderKey(name), v);
  }
  // By now the entry's headers are in the request, so a failure here or in TokenGet leaves them
  // there.
  if (!auth_) return base::Fail("no token getter");
  auto token = auth_->TokenGet(base::Context(), base::Time::Now(), remote::NoHeader);
  if (!token) return std::unexpected(token.error());
  // Set replaces an Authorization that the request or the entry's own headers brought along.
  req.header.Set("Authorization", remote::AuthValue(**token));
  return {};
}

// ---- Frame_t ----

Frame_t::Frame_t(config::Config_t& c, pacemeter::Storage_t& p, shards::Shards_t& s)
    : start(base::Time::Now()),
      cfg(c),
      pacemeter(p),
      shrd(s),
      caches(std::make_unique<Caches_t>()),
      errors(logger::NewWriterCounter()) {}

// Defined here because the header only declares Caches_t, and unique_ptr needs the complete type
// to delete it.
Frame_t::~Frame_t() = default;

base::Result<std::unique_ptr<Frame_t>> New(config::Config_t& cfg, pacemeter::Storage_t& pacemeter,
                                           shards::Shards_t& shrd) {
  auto h = std::make_unique<Frame_t>(cfg, pacemeter, shrd);

  auto host = HostName();
  if (!host) return std::unexpected(host.error());
  h->hostname = std::move(*host);

  auto nodb = cfg.DbGet("nodb");
  if (!nodb || !nodb->DB) return base::Fail("nodb not configured");
  h->nodb = *nodb;
  auto sqlite = cfg.DbGet("sqlite");
  // The local store is optional: without an open pool of its own it shares the one of "nodb".
  h->sqlite = sqlite && sqlite->DB ? *sqlite : h->nodb;

  // A missing or unopened Redis entry is no error; the limiter then falls back to the local kind.
  if (auto it = cfg.Redis.find("redis_balance"); it != cfg.Redis.end() && it->second.RDB) {
    h->ban = rps::NewBanRedis(it->second.RDB);
  } else {
    h->ban = rps::NewBanLocal(rps::kLocalBound);
  }

  for (const Service_t& s : kServices) {
    auto it = cfg.HttpService.find(std::string(s.key));
    if (it == cfg.HttpService.end() || it->second.Urls.empty()) {
      return base::Fail(std::string(s.key) + " not defined");
    }
    (*h).*(s.field) = it->second;
  }

  const logship::Transport_t transport = logship::NewTransport({
      logship::DialContext(cfg.ConnectTimeout),
      logship::MaxIdleConns(kMaxIdleConns),
      logship::MaxIdleConnsPerHost(kMaxIdleConnsPerHost),
      logship::ProxyFromEnvironment(),
      logship::DisableCompression(),
      logship::ForceAttemptHTTP2(),
  });
  std::shared_ptr<const remote::Client> roundtrip =
      std::make_shared<remote::HttpClient_t>(logship::NewClient(transport, cfg.ClientTimeout));
  // The filter goes in below the relay wrapper, so for a relayed call it sees the relay's address
  // as the URL and the service's address in X-Query.
  if (cfg.FilterTrips) {
    auto filtered = NewRoundTrip(roundtrip, cfg.Trips);
    if (!filtered) {
      logger::Error("ROUNDTRIP: %v", filtered.error());
      return std::unexpected(filtered.error());
    }
    roundtrip = std::move(*filtered);
  }
  // Taken before the relay is added: calls through transport are still filtered but go direct.
  // Without UseProxy both fields hold the same object.
  h->transport = roundtrip;
  h->client = roundtrip;
  if (cfg.UseProxy) {
    h->client = std::make_shared<remote::Client_t>(
        roundtrip, h->EXPRESS_API, [] { return globals::BUILD.Load(); }, globals::Version(true));
  }

  h->auth_gb = std::make_shared<token_jwt::Token_t<>>(h->AUTH_GB, "", h->client);
  if (cfg.Offline) {
    auto key = TokenKey(cfg);
    if (!key) return std::unexpected(key.error());
    // The frame keeps its address when the unique_ptr is handed to the caller, so the callback can
    // hold a plain pointer, valid as long as the frame lives.
    Frame_t* self = h.get();
    h->auth_jux =
        std::make_shared<token_db::Token_t>(db_qxrbo::DbEntry_t{h->sqlite.DB, h->sqlite.Host}, std::move(*key),
                                            [self](bool missing) { self->need_token.store(missing); });
  } else {
    h->auth_jux = std::make_shared<token_jwt::Token_t<>>(h->AUTH_JUX, "/connect/token", h->client);
  }

  // The outputs are collected in a copy, and the live map is exchanged once when all are in.
  logger::Level_map_t levels = logger::GetLogger()->CopyLevelMap();
  auto ship_client = std::make_shared<ShipClient_t>(h->client);
  // Kibana entries register before Telegram ones, and the first output under a name holds it on a
  // level, so a Telegram entry of the same name gets only the levels left over.
  for (const auto& [name, entry] : cfg.Kibana) {
    auto message = std::make_shared<logger::MessageKB_t>();
    message->Index.Index.Format = entry.IndexFormat;
    message->ApplicationName = entry.AppName;
    message->Environment = entry.EnvName + "-" + globals::BUILD.Load();
    message->Hostname = h->hostname;
    message->TextLimit = kShipTextLimit;
    auto queue = logship::NewHttpQueue(
        entry.QueueSize, entry.Writers, logship::NewUrls({{entry.Host}}), message, ship_client,
        {logship::PostHeader(std::make_shared<LogAuth_t>(entry.Headers, h->auth_jux)),
         logship::PostTimeout(kShipPostTimeout),
         logship::RpsLimit(logship::NewRps(kKibanaWindow, kKibanaBucket, kKibanaBuckets, kKibanaPostsPerWindow)),
         logship::BulkWrite(kKibanaBulk)});
    Register(levels, name, entry, queue);
    h->log_http[name] = queue;
  }
  for (const auto& [name, entry] : cfg.Telegram) {
    auto message = std::make_shared<logger::MessageTG_t>();
    message->ChatId = entry.ChatID;
    message->Hostname = h->hostname;
    message->TextLimit = kShipTextLimit;
    auto queue =
        logship::NewHttpQueue(entry.QueueSize, entry.Writers, logship::NewUrls({{entry.Host}}), message, ship_client,
                              {logship::PostHeader(std::make_shared<LogAuth_t>(entry.Headers, h->auth_jux)),
                               logship::PostTimeout(kShipPostTimeout), logship::PostDelay(kTelegramPause)});
    Register(levels, name, entry, queue);
    h->log_tg[name] = queue;
  }
  levels.AddOutput(logger::ERROR.LevelId, "errors", h->errors);
  // Must precede the start message, so that shippers registered for WARN send it too.
  logger::GetLogger()->SwapLevelMap(levels);

  logger::Warn("SERVER START %v", globals::Version(true));
  return h;
}

}  // namespace frame
