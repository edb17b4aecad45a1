/*
 * Turns received text into request fields and carries answers out through writers.
 * SetRequestTarget splits and decodes a target into a Request; Query parses the raw query on first
 * use through ParseQuery and keeps the result in the request until SetRequestTarget drops it.
 * Cookies are parsed afresh from the header on each call. Header lookups compare names without
 * case, while new fields are stored under canonical names. On the way out, Chain nests middlewares
 * around a handler, and WrappedWriter keeps the status and size while passing calls to the writer
 * inside it.
 */
#include "lib/http/http.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace http {
namespace {

// ASCII only, as header names are; no locale lookups on the request path.
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
constexpr bool Alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Returns 0 to 15, or -1 for a byte that is no hex digit, which Unescape takes as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and does not look at decoded bytes again: "%252e" becomes "%2e", not ".".
// One bad escape fails the whole text.
base::Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so i + 2 is out of range and both
      // values become -1 without a read past the end.
      int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        std::string_view bad = s.substr(i, std::min<std::size_t>(3, s.size() - i));
        return base::Fail("invalid URL escape \"" + std::string(bad) + "\"");
      }
      // "%41" gives 4 * 16 + 1 = 65, the letter "A"; the loop's own step passes the "%" and the
      // line below passes the two digits.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Unreserved(unsigned char c) { return Alnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string Escape(std::string_view s, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes from 0x80 up give a table index of 8 to 15 below instead of a negative
  // one.
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (query && c == ' ') {
      out.push_back('+');
    } else if (!query && (c == ':' || c == '@' || c == '&' || c == '=' || c == '+' || c == '$' || c == ',' ||
                          c == ';' || c == '!' || c == '*' || c == '\'' || c == '(' || c == ')')) {
      // Sub-delimiters and ":" "@" may stand in a path segment as they are (RFC 3986 pchar).
      out.push_back(static_cast<char>(c));
    } else {
      // "/" is 0x2F: the high half 2 and the low half 15 give "%2F".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- Header ----

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

// An existing field keeps its place and its stored name, and only its value changes; later fields
// of the same name are removed. With "a" and "b" under one name, setting "c" leaves a single "c"
// where "a" stood.
void Header::Set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(CanonicalHeaderKey(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // Starts behind the field just written, so that one survives. The order of the other fields does
  // not change, since remove_if keeps it.
  auto rest = std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Header::Add(std::string_view name, std::string value) { fields_.emplace_back(CanonicalHeaderKey(name), std::move(value)); }

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // Go leaves names with characters outside the token set as they are.
  for (unsigned char c : out) {
    // The whole name is checked before any letter is altered, so a name with a blank in it comes
    // back untouched rather than half converted.
    if (!(Alnum(c) || c == '-' || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' ||
          c == '*' || c == '+' || c == '.' || c == '^' || c == '_' || c == '`' || c == '|' || c == '~')) {
      return out;
    }
  }
  bool upper = true;
  // A letter is raised at the start and after each "-", and lowered elsewhere: "WWW-AUTHENTICATE"
  // becomes "Www-Authenticate".
  for (char& c : out) {
    c = upper ? Upper(c) : Lower(c);
    upper = c == '-';
  }
  return out;
}

// ---- Values and escaping ----

std::string Values::Get(std::string_view key) const {
  auto it = find(key);
  // A key can be present with an empty list, on which front() would be undefined.
  if (it == end() || it->second.empty()) return {};
  return it->second.front();
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : *this) {
    for (const auto& v : vs) {
      // Every pair writes at least its "=", so the output is empty only before the first pair. A
      // key without values writes nothing.
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k);
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

std::pair<Values, std::optional<base::Error>> ParseQuery(std::string_view raw) {
  Values values;
  std::optional<base::Error> first;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Moves past this pair before any check, so that each `continue` below still makes progress.
    // Without a further "&" the rest becomes empty and the loop ends.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    // Looks at the undecoded text, so only a literal ";" drops the pair and "%3B" passes.
    // "a=1;b=2&c=3" keeps just c.
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = base::Error("invalid semicolon separator in query");
      continue;
    }
    std::size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    // Without "=" the value is empty and the key is the whole pair: "flag" gives "flag" with "".
    // Only the first "=" splits, so "a=b=c" gives "a" with "b=c".
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      // Later failures are dropped but parsing goes on; when key and value are both bad, the key's
      // error is the one kept.
      if (!first) first = key ? value.error() : key.error();
      continue;
    }
    values[std::move(*key)].push_back(std::move(*value));
  }
  return {std::move(values), std::move(first)};
}

base::Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
base::Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }
std::string QueryEscape(std::string_view s) { return Escape(s, true); }
std::string PathEscape(std::string_view s) { return Escape(s, false); }

// ---- Request ----

const Values& Request::Query() const {
  // Parse errors are discarded here; a caller that needs them calls ParseQuery itself. The cache
  // is filled once, so raw_query must hold its text before the first call, and a later direct
  // assignment to it has no effect on the result.
  if (!query_) query_ = ParseQuery(raw_query).first;
  return *query_;
}

std::string Request::RequestURI() const {
  std::string uri = raw_path.empty() ? path : raw_path;
  if (!raw_query.empty()) uri += "?" + raw_query;
  return uri;
}

std::vector<std::pair<std::string, std::string>> Request::Cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view part = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      std::size_t eq = part.find('=');
      // Skips empty parts and parts without a name or "=". As the part is already trimmed, "="
      // past the first place means that the name is not empty.
      if (part.empty() || eq == std::string_view::npos || eq == 0) continue;
      std::string_view name = Trim(part.substr(0, eq));
      std::string_view value = Trim(part.substr(eq + 1));
      // Strips one pair of enclosing quotes. The size check keeps a lone quote from counting as
      // both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      out.emplace_back(std::string(name), std::string(value));
    }
  }
  return out;
}

// Parses all cookies on every call; a caller that needs several names can call Cookies once.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (auto& [k, v] : Cookies()) {
    if (k == name) return v;
  }
  return std::nullopt;
}

base::Status SetRequestTarget(Request& r, std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    std::size_t scheme_end = target.find("//") + 2;
    std::size_t slash = target.find_first_of("/?", scheme_end);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.starts_with("?")) return base::Fail("invalid request target");
  }
  std::size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  // Besides paths from the root, only the lone "*" is accepted.
  if (raw_path.empty() || (raw_path[0] != '/' && raw_path != "*")) return base::Fail("invalid request target");
  // The query was split off before decoding, so "%3F" in the path becomes a "?" of the path and
  // does not start a query.
  auto decoded = PathUnescape(raw_path);
  if (!decoded) return base::Fail(decoded.error());
  // Nothing in the request is written before this point, which is what leaves it unchanged on
  // failure.
  r.raw_path = std::string(raw_path);
  r.path = std::move(*decoded);
  r.raw_query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  // Drops the values parsed from the former query; otherwise Query would go on returning them.
  r.query_.reset();
  return {};
}

// ---- Writers, handlers ----

void WrappedWriter::WriteHeader(int code) {
  // Zero means that no status was chosen yet. Later codes are still passed on, but the first one
  // stays recorded.
  if (status_ == 0) status_ = code;
  inner_.WriteHeader(code);
}

base::Status WrappedWriter::Write(std::string_view data) {
  // Set before the inner call, so Wrote() holds even when that write fails. The size below grows
  // only on success.
  if (status_ == 0) status_ = 200;
  auto st = inner_.Write(data);
  if (st) written_ += data.size();
  return st;
}

base::Status WrappedWriter::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  if (status_ == 0) status_ = 200;
  // The inner writer's own SendFile runs, so its writes do not pass through this object's Write
  // and the length is counted once, below.
  auto st = inner_.SendFile(fd, offset, length);
  if (st) written_ += static_cast<std::size_t>(length);
  return st;
}

// Copies the range piece by piece through Write. The descriptor is closed after the loop, which
// every outcome reaches by `break` or by running out of length; a zero length writes nothing and
// succeeds.
base::Status ResponseWriter::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  // Read at most this much at once: a writer that streams then holds no more than a piece.
  constexpr std::size_t kPiece = 64 << 10;
  std::string piece;
  base::Status result;
  while (length > 0) {
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPiece)));
    // Reads at an explicit offset and leaves the descriptor's own file position alone.
    ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset));
    // A signal interrupted the read before any data came; the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file with `length` still above zero. Earlier pieces may already be
    // written, so the reply is aborted rather than ended as if whole.
    if (n <= 0) {
      result = base::Fail(n == 0 ? std::string("http: file shorter than its length") : "http: read file: " + std::string(std::strerror(errno)));
      Abort();
      break;
    }
    // A read may return less than asked; without this cut, the unused tail of the buffer would be
    // sent as well.
    piece.resize(static_cast<std::size_t>(n));
    if (result = Write(piece); !result) break;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return result;
}

Handler Chain(Handler h, const std::vector<Middleware>& outer_first) {
  // Wraps from the last to the first: for {a, b} the handler becomes b(h), then a(b(h)), so a runs
  // first.
  for (auto it = outer_first.rbegin(); it != outer_first.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

// The views point to string literals and stay valid for the whole run of the program.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 424: return "Failed Dependency";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

void Error(ResponseWriter& w, std::string_view text, int code) {
  // A length set for the body the handler had planned would not fit this text. All header changes
  // come before WriteHeader, as later ones may be ignored.
  w.Headers().Del("Content-Length");
  w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.Headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", 404); }

std::string DetectContentType(std::string_view data) {
  // Only the first 512 bytes are judged; a control byte further on does not make the body binary.
  std::string_view head = data.substr(0, 512);
  std::size_t start = 0;
  while (start < head.size() && (head[start] == ' ' || head[start] == '\t' || head[start] == '\n' ||
                                 head[start] == '\r' || head[start] == '\f')) {
    ++start;
  }
  std::string_view lead = head.substr(start);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                               "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                               "<BODY", "<BR", "<P", "<!--"};
  for (std::string_view sig : kHtml) {
    // A tag must be followed by a blank or ">", so "<A href" matches "<A" but "<Abc" does not. The
    // strict size comparison keeps the byte behind the signature readable; a comment opener needs
    // some byte there, whichever it is.
    if (lead.size() > sig.size() && EqualFold(lead.substr(0, sig.size()), sig) &&
        (lead[sig.size()] == ' ' || lead[sig.size()] == '>' || sig == "<!--")) {
      return "text/html; charset=utf-8";
    }
  }
  if (lead.starts_with("%PDF-")) return "application/pdf";
  // Image and archive signatures must stand at the very start, so they are compared with `data`
  // and not with the text behind leading blanks.
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "image/gif";
  if (data.starts_with("PK\x03\x04")) return "application/zip";
  for (unsigned char c : head) {
    // Control bytes that mark binary data; tab, line feed, form feed, carriage return and escape
    // (0x1B) are left out, as text may hold them. Empty data passes and counts as plain text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace http
