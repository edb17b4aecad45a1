#pragma once
// Every call the system sends to one of the operator's remote HTTP services goes through here.
//
// A call names a service entry (Config_t, config.h), a method, a path with its query, a body,
// a header setter and a decode function. HttpRequest tries the entry's addresses in a new
// random order until one attempt gets an answer, gives each attempt its own time limit,
// records the attempt in an httpstatus::Status_t, hands the answer to the decode function and
// logs the outcome. An HTTP status is never an error: only a call that got no answer from any
// address is one; callers read the status record (httpstatus::OkContent ...).
//
// Answers stream: a decode function is called with the answer's head (status and header
// fields) and says where the body goes (Receiver_t), so a copied reply or a download is never
// held whole in memory. Decode, Decode2, Copy, CopyIO and Skip make the usual ones.
//
// The relay client Client_t sends every call that does not opt out ("X-No-Proxy") to the
// relay service at "/api/v1/query", naming the real address in "X-Query", and caps every reply
// it passes at 50 MiB: a longer reply fails ("reply too large"), it never passes as complete.
//
// Threads: clients are shared by all tasks and safe to use from any number at once; everything
// else is a value of the calling task. Nothing here keeps mutable state except the
// process-wide random source of Urls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/remote/config.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/http/http.h"
#include "lib/httpclient/httpclient.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/null/null.h"

namespace remote {

// The time limit of one attempt.
inline constexpr std::chrono::seconds DefaultTimeout{60};
// Bytes of one relayed reply passed on; the relay's own limit of what it forwards.
inline constexpr std::size_t kReplyLimit = 52'428'800;
// Where the relay service takes the calls it forwards.
inline constexpr std::string_view kRelayPath = "/api/v1/query";

// ---- Requests and answers -------------------------------------------------------------------

// One outgoing request as header setters change it and clients send it.
struct Request_t {
  std::string Method;
  std::string URL;  // the full address: scheme, host, path and query
  // A "Host" field is sent as the request's Host (and over https is the name the server's
  // certificate must carry) while the connection goes to the address's host.
  http::Header Header;
  std::string Body;

  // The Host the request is sent with: the "Host" field, else the address's host.
  std::string Host() const;
};

// The head of an answer: what is known before its body arrives.
struct Reply_t {
  int StatusCode = 0;
  http::Header Header;
  std::string URL;  // the address that answered (for relayed calls the relay's)
};

// Receives the pieces of a body as they arrive; an error stops the transfer.
using BodySink_t = std::function<base::Status(std::string_view piece)>;

// What a decode function does with one answer's body. Without Write the body is not taken: the
// call keeps it in the status record when the status is no success and drops it otherwise.
// End, when set, runs once after the body, with the first error of the body (Write's own, or
// the transfer's: cut connection, time limit, "reply too large") or null; its result is the
// decode function's result. Without End the result is that body error, if any.
struct Receiver_t {
  BodySink_t Write;
  std::function<base::Status(const base::Error* body_err)> End;
};

// A decode function: called once per answer with its head, it returns the receiver of the body.
using Decode_t = std::function<Receiver_t(const Reply_t&)>;

// A header setter: changes the outgoing request; an error ends the attempt before it is sent.
using HeaderFunc_t = std::function<base::Status(Request_t&)>;

// What a client gives back for an answer: its head, and the error of its body when the body
// did not arrive whole (BodyErr).
struct Response_t {
  Reply_t Reply;
  std::optional<base::Error> BodyErr;
};

// Called by a client when an answer's head arrives; the body goes to the sink it returns (an
// empty sink drops it).
using OnReply_t = std::function<BodySink_t(const Reply_t&)>;

// Performs requests. Only a request that got no answer is an error: the context's own error
// when it ended, otherwise a text naming the failed step. Implementations may change `req`
// (the relay rewrites it) and must be safe from any number of threads.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<Response_t> Do(const base::Context& ctx, Request_t& req, const OnReply_t& on_reply) const = 0;
};

// The plain client over the shared HTTP client (its time limit, pool and transport settings).
class HttpClient_t final : public Client {
 public:
  explicit HttpClient_t(std::shared_ptr<const httpclient::Client> client) : client_(std::move(client)) {}
  base::Result<Response_t> Do(const base::Context& ctx, Request_t& req, const OnReply_t& on_reply) const override;

 private:
  std::shared_ptr<const httpclient::Client> client_;
};

// The relay client: a request without an "X-No-Proxy" value gets "X-Query" (its own full
// address), "X-Build" (build() at the moment of the call) and "X-Version" (version), is sent
// to the first of the relay entry's addresses in a new random order followed by
// "/api/v1/query", with the relay entry's Host and headers; every other header, the method and
// the body stay. Every reply (relayed or not) is capped at kReplyLimit bytes. The relay entry
// is used only through one address per attempt: fail-over comes from the target entry.
class Client_t final : public Client {
 public:
  Client_t(std::shared_ptr<const Client> client, Config_t proxy, std::function<std::string()> build,
           std::string version, std::size_t limit = kReplyLimit);
  base::Result<Response_t> Do(const base::Context& ctx, Request_t& req, const OnReply_t& on_reply) const override;

 private:
  std::shared_ptr<const Client> client_;
  Config_t proxy_;
  std::string path_{kRelayPath};
  std::function<std::string()> build_;
  std::string version_;
  std::size_t limit_;
};

// Counts the body of one reply and refuses it once it passes `limit`, logging the ERROR
// "CLIENT READ: count=%v, tag=%v" (tag: the address the request went to). Wraps `inner`
// (which may be empty: the pieces are then dropped).
BodySink_t LimitReader_t(BodySink_t inner, std::string tag, std::size_t limit = kReplyLimit);

// ---- Service entries ------------------------------------------------------------------------

// The entry's addresses in a new uniformly random order.
std::vector<std::string> Urls(const Config_t& cfg);
// Sets the request's Host to the entry's (an empty Host leaves the address's host in force)
// and adds each of the entry's header values after those present. Never fails.
base::Status Header(const Config_t& cfg, Request_t& req);
// Number of addresses (an entry without any counts as missing).
inline std::size_t Len(const Config_t& cfg) { return cfg.Urls.size(); }

// ---- Time limits and options ----------------------------------------------------------------

struct Options_t {
  bool NoLogs = false;  // failed calls are not logged at WARN
};

// Gives each attempt its context.
class Contexter {
 public:
  virtual ~Contexter() = default;
  // A child context for one attempt and the function that releases it.
  virtual std::pair<base::Context, base::CancelFunc> Ctx() const = 0;
  virtual Options_t Options() const = 0;
};

// Attempts under `ctx` (normally the request's), each ending after `timeout`.
class Timeout final : public Contexter {
 public:
  explicit Timeout(base::Context ctx, std::chrono::nanoseconds timeout = DefaultTimeout, Options_t options = {})
      : ctx_(std::move(ctx)), timeout_(timeout), options_(options) {}
  // A limit of zero or less sets none (the parent's deadline still holds).
  std::pair<base::Context, base::CancelFunc> Ctx() const override {
    return timeout_.count() > 0 ? ctx_.WithTimeout(timeout_) : ctx_.WithCancel();
  }
  Options_t Options() const override { return options_; }

 private:
  base::Context ctx_;
  std::chrono::nanoseconds timeout_;
  Options_t options_;
};

// ---- Calls ----------------------------------------------------------------------------------

// The call with fail-over. `path` is appended to each base address as text: it carries its own
// leading "/" and query (make it with Path_t). Each attempt runs the entry's Header, then
// `header`. The first attempt that gets an answer, whatever its status, ends the loop; so does
// a failed POST or PATCH attempt that sent any of its request (the service may have acted on
// it), while one that sent nothing moves on like any other method. The record and the error
// are the last attempt's. An entry without addresses leaves the record
// empty (code 0) and gives no error.
base::Status HttpRequest(httpstatus::Status_t& st, const Contexter& c, const Client& client, std::string_view method,
                         std::string_view path, const Decode_t& decode, const Config_t& cfg, std::string_view body,
                         const HeaderFunc_t& header);

// One attempt at the full address, the header setters run in order. No answer: the error (a
// cancellation silently; otherwise the trace report goes into the record's Body and a WARN line
// is logged). An answer: the decode function runs, then code and address are recorded; 200-202
// and 204 leave Body empty; other codes put the body the decoder did not take into Body; a
// failing decoder negates the code and puts its error's text into Body. Answers are no error.
base::Status HttpDo(httpstatus::Status_t& st, const Contexter& c, const Client& client, std::string_view method,
                    std::string_view url, const Decode_t& decode, std::string_view body,
                    std::span<const HeaderFunc_t> headers);

// ---- Paths with outside values --------------------------------------------------------------

// Builds the path and query of a call, so that no outside value can change the address's
// shape: every value is percent-encoded as one path segment (a value "." or ".." as "%2E" or
// "%2E%2E", so no server resolves it as a dot segment) and every query value form-encoded.
//   Path_t("/api/v1/office").Seg(id).Add("/items").Query("from", from).String()
class Path_t {
 public:
  explicit Path_t(std::string_view fixed = {}) : path_(fixed) {}
  // Appends "/" and the value as one encoded segment.
  Path_t& Seg(std::string_view value);
  // Appends fixed text of the caller's own (never outside input).
  Path_t& Add(std::string_view fixed);
  // Appends "?key=value" or "&key=value", both form-encoded.
  Path_t& Query(std::string_view key, std::string_view value);
  const std::string& String() const;

 private:
  std::string path_;
  std::string query_;
  mutable std::string whole_;
};

// One path segment, encoded as Path_t::Seg does.
std::string PathSegment(std::string_view value);

// ---- Header setters -------------------------------------------------------------------------

// Sets nothing.
base::Status NoHeader(Request_t& req);
// Forwards the caller's bearer token (the first passed token of the request's authentication
// result found by "bearer") as `name`: its type, one blank and the token. "no token" when the
// caller has none or its type is empty.
base::Status SetBearerToken(const base::Context& ctx, Request_t& req, std::string_view name);

// The text the call logs show as "headers": "HOST=<host>", then ",<name>=<value>" for each
// name of the set (every header when the set is empty) with a non-empty value. The values of
// Authorization, X-Auth, X-Office-Sign and Cookie never appear, and addresses are shown
// without credentials or token query values.
class LogHeaders_t {
 public:
  explicit LogHeaders_t(std::vector<std::string> names) : names_(std::move(names)) {}
  std::string Log(const Request_t& req) const;

 private:
  std::vector<std::string> names_;
};

// ---- Decode functions -----------------------------------------------------------------------

// Reads nothing.
Decode_t Skip();

// A receiver that collects the whole body and then runs `f` on it; a body that did not arrive
// whole fails with its error without running `f`. The base of decoders that need all of it.
Receiver_t Whole(std::function<base::Status(std::string&& body)> f);

// Go's json.Decoder.Decode of one value from a body: "EOF" for an empty body.
template <class T>
base::Status DecodeJson(std::string_view body, T& target) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return base::Fail("EOF");
  return base::FromJson(body, target);
}

// For 200, 201 and 202: one JSON value of the body into `target` (members it lacks are
// ignored; the error is the JSON error). Other statuses: nothing. `target` must outlive the call.
template <class T>
Decode_t Decode(T& target) {
  return [&target](const Reply_t& r) -> Receiver_t {
    if (!httpstatus::OkContent(r.StatusCode)) return {};
    return Whole([&target](std::string&& body) { return DecodeJson(body, target); });
  };
}

// As Decode, and for 400 the JSON into `error_target`; other statuses (204 included): nothing.
template <class T, class E>
Decode_t Decode2(T& target, E& error_target) {
  return [&target, &error_target](const Reply_t& r) -> Receiver_t {
    if (httpstatus::OkContent(r.StatusCode)) {
      return Whole([&target](std::string&& body) { return DecodeJson(body, target); });
    }
    if (r.StatusCode == 400) {
      return Whole([&error_target](std::string&& body) { return DecodeJson(body, error_target); });
    }
    return {};
  };
}

// Every status: writes the reply's status to `w`, then streams the body to it (reply headers
// are not copied). When the body fails after the status went out, the connection is aborted so
// the client never takes a cut body for a whole one.
Decode_t Copy(http::ResponseWriter& w);
// Every status: streams the body into `write` (a file, say).
Decode_t CopyIO(BodySink_t write);
Decode_t CopyIO(std::ostream& out);

// ---- Service tokens -------------------------------------------------------------------------

// A service token as the getters hand it out.
class TokenBody {
 public:
  virtual ~TokenBody() = default;
  virtual base::Duration Expires() const = 0;  // its lifetime; 0 when unknown
  virtual std::string Token() const = 0;
  virtual std::string Type() const = 0;
};

// The token record a token endpoint answers.
struct Token_t final : TokenBody {
  null::String Access_token;
  null::String Token_type;
  null::Int64 Expires_in;  // seconds

  base::Duration Expires() const override;
  std::string Token() const override { return Access_token.Data; }
  std::string Type() const override { return Token_type.Data; }

  ULVO_RECORD(Token_t,
              ULVO_FIELD(Access_token, "access_token"),
              ULVO_FIELD(Token_type, "token_type"),
              ULVO_FIELD(Expires_in, "expires_in"));
};

// Supplies a service token, cached until it expires. `header` is applied to the token request
// (getters that make none ignore it). Safe from any thread.
class TokenGetter {
 public:
  virtual ~TokenGetter() = default;
  virtual base::Result<std::shared_ptr<const TokenBody>> TokenGet(const base::Context& ctx, const base::Time& now,
                                                                  const HeaderFunc_t& header) = 0;
};

// "<type> <token>": the Authorization value of a token.
inline std::string AuthValue(const TokenBody& t) { return t.Type() + " " + t.Token(); }

}  // namespace remote
