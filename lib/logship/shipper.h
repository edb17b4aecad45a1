#pragma once
// The HTTP log shipper: a log writer that posts messages to a log collector.
//
// A shipper is a queue writer (logger::Queue_t) whose writer threads take batches of messages,
// ask the admission limiter, format each batch into one body with a collector format
// (lib/log/collector.h) and POST it to the next group of collector addresses in turn, trying
// the group's addresses in order until one answers 2xx. A failed batch is counted in the
// queue's write errors and not tried again; nothing is logged. After each post the thread may
// pause. Logging threads only push into the queue, so a slow collector never holds them up.
//
// Closing the queue (also its destructor) refuses new messages and lets the threads post what
// was queued before, without the pauses, for at most logger::kDrainLimit: then a post in flight
// is cancelled and what is left is dropped (logger::Queue_t).
//
// Threads: the settings are read-only once the shipper runs; Urls_t and Rps_t lock themselves;
// Headers and Client implementations are called from every writer thread at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/httpclient/httpclient.h"
#include "lib/log/log.h"
#include "lib/log/writers.h"

namespace logship {

// The collector addresses: each Range gives the next group to try.
class Urls {
 public:
  virtual ~Urls() = default;
  virtual std::vector<std::string> Range() = 0;
};

// Sends one request and answers whatever status came; only a call without answer fails.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<httpclient::Response> Do(const base::Context& ctx, const httpclient::Request& req) = 0;
};

// The admission limiter: whether a batch whose first message has this time may be posted.
class Rps {
 public:
  virtual ~Rps() = default;
  virtual bool Add(const base::Time& t) = 0;
};

// Adds what every post needs (content type, credentials); its error costs that post.
class Headers {
 public:
  virtual ~Headers() = default;
  virtual base::Status Header(httpclient::Request& req) = 0;
};

// The deadline of each post: a context and its cancel function.
class PostContext {
 public:
  virtual ~PostContext() = default;
  virtual std::pair<base::Context, base::CancelFunc> WithTimeout(const base::Context& ctx) = 0;
};

// The pause after each post; it ends early when `until` ends (the shipper is closing).
class PostDelayer {
 public:
  virtual ~PostDelayer() = default;
  virtual void Delay(const base::Context& until) = 0;
};

// Groups of addresses used in turn. With no group at all, Range gives an empty list (and the
// batch fails with "no collector address").
class Urls_t final : public Urls {
 public:
  explicit Urls_t(std::vector<std::vector<std::string>> groups) : urls_(std::move(groups)) {}
  std::vector<std::string> Range() override;

 private:
  std::mutex mx_;
  std::vector<std::vector<std::string>> urls_;
  std::size_t i_ = 0;
};
std::shared_ptr<Urls_t> NewUrls(std::vector<std::vector<std::string>> groups);

struct NoHeaders_t final : Headers {
  base::Status Header(httpclient::Request&) override { return {}; }
};

// A deadline `timeout` after the post begins, and a pause of `timeout`.
struct Timeout_t final : PostContext, PostDelayer {
  explicit Timeout_t(base::Duration t) : timeout(t) {}
  std::pair<base::Context, base::CancelFunc> WithTimeout(const base::Context& ctx) override;
  void Delay(const base::Context& until) override;
  base::Duration timeout;
};

// No deadline and no pause.
struct NoTimeout_t final : PostContext, PostDelayer {
  std::pair<base::Context, base::CancelFunc> WithTimeout(const base::Context& ctx) override { return {ctx, {}}; }
  void Delay(const base::Context&) override {}
};

struct NoRps_t final : Rps {
  bool Add(const base::Time&) override { return true; }
};

// The Client over the process's HTTP client.
class HttpClient_t final : public Client {
 public:
  explicit HttpClient_t(std::shared_ptr<const httpclient::Client> c) : c_(std::move(c)) {}
  base::Result<httpclient::Response> Do(const base::Context& ctx, const httpclient::Request& req) override {
    return c_->Do(ctx, req);
  }

 private:
  std::shared_ptr<const httpclient::Client> c_;
};

// One shipper's settings, shared by its writer threads.
struct Http_t {
  std::shared_ptr<Urls> urls;
  std::shared_ptr<Client> client;
  std::shared_ptr<Rps> rps;
  std::shared_ptr<Headers> headers;
  std::shared_ptr<PostContext> post_ctx;
  std::shared_ptr<PostDelayer> post_delay;
  std::shared_ptr<const logger::Formatter> message;
  std::int64_t bulk_write = 1;  // most messages per post
};

// Changes one setting of a new shipper; applied in the order given.
using Option_t = std::function<void(Http_t&)>;
Option_t PostHeader(std::shared_ptr<Headers> h);
Option_t PostTimeout(base::Duration d);
Option_t PostDelay(base::Duration d);
Option_t RpsLimit(std::shared_ptr<Rps> r);
// Ignored unless n is above 0.
Option_t BulkWrite(std::int64_t n);

// A shipper with a queue of `capacity` messages and `threads` writer threads. Defaults: every
// batch admitted, no extra headers, no deadline, no pause, one message per post.
std::shared_ptr<logger::Queue_t> NewHttpQueue(std::int64_t capacity, std::int64_t threads, std::shared_ptr<Urls> urls,
                                              std::shared_ptr<const logger::Formatter> message,
                                              std::shared_ptr<Client> client, const std::vector<Option_t>& options = {});

// One post of `req` (its method, address and body set) to its address: the deadline (under
// `parent`, which a closing shipper ends), the headers, the call, then success for a 2xx status. A failure's text never holds the address,
// which may carry a chat bot's token: a status failure is its status line ("503 Service
// Unavailable"), a transport failure the kind of what went wrong.
base::Status Post(const Http_t& h, httpclient::Request& req, const base::Context& parent = base::Context());

}  // namespace logship
