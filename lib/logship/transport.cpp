/*
 * Builds transport settings by applying option functions in order to a default Transport_t, then
 * makes an HTTP client from the result. When two options set the same field, the later one wins.
 */
#include "lib/logship/transport.h"

namespace logship {

TransportOption_t DialContext(base::Duration connect_timeout) {
  return [connect_timeout](Transport_t& t) { t.options.connect_timeout = connect_timeout; };
}
TransportOption_t MaxIdleConns(std::int64_t n) {
  return [n](Transport_t& t) { t.max_idle_conns = n; };
}
TransportOption_t MaxIdleConnsPerHost(std::int64_t n) {
  return [n](Transport_t& t) { t.max_idle_conns_per_host = n; };
}
TransportOption_t ProxyFromEnvironment() {
  // Clears the value instead of emptying the string, because an empty string means no proxy.
  return [](Transport_t& t) { t.options.proxy.reset(); };
}
TransportOption_t DisableCompression() {
  return [](Transport_t& t) { t.disable_compression = true; };
}
TransportOption_t ForceAttemptHTTP2() {
  return [](Transport_t& t) { t.force_attempt_http2 = true; };
}
TransportOption_t InsecureSkipVerify() {
  return [](Transport_t& t) { t.options.insecure_skip_verify = true; };
}

Transport_t NewTransport(const std::vector<TransportOption_t>& options) {
  Transport_t t;
  for (const auto& o : options) {
    // An empty std::function would throw if called, so it is skipped.
    if (o) o(t);
  }
  return t;
}

std::shared_ptr<httpclient::Client> NewClient(const Transport_t& t, base::Duration timeout) {
  // Works on a copy, so one Transport_t can serve several clients with different timeouts.
  httpclient::ClientOptions o = t.options;
  o.timeout = timeout;
  return std::make_shared<httpclient::Client>(std::move(o));
}

}  // namespace logship
