#include "internal/remote/remote.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <random>

#include "lib/auth/auth.h"
#include "lib/base/format.h"
#include "lib/log/log.h"
#include "lib/pacemeter/middleware.h"  // IsSecretHeader

namespace remote {
namespace {

// Copy flushes the client's reply whenever this much is waiting, so a long relayed body
// streams while a short one still goes out whole with its length.
constexpr std::size_t kCopyFlushBytes = 64 * 1024;

// The header names the call logs show.
const LogHeaders_t& CallLogHeaders() {
  static const LogHeaders_t h({"X-Query"});
  return h;
}

// The query keys whose values are tokens or codes (those the request log hides too).
constexpr std::array<std::string_view, 5> kSecretQueryKeys = {"bearer", "xauth", "office_sign", "basic", "code"};

// A text as a log may show it: addresses in it without user-info, and the values of the token
// query keys of every address in it as "***" (client errors and trace reports quote addresses,
// and a forwarded call may carry the caller's token in its query).
std::string LoggedUrl(std::string_view text) {
  const std::string plain = httpstatus::StripUserInfo(text);
  std::string out;
  out.reserve(plain.size());
  std::size_t i = 0;
  while (i < plain.size()) {
    const char c = plain[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') continue;
    for (std::string_view key : kSecretQueryKeys) {
      if (plain.compare(i, key.size(), key) != 0 || i + key.size() >= plain.size() || plain[i + key.size()] != '=') {
        continue;
      }
      out.append(key).append("=***");
      i += key.size() + 1;
      while (i < plain.size() && std::string_view("&# \t\r\n\"'<>").find(plain[i]) == std::string_view::npos) ++i;
      break;
    }
  }
  return out;
}

// The authority of "scheme://authority/path", without user-info; empty when there is none.
std::string_view HostOf(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest;
}

// What a request needs of its address before anything is sent: an http(s) scheme, a host, and
// no byte that could split the request line.
base::Status CheckUrl(std::string_view url) {
  const bool bad_byte = std::any_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
  const std::size_t sep = url.find("://");
  std::string scheme = sep == std::string_view::npos ? std::string() : std::string(url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (bad_byte) return base::Fail(base::Sprintf("parse %q: invalid character in URL", LoggedUrl(url)));
  if (scheme != "http" && scheme != "https") {
    return base::Fail(base::Sprintf("unsupported protocol scheme %q", scheme));
  }
  if (HostOf(url).empty()) return base::Fail(base::Sprintf("parse %q: no host in request URL", LoggedUrl(url)));
  return {};
}

std::mt19937_64& Random(std::unique_lock<std::mutex>& lock) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  lock = std::unique_lock(mu);
  return rng;
}

}  // namespace

// ---- Requests -------------------------------------------------------------------------------

std::string Request_t::Host() const {
  std::string h = Header.Get("Host");
  return h.empty() ? std::string(HostOf(URL)) : h;
}

base::Result<Response_t> HttpClient_t::Do(const base::Context& ctx, Request_t& req, const OnReply_t& on_reply) const {
  httpclient::Request hr;
  hr.method = req.Method;
  hr.url = req.URL;
  hr.header = req.Header;
  hr.body = req.Body;

  std::optional<Reply_t> head;
  BodySink_t sink;
  std::optional<base::Error> sink_err;
  auto begin = [&](int status, const http::Header& header, const std::string& url) {
    head = Reply_t{status, header, url};
    if (on_reply) sink = on_reply(*head);
  };
  hr.on_head = [&](int status, const http::Header& header) {
    begin(status, header, req.URL);
    return true;
  };
  hr.body_sink = [&](std::string_view piece) {
    if (!sink) return true;
    if (auto st = sink(piece); !st) {
      sink_err = st.error();
      return false;
    }
    return true;
  };

  auto resp = client_->Do(ctx, hr);
  if (!resp) {
    // Once the head has come this is an answer whose body failed, not a failed call.
    if (!head) return base::Fail(resp.error());
    return Response_t{std::move(*head), sink_err ? *sink_err : resp.error()};
  }
  if (!head) begin(resp->status, resp->header, resp->url);  // an answer without a body
  head->URL = resp->url.empty() ? req.URL : resp->url;
  return Response_t{std::move(*head), std::nullopt};
}

Client_t::Client_t(std::shared_ptr<const Client> client, Config_t proxy, std::function<std::string()> build,
                   std::string version, std::size_t limit)
    : client_(std::move(client)), proxy_(std::move(proxy)), build_(std::move(build)), version_(std::move(version)),
      limit_(limit) {}

base::Result<Response_t> Client_t::Do(const base::Context& ctx, Request_t& req, const OnReply_t& on_reply) const {
  if (req.Header.Get("X-No-Proxy").empty()) {
    req.Header.Set("X-Query", req.URL);
    req.Header.Set("X-Build", build_ ? build_() : std::string());
    req.Header.Set("X-Version", version_);
    const std::vector<std::string> urls = Urls(proxy_);
    if (!urls.empty()) {
      std::string target = urls.front() + path_;
      if (auto ok = CheckUrl(target); !ok) return base::Fail(ok.error());
      req.URL = std::move(target);
      // The Host of the target entry names the target; the relay is addressed by its own name
      // (over https its certificate is checked for that name).
      req.Header.Del("Host");
      (void)Header(proxy_, req);
    }
  }
  const std::string tag = req.URL;
  OnReply_t capped = [&](const Reply_t& r) { return LimitReader_t(on_reply ? on_reply(r) : BodySink_t{}, tag, limit_); };
  return client_->Do(ctx, req, capped);
}

BodySink_t LimitReader_t(BodySink_t inner, std::string tag, std::size_t limit) {
  auto count = std::make_shared<std::size_t>(0);
  return [inner = std::move(inner), tag = std::move(tag), limit, count](std::string_view piece) -> base::Status {
    *count += piece.size();
    if (*count > limit) {
      logger::Error("CLIENT READ: count=%v, tag=%v", static_cast<std::uint64_t>(*count), LoggedUrl(tag));
      return base::Fail("reply too large");
    }
    return inner ? inner(piece) : base::Status{};
  };
}

// ---- Service entries ------------------------------------------------------------------------

std::vector<std::string> Urls(const Config_t& cfg) {
  std::vector<std::string> out = cfg.Urls;
  if (out.size() > 1) {
    std::unique_lock<std::mutex> lock;
    std::shuffle(out.begin(), out.end(), Random(lock));
  }
  return out;
}

base::Status Header(const Config_t& cfg, Request_t& req) {
  if (!cfg.Host.empty()) req.Header.Set("Host", cfg.Host);
  for (const auto& [name, values] : cfg.Headers) {
    for (const auto& v : values) req.Header.Add(http::CanonicalHeaderKey(name), v);
  }
  return {};
}

// ---- Calls ----------------------------------------------------------------------------------

namespace {

// Whether a call of `method` may go to the next address after its request reached a service:
// every method but POST and PATCH asks for the same outcome however often it is sent.
bool Repeatable(std::string_view method) {
  const auto is = [&](std::string_view m) {
    return method.size() == m.size() && std::equal(method.begin(), method.end(), m.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == b;
           });
  };
  return !is("POST") && !is("PATCH");
}

// Whether the attempt got as far as a connection over which its request went out, in part or
// whole. An attempt that failed in the name lookup, the connect or the TLS handshake, a header
// setter or the building of its request has recorded none of these events.
bool RequestSent(const httpstatus::Status_t& st) {
  if (!st.trace) return false;
  static constexpr std::string_view kSending[] = {"GotConn", "WroteHeaderField", "WroteHeaders", "WroteRequest",
                                                  "ResponseByte", "1xxResponse"};
  for (const auto& entry : st.trace->Times()) {
    if (std::find(std::begin(kSending), std::end(kSending), entry.Name) != std::end(kSending)) return true;
  }
  return false;
}

}  // namespace

base::Status HttpRequest(httpstatus::Status_t& st, const Contexter& c, const Client& client, std::string_view method,
                         std::string_view path, const Decode_t& decode, const Config_t& cfg, std::string_view body,
                         const HeaderFunc_t& header) {
  st = httpstatus::Status_t{};
  base::Status last;
  const HeaderFunc_t entry = [&cfg](Request_t& req) { return Header(cfg, req); };
  const HeaderFunc_t setters[] = {entry, header};
  const bool repeatable = Repeatable(method);
  for (const std::string& base_url : Urls(cfg)) {
    httpstatus::Status_t attempt;
    last = HttpDo(attempt, c, client, method, base_url + std::string(path), decode, body, setters);
    const bool sent = RequestSent(attempt);
    st = std::move(attempt);
    if (last) break;
    // A payout or a status change that reached a service which then did not answer in time
    // may have been done there; sending it to the next address could do it twice.
    if (!repeatable && sent) break;
  }
  return last;
}

base::Status HttpDo(httpstatus::Status_t& st, const Contexter& c, const Client& client, std::string_view method,
                    std::string_view url, const Decode_t& decode, std::string_view body,
                    std::span<const HeaderFunc_t> headers) {
  st = httpstatus::Status_t{};
  auto [ctx, cancel] = c.Ctx();
  // Released on every way out, after the decode function has run.
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};
  const Options_t options = c.Options();
  const base::Context traced = st.WithClientTrace(ctx, url);

  Request_t req{std::string(method), std::string(url), {}, std::string(body)};
  if (auto ok = CheckUrl(req.URL); !ok) return ok;
  for (const HeaderFunc_t& h : headers) {
    if (!h) continue;
    if (auto ok = h(req); !ok) return ok;
  }

  Receiver_t receiver;
  bool taken = false;
  std::string rest;
  OnReply_t on_reply = [&](const Reply_t& r) -> BodySink_t {
    receiver = decode ? decode(r) : Receiver_t{};
    if (receiver.Write) {
      taken = true;
      return receiver.Write;
    }
    if (httpstatus::Ok(r.StatusCode)) return {};
    return [&rest](std::string_view piece) -> base::Status {
      rest.append(piece);
      return {};
    };
  };

  auto resp = client.Do(traced, req, on_reply);
  if (!resp) {
    const base::Error& e = resp.error();
    if (e.Is(base::ErrorKind::kCanceled)) return base::Fail(e);
    st.Body.clear();
    st.trace->Report(st.Body);
    // Client texts name the address as given; keep its credentials out of every log and reply.
    std::string text = httpstatus::StripUserInfo(e.Text());
    base::Error err = text == e.Text() ? e
                                       : base::Error(std::move(text), e.Is(base::ErrorKind::kDeadlineExceeded)
                                                                          ? base::ErrorKind::kDeadlineExceeded
                                                                          : base::ErrorKind::kOther);
    if (!options.NoLogs) {
      logger::WarnCtx(ctx, "HTTP_REQUEST false status=%s, headers=%v, method=%v, url=%v, err=%v",
                      LoggedUrl(st.StringFull()), CallLogHeaders().Log(req), req.Method, LoggedUrl(req.URL),
                      LoggedUrl(err.Text()));
    }
    return base::Fail(std::move(err));
  }

  base::Status decoded;
  {
    const base::Error* body_err = taken && resp->BodyErr ? &*resp->BodyErr : nullptr;
    if (receiver.End) {
      decoded = receiver.End(body_err);
    } else if (body_err != nullptr) {
      decoded = base::Fail(*body_err);
    }
  }
  st.StatusCode = resp->Reply.StatusCode;
  st.SetURL(resp->Reply.URL);
  const std::string logged = CallLogHeaders().Log(req);

  if (!decoded) {
    st.StatusCode = -st.StatusCode;
    st.Body = decoded.error().Text();
    if (!options.NoLogs) {
      logger::WarnCtx(ctx, "HTTP_REQUEST false status=%v, headers=%v, method=%v", LoggedUrl(st.StringFull()), logged,
                      req.Method);
    }
    return {};
  }
  if (httpstatus::Ok(st.StatusCode)) {
    logger::DebugCtx(ctx, "HTTP_REQUEST %v status=%v, headers=%v, method=%v, err=%v", true, LoggedUrl(st.StringFull()),
                     logged, req.Method, "<nil>");
    return {};
  }
  st.Body = std::move(rest);
  if (!options.NoLogs) {
    logger::WarnCtx(ctx, "HTTP_REQUEST false status=%v, headers=%v, method=%v", LoggedUrl(st.StringFull()), logged,
                    req.Method);
  }
  return {};
}

// ---- Paths ----------------------------------------------------------------------------------

std::string PathSegment(std::string_view value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return http::PathEscape(value);
}

Path_t& Path_t::Seg(std::string_view value) {
  path_ += '/';
  path_ += PathSegment(value);
  return *this;
}

Path_t& Path_t::Add(std::string_view fixed) {
  path_ += fixed;
  return *this;
}

Path_t& Path_t::Query(std::string_view key, std::string_view value) {
  query_ += query_.empty() && path_.find('?') == std::string::npos ? '?' : '&';
  query_ += http::QueryEscape(key);
  query_ += '=';
  query_ += http::QueryEscape(value);
  return *this;
}

const std::string& Path_t::String() const {
  whole_ = path_ + query_;
  return whole_;
}

// ---- Header setters -------------------------------------------------------------------------

base::Status NoHeader(Request_t&) { return {}; }

base::Status SetBearerToken(const base::Context& ctx, Request_t& req, std::string_view name) {
  if (const auth::Found_t* found = auth::Found(ctx)) {
    for (const auth::TokenPtr& t : found->Passed) {
      if (!t || t->GetName() != "bearer") continue;
      if (t->GetType().empty()) return base::Fail("no token");
      req.Header.Set(name, t->GetType() + " " + t->GetValue());
      return {};
    }
  }
  return base::Fail("no token");
}

std::string LogHeaders_t::Log(const Request_t& req) const {
  std::string out;
  if (std::string host = req.Host(); !host.empty()) out = "HOST=" + host;
  auto add = [&out](std::string_view name, std::string_view value) {
    if (value.empty() || pacemeter::IsSecretHeader(name)) return;
    if (!out.empty()) out += ',';
    out.append(name).append("=");
    // "X-Query" and its like carry addresses, which may carry credentials.
    out += value.find("://") != std::string_view::npos ? LoggedUrl(value) : std::string(value);
  };
  if (names_.empty()) {
    std::vector<std::string> seen;
    for (const auto& [name, value] : req.Header.Fields()) {
      const std::string key = http::CanonicalHeaderKey(name);
      if (key == "Host" || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      add(key, req.Header.Get(key));
    }
  } else {
    for (const std::string& name : names_) add(name, req.Header.Get(name));
  }
  return out;
}

// ---- Decode functions -----------------------------------------------------------------------

Decode_t Skip() {
  return [](const Reply_t&) { return Receiver_t{}; };
}

Receiver_t Whole(std::function<base::Status(std::string&& body)> f) {
  auto buf = std::make_shared<std::string>();
  Receiver_t r;
  r.Write = [buf](std::string_view piece) -> base::Status {
    buf->append(piece);
    return {};
  };
  r.End = [buf, f = std::move(f)](const base::Error* body_err) -> base::Status {
    if (body_err != nullptr) return base::Fail(*body_err);
    return f(std::move(*buf));
  };
  return r;
}

Decode_t Copy(http::ResponseWriter& w) {
  return [&w](const Reply_t& reply) {
    w.WriteHeader(reply.StatusCode);
    auto pending = std::make_shared<std::size_t>(0);
    Receiver_t r;
    r.Write = [&w, pending](std::string_view piece) -> base::Status {
      if (auto ok = w.Write(piece); !ok) return ok;
      *pending += piece.size();
      if (*pending < kCopyFlushBytes) return {};
      *pending = 0;
      return w.Flush();
    };
    r.End = [&w](const base::Error* body_err) -> base::Status {
      if (body_err == nullptr) return {};
      // The status is set; whatever follows would read as the end of a whole reply.
      w.Abort();
      return base::Fail(*body_err);
    };
    return r;
  };
}

Decode_t CopyIO(BodySink_t write) {
  return [write = std::move(write)](const Reply_t&) {
    Receiver_t r;
    r.Write = write;
    return r;
  };
}

Decode_t CopyIO(std::ostream& out) {
  return CopyIO([&out](std::string_view piece) -> base::Status {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return base::Fail("write failed");
    return {};
  });
}

// ---- Tokens ---------------------------------------------------------------------------------

base::Duration Token_t::Expires() const {
  if (!Expires_in.Valid) return base::Duration{0};
  // Far beyond any token's life, and safe from overflow in nanoseconds.
  constexpr std::int64_t kMaxSeconds = 1'000'000'000;
  return std::chrono::seconds(std::clamp(Expires_in.Data, -kMaxSeconds, kMaxSeconds));
}

}  // namespace remote
