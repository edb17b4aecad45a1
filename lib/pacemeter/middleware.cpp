/*
 * Wraps an HTTP handler in layers that count and refuse requests, answer cross-origin checks, set
 * time limits and log requests with their replies. Each layer is built once around the next
 * handler; the functions returning http::Middleware put this off until a chain supplies that
 * handler. A request then runs through the ServeHTTP methods, which either pass it on or answer
 * it. Wrapped reply writers keep the status, and for the logger a copy of the body, for use once
 * the handler has returned. The redaction functions mask secrets before the logger writes
 * addresses and bodies.
 */
#include "lib/pacemeter/middleware.h"

#include <algorithm>
#include <array>

#include "lib/base/format.h"

namespace pacemeter {

namespace {

// An empty clock means the system time, so only callers that need a fixed time pass one.
base::Time Now(const Clock_t& clock) { return clock ? clock() : base::Time::Now(); }

// Query keys the authentication chain takes tokens from, and the customer's code.
constexpr std::array<std::string_view, 5> kSecretQueryKeys = {"bearer", "xauth", "office_sign", "basic", "code"};
// JSON members that carry customer codes, tokens, passwords or bank accounts (lower case).
constexpr std::array<std::string_view, 8> kSecretJsonKeys = {"code",  "codes",    "return_qr",   "access_token",
                                                             "token", "password", "bankaccount", "bank_account"};
// Kept in lower case, because IsSecretHeader folds the name before it compares.
constexpr std::array<std::string_view, 4> kSecretHeaders = {"authorization", "x-auth", "x-office-sign", "cookie"};
constexpr std::string_view kMask = "***";

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 characters pass through intact.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Handles code points up to 0xFFFF, which is all that four hex digits can give. Example: 0x17F
// becomes C5 BF, the very bytes FoldedKey looks for as the long s.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The index after the string token that starts at i (a '"'), or the end of a cut text.
std::size_t StringEnd(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Steps over the escaped character, so \" does not end the string. If the text is cut right
      // after a backslash, i passes the end and the return below gives the size instead.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The index after the JSON value that starts at i; a cut value runs to the end.
std::size_t ValueEnd(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return StringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        // Strings are skipped whole, so a bracket inside one does not change the depth: {"a":"}"}
        // ends at its last brace.
        i = StringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) return i;
    }
    return i;
  }
  // A number, true, false or null runs to the next delimiter. If a delimiter stands here already,
  // i comes back unchanged, which RedactJson reads as no value.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
         s[i] != '\r') {
    ++i;
  }
  return i;
}

// The member name of a string token, escapes decoded and folded as the JSON reader compares
// names with the record's keys: letter case ignored, the Kelvin sign read as k and the long s
// as s.
std::string FoldedKey(std::string_view tok) {
  // The token starts with its opening quote. RedactJson passes only closed tokens, as a cut one
  // reaches the end of the text, where no colon can follow.
  tok.remove_prefix(1);
  if (!tok.empty() && tok.back() == '"') tok.remove_suffix(1);
  std::string key;
  for (std::size_t i = 0; i < tok.size(); ++i) {
    if (tok[i] != '\\' || i + 1 >= tok.size()) {
      key += tok[i];
      continue;
    }
    const char e = tok[++i];
    switch (e) {
      case 'n': key += '\n'; break;
      case 't': key += '\t'; break;
      case 'r': key += '\r'; break;
      case 'b': key += '\b'; break;
      case 'f': key += '\f'; break;
      case 'u': {
        std::uint32_t cp = 0;
        std::size_t k = 0;
        for (; k < 4 && i + 1 + k < tok.size(); ++k) {
          const char h = tok[i + 1 + k];
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) break;
          cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        if (k == 4) {
          AppendUtf8(key, cp);
          i += 4;
        }
        break;
      }
      default: key += e; break;  // \" \\ \/
    }
  }
  std::string folded;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {  // KELVIN SIGN
      folded += 'k';
      // Two bytes here and one by the loop make up the three bytes of the sign.
      i += 2;
    } else if (key.compare(i, 2, "\xC5\xBF") == 0) {  // LATIN SMALL LETTER LONG S
      folded += 's';
      i += 1;
    } else {
      folded += key[i];
    }
  }
  return AsciiLower(folded);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Go's utf8.DecodeLastRune: the last character of s is valid when the bytes from its lead
// byte to the end form exactly one well-formed character.
bool LastRuneValid(std::string_view s) {
  const std::size_t n = s.size();
  // `s` must not be empty, or this would wrap around; TrimBadRune checks first.
  std::size_t start = n - 1;
  // A UTF-8 character has at most four bytes, so the search for its lead byte goes back three at
  // most.
  const std::size_t lim = n >= 4 ? n - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto c = static_cast<unsigned char>(s[start]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) {
    return start == n - 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  // Catches a character cut short as well as stray trailing bytes. For E2 84 the lead byte asks
  // for three bytes and two are there.
  if (n - start != len) return false;
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[start + k]) & 0x3F);
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses code points written in more bytes than they need, such as C0 80 for 0, and also
  // surrogates and values above the Unicode range.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  return cp != 0xFFFD;  // the replacement character counts as bad, as it does for Go
}

}  // namespace

base::Status ResponseWriter_t::Hijack() { return base::Fail("not a http.Hijacker"); }

// ---- Statistics ----

std::shared_ptr<Middleware_t> NewMiddleware(std::shared_ptr<Storage_t> storage, http::Handler next_passed,
                                            http::Handler next_failed, PageName_t page_name,
                                            LogGetErrors_t log_get_errors, std::shared_ptr<Views> views,
                                            std::int64_t pending_limit, Clock_t now) {
  // Has to come before the moves below, which leave both pointers empty.
  if (storage && views) storage->AttachViews(views);
  auto m = std::make_shared<Middleware_t>();
  m->storage = std::move(storage);
  m->next_passed = std::move(next_passed);
  m->next_failed = std::move(next_failed);
  m->page_name = std::move(page_name);
  m->log_get_errors = std::move(log_get_errors);
  m->views = std::move(views);
  m->pending_limit = pending_limit;
  m->now = std::move(now);
  return m;
}

// Counts the request in, picks the handler, and counts it out with the status that was sent.
// Refused requests take the same path, so HitEnd matches HitBegin for them as well.
void Middleware_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  if (!storage) {  // no statistics set up: nothing to count or refuse
    next_passed(w, r);
    return;
  }
  const base::Time begin = Now(now);
  const Page_t page = page_name ? page_name(r) : Page_t{"", r.path};
  ResponseWriter_t rw(w);
  const Begin_t hit = storage->HitBegin(page.Entry, page.Name, begin);
  auto end = [&](int status) {
    // Read after the handler has run, so that what it logged into the context is included.
    std::string errors = log_get_errors ? log_get_errors(r.Context()) : std::string();
    storage->HitEnd(hit.counter, begin, Now(now), 1, std::to_string(status), errors);
  };
  try {
    // The pending count includes this request: with a limit of 2, counts 1 and 2 pass and 3 is
    // refused. A sampling value below 1 refuses it whatever the count.
    if (hit.sampling < 1 || hit.pending > pending_limit) {
      next_failed(rw, r);
    } else {
      next_passed(rw, r);
    }
  } catch (...) {
    // The server answers an unfinished reply with 500; count it so.
    try {
      // Once a reply has begun, its status is what the client saw, so that one is counted. A
      // failure while counting is swallowed here so it cannot replace the handler's exception.
      end(rw.Wrote() ? rw.status_code() : 500);
    } catch (...) {
    }
    // Passes on the handler's own exception, as the inner catch has already ended.
    throw;
  }
  end(rw.status_code());
}

// ---- 429 ----

_429_t::_429_t(logger::CtxLogFunc_t log, base::Duration diff, Clock_t now)
    : log_(log), diff_(diff), now_(std::move(now)) {}

// The time of the last log line lives in the object, so handlers that should share one log
// interval must share one object.
std::shared_ptr<_429_t> New429(logger::CtxLogFunc_t log, base::Duration diff, Clock_t now) {
  return std::make_shared<_429_t>(log, diff, std::move(now));
}

void _429_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  const base::Time now = Now(now_);
  bool log = false;
  {
    std::lock_guard lock(mx_);
    // ts_ moves only when a line is logged, so steady refusals cannot keep the log silent. With an
    // interval of 10s and a line at 0s, refusals at 4s and 10s stay quiet and one at 11s logs.
    if (now.Sub(ts_) > diff_) {
      ts_ = now;
      log = true;
    }
  }
  // Logged outside the lock, so a slow log does not hold up other refusals. The 429 goes out
  // whether or not a line is written.
  if (log) log_(r.Context(), "TOO MANY REQUESTS: %q", r.path);
  http::Error(w, "Too Many Requests", 429);
}

// ---- CORS ----

std::shared_ptr<cors_middleware_t> NewCors(http::Handler next, const std::vector<std::string>& origins) {
  auto c = std::make_shared<cors_middleware_t>();
  c->handler = std::move(next);
  for (const std::string& o : origins) {
    if (!o.empty()) c->origins.insert(o);
  }
  return c;
}

void cors_middleware_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  const std::string origin = r.header.Get("Origin");
  // The whole string must match, scheme and port included. Other origins get no headers here, yet
  // their request is still served.
  if (!origin.empty() && origins.contains(origin)) {
    http::Header& h = w.Headers();
    h.Add("Access-Control-Allow-Origin", origin);
    h.Add("Access-Control-Allow-Credentials", "true");
    // The reply names the caller's origin: a cache must not hand it to another origin.
    h.Add("Vary", "Origin");
    // Browsers read "*" literally for a request with credentials, so a preflight gets back the
    // method and headers it asks for; "*" covers the requests without credentials.
    const std::string method = r.header.Get("Access-Control-Request-Method");
    const std::string headers = r.header.Get("Access-Control-Request-Headers");
    // Example: a preflight asking for PUT gets "PUT" back.
    h.Add("Access-Control-Allow-Methods", method.empty() ? "*" : method);
    h.Add("Access-Control-Allow-Headers", headers.empty() ? "*" : headers);
  }
  // Ends each OPTIONS request here, whatever its origin; the headers above must be set by now, as
  // WriteHeader sends the reply's head.
  if (r.method == "OPTIONS") {
    w.WriteHeader(200);
    return;
  }
  handler(w, r);
}

std::vector<std::string> DefaultCorsOrigins(std::string_view static_addr) {
  const std::size_t colon = static_addr.rfind(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view port = static_addr.substr(colon + 1);
  // The test for an empty port is needed because all_of is true for an empty range.
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  const std::string p(port);
  return {"http://localhost:" + p, "http://127.0.0.1:" + p};
}

// ---- Time limit ----

std::shared_ptr<timeout_middleware_t> NewCtxTimeout(http::Handler next, std::string_view cause,
                                                     const std::map<std::string, base::Duration>& routes) {
  auto t = std::make_shared<timeout_middleware_t>();
  t->handler = std::move(next);
  t->cause = std::string(cause);
  for (const auto& [prefix, d] : routes) t->routes.Add(prefix, d);
  return t;
}

void timeout_middleware_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  const tst::Found3_t<base::Duration> found = routes.Search(r.path);
  // A path that matches no prefix runs without a limit from this layer.
  if (found.count < 1) {
    handler(w, r);
    return;
  }
  // Nothing here interrupts the handler: it has to watch its context to notice that the time is
  // up.
  auto [ctx, cancel] = r.Context().WithTimeout(found.value, cause);
  // Releases the timer when the handler returns, whichever way it does.
  struct Release {
    base::CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};
  // Declared after `release`, so it is destroyed first and the cancel comes last.
  http::ContextScope scope(r, std::move(ctx));
  handler(w, r);
}

// ---- Request and response logger ----

std::int64_t LimitWriter_t::Write(std::string_view p) {
  // Limit is the room left, not the total. What does not fit is cut at a character boundary, and
  // once the room is 0 further writes add nothing.
  if (Limit < static_cast<std::int64_t>(p.size())) p = TrimBadRune(p, Limit);
  Buf.append(p);
  Limit -= static_cast<std::int64_t>(p.size());
  return static_cast<std::int64_t>(p.size());
}

base::Status Writer_t::Write(std::string_view data) {
  // The client's reply goes first; the copy takes only data that was written successfully, so the
  // log does not show text that failed to go out.
  base::Status st = ResponseWriter_t::Write(data);
  if (st) copy_.Write(data);
  return st;
}

std::shared_ptr<ResponseLogger_t> NewResponseLogger(http::Handler next, logger::CtxLogFunc_t log_write,
                                                    LogGetErrors_t log_get_errors, std::int64_t req_limit,
                                                    std::int64_t resp_limit, const std::vector<std::string>& exclude) {
  auto l = std::make_shared<ResponseLogger_t>();
  l->next = std::move(next);
  l->log_write = log_write;
  l->log_get_errors = std::move(log_get_errors);
  l->req_limit = req_limit;
  l->resp_limit = resp_limit;
  for (const std::string& p : exclude) l->exclude.Add(p, true);
  return l;
}

void ResponseLogger_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // Excluded paths skip the copying as well as both log lines.
  if (exclude.Search(r.path).count > 0) {
    next(w, r);
    return;
  }
  // The server hands the body over whole, so the handler "reads" all of it.
  std::string req;
  // Copied before the handler runs, so the log shows the body as it arrived.
  LimitWriter_t{req, req_limit}.Write(r.body);
  std::string resp;
  Writer_t ww(w, resp, resp_limit);
  const std::string url = RedactURI(r.RequestURI());
  // Written before the handler runs, so a request whose handler throws still leaves this line; the
  // RESPONSE line is then missing.
  log_write(r.Context(), "REQUEST: %s", url);
  next(ww, r);
  std::string errors = log_get_errors ? log_get_errors(r.Context()) : std::string();
  // The bodies may have been cut at their limits. RedactJson copes with that, as a secret value
  // without an end is masked up to the end of the text.
  log_write(r.Context(), "RESPONSE: status=%d, url=%s, resp=%#q, req=%#q, errors=%#q", ww.status_code(), url,
            RedactJson(resp), RedactJson(req), errors);
}

http::Middleware CorsMiddleware(std::vector<std::string> origins) {
  // Origins are copied on each call, not moved, so the same middleware can be applied to more than
  // one handler.
  return [origins = std::move(origins)](http::Handler next) { return AsHandler(NewCors(std::move(next), origins)); };
}

http::Middleware TimeoutMiddleware(std::string cause, std::map<std::string, base::Duration> routes) {
  return [cause = std::move(cause), routes = std::move(routes)](http::Handler next) {
    return AsHandler(NewCtxTimeout(std::move(next), cause, routes));
  };
}

http::Middleware StatisticsMiddleware(std::shared_ptr<Storage_t> storage, http::Handler next_failed,
                                      PageName_t page_name, LogGetErrors_t log_get_errors,
                                      std::shared_ptr<Views> views, std::int64_t pending_limit) {
  // Each call builds a new Middleware_t, but all of them share the captured storage and views.
  return [=](http::Handler next) {
    return AsHandler(
        NewMiddleware(storage, std::move(next), next_failed, page_name, log_get_errors, views, pending_limit));
  };
}

http::Middleware LoggerMiddleware(logger::CtxLogFunc_t log_write, LogGetErrors_t log_get_errors,
                                  std::int64_t req_limit, std::int64_t resp_limit, std::vector<std::string> exclude) {
  return [=, exclude = std::move(exclude)](http::Handler next) {
    return AsHandler(NewResponseLogger(std::move(next), log_write, log_get_errors, req_limit, resp_limit, exclude));
  };
}

// A negative n counts as 0. Example: "aé" is three bytes, so n = 2 cuts the é in half and its
// first byte is dropped too, leaving "a". Only the end is checked; bad bytes further in stay.
std::string_view TrimBadRune(std::string_view p, std::int64_t n) {
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) < p.size()) p = p.substr(0, static_cast<std::size_t>(n));
  while (!p.empty() && !LastRuneValid(p)) p.remove_suffix(1);
  return p;
}

// ---- Redaction ----

std::string RedactURI(std::string_view uri) {
  const std::size_t q = uri.find('?');
  if (q == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, q + 1));
  std::string_view rest = uri.substr(q + 1);
  bool first = true;
  while (true) {
    const std::size_t amp = rest.find('&');
    // Without a further '&' the length is npos, and substr takes all that is left.
    const std::string_view pair = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const std::size_t eq = pair.find('=');
    const std::string_view raw_key = pair.substr(0, eq);
    // The finders read decoded keys, so "b%65arer" is the key "bearer" too.
    auto key = http::QueryUnescape(raw_key);
    // A key that cannot be decoded is compared as it was written.
    const std::string_view k = key ? std::string_view(*key) : raw_key;
    const bool secret = std::find(kSecretQueryKeys.begin(), kSecretQueryKeys.end(), k) != kSecretQueryKeys.end();
    if (secret && eq != std::string_view::npos) {
      // The key keeps its original spelling and only the value goes: "/a?b%65arer=x&n=1" becomes
      // "/a?b%65arer=***&n=1".
      out.append(raw_key).append("=").append(kMask);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

// Scans for names rather than parsing, so it also works on cut or malformed text, and what it does
// not mask is copied byte for byte. Example: {"code":123,"n":"x"} becomes {"code":"***","n":"x"}.
std::string RedactJson(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out += s[i++];
      continue;
    }
    const std::size_t end = StringEnd(s, i);
    const std::string_view tok = s.substr(i, end - i);
    out.append(tok);
    i = end;
    std::size_t j = i;
    while (j < s.size() && IsBlank(s[j])) ++j;
    if (j >= s.size() || s[j] != ':') continue;  // a value, not a member name
    const std::string key = FoldedKey(tok);
    // Scanning goes on right after the name, so secrets nested in an ordinary member's value are
    // still found, as in {"a":{"token":"t"}}.
    if (std::find(kSecretJsonKeys.begin(), kSecretJsonKeys.end(), key) == kSecretJsonKeys.end()) continue;
    ++j;
    while (j < s.size() && IsBlank(s[j])) ++j;
    out.append(s.substr(i, j - i));
    const std::size_t vend = ValueEnd(s, j);
    // The mask is a string whatever the value was, so complete JSON stays well formed. A text cut
    // right after the colon has no value and gets no mask.
    if (vend > j) out.append("\"").append(kMask).append("\"");
    // Jumps over the whole value, so nothing inside a secret object or array is copied.
    i = vend;
  }
  return out;
}

// Letter case is ignored because HTTP header names do not depend on it.
bool IsSecretHeader(std::string_view name) {
  const std::string n = AsciiLower(name);
  return std::find(kSecretHeaders.begin(), kSecretHeaders.end(), n) != kSecretHeaders.end();
}

}  // namespace pacemeter
