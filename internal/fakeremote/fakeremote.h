#pragma once
// Stand-ins for the operator's remote services, for tests: one HTTP server on loopback that
// plays every service at once. The first path segment of a call names the service (its
// configuration key), so a service entry of the configuration points at URL("BOX_RESERV") and
// its calls arrive as "/BOX_RESERV/<path>". Each call is recorded (method, path, query, header
// fields, body) and answered from a table of (service, path) -> answer, a fixed reply or a
// handler function; a call without an answer gets 404.
//
// The relay service is played too: a call to "/<relay key>/api/v1/query" whose "X-Query" names
// an address on this server is answered from the table of the service that address names,
// recorded under that service with Relayed set. An "X-Query" naming any other address gets 502,
// as a relay would that cannot reach its target.
//
// ClosedURL gives an address on which nothing listens, so a call to it fails at once.
//
// Tests of any package and the end-to-end harness (which points the program's configuration
// at Base()) use it. Every member is safe from any thread; answers run on the server's workers.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace fakeremote {

// One call as the fake received it.
struct Call_t {
  std::string Service;   // the service key (first path segment); for relayed calls the target's
  std::string Method;
  std::string Path;      // what follows the service key, decoded ("" or "/...")
  std::string RawPath;   // the same as sent, before decoding
  std::string RawQuery;  // after "?", undecoded
  http::Values Query;    // the parsed query
  http::Header Header;
  std::string Body;
  bool Relayed = false;  // reached through the relay
  // Ends when the caller goes away or the fake stops: a handler that holds an answer back
  // waits on it.
  base::Context Ctx;
};

// How one (service, path) answers.
struct Answer_t {
  int Status = 200;
  http::Header Header;
  std::string Body;
  // When set, answers instead of the fields above (streamed bodies, answers that depend on the
  // call, answers that never come).
  std::function<void(http::ResponseWriter&, const Call_t&)> Handler;
};

// A plain answer: the status and the body, no header fields of its own.
Answer_t Reply(int status, std::string body = {});
// A JSON answer: status, Content-Type application/json and the body.
Answer_t Json(std::string body, int status = 200);

// The relay's configuration key and the path it takes calls at.
inline constexpr std::string_view kRelayService = "EXPRESS_API";
inline constexpr std::string_view kRelayPath = "/api/v1/query";

class Fake_t {
 public:
  Fake_t();
  ~Fake_t();  // stops the server; calls in progress see their connection end
  Fake_t(const Fake_t&) = delete;
  Fake_t& operator=(const Fake_t&) = delete;

  // Listens on a free loopback port and serves on threads of its own.
  base::Status Start();
  // The same over TLS with this certificate and key (PEM files); Base() is then https.
  base::Status StartTls(const std::string& cert_file, const std::string& key_file);
  int Port() const;
  // "http://127.0.0.1:<port>" ("https://..." after StartTls).
  std::string Base() const;
  // The base address of a service entry: Base() + "/" + service.
  std::string URL(std::string_view service) const;

  // Sets the answer of calls to `path` (without query) of `service`; the path "*" answers every
  // path of the service that has no answer of its own, and ("*", "*") every call that has no
  // other answer. A later Set replaces an earlier one.
  void Set(std::string service, std::string path, Answer_t answer);
  // The key under which relayed calls are taken (kRelayService by default).
  void SetRelay(std::string service);

  // Every call so far, in the order they arrived; of one service only.
  std::vector<Call_t> Calls() const;
  std::vector<Call_t> Calls(std::string_view service) const;
  // Waits until a call that `match` accepts has arrived (also one that came before) and
  // returns it; nullopt after `timeout`.
  std::optional<Call_t> WaitCall(const std::function<bool(const Call_t&)>& match,
                                 std::chrono::nanoseconds timeout = std::chrono::seconds(30)) const;
  // Forgets the recorded calls (the answers stay).
  void ClearCalls();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// "http://127.0.0.1:<port>" of a port on which nothing listens (it was free a moment ago).
std::string ClosedURL();

}  // namespace fakeremote
