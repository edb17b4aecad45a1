/*
 * Performs HTTP calls through libcurl, blocking the calling thread until each transfer ends. Do
 * takes a pooled easy handle, sets the options for one call and runs it; meanwhile OnHeader and
 * OnBody fill a Call on Do's stack, and OnProgress polls the flag that a finished Context sets.
 * The results are then copied out of the handle before it returns to the pool. Handles of one
 * Client use a common curl share, whose lock callbacks take the mutexes in Impl. Trace hooks run
 * after the transfer, from the times recorded during it, not as the events happen.
 */
#include "lib/httpclient/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace httpclient {
namespace {

// Easy handles kept for reuse; the connections themselves live in the shared cache, so this
// only spares the set-up of a handle.
constexpr std::size_t kMaxIdleHandles = 64;

inline const base::ContextKey<std::shared_ptr<const ClientTrace>> kTraceKey{"httpclient.trace"};

// The library's global set-up has to come before its other use. Threads that construct their first
// Client together wait here until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// The state of one transfer, handed to the curl callbacks as their user pointer. The pointers are
// borrowed from Do and are good only while it runs. The flags record why a callback stopped the
// transfer, since curl's own code reports just a failed write.
struct Call {
  Response resp;
  const Request* req = nullptr;
  std::atomic<bool>* cancelled = nullptr;
  CURL* handle = nullptr;
  bool head_given = false;
  bool too_large = false;
  bool sink_refused = false;
  // Counts the bytes curl offered, including the piece that crossed the limit; resp.body_bytes
  // counts only those accepted.
  std::size_t received = 0;
  std::vector<std::pair<Clock::time_point, int>> informational;  // 1xx answers seen
};

// Returning anything but the full length makes curl end the transfer. With max_body 100 and two
// pieces of 60 bytes, the second brings received to 120 and is refused whole, so neither the body
// nor the sink gets more than the limit. Exactly 100 passes, and a max_body of 0 means no limit.
std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Call*>(user);
  std::size_t len = size * n;
  c->received += len;
  if (c->req->max_body != 0 && c->received > c->req->max_body) {
    c->too_large = true;
    return 0;
  }
  // Asked with the first body piece rather than from OnHeader, because the status and fields are
  // complete by then. The flag keeps it to one call when the body comes in many pieces.
  if (c->req->on_head && !c->head_given) {
    c->head_given = true;
    long status = 0;
    curl_easy_getinfo(c->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!c->req->on_head(static_cast<int>(status), c->resp.header)) {
      c->sink_refused = true;
      return 0;
    }
  }
  // With a sink, resp.body stays empty and only the byte count grows.
  if (c->req->body_sink) {
    if (!c->req->body_sink(std::string_view(data, len))) {
      c->sink_refused = true;
      return 0;
    }
  } else {
    c->resp.body.append(data, len);
  }
  c->resp.body_bytes += len;
  return len;
}

// curl calls this once for each header line, status lines included. The data has no terminating
// zero, so its length must be used, and a return other than that length would abort the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Call*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or a 100 Continue): only the last one's fields count.
    c->resp.header = http::Header();
    // The code starts after the first space and at most three digits are read: "HTTP/1.1 103 Early
    // Hints" gives 103, while a code starting with 2 is not recorded here.
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1') {
      int code = 0;
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      c->informational.emplace_back(Clock::now(), code);
    }
    return len;
  }
  std::size_t colon = line.find(':');
  // The blank line that ends the fields has no colon and is passed over here, as is a line with no
  // name before the colon.
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  c->resp.header.Add(line.substr(0, colon), std::string(value));
  return len;
}

// A nonzero return makes curl abort the transfer. Cancelling therefore takes effect at curl's next
// poll, which can be about a second away when no data moves.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Call*>(user);
  return c->cancelled->load() ? 1 : 0;
}

std::chrono::microseconds InfoTime(CURL* h, CURLINFO what) {
  // Stays 0 when curl has no value; the trace code in Do reads 0 as a phase that was not reached.
  curl_off_t v = 0;
  curl_easy_getinfo(h, what, &v);
  return std::chrono::microseconds(v);
}

// With a "Host" field on an https call, the certificate must be checked for that name while
// the connection goes to the address's own host: the address is rewritten to the Host name
// and curl is told to connect to the original host and port instead. Empty when nothing
// needs rewriting.
struct HostRoute {
  std::string url;
  std::string connect_to;
};
// For an address with host "inner" and port 8443 and a Host field "shop", the address gets the
// host "shop" and connect_to becomes "shop:8443:inner:8443". An address without a port gets its
// scheme's default in that text.
std::optional<HostRoute> RouteByHost(const std::string& url, const std::string& host) {
  if (host.empty() || !(url.starts_with("https://") || url.starts_with("HTTPS://"))) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<HostRoute> out;
  char* orig_host = nullptr;
  char* orig_port = nullptr;
  char* rewritten = nullptr;
  std::string name = host;
  std::size_t colon = name.rfind(':');
  // Cuts a port off the Host value, so "shop:8443" becomes "shop". A value with a bracket is left
  // alone, because its last colon may belong to an IPv6 address.
  if (colon != std::string::npos && name.find(']') == std::string::npos) name = name.substr(0, colon);
  // The order matters: the names can be compared only once orig_host has been read, and equal
  // names end the chain before anything is rewritten. A step that fails leaves the result empty.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &orig_host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &orig_port, CURLU_DEFAULT_PORT) == CURLUE_OK && name != orig_host &&
      curl_url_set(u, CURLUPART_HOST, name.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &rewritten, 0) == CURLUE_OK) {
    out = HostRoute{rewritten, name + ":" + orig_port + ":" + orig_host + ":" + orig_port};
  }
  // The result already holds copies. Strings the chain did not reach are still null, which
  // curl_free accepts.
  curl_free(orig_host);
  curl_free(orig_port);
  curl_free(rewritten);
  curl_url_cleanup(u);
  return out;
}

// Where the authority of an address ends, in a URL or in a text that quotes one.
bool EndsAuthority(char c) {
  // Blanks, quotes and angle brackets end an address inside a message, so that an '@' further on
  // in the text is not taken for the end of a user name.
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
         c == '\'' || c == '>' || c == '<';
}

}  // namespace

std::string StripUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    const std::size_t start = sep + 3;
    std::size_t end = start;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    // The last '@' counts, since a password may hold one itself; cutting at the first would leave
    // the password's tail in the result.
    const std::size_t at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(pos, start - pos));
    out.append(text.substr(at == std::string_view::npos ? start : start + at + 1,
                           at == std::string_view::npos ? end - start : end - start - at - 1));
    // Going on from the end of this authority handles a later address in the same text and
    // guarantees progress.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// curl holds the address of this object as the user pointer of its lock callbacks, so it must not
// move while the share lives. One mutex per kind of shared data serves those callbacks; mu guards
// only the idle list.
struct Client::Impl {
  ClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex mu;
  std::vector<CURL*> idle;

  // The most recently returned handle goes out first. A new one is created outside the lock and
  // may be null, which Do checks.
  CURL* Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // The reset comes before pooling: the options still point at the finished call's Call, body and
  // header list, which a later call must not see.
  void Give(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

base::Context WithClientTrace(const base::Context& ctx, std::shared_ptr<const ClientTrace> trace) {
  return ctx.WithValue(kTraceKey, std::move(trace));
}

// The pointer is borrowed from the shared_ptr held by the Context, so it must not outlive that. It
// is null when no trace was attached.
const ClientTrace* ContextClientTrace(const base::Context& ctx) {
  auto* p = ctx.Value(kTraceKey);
  return p ? p->get() : nullptr;
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->options = std::move(options);
  // As Go's clients do on Linux, SSL_CERT_FILE names the trusted roots in place of the
  // system's, so a site with its own authority (or a test's) needs no setting of ours.
  if (impl_->options.ca_file.empty()) {
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') impl_->options.ca_file = file;
  }
  impl_->share = curl_share_init();
  // The plus sign turns the lambda into a plain function pointer. curl_share_setopt takes variable
  // arguments, where a closure object would not be converted.
  auto lock = +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  };
  auto unlock = +[](CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  };
  // The lock functions and their user pointer are in place before a handle uses the share.
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

Client::~Client() {
  // Handles go before the share, because curl refuses to free a share that a handle still uses. A
  // running call's handle is not in this list, so calls must have returned before the Client is
  // destroyed.
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  curl_share_cleanup(impl_->share);
}

// An answer with a status such as 404 or 500 is a result like others; an error means that the call
// ended without a complete answer.
base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) const {
  if (auto err = ctx.Err()) return base::Fail(*err);
  const ClientOptions& o = impl_->options;

  // The limit of this call: its own, else the client's, cut by the Context's deadline.
  std::chrono::nanoseconds limit = req.timeout.count() > 0 ? req.timeout : o.timeout;
  // Remembers whose limit is running, so that a timeout is reported under the right name. With a
  // timeout of 30 s and a deadline in 10 s the limit becomes 10 s and this is true; with a
  // deadline in 60 s the 30 s stay.
  bool deadline_rules = false;
  if (auto dl = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*dl - Clock::now());
    // A spent deadline has to end here: further down, a limit of zero or less sets no timeout at
    // all.
    if (left.count() <= 0) return base::Fail(base::DeadlineExceeded());
    if (limit.count() == 0 || left < limit) {
      limit = left;
      deadline_rules = true;
    }
  }

  std::atomic<bool> cancelled{false};
  // The callback refers to the local flag above; reg is declared after it and so is destroyed
  // first.
  auto reg = ctx.OnDone([&cancelled] { cancelled = true; });

  Call call;
  call.req = &req;
  call.cancelled = &cancelled;

  CURL* h = impl_->Take();
  if (!h) return base::Fail("http client: no handle");
  // From here until Give there is no early return, which is what gets the handle and both lists
  // released on success and failure alike.
  call.handle = h;
  curl_slist* headers = nullptr;
  bool has_ct = false, has_accept = false;
  for (const auto& [k, v] : req.header.Fields()) {
    // A line break inside a name or value would start a field of its own in the request, so such a
    // field is left out.
    if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    std::string line = v.empty() ? k + ";" : k + ": " + v;  // "Name;" sends an empty value
    headers = curl_slist_append(headers, line.c_str());
    // Compared in canonical form, so a caller's "content-type" also counts as set.
    has_ct |= http::CanonicalHeaderKey(k) == "Content-Type";
    has_accept |= http::CanonicalHeaderKey(k) == "Accept";
  }
  // Send what the caller set and nothing of curl's own choosing: no "Expect: 100-continue"
  // round trip, no form Content-Type, no "Accept: */*".
  headers = curl_slist_append(headers, "Expect:");
  // To curl, a name with a bare colon removes the field it would add by itself, unlike the "Name;"
  // form above, which sends the field empty.
  if (!has_ct) headers = curl_slist_append(headers, "Content-Type:");
  if (!has_accept) headers = curl_slist_append(headers, "Accept:");

  auto route = RouteByHost(req.url, req.header.Get("Host"));
  // curl keeps pointers to this list and to the header list, not copies, so both are freed only
  // after the transfer.
  curl_slist* connect_to = route ? curl_slist_append(nullptr, route->connect_to.c_str()) : nullptr;
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_URL, route ? route->url.c_str() : req.url.c_str());
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  // Keeps curl from using signals for its timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl speaks many protocols; a redirect from a server must not lead this client to read
  // a local file or talk to some other kind of service.
  // An https call stays https: a redirect to plain http would hand what the call carries, and
  // the answer, to anyone on the way.
  const bool https_call = req.url.size() >= 8 && std::equal(req.url.begin(), req.url.begin() + 8, "https://",
                                                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_call ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // A GET with a body takes the last branch, where its method name is set explicitly because the
  // body options would make it a POST. HEAD needs NOBODY, or curl would wait for a body that does
  // not come. A POST without a body still sends a length of 0.
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      // The size is given because the body may contain zero bytes, at which curl would otherwise
      // stop. curl does not copy the body, so the request must stay unchanged during the call.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
  // Without this curl does not call OnProgress, and a cancelled Context would go unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &call);
  if (limit.count() > 0) {
    // To curl 0 means no limit, so a remainder below a millisecond is raised: 400 microseconds
    // become 1 ms, not 0.
    long ms = static_cast<long>(std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  }
  if (o.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(o.connect_timeout).count()));
  }
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(kMaxIdleConnections));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleConnectionTimeout.count()));
  // HTTP/2 is offered over TLS only; plain http calls use HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (o.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  }
  if (o.insecure_skip_verify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  // Left unset, curl follows the proxy variables of the environment.
  if (o.proxy) curl_easy_setopt(h, CURLOPT_PROXY, o.proxy->c_str());

  auto start = Clock::now();
  // A Context that finished during the set-up skips the transfer. It gets the code of an abort by
  // OnProgress, so the error handling below treats both alike.
  CURLcode rc = cancelled ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // This text and the IP below belong to the handle, so they are copied into strings before Give
  // resets or frees it.
  char* eff = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
  long connects = 0, redirects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
  Timings t;
  t.name_lookup = InfoTime(h, CURLINFO_NAMELOOKUP_TIME_T);
  t.connect = InfoTime(h, CURLINFO_CONNECT_TIME_T);
  t.tls = InfoTime(h, CURLINFO_APPCONNECT_TIME_T);
  t.pretransfer = InfoTime(h, CURLINFO_PRETRANSFER_TIME_T);
  t.first_byte = InfoTime(h, CURLINFO_STARTTRANSFER_TIME_T);
  t.total = InfoTime(h, CURLINFO_TOTAL_TIME_T);
  t.redirect = InfoTime(h, CURLINFO_REDIRECT_TIME_T);
  // A successful call that opened no connection must have run on an existing one. A failed call
  // does not count as reused.
  t.reused = rc == CURLE_OK && connects == 0;
  t.redirects = static_cast<int>(redirects);
  bool https = req.url.starts_with("https://") || req.url.starts_with("HTTPS://");
  std::string host_port = (ip && *ip) ? std::string(ip) + ":" + std::to_string(port) : std::string();
  if (eff) call.resp.url = StripUserInfo(eff);
  if (route && redirects == 0) call.resp.url = StripUserInfo(req.url);  // the address as the caller wrote it
  std::string curl_text = curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  impl_->Give(h);

  // The error of the call, when it got no answer.
  std::optional<base::Error> err;
  // The causes recorded on this side are tested before curl's code, which would show them only as
  // an abort or a failed write. Cancelling comes first, whatever else went wrong.
  if (rc != CURLE_OK) {
    if (cancelled) {
      err = ctx.Err().value_or(base::Canceled());
    } else if (call.too_large) {
      err = base::Error("reply too large").WithDetail(std::to_string(call.received));
    } else if (call.sink_refused) {
      err = base::Error("http client: reply body refused by its writer");
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      // curl's timer can fire just before the deadline, as the limit is cut to whole milliseconds:
      // 10.7 ms become 10. The Context then has no error yet, and DeadlineExceeded is reported in
      // its place.
      err = deadline_rules ? ctx.Err().value_or(base::DeadlineExceeded())
                           : base::Error("net/http: request canceled (Client.Timeout exceeded): " + curl_text,
                                         base::ErrorKind::kDeadlineExceeded);
      if (deadline_rules && !ctx.Err()) err = base::DeadlineExceeded();
    } else {
      // The address is stripped so that a password in it does not end up in messages.
      err = base::Error(req.method + " " + StripUserInfo(req.url) + ": " + curl_text);
    }
  }

  if (const ClientTrace* tr = ContextClientTrace(ctx)) {
    // curl counts its times from the beginning of the transfer, so adding one to start gives the
    // moment of the event.
    auto at = [&](std::chrono::microseconds d) { return start + d; };
    const base::Error* e = err ? &*err : nullptr;
    // These flags decide which hook is handed the error; the others get null. A failure of another
    // kind, such as a timeout, appears in none of the hooks.
    bool dns_failed = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
    bool connect_failed = rc == CURLE_COULDNT_CONNECT;
    bool tls_failed = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                      rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CIPHER;
    bool send_failed = rc == CURLE_SEND_ERROR;
    if (tr->GetConn) tr->GetConn(start, host_port);
    // A reused connection went through no lookup, connect or handshake in this call, so those
    // hooks are left out.
    if (!t.reused) {
      if (tr->DNSStart) tr->DNSStart(start);
      if (tr->DNSDone && (t.name_lookup.count() > 0 || dns_failed)) tr->DNSDone(at(t.name_lookup), dns_failed ? e : nullptr);
      if (!dns_failed) {
        if (tr->ConnectStart) tr->ConnectStart(at(t.name_lookup));
        if (tr->ConnectDone && (t.connect.count() > 0 || connect_failed)) {
          // A failed connect has no time of its own. The larger value keeps the end from coming
          // before the start: with a lookup of 5 ms and a connect of 0, both are reported at 5 ms.
          tr->ConnectDone(at(std::max(t.connect, t.name_lookup)), connect_failed ? e : nullptr);
        }
        if (https && (t.connect.count() > 0)) {
          if (tr->TLSHandshakeStart) tr->TLSHandshakeStart(at(t.connect));
          if (tr->TLSHandshakeDone && (t.tls.count() > 0 || tls_failed)) {
            tr->TLSHandshakeDone(at(std::max(t.tls, t.connect)), tls_failed ? e : nullptr);
          }
        }
      }
    }
    // A zero here means the call ended before a request could be sent, so no connection or written
    // field is reported.
    if (t.pretransfer.count() > 0) {
      if (tr->GotConn) tr->GotConn(at(t.pretransfer), t.reused);
      if (tr->WroteHeaderField) {
        // A Host set by the caller is among the fields and is reported by the loop below; only a
        // missing one is worked out from the address, so it is not reported twice.
        std::string host = req.header.Get("Host");
        if (host.empty()) {
          // The address's host and port, as the request line's Host field carries it.
          std::string_view rest(req.url);
          std::size_t scheme = rest.find("://");
          if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
          host = std::string(rest.substr(0, rest.find_first_of("/?#")));
          if (std::size_t at_sign = host.rfind('@'); at_sign != std::string::npos) host.erase(0, at_sign + 1);
          tr->WroteHeaderField(at(t.pretransfer), "Host", host);
        }
        for (const auto& [k, v] : req.header.Fields()) tr->WroteHeaderField(at(t.pretransfer), k, v);
      }
      if (tr->WroteHeaders) tr->WroteHeaders(at(t.pretransfer));
      if (tr->WroteRequest) tr->WroteRequest(at(t.pretransfer), send_failed ? e : nullptr);
    }
    if (tr->Got1xxResponse) {
      // These moments were taken by OnHeader as the lines arrived, so they need no conversion from
      // curl's times.
      for (auto& [when, code] : call.informational) tr->Got1xxResponse(when, code);
    }
    if (t.first_byte.count() > 0 && tr->GotFirstResponseByte) tr->GotFirstResponseByte(at(t.first_byte));
    if (t.redirects > 0 && tr->Redirected) tr->Redirected(at(t.total), t.redirects);
  }

  // Comes after the trace, so the hooks also hear of calls that failed.
  if (err) return base::Fail(*err);
  call.resp.status = static_cast<int>(status);
  call.resp.timings = t;
  // The move is written out because resp is a member of a local, which a plain return would copy,
  // body included.
  return std::move(call.resp);
}

}  // namespace httpclient
