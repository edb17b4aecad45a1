// The prefix proxies: whole sub-trees of the API passed through to remote services.
//
// A proxy forwards the caller's own headers (its token included; the relay's fields and the
// connection's never), so what it may reach is kept narrow: only paths under its prefix,
// appended to the service's base address, never a text that could change the host, climb out
// of the service's tree through dot segments, or smuggle either past us in encoded form.
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/frame/frame.h"
#include "internal/frame/pages.h"
#include "lib/http/http.h"

namespace frame {
namespace {

// Connection-level fields: they describe our connection with the caller or with the service,
// not the request, and forwarding them would misframe the relayed message.
constexpr std::array<std::string_view, 9> kHopByHop = {
    "Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Upgrade", "Content-Length",
    "Host",       "Te",         "Trailer"};

// The relay's own fields: the relay client sets them for the program's calls, and a caller's
// would steer the call past the relay ("X-No-Proxy") or speak to the relay in our name.
constexpr std::array<std::string_view, 4> kRelayFields = {"X-No-Proxy", "X-Query", "X-Build", "X-Version"};

bool OneOf(std::string_view name, std::span<const std::string_view> fields) {
  const std::string canonical = http::CanonicalHeaderKey(name);
  for (auto f : fields) {
    if (canonical == http::CanonicalHeaderKey(f)) return true;
  }
  return false;
}

bool HopByHop(std::string_view name) { return OneOf(name, kHopByHop); }

// The CORS fields of the service's reply: the frame answers CORS for the whole API, and a
// service's own would open the reply to origins the frame does not allow, or repeat its fields.
bool CorsField(std::string_view name) {
  constexpr std::string_view kPrefix = "access-control-";
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i]) return false;
  }
  return true;
}

// "%2e" a dot, "%2f" a slash, "%5c" a backslash, "%25" an escaped escape: each would let a
// server that decodes once more see a different path than the one checked here.
bool HasEncodedEscape(std::string_view path) {
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    const char a = path[i + 1];
    const char b = static_cast<char>(path[i + 2] | 0x20);
    if ((a == '2' && (b == 'e' || b == 'f' || b == '5')) || (a == '5' && b == 'c')) return true;
  }
  return false;
}

// The part of the request target after the prefix, when it may be sent: empty or beginning
// with "/" or "?", and a path part without dot segments, backslashes or encoded dots, slashes
// and escapes. nullopt refuses the request.
std::optional<std::string> ProxyTarget(const http::Request& r, std::string_view prefix) {
  const std::string uri = r.RequestURI();
  if (uri.rfind(prefix, 0) != 0) return std::nullopt;  // the prefix itself came encoded
  std::string rest = uri.substr(prefix.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?') return std::nullopt;
  const std::string_view path = std::string_view(rest).substr(0, rest.find('?'));
  if (path.find('\\') != std::string_view::npos || HasEncodedEscape(path)) return std::nullopt;
  if (path.rfind("//", 0) == 0) return std::nullopt;  // reads as a host to some servers
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  return rest;
}

}  // namespace

void DoProxy(Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view prefix,
             const std::vector<std::function<void(remote::Options_t&)>>& options, const remote::Config_t& service) {
  const auto target = ProxyTarget(r, prefix);
  if (!target) {
    http::Error(w, "404 page not found", 404);
    return;
  }
  remote::Options_t opts;
  for (const auto& o : options) o(opts);
  const remote::Timeout timeout(r.Context(), remote::DefaultTimeout, opts);

  const http::Header incoming = r.header;
  auto header = [&incoming](remote::Request_t& req) -> base::Status {
    for (const auto& [name, value] : incoming.Fields()) {
      if (HopByHop(name) || OneOf(name, kRelayFields) || http::CanonicalHeaderKey(name) == "Accept-Encoding") continue;
      req.Header.Add(name, value);
    }
    return {};
  };
  const remote::Decode_t copy = remote::Copy(w);
  auto decode = [&w, &copy](const remote::Reply_t& reply) -> remote::Receiver_t {
    for (const auto& [name, value] : reply.Header.Fields()) {
      if (HopByHop(name) || CorsField(name)) continue;
      w.Headers().Add(name, value);
    }
    return copy(reply);
  };
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, timeout, *h.client, r.method, *target, decode, service, r.body, header);
  if (!err) http::Error(w, err.error().Text(), 400);
}

void LostShkApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  DoProxy(h, w, r, "/api/lost_shk", {}, h.LOST_SHK);
}
void MotivatorApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  DoProxy(h, w, r, "/api/motivator", {}, h.MOTIVATOR);
}
void CourierDeliveryApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  DoProxy(h, w, r, "/api/courier_delivery", {}, h.COURIERDELIVERY);
}
void ManagerHiringApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  DoProxy(h, w, r, "/api/manager_hiring", {}, h.MANAGER_HIRING);
}
void TicketsApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  DoProxy(h, w, r, "/api/tickets", {}, h.POINT_TICKETS);
}
// The paths under "/api/point_rating" are the rating service's own.
void PointRatingApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  DoProxy(h, w, r, "/api/point_rating", {}, h.POINT_RATING);
}

}  // namespace frame
