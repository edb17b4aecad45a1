#pragma once
// The builder of the outgoing HTTP transport that every remote call and every log shipper
// goes through: the options collect the transport's settings, NewClient makes the shared
// HTTP client from them.
//
// Certificates are checked unless InsecureSkipVerify is given; the service frame gives it
// only when its configuration asks for it.
//
// NewTransport and the options are pure; the client NewClient makes serves any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib/base/time.h"
#include "lib/httpclient/httpclient.h"

namespace logship {

// How long a kept connection may stay unused, the transport's standing value.
inline constexpr base::Duration kIdleConnTimeout = std::chrono::seconds(90);

struct Transport_t {
  // No proxy unless ProxyFromEnvironment; the client's connect limit unless DialContext.
  httpclient::ClientOptions options = NoProxy();
  base::Duration idle_conn_timeout = kIdleConnTimeout;
  // Kept connections in all and per host. The client keeps its own pool of
  // httpclient::kMaxIdleConnections for kIdleConnectionTimeout (the values the frame asks
  // for); libcurl has no limit per host, so the second value is recorded only.
  std::int64_t max_idle_conns = 0;
  std::int64_t max_idle_conns_per_host = 0;
  // The client never asks for compressed replies and offers HTTP/2 on every TLS connection,
  // so these two only record what the caller asked for.
  bool disable_compression = false;
  bool force_attempt_http2 = false;

  static httpclient::ClientOptions NoProxy() {
    httpclient::ClientOptions o;
    o.proxy = std::string();
    return o;
  }
};

using TransportOption_t = std::function<void(Transport_t&)>;
TransportOption_t DialContext(base::Duration connect_timeout);
TransportOption_t MaxIdleConns(std::int64_t n);
TransportOption_t MaxIdleConnsPerHost(std::int64_t n);
// Proxies from http_proxy, https_proxy and no_proxy (and their upper-case forms).
TransportOption_t ProxyFromEnvironment();
TransportOption_t DisableCompression();
TransportOption_t ForceAttemptHTTP2();
// Skips the check of the server's certificate and name: never a default.
TransportOption_t InsecureSkipVerify();

// The settings after the options, applied in order.
Transport_t NewTransport(const std::vector<TransportOption_t>& options);

// An HTTP client over the transport whose calls each end after `timeout` (0: no limit).
std::shared_ptr<httpclient::Client> NewClient(const Transport_t& t, base::Duration timeout);

}  // namespace logship
