#pragma once
// The HTTP types every handler and middleware of the API sees: the request, the response
// writer, the handler and the middleware, in the shape of a handler chain (a handler is one
// function of writer and request; a middleware maps a handler to a handler).
//
// This header shows only our own types: the server (lib/http/server.h), the router
// (lib/http/router.h) and the static files (lib/http/static.h) keep their network library
// inside their .cpp files, so the many handler files that include this stay cheap to compile.
//
// Threads: a Request and its ResponseWriter belong to the one thread that runs the handler;
// nothing in them is locked. Copies of a Request are independent (the Context inside is a
// handle: copies see the same cancellation).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace http {

// Header fields: names compare without case, a name may have several values, and the order
// in which fields were added is kept (it is the order they are sent in).
class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, or the empty text.
  std::string Get(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name by this one.
  void Set(std::string_view name, std::string value);
  // Adds a further value after those already present.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// "content-type" → "Content-Type": the form in which the server stores received names.
std::string CanonicalHeaderKey(std::string_view name);

// Parsed query or form values: key → its values in order, as the URL gave them.
class Values : public std::map<std::string, std::vector<std::string>, std::less<>> {
 public:
  // The first value of the key, or the empty text.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const { return find(key) != end(); }
  void Set(std::string key, std::string value) { (*this)[std::move(key)] = {std::move(value)}; }
  void Add(std::string key, std::string value) { (*this)[std::move(key)].push_back(std::move(value)); }
  // "a=1&b=x+y": keys in sorted order, form-encoded.
  std::string Encode() const;
};

// Reads "a=1&b=2&a=3". Pairs that do not decode are left out; the first such failure is
// returned beside the values that did decode (as ParseQuery does in Go).
std::pair<Values, std::optional<base::Error>> ParseQuery(std::string_view raw);

// Percent-decoding: QueryUnescape also turns "+" into a blank, PathUnescape does not.
base::Result<std::string> QueryUnescape(std::string_view s);
base::Result<std::string> PathUnescape(std::string_view s);
// Percent-encoding (RFC 3986): QueryEscape writes a blank as "+", PathEscape encodes one path
// segment (so "/" becomes "%2F").
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

// Route variables that the router found in the path: name → text.
using Vars = std::map<std::string, std::string, std::less<>>;

// One received request. The server fills it; middleware may replace the context (with a
// derived one carrying values or a deadline) and the body; the router fills `vars` and
// `pattern`.
class Request {
 public:
  std::string method;       // "GET", "POST", ... as sent
  std::string path;         // decoded once by the server; every layer matches on this text
  std::string raw_path;     // the path as sent, before decoding
  std::string raw_query;    // after "?", undecoded
  std::string host;         // the Host header
  std::string proto;        // "HTTP/1.1"
  std::string remote_addr;  // "ip:port" of the peer
  Header header;
  std::string body;  // the whole body, already read (bounded by the server's body limit)
  Vars vars;
  std::string pattern;  // the route that matched, once the router chose one
  bool tls = false;     // received over TLS

  // The parsed query, made on first use.
  const Values& Query() const;
  // "path?query" as sent (what Go's RequestURI holds).
  std::string RequestURI() const;
  // The value of the first cookie of that name, or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;
  // Every cookie of the request, name and value, in order.
  std::vector<std::pair<std::string, std::string>> Cookies() const;

  const base::Context& Context() const { return ctx_; }
  void SetContext(base::Context ctx) { ctx_ = std::move(ctx); }

 private:
  friend base::Status SetRequestTarget(Request& r, std::string_view target);
  base::Context ctx_;
  mutable std::optional<Values> query_;
};

// Fills path (decoded), raw_path and raw_query from a request target as a request line
// carries it ("/a%20b?x=1", or an absolute "http://host/a?x=1"), the way the server does.
// Fails on a target that is not a path or holds a bad escape; the request is then unchanged.
base::Status SetRequestTarget(Request& r, std::string_view target);

// Swaps a request's context for the lifetime of the scope and puts the old one back after,
// so that a middleware's derived context does not outlive its call of the next handler.
class ContextScope {
 public:
  ContextScope(Request& r, base::Context ctx) : r_(r), saved_(r.Context()) { r_.SetContext(std::move(ctx)); }
  ~ContextScope() { r_.SetContext(std::move(saved_)); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Request& r_;
  base::Context saved_;
};

// Where a handler writes its answer. The server's writer buffers the body and sends it with a
// Content-Length when the handler returns; Flush sends what is there at once and switches the
// reply to a chunked stream. Headers set after the status went out are ignored.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& Headers() = 0;
  // Sets the status; only the first call counts. A Write without it sends 200.
  virtual void WriteHeader(int code) = 0;
  // Fails when the client is gone (the request's context then ends too).
  virtual base::Status Write(std::string_view data) = 0;
  // Sends status, headers and the body so far now. A writer that cannot stream does nothing.
  virtual base::Status Flush() = 0;
  // Ends the connection without completing the reply, so the client cannot take a cut body
  // for a whole one (used when a relayed body fails after its status went out).
  virtual void Abort() = 0;
  // Sends `length` bytes of an open regular file, from `offset`, after what was written so far,
  // as the end of the body, and takes the descriptor: it is closed once sent or on failure,
  // whatever the result. The server's writer sends the file after the handler returns, read in
  // bounded pieces off the network threads, with the Content-Length of the whole body (a
  // Content-Type, when none was set, judged from the file's first bytes); a file that proves
  // shorter than `length` cuts the connection. There it fails once the reply has begun to
  // stream (after a Flush), and a later Write fails. This default reads the file through Write.
  virtual base::Status SendFile(int fd, std::uint64_t offset, std::uint64_t length);
};

// A writer that passes everything to the one it wraps and sees the status and the size of
// what was written. Middleware derives from it to copy or count more.
class WrappedWriter : public ResponseWriter {
 public:
  explicit WrappedWriter(ResponseWriter& inner) : inner_(inner) {}
  Header& Headers() override { return inner_.Headers(); }
  void WriteHeader(int code) override;
  base::Status Write(std::string_view data) override;
  base::Status Flush() override { return inner_.Flush(); }
  void Abort() override { inner_.Abort(); }
  base::Status SendFile(int fd, std::uint64_t offset, std::uint64_t length) override;

  // The status sent: the first WriteHeader's code, else 200.
  int Status() const { return status_ == 0 ? 200 : status_; }
  // True once WriteHeader or Write was called.
  bool Wrote() const { return status_ != 0; }
  // Body bytes accepted by the wrapped writer.
  std::size_t Written() const { return written_; }
  ResponseWriter& Inner() { return inner_; }

 private:
  ResponseWriter& inner_;
  int status_ = 0;
  std::size_t written_ = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Wraps `h` in the middlewares so that the first one listed is the outermost.
Handler Chain(Handler h, const std::vector<Middleware>& outer_first);

// The reason phrase of a status code ("Not Found"); empty for codes without one.
std::string_view StatusText(int code);

// Answers `text` and a line feed with the code, as plain text: Content-Type
// "text/plain; charset=utf-8" and X-Content-Type-Options "nosniff".
void Error(ResponseWriter& w, std::string_view text, int code);
// 404 with "404 page not found".
void NotFound(ResponseWriter& w, Request& r);

// The Content-Type a body gets when its handler set none: HTML, plain text or binary,
// judged from its first bytes.
std::string DetectContentType(std::string_view data);

}  // namespace http
