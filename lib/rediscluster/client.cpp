#include "lib/rediscluster/client.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "lib/crypto/crypto.h"

namespace rediscluster {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Redirections and retries one call may follow. A slot in migration answers ASK or TRYAGAIN for
// as long as its keys are split between two nodes, which takes a few round trips per batch of
// keys moved; a call gives up only when the cluster stays unsettled for several seconds.
constexpr int kMaxAttempts = 64;
constexpr milliseconds kRetryPause{25};
constexpr milliseconds kMaxRetryPause{250};
// A MOVED reply fixes its own slot at once; the whole map is read again at most this often.
constexpr milliseconds kRefreshInterval{200};

std::uint16_t Crc16(std::string_view data) {
  std::uint16_t crc = 0;
  for (unsigned char ch : data) {
    crc ^= static_cast<std::uint16_t>(ch) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// "host:port", "[v6]:port" -> host and port; false when there is no usable port.
bool SplitAddr(std::string_view addr, std::string& host, int& port) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == addr.size()) return false;
  std::string_view h = addr.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  int p = 0;
  for (char ch : addr.substr(colon + 1)) {
    if (ch < '0' || ch > '9' || p > 65535) return false;
    p = p * 10 + (ch - '0');
  }
  if (p <= 0 || p > 65535) return false;
  host = std::string(h);
  port = p;
  return true;
}

std::string JoinAddr(std::string_view host, std::int64_t port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

// A converted reply, with error replies kept apart so redirections can be read.
struct Raw {
  Reply reply;
  bool error = false;
  std::string error_text;
};

Reply Convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::kString;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::kStatus;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      out.type = Reply::Type::kNil;
      break;
  }
  return out;
}

Raw ConvertTop(const redisReply* r) {
  Raw raw;
  if (r->type == REDIS_REPLY_ERROR) {
    raw.error = true;
    raw.error_text.assign(r->str, r->len);
  } else {
    raw.reply = Convert(r);
  }
  return raw;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The time left for one step: the option's limit, shortened by the context's deadline.
// Nullopt when the deadline has passed.
std::optional<milliseconds> Limit(const base::Context& ctx, milliseconds option) {
  auto deadline = ctx.Deadline();
  if (!deadline) return option;
  auto left = std::chrono::duration_cast<milliseconds>(*deadline - base::Context::Clock::now());
  if (left <= milliseconds::zero()) return std::nullopt;
  return std::min(option, left);
}

timeval ToTimeval(milliseconds d) {
  if (d < milliseconds(1)) d = milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

base::Error ContextError(const base::Context& ctx) {
  if (auto e = ctx.Err()) return *e;
  return base::DeadlineExceeded();
}

struct Conn {
  redisContext* c = nullptr;
  explicit Conn(redisContext* ctx) : c(ctx) {}
  ~Conn() {
    if (c) redisFree(c);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

// The outcome of one exchange with a node.
struct Exchange {
  std::optional<Raw> raw;  // set when a reply arrived
  std::string failure;     // transport failure text otherwise
  bool may_retry = false;  // the failure was a stale pooled connection: the command never ran
};

class Node {
 public:
  Node(std::string addr, const Options& opt) : addr_(std::move(addr)), opt_(opt) {}
  ~Node() = default;

  const std::string& Addr() const { return addr_; }

  // Sends the command, preceded by ASKING when asked to, and reads its reply.
  Exchange Run(const base::Context& ctx, const std::vector<std::string>& args, bool asking) {
    std::string failure;
    auto [conn, reused] = Take(ctx, failure);
    if (!conn) return Exchange{std::nullopt, failure, false};
    Exchange ex = Send(ctx, *conn, args, asking);
    if (ex.raw) {
      Put(std::move(conn));
      return ex;
    }
    // A node that restarted leaves every pooled connection to it dead; the first use of each
    // fails before the command reaches the server. Drop them all and try once on a fresh one.
    if (reused && ex.may_retry) {
      DropIdle();
      auto [fresh, again] = Take(ctx, failure);
      (void)again;
      if (!fresh) return Exchange{std::nullopt, failure, false};
      ex = Send(ctx, *fresh, args, asking);
      if (ex.raw) Put(std::move(fresh));
    }
    return ex;
  }

  void DropIdle() {
    std::vector<std::unique_ptr<Conn>> old;
    std::lock_guard lock(mu_);
    old.swap(idle_);
  }

 private:
  // A pooled connection (second: true) or a new one; null with `failure` set otherwise.
  std::pair<std::unique_ptr<Conn>, bool> Take(const base::Context& ctx, std::string& failure) {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return {std::move(c), true};
      }
    }
    return {Dial(ctx, failure), false};
  }

  void Put(std::unique_ptr<Conn> c) {
    if (c->c->err) return;
    std::lock_guard lock(mu_);
    if (static_cast<int>(idle_.size()) < opt_.MaxIdlePerNode) idle_.push_back(std::move(c));
  }

  std::unique_ptr<Conn> Dial(const base::Context& ctx, std::string& failure) {
    std::string host;
    int port = 0;
    if (!SplitAddr(addr_, host, port)) {
      failure = "redis " + addr_ + ": bad address";
      return nullptr;
    }
    auto limit = Limit(ctx, opt_.DialTimeout);
    if (!limit) {
      failure = "redis " + addr_ + ": " + ContextError(ctx).Text();
      return nullptr;
    }
    redisContext* raw = redisConnectWithTimeout(host.c_str(), port, ToTimeval(*limit));
    if (!raw) {
      failure = "redis " + addr_ + ": dial: out of memory";
      return nullptr;
    }
    auto conn = std::make_unique<Conn>(raw);
    if (raw->err) {
      failure = "redis " + addr_ + ": dial: " + raw->errstr;
      return nullptr;
    }
    if (!opt_.Pass.empty()) {
      std::vector<std::string> auth{"AUTH"};
      if (!opt_.User.empty()) auth.push_back(opt_.User);
      auth.push_back(opt_.Pass);
      Exchange ex = Send(ctx, *conn, auth, false);
      if (!ex.raw) {
        failure = ex.failure;
        return nullptr;
      }
      // The server's text names no credential; ours must not either.
      if (ex.raw->error) {
        failure = "redis " + addr_ + ": auth: " + ex.raw->error_text;
        return nullptr;
      }
    }
    return conn;
  }

  Exchange Send(const base::Context& ctx, Conn& conn, const std::vector<std::string>& args, bool asking) {
    if (ctx.Done()) return Exchange{std::nullopt, "redis " + addr_ + ": " + ContextError(ctx).Text(), false};
    auto read_limit = Limit(ctx, opt_.ReadTimeout);
    auto write_limit = Limit(ctx, opt_.WriteTimeout);
    if (!read_limit || !write_limit) {
      conn.c->err = REDIS_ERR_OTHER;  // the connection must not go back to the pool
      return Exchange{std::nullopt, "redis " + addr_ + ": " + ContextError(ctx).Text(), false};
    }
    timeval rtv = ToTimeval(*read_limit), wtv = ToTimeval(*write_limit);
    setsockopt(conn.c->fd, SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv);
    setsockopt(conn.c->fd, SOL_SOCKET, SO_SNDTIMEO, &wtv, sizeof wtv);

    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    if (asking) {
      const char* ask[] = {"ASKING"};
      std::size_t ask_len[] = {6};
      redisAppendCommandArgv(conn.c, 1, ask, ask_len);
    }
    redisAppendCommandArgv(conn.c, static_cast<int>(argv.size()), argv.data(), lens.data());
    if (asking) {
      void* r = nullptr;
      if (redisGetReply(conn.c, &r) != REDIS_OK) return Failure(ctx, conn);
      freeReplyObject(r);
    }
    void* r = nullptr;
    if (redisGetReply(conn.c, &r) != REDIS_OK || !r) return Failure(ctx, conn);
    Exchange ex;
    ex.raw = ConvertTop(static_cast<redisReply*>(r));
    freeReplyObject(r);
    return ex;
  }

  Exchange Failure(const base::Context& ctx, Conn& conn) {
    int err = conn.c->err;
    int saved_errno = errno;
    Exchange ex;
    bool timeout = err == REDIS_ERR_IO && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK);
    if (timeout && ctx.Done()) {
      ex.failure = "redis " + addr_ + ": " + ContextError(ctx).Text();
    } else if (timeout) {
      ex.failure = "redis " + addr_ + ": i/o timeout";
    } else {
      ex.failure = "redis " + addr_ + ": " + conn.c->errstr;
    }
    // A closed or reset connection fails before the server reads the command; a time limit
    // does not tell whether the command ran, so it is never repeated.
    ex.may_retry = err == REDIS_ERR_EOF ||
                   (err == REDIS_ERR_IO && (saved_errno == ECONNRESET || saved_errno == EPIPE));
    if (!conn.c->err) conn.c->err = REDIS_ERR_OTHER;
    return ex;
  }

  const std::string addr_;
  const Options& opt_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace

int KeySlot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  return Crc16(key) & (kSlots - 1);
}

Script::Script(std::string source) : source_(std::move(source)), sha1_(Hex(crypto::Digest(crypto::Hash::kSha1, source_))) {}

class Client::Impl {
 public:
  explicit Impl(Options o) : opt_(std::move(o)) {}

  base::Result<Reply> Do(const base::Context& ctx, int slot, std::vector<std::string> args) {
    auto raw = Route(ctx, slot, args);
    if (!raw) return std::unexpected(raw.error());
    if (raw->error) return base::Fail(raw->error_text);
    return std::move(raw->reply);
  }

  base::Result<Reply> Eval(const base::Context& ctx, const Script& script, const std::vector<std::string>& keys,
                           const std::vector<std::string>& args) {
    int slot = -1;
    for (const auto& k : keys) {
      int s = KeySlot(k);
      if (slot >= 0 && s != slot) return base::Fail("redis: the keys of one script lie in different slots");
      slot = s;
    }
    std::vector<std::string> cmd;
    cmd.reserve(3 + keys.size() + args.size());
    cmd.push_back("EVALSHA");
    cmd.push_back(script.Sha1());
    cmd.push_back(std::to_string(keys.size()));
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    cmd.insert(cmd.end(), args.begin(), args.end());
    auto raw = Route(ctx, slot, cmd);
    if (!raw) return std::unexpected(raw.error());
    if (raw->error && StartsWith(raw->error_text, "NOSCRIPT")) {
      cmd[0] = "EVAL";
      cmd[1] = script.Source();
      raw = Route(ctx, slot, cmd);
      if (!raw) return std::unexpected(raw.error());
    }
    if (raw->error) return base::Fail(raw->error_text);
    return std::move(raw->reply);
  }

 private:
  // Sends the command toward the slot's owner (slot < 0: any node) and follows MOVED, ASK,
  // TRYAGAIN and CLUSTERDOWN until a final reply or a failure.
  base::Result<Raw> Route(const base::Context& ctx, int slot, const std::vector<std::string>& args) {
    if (!Loaded()) (void)Refresh(ctx, false);  // busy: any seed redirects us meanwhile
    std::string addr = Owner(slot);
    bool asking = false;
    bool refreshed_after_failure = false;
    milliseconds pause = kRetryPause;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      if (ctx.Done()) return base::Fail(ContextError(ctx).Wrap("redis"));
      if (addr.empty()) return base::Fail("redis: no node known for slot " + std::to_string(slot));
      Exchange ex = GetNode(addr)->Run(ctx, args, asking);
      asking = false;
      if (!ex.raw) {
        // The node may have been replaced: read the map once more and go on if the slot has
        // a new owner; otherwise the failure stands.
        if (refreshed_after_failure || ctx.Done()) return base::Fail(ex.failure);
        refreshed_after_failure = true;
        if (!Refresh(ctx, true)) return base::Fail(ex.failure);
        std::string next = Owner(slot);
        if (next.empty() || next == addr) return base::Fail(ex.failure);
        addr = next;
        continue;
      }
      if (!ex.raw->error) return std::move(*ex.raw);
      const std::string& text = ex.raw->error_text;
      if (StartsWith(text, "MOVED ") || StartsWith(text, "ASK ")) {
        auto target = Redirect(text, addr);
        if (!target) return std::move(*ex.raw);
        if (StartsWith(text, "MOVED ")) {
          SetOwner(target->first, target->second);
          (void)Refresh(ctx, false);
        } else {
          asking = true;
        }
        // The node that answered knows better than a map read from a node that may not have
        // heard of the move yet.
        addr = target->second;
        continue;
      }
      if (StartsWith(text, "TRYAGAIN") || StartsWith(text, "CLUSTERDOWN")) {
        if (!Sleep(ctx, pause)) return base::Fail(ContextError(ctx).Wrap("redis"));
        pause = std::min(pause * 2, kMaxRetryPause);
        if (StartsWith(text, "CLUSTERDOWN")) (void)Refresh(ctx, false);
        addr = Owner(slot);
        continue;
      }
      return std::move(*ex.raw);
    }
    return base::Fail("redis: too many redirections");
  }

  static bool Sleep(const base::Context& ctx, milliseconds d) { return !ctx.WaitFor(d); }

  // "MOVED 3999 127.0.0.1:6381" -> (3999, "127.0.0.1:6381"); an empty host is the host of the
  // node that answered.
  static std::optional<std::pair<int, std::string>> Redirect(std::string_view text, std::string_view from) {
    auto sp1 = text.find(' ');
    auto sp2 = text.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::nullopt;
    int slot = 0;
    for (char ch : text.substr(sp1 + 1, sp2 - sp1 - 1)) {
      if (ch < '0' || ch > '9') return std::nullopt;
      slot = slot * 10 + (ch - '0');
      if (slot >= kSlots) return std::nullopt;
    }
    std::string addr(text.substr(sp2 + 1));
    std::string host;
    int port = 0;
    if (!SplitAddr(addr, host, port)) return std::nullopt;
    if (host.empty()) {
      std::string from_host;
      int from_port = 0;
      if (!SplitAddr(from, from_host, from_port)) return std::nullopt;
      addr = JoinAddr(from_host, port);
    }
    return std::make_pair(slot, addr);
  }

  bool Loaded() {
    std::shared_lock lock(mu_);
    return loaded_;
  }

  std::string Owner(int slot) {
    std::shared_lock lock(mu_);
    if (slot >= 0 && loaded_ && !slots_[slot].empty()) return slots_[slot];
    // Any node will do: it redirects us to the owner.
    if (!known_.empty()) return known_[rr_++ % known_.size()];
    if (!opt_.Hosts.empty()) return opt_.Hosts[rr_++ % opt_.Hosts.size()];
    return {};
  }

  void SetOwner(int slot, const std::string& addr) {
    std::unique_lock lock(mu_);
    slots_[slot] = addr;
  }

  std::shared_ptr<Node> GetNode(const std::string& addr) {
    std::lock_guard lock(nodes_mu_);
    auto& n = nodes_[addr];
    if (!n) n = std::make_shared<Node>(addr, opt_);
    return n;
  }

  // Reads CLUSTER SLOTS from the first node that answers, the known nodes first, then the
  // seeds. `wait` false skips the read when another thread is at it or one ran just now.
  bool Refresh(const base::Context& ctx, bool wait) {
    std::unique_lock guard(refresh_mu_, std::defer_lock);
    if (wait) {
      guard.lock();
    } else if (!guard.try_lock()) {
      return false;
    }
    if (!wait && Clock::now() - last_refresh_ < kRefreshInterval) return false;
    std::vector<std::string> candidates;
    {
      std::shared_lock lock(mu_);
      candidates = known_;
    }
    for (const auto& h : opt_.Hosts) {
      if (std::find(candidates.begin(), candidates.end(), h) == candidates.end()) candidates.push_back(h);
    }
    const std::vector<std::string> cmd{"CLUSTER", "SLOTS"};
    for (const auto& addr : candidates) {
      if (ctx.Done()) return false;
      Exchange ex = GetNode(addr)->Run(ctx, cmd, false);
      if (!ex.raw || ex.raw->error || ex.raw->reply.type != Reply::Type::kArray) continue;
      std::array<std::string, kSlots> fresh;
      std::vector<std::string> nodes;
      for (const auto& range : ex.raw->reply.elements) {
        if (range.type != Reply::Type::kArray || range.elements.size() < 3) continue;
        const auto& master = range.elements[2];
        if (master.type != Reply::Type::kArray || master.elements.size() < 2) continue;
        std::int64_t from = range.elements[0].integer, to = range.elements[1].integer;
        std::string host = master.elements[0].str;
        if (host == "?") continue;  // the node has no usable address yet
        if (host.empty()) {
          int p = 0;
          SplitAddr(addr, host, p);
        }
        std::string owner = JoinAddr(host, master.elements[1].integer);
        if (std::find(nodes.begin(), nodes.end(), owner) == nodes.end()) nodes.push_back(owner);
        for (std::int64_t s = std::max<std::int64_t>(from, 0); s <= to && s < kSlots; ++s) fresh[s] = owner;
      }
      if (nodes.empty()) continue;
      std::unique_lock lock(mu_);
      slots_ = std::move(fresh);
      known_ = std::move(nodes);
      loaded_ = true;
      last_refresh_ = Clock::now();
      return true;
    }
    return false;
  }

  const Options opt_;
  std::shared_mutex mu_;  // slots_, known_, loaded_
  std::array<std::string, kSlots> slots_;
  std::vector<std::string> known_;
  bool loaded_ = false;
  std::atomic<std::size_t> rr_{0};
  std::mutex refresh_mu_;  // one map read at a time; also guards last_refresh_
  Clock::time_point last_refresh_{};
  std::mutex nodes_mu_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
};

Client::Client(Options options) {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  impl_ = std::make_unique<Impl>(std::move(options));
}

Client::~Client() = default;

base::Result<Reply> Client::Do(const base::Context& ctx, std::string_view key, std::vector<std::string> args) {
  if (args.empty()) return base::Fail("redis: empty command");
  return impl_->Do(ctx, key.empty() ? -1 : KeySlot(key), std::move(args));
}

base::Result<Reply> Client::Eval(const base::Context& ctx, const Script& script, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& args) {
  return impl_->Eval(ctx, script, keys, args);
}

}  // namespace rediscluster
