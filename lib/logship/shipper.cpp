#include "lib/logship/shipper.h"

#include <exception>
#include <thread>

#include "lib/http/http.h"

namespace logship {
namespace {

// The failure of a batch that had nowhere to go.
constexpr std::string_view kNoAddress = "no collector address";
constexpr std::string_view kNoFormat = "no collector format";
constexpr std::string_view kNoClient = "no HTTP client";
// What a post's error says in place of the collector's address, should the client's text
// name it.
constexpr std::string_view kAddressMask = "<collector>";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// An absolute http or https address with a host and nothing a request line could not carry.
bool WellFormed(std::string_view url) {
  std::size_t host = 0;
  if (StartsWithNoCase(url, "http://")) {
    host = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    host = 8;
  } else {
    return false;
  }
  if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#') return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

// The client's failure without the address: the client words a transport failure as
// "<method> <address>: <what went wrong>", and other clients (a relay, an allow-list) may quote
// the address anywhere, so every copy of it, and of its path with a bot token in it, goes.
base::Error WithoutAddress(const base::Error& e, const httpclient::Request& req) {
  std::string text = e.Text();
  const std::string prefix = req.method + " " + req.url + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  ReplaceAll(text, req.url, kAddressMask);
  const std::size_t scheme = req.url.find("://");
  const std::size_t path = scheme == std::string::npos ? std::string::npos : req.url.find('/', scheme + 3);
  if (path != std::string::npos && req.url.size() - path > 1) {
    ReplaceAll(text, std::string_view(req.url).substr(path), kAddressMask);
  }
  if (text == e.Text()) return e;
  return base::Error(std::move(text), e.Is(base::ErrorKind::kDeadlineExceeded) ? base::ErrorKind::kDeadlineExceeded
                                      : e.Is(base::ErrorKind::kCanceled)       ? base::ErrorKind::kCanceled
                                                                               : base::ErrorKind::kOther);
}

// One writer thread: batches until the queue is closed and empty.
void Ship(const std::shared_ptr<const Http_t>& h, logger::Queue_t& q) {
  std::vector<logger::Msg_t> batch;
  logger::StringOutput_t body;  // reused from batch to batch
  httpclient::Request req;
  req.method = "POST";
  // The collector's answer is of no use to us; reading it into nothing keeps a large bulk
  // reply (one item per document) out of memory.
  req.body_sink = [](std::string_view) { return true; };

  while (q.LogRead(h->bulk_write, batch)) {
    if (batch.empty()) continue;
    const auto n = static_cast<std::int64_t>(batch.size());
    try {
      if (!h->message) {
        q.WriteError(n, std::string(kNoFormat));
      } else if (!h->rps->Add(batch.front().Info.Ts)) {
        q.WriteError(n, "rps");
      } else {
        body.Str().clear();
        logger::Written_t w = h->message->FormatMessage(body, batch);
        if (w.err) {
          q.WriteError(n, w.err->Text());
        } else {
          // The messages are in the body now: let them, and the request data they hold, go.
          batch.clear();
          std::swap(req.body, body.Str());
          std::optional<base::Error> last;
          bool sent = false;
          for (const std::string& url : h->urls ? h->urls->Range() : std::vector<std::string>()) {
            req.url = url;
            req.header = http::Header();
            auto st = Post(*h, req, q.Drain());
            if (st) {
              sent = true;
              break;
            }
            last = st.error();
          }
          std::swap(req.body, body.Str());
          if (!sent) q.WriteError(n, last ? last->Text() : std::string(kNoAddress));
          h->post_delay->Delay(q.Closing());
        }
      }
    } catch (const std::exception& e) {
      // A throwing formatter or client must not end the thread (or the process).
      q.WriteError(n, e.what());
    }
    batch.clear();
  }
}

}  // namespace

std::vector<std::string> Urls_t::Range() {
  std::lock_guard l(mx_);
  if (urls_.empty()) return {};
  std::vector<std::string> group = urls_[i_];
  i_ = (i_ + 1) % urls_.size();
  return group;
}

std::shared_ptr<Urls_t> NewUrls(std::vector<std::vector<std::string>> groups) {
  return std::make_shared<Urls_t>(std::move(groups));
}

std::pair<base::Context, base::CancelFunc> Timeout_t::WithTimeout(const base::Context& ctx) {
  return ctx.WithTimeout(timeout);
}

void Timeout_t::Delay(const base::Context& until) {
  if (timeout.count() > 0 && !until.Done()) (void)until.WaitFor(timeout);
}

Option_t PostHeader(std::shared_ptr<Headers> hd) {
  return [hd = std::move(hd)](Http_t& h) { h.headers = hd; };
}
Option_t PostTimeout(base::Duration d) {
  return [d](Http_t& h) { h.post_ctx = std::make_shared<Timeout_t>(d); };
}
Option_t PostDelay(base::Duration d) {
  return [d](Http_t& h) { h.post_delay = std::make_shared<Timeout_t>(d); };
}
Option_t RpsLimit(std::shared_ptr<Rps> r) {
  return [r = std::move(r)](Http_t& h) { h.rps = r; };
}
Option_t BulkWrite(std::int64_t n) {
  return [n](Http_t& h) {
    if (n > 0) h.bulk_write = n;
  };
}

base::Status Post(const Http_t& h, httpclient::Request& req, const base::Context& parent) {
  auto [ctx, cancel] = h.post_ctx->WithTimeout(parent);
  struct CancelAtEnd {
    base::CancelFunc& f;
    ~CancelAtEnd() { f(); }
  } at_end{cancel};

  if (!WellFormed(req.url)) return base::Fail(std::string("malformed collector address"));
  if (!h.client) return base::Fail(std::string(kNoClient));
  if (auto st = h.headers->Header(req); !st) return st;
  auto resp = h.client->Do(ctx, req);
  if (!resp) return base::Fail(WithoutAddress(resp.error(), req));
  if (resp->status >= 200 && resp->status <= 299) return {};
  // The client gives the code only; the reason is the standard one for it, as the status line
  // of an HTTP/2 answer reads too.
  const std::string_view reason = http::StatusText(resp->status);
  std::string line = std::to_string(resp->status);
  if (!reason.empty()) {
    line += ' ';
    line += reason;
  }
  return base::Fail(std::move(line));
}

std::shared_ptr<logger::Queue_t> NewHttpQueue(std::int64_t capacity, std::int64_t threads, std::shared_ptr<Urls> urls,
                                              std::shared_ptr<const logger::Formatter> message,
                                              std::shared_ptr<Client> client, const std::vector<Option_t>& options) {
  auto h = std::make_shared<Http_t>();
  h->urls = std::move(urls);
  h->client = std::move(client);
  h->message = std::move(message);
  h->rps = std::make_shared<NoRps_t>();
  h->headers = std::make_shared<NoHeaders_t>();
  auto none = std::make_shared<NoTimeout_t>();
  h->post_ctx = none;
  h->post_delay = none;
  for (const Option_t& o : options) {
    if (o) o(*h);
  }
  // An option given a null setting leaves the default in place.
  if (!h->rps) h->rps = std::make_shared<NoRps_t>();
  if (!h->headers) h->headers = std::make_shared<NoHeaders_t>();
  if (!h->post_ctx) h->post_ctx = none;
  if (!h->post_delay) h->post_delay = none;

  auto q = logger::NewQueue(capacity);
  std::shared_ptr<const Http_t> shared = std::move(h);
  for (std::int64_t i = 0; i < threads; ++i) {
    // The thread holds the queue by reference: the queue joins its threads before it goes.
    q->Go([shared, &qr = *q] { Ship(shared, qr); });
  }
  return q;
}

}  // namespace logship
