#pragma once
// The HTTP client of every outgoing call: connections are kept and reused across calls and
// threads, each call has its own time limit, ends when its Context ends, can cap the size of
// the reply, and reports the network events of the call (name lookup, connect, TLS, first
// byte, ...) with their times to the trace hooks its Context carries.
//
// One Client is shared by all threads; Do may be called from any number at once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace httpclient {

using Clock = std::chrono::system_clock;

// Hooks called with the time of each network event of a call, in the order they happened,
// on the calling thread after the transfer (the times are those the transfer measured).
// Any hook may be empty. An error pointer is null when the step succeeded.
struct ClientTrace {
  std::function<void(Clock::time_point, const std::string& host_port)> GetConn;
  std::function<void(Clock::time_point)> DNSStart;
  std::function<void(Clock::time_point, const base::Error*)> DNSDone;
  std::function<void(Clock::time_point)> ConnectStart;
  std::function<void(Clock::time_point, const base::Error*)> ConnectDone;
  std::function<void(Clock::time_point)> TLSHandshakeStart;
  std::function<void(Clock::time_point, const base::Error*)> TLSHandshakeDone;
  // `reused`: the call went over a kept connection (no lookup, connect or handshake).
  std::function<void(Clock::time_point, bool reused)> GotConn;
  // Once per header field sent ("Host" first, then the request's own).
  std::function<void(Clock::time_point, const std::string& key, const std::string& value)> WroteHeaderField;
  std::function<void(Clock::time_point)> WroteHeaders;
  std::function<void(Clock::time_point, const base::Error*)> WroteRequest;
  std::function<void(Clock::time_point)> GotFirstResponseByte;
  // Each informational answer (1xx) before the final one, with its code.
  std::function<void(Clock::time_point, int code)> Got1xxResponse;
  // After redirects were followed: their count.
  std::function<void(Clock::time_point, int redirects)> Redirected;
};

// A context whose calls report to `trace`; the hooks must stay valid while calls use it.
base::Context WithClientTrace(const base::Context& ctx, std::shared_ptr<const ClientTrace> trace);
const ClientTrace* ContextClientTrace(const base::Context& ctx);

struct Request {
  std::string method = "GET";
  std::string url{};
  // A "Host" value is sent as the request's Host and, over https, is the name the server's
  // certificate is checked for; the connection still goes to the address's host.
  http::Header header{};
  std::string body{};
  // Limit of this call (connect to last byte); zero takes the client's. The Context's
  // deadline, when earlier, wins.
  std::chrono::nanoseconds timeout{0};
  // Reply body bytes accepted; a longer reply fails the call with "reply too large" (its
  // detail the count received). Zero: no cap.
  std::size_t max_body = 0;
  // When set, the reply body goes here piece by piece instead of into Response::body;
  // returning false ends the call with an error.
  std::function<bool(std::string_view)> body_sink{};
  // When set, called once with the final answer's status and header fields just before the
  // first piece of its body reaches body_sink (never for an answer without a body), so that a
  // streaming receiver knows what it receives; returning false ends the call with an error.
  std::function<bool(int status, const http::Header& header)> on_head{};
};

// How long the steps of a call took, from its start.
struct Timings {
  std::chrono::microseconds name_lookup{0}, connect{0}, tls{0}, pretransfer{0}, first_byte{0}, total{0}, redirect{0};
  bool reused = false;  // over a kept connection
  int redirects = 0;
};

struct Response {
  int status = 0;
  http::Header header;
  std::string body;  // empty when the request had a body_sink
  std::size_t body_bytes = 0;
  std::string url;  // the address finally answered, after redirects, without user-info
  Timings timings;
};

// Kept connections: this many in all (the transport limit of the operator's services calls).
inline constexpr std::size_t kMaxIdleConnections = 1024;
// A kept connection unused this long is not reused (and is closed).
inline constexpr std::chrono::seconds kIdleConnectionTimeout{90};
// Limit of connecting (lookup, TCP and TLS).
inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};
// Redirects followed before a call fails, as Go's client does. Only http and https addresses
// are called or followed: a redirect elsewhere (file, ftp, ...) fails the call.
inline constexpr int kMaxRedirects = 10;

struct ClientOptions {
  std::chrono::nanoseconds timeout{0};  // per call when the request gives none; zero: none
  std::chrono::nanoseconds connect_timeout = kDefaultConnectTimeout;
  // Skips the check of the server's certificate and name. Off by default; never for calls that
  // carry tokens to a network one does not control.
  bool insecure_skip_verify = false;
  // Trusted roots (PEM file) instead of the system's; empty for the file named by the
  // environment's SSL_CERT_FILE when set, else the system's.
  std::string ca_file;
  // nullopt: the proxy from the environment (http_proxy, https_proxy, no_proxy); "": none.
  std::optional<std::string> proxy;
  bool follow_redirects = true;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One call. Every HTTP answer (any status) is a Response; only a call that got no answer
  // is an error: its Context's own error when the Context ended, kind kDeadlineExceeded when
  // the call's time limit passed, otherwise a text naming the failed step and the address.
  // No text the call returns carries the user-info ("user:password@") of an address.
  base::Result<Response> Do(const base::Context& ctx, const Request& req) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The text with the user-info part ("user:password@") of every address in it removed; the
// rest of the text is kept as it is.
std::string StripUserInfo(std::string_view text);

}  // namespace httpclient
