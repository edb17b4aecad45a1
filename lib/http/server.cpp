#include "lib/http/server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Idle workers beyond this many leave after kWorkerLinger without work; the few that stay
// spare the common case a thread start per request.
constexpr std::size_t kMinIdleWorkers = 8;
// How long an idle worker above the minimum waits for work before it ends.
constexpr std::chrono::seconds kWorkerLinger{30};
// How often a handler thread waiting for its bytes to go out looks whether the server closed
// under it (a write posted to stopped network threads would never complete).
constexpr std::chrono::milliseconds kWriteWaitPoll{100};
// How often a running request whose client sent more bytes looks whether the client left.
constexpr std::chrono::milliseconds kPeerRecheck{250};
// Connections waiting to be accepted (the system's usual bound).
constexpr int kListenBacklog = asio::socket_base::max_listen_connections;
// After the system refused an accept for want of descriptors or memory, the next try waits
// this long, doubling up to kAcceptRetryMax while it keeps failing: retrying at once would
// spin a network thread until something frees a descriptor. The waiting connections stay in
// the system's backlog, and those already open are served meanwhile.
constexpr std::chrono::milliseconds kAcceptRetryMin{5};
constexpr std::chrono::milliseconds kAcceptRetryMax{1000};
// A refused request's connection is closed only after the client's remaining bytes were read
// away (for at most this long): closing with unread bytes would reset the connection, and a
// reset can destroy the refusal before the client reads it.
constexpr std::chrono::seconds kLingerTime{2};
// A file body goes out in pieces of this size, one read on a worker while the other is
// written, so a connection holds two of them whatever the size of the file.
constexpr std::size_t kFileChunk = 256 << 10;
// How much of a file judges its Content-Type (what DetectContentType looks at).
constexpr std::size_t kSniffBytes = 512;
// How much of a file one step sends from the network thread at most, when all of it is in the
// page cache: the most the socket's buffer takes (tcp_wmem's usual top). Another step follows
// after the loop's other work, so one large reply cannot hold up the other connections.
constexpr std::uint64_t kInlineFileStep = 4 << 20;

#ifdef SYS_cachestat
constexpr long kSysCachestat = SYS_cachestat;
#else
constexpr long kSysCachestat = 451;  // the same number on every architecture
#endif

// Whether the bytes [offset, offset + length) of the file are all in the page cache, so that a
// sendfile of them waits for no disk and may run on a network thread. False whenever the
// system cannot tell (a kernel without cachestat, a file it may not be asked about) and for a
// range past the file's end: those go to a worker as before.
bool InPageCache(int fd, std::uint64_t offset, std::uint64_t length) {
  static std::atomic<bool> available{true};
  if (length == 0 || !available.load(std::memory_order_relaxed)) return false;
  struct {
    std::uint64_t off, len;
  } range{offset, length};
  struct {
    std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
  } stat{};
  if (::syscall(kSysCachestat, fd, &range, &stat, 0) != 0) {
    if (errno == ENOSYS) available.store(false, std::memory_order_relaxed);
    return false;
  }
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t pages = (offset + length - 1) / page - offset / page + 1;
  return stat.nr_cache >= pages;
}

// The network threads call sendfile too, which unlike send cannot be told not to raise SIGPIPE
// on a closed connection. Blocked for the thread's time in the loop; one raised meanwhile is
// taken before the caller's mask comes back, as it belongs to no one.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~PipeSignalBlocked() {
    if (sigismember(&before_, SIGPIPE) == 1) return;
    const timespec now{};
    while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
};

// ---- Worker pool: grows with the requests in progress up to a bound, shrinks when idle ----

// Gives the pages of the calling thread's stack below its running frame back to the system: a
// worker that stays idle after a burst keeps none of the memory its deep calls touched (they
// come back zeroed if it ever needs them again).
void ReleaseIdleStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || base == nullptr) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  volatile char here = 0;
  // Room below this frame for the call that does it.
  const std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(&here) - (16 << 10)) & ~(page - 1);
  const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(base) + page - 1) & ~(page - 1);
  if (top > low) ::madvise(reinterpret_cast<void*>(low), top - low, MADV_DONTNEED);
}

// A task goes straight to the worker that became idle last (its stack and caches are still
// warm) and wakes only that one; the workers idle longest are the ones that time out.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max) : max_(max == 0 ? 1 : max) {}
  ~WorkerPool() { Stop(); }

  void Submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    ReapLocked();
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->task = std::move(task);
      w->cv.notify_one();
      return;
    }
    if (threads_.size() < max_ && !stop_) {
      try {
        auto shared = std::make_shared<std::function<void()>>(std::move(task));
        std::thread t([this, shared] {
          // Workers write file bodies with sendfile, which unlike send cannot be told not to
          // raise SIGPIPE on a closed connection: the signal would end the process.
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
          Run(std::move(*shared));
        });
        auto id = t.get_id();
        threads_.emplace(id, std::move(t));
        return;
      } catch (const std::system_error& e) {
        // No thread to be had: the task waits for a running worker to finish its own.
        (void)e;
      }
    }
    queue_.push_back(std::move(task));
  }

  void Stop() {
    std::unique_lock lock(mu_);
    stop_ = true;
    for (Worker* w : idle_) w->cv.notify_one();
    done_cv_.wait(lock, [&] { return threads_.empty(); });
    ReapLocked();
  }

 private:
  struct Worker {
    std::condition_variable cv;
    std::function<void()> task;
  };

  void Run(std::function<void()> task) {
    Worker self;
    bool trim = false;
    std::unique_lock lock(mu_);
    for (;;) {
      if (task) {
        lock.unlock();
        task();
        task = nullptr;  // whatever it holds is released outside the lock
        lock.lock();
      }
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        continue;
      }
      if (stop_) break;
      idle_.push_back(&self);
      bool got = self.cv.wait_for(lock, kWorkerLinger, [&] { return self.task != nullptr || stop_; });
      if (self.task) {
        task = std::move(self.task);
        self.task = nullptr;
        continue;
      }
      std::erase(idle_, &self);
      if (stop_) break;
      if (!got && idle_.size() >= kMinIdleWorkers) {
        // The last of the workers a burst of requests started: the burst is over, and what
        // its threads freed goes back to the system (the allocator keeps it otherwise, spread
        // over the many arenas those threads used).
        trim = idle_.size() == kMinIdleWorkers;
        break;
      }
      if (!got) {
        // One of the few that stay idle.
        lock.unlock();
        ReleaseIdleStack();
        lock.lock();
      }
    }
    // A thread cannot join itself: it hands its handle on, and joins the workers that left
    // before it. A thread that has ended keeps its stack and thread block mapped until it is
    // joined, and after a burst no new request may come for a long time to join them.
    auto it = threads_.find(std::this_thread::get_id());
    std::vector<std::thread> earlier = std::move(finished_);
    finished_.clear();
    finished_.push_back(std::move(it->second));
    threads_.erase(it);
    done_cv_.notify_all();
    lock.unlock();
    for (auto& t : earlier) t.join();
#ifdef __GLIBC__
    if (trim) ::malloc_trim(0);
#endif
  }

  void ReapLocked() {
    for (auto& t : finished_) t.join();
    finished_.clear();
  }

  std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;  // only when every worker is busy at the bound
  std::vector<Worker*> idle_;                // the most recently idle last
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> finished_;
  std::size_t max_;
  bool stop_ = false;
};

// "Mon, 02 Jan 2006 15:04:05 GMT", made once per second per thread.
const std::string& DateHeader() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
    last = now;
  }
  return text;
}

bool BodyAllowed(int status, std::string_view method) {
  if (method == "HEAD") return false;
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;  // letters and digits only, as "100-continue"
  }
  return true;
}

bool OutOfResources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What the Transfer-Encoding fields of a request say about its body. Only "chunked" is read:
// a body in any other coding cannot be delimited, and taking it as absent would run its bytes
// as the next request on the connection.
enum class Framing { kChunked, kUnknownCoding, kMalformed };

Framing TransferFraming(const std::vector<std::string_view>& values) {
  int codings = 0;
  bool chunked = false;
  bool unknown = false;
  for (std::string_view value : values) {
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      std::string_view one = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
      while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
      if (one.empty()) continue;  // a list may hold empty elements
      std::size_t name_len = 0;
      while (name_len < one.size() && IsTokenChar(one[name_len])) ++name_len;
      std::string_view name = one.substr(0, name_len);
      std::string_view params = one.substr(name_len);
      while (!params.empty() && (params.front() == ' ' || params.front() == '\t')) params.remove_prefix(1);
      if (name.empty() || (!params.empty() && params.front() != ';')) return Framing::kMalformed;
      // Chunked must be the last coding, and only once: after it the body's end is unknown.
      if (chunked) return Framing::kMalformed;
      ++codings;
      if (name.size() == 7 && EqualFoldAscii(name, "chunked")) {
        if (!params.empty()) return Framing::kMalformed;
        chunked = true;
      } else {
        unknown = true;
      }
    }
  }
  if (codings == 0) return Framing::kMalformed;
  return unknown ? Framing::kUnknownCoding : Framing::kChunked;
}

std::string FixedReply(int code, std::string_view text) {
  std::string body = std::to_string(code) + " " + std::string(text);
  return "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Which thread runs a handler of which server: Shutdown called from a handler must not wait
// for its own request.
thread_local const void* tls_serving = nullptr;

class ConnBase {
 public:
  virtual ~ConnBase() = default;
  virtual void CloseNow() = 0;     // any thread
  virtual void CloseIfIdle() = 0;  // any thread
};

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)), pool(options.max_workers) {
    unsigned n = options.io_threads != 0 ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());
    // One event loop per network thread, each connection on one of them: no loop is shared
    // between threads, so none of their steps contend for a lock.
    for (unsigned i = 0; i < n; ++i) iocs.push_back(std::make_unique<asio::io_context>(1));
    acceptor.emplace(*iocs[0]);
    accept_timer.emplace(*iocs[0]);
  }

  ServerOptions options;

  std::mutex mu;
  std::condition_variable progress_cv;
  std::list<std::weak_ptr<ConnBase>> conns;
  std::size_t in_progress = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> closed{false};
  bool serving = false;
  bool close_when_done = false;  // a handler's Shutdown: close once its own reply went out
  bool listened = false;
  std::condition_variable serve_done_cv;

  std::optional<asio::ssl::context> ssl;
  // Declared after everything a connection touches: destroyed first, together with any
  // handler still queued in it.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::optional<tcp::acceptor> acceptor;
  // Both on the first loop, as every step of accepting is.
  std::optional<asio::steady_timer> accept_timer;
  std::chrono::milliseconds accept_delay{0};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::size_t next_loop = 0;
  // Destroyed before the network objects: joins the handler threads.
  WorkerPool pool;

  void BeginRequest() {
    std::lock_guard lock(mu);
    ++in_progress;
  }
  // `may_close`: false from a connection's destructor, which may run while the server itself
  // is being destroyed.
  void EndRequest(bool may_close = true) {
    bool close_now;
    {
      std::lock_guard lock(mu);
      --in_progress;
      progress_cv.notify_all();
      close_now = close_when_done && in_progress == 0;
    }
    if (close_now && may_close) CloseAll();
  }
  void CloseAll();

  std::list<std::weak_ptr<ConnBase>>::iterator Register(std::weak_ptr<ConnBase> c) {
    std::lock_guard lock(mu);
    return conns.insert(conns.end(), std::move(c));
  }
  void Unregister(std::list<std::weak_ptr<ConnBase>>::iterator it) {
    std::lock_guard lock(mu);
    conns.erase(it);
  }
  std::vector<std::shared_ptr<ConnBase>> Snapshot() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<ConnBase>> out;
    for (auto& w : conns) {
      if (auto c = w.lock()) out.push_back(std::move(c));
    }
    return out;
  }

  void Accept();
  void AcceptLater();
  void StopAccepting() {
    beast::error_code ec;
    acceptor->close(ec);
    accept_timer->cancel();
  }
  template <class Stream>
  void StartSession(tcp::socket socket);
};

namespace {

// One connection. Every network step runs on the connection's event loop, which one thread
// runs; the handler runs on a worker and reaches the connection only through posts to it.
template <class Stream>
class Session final : public ConnBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(Server::Impl* impl, std::string remote, Args&&... args)
      : impl_(impl), stream_(std::forward<Args>(args)...), remote_(std::move(remote)),
        loop_(&static_cast<asio::io_context&>(asio::query(Lowest().get_executor(), asio::execution::context))) {}

  ~Session() override {
    if (registered_) impl_->Unregister(reg_);
    if (active_) impl_->EndRequest(false);
  }

  void Start() {
    reg_ = impl_->Register(this->weak_from_this());
    registered_ = true;
    if (impl_->closed) return CloseOnStrand();
    if constexpr (kTls) {
      SetReadDeadline();
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->CloseOnStrand();
                                self->DoRead();
                              });
    } else {
      DoRead();
    }
  }

  auto Executor() { return Lowest().get_executor(); }

  void CloseNow() override {
    asio::post(Lowest().get_executor(), [self = this->shared_from_this()] { self->CloseOnStrand(); });
  }
  void CloseIfIdle() override {
    asio::post(Lowest().get_executor(), [self = this->shared_from_this()] {
      if (self->reading_ && self->buffer_.size() == 0) self->CloseOnStrand();
    });
  }

  // A write started from a handler thread, done once its bytes went out.
  using PendingWrite = std::future<beast::error_code>;

  // Starts writing bytes from a handler thread; Await tells when they went out.
  PendingWrite WriteAsync(std::string bytes) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    if (closed_flag_) {
      done->set_value(asio::error::not_connected);
      return fut;
    }
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::post(Lowest().get_executor(), [self = this->shared_from_this(), data, done] {
      if (self->closed_) {
        done->set_value(asio::error::not_connected);
        return;
      }
      asio::async_write(self->stream_, asio::buffer(*data), [data, done](beast::error_code ec, std::size_t) {
        done->set_value(ec);
      });
    });
    return fut;
  }

  // Waits on a handler thread for a write to end.
  base::Status Await(PendingWrite& write) {
    while (write.wait_for(kWriteWaitPoll) != std::future_status::ready) {
      if (loop_->stopped()) return base::Fail("http: server closed");
    }
    beast::error_code ec = write.get();
    if (ec == asio::error::not_connected) return base::Fail("http: connection closed");
    if (ec) return base::Fail("http: write: " + ec.message());
    return {};
  }

  // The writer a handler sees. Lives on the handler's thread until it returns.
  class Writer final : public ResponseWriter {
   public:
    Writer(Session* s, bool head, bool can_stream) : s_(s), head_(head), can_stream_(can_stream) {}
    ~Writer() override {
      if (file_fd_ >= 0) ::close(file_fd_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Header& Headers() override { return header_; }
    void WriteHeader(int code) override {
      if (status_ == 0) status_ = code < 100 || code > 999 ? 500 : code;
    }
    base::Status Write(std::string_view data) override {
      if (failed_) return base::Fail("http: connection closed");
      if (has_file_) return base::Fail("http: write after SendFile");
      if (status_ == 0) status_ = 200;
      if (!BodyAllowed(status_, "GET")) return base::Fail("http: request method or response status code does not allow body");
      body_.append(data);  // kept for a HEAD request too: its Content-Length tells the size
      return {};
    }
    base::Status SendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
      auto refuse = [fd](std::string text) {
        ::close(fd);
        return base::Fail(std::move(text));
      };
      if (failed_) return refuse("http: connection closed");
      if (has_file_ || head_sent_) return refuse("http: SendFile after the reply began");
      if (status_ == 0) status_ = 200;
      if (!BodyAllowed(status_, "GET")) return refuse("http: request method or response status code does not allow body");
      has_file_ = true;
      file_len_ = length;
      if (head_ || length == 0) {
        ::close(fd);  // the length is all a HEAD reply needs
      } else {
        file_fd_ = fd;
        file_offset_ = offset;
      }
      return {};
    }
    base::Status Flush() override {
      if (!can_stream_ || failed_) return failed_ ? base::Fail("http: connection closed") : base::Status{};
      if (has_file_) return {};  // the file goes after the handler, with the rest
      if (status_ == 0) status_ = 200;
      std::string bytes;
      if (!head_sent_) {
        if (!header_.Has("Content-Length") && BodyAllowed(status_, head_ ? "HEAD" : "GET")) chunked_ = true;
        bytes = Head(false);
        head_sent_ = true;
      }
      if (head_) body_.clear();
      AppendBody(bytes);
      if (bytes.empty()) return {};
      // One piece in flight while the handler writes the next: the previous one must be out
      // before this one goes, and a failure of it is this call's.
      if (auto st = Drain(); !st) return st;
      pending_ = s_->WriteAsync(std::move(bytes));
      return {};
    }
    // Waits for the piece still on its way, if any; the handler's thread calls it before the
    // connection writes the rest of the reply.
    base::Status Drain() {
      if (!pending_.valid()) return {};
      auto st = s_->Await(pending_);
      if (!st) failed_ = true;
      return st;
    }
    void Abort() override { aborted_ = true; }

    // The rest of the reply, sent by the connection after the handler returned: what goes
    // before the body, and the buffered body itself in `body` (moved out, not copied).
    std::string Final(std::string& body) {
      if (status_ == 0) status_ = 200;
      std::string bytes;
      if (!head_sent_) {
        bytes = Head(true);
        head_sent_ = true;
        if (BodyAllowed(status_, head_ ? "HEAD" : "GET") && !head_) body = std::move(body_);
        body_.clear();
        return bytes;
      }
      AppendBody(bytes);
      if (chunked_) bytes += "0\r\n\r\n";
      return bytes;
    }
    // The file to send after the head and the buffered body, once; -1 for none.
    int TakeFile(std::uint64_t& offset, std::uint64_t& length) {
      int fd = file_fd_;
      file_fd_ = -1;
      offset = file_offset_;
      length = fd < 0 ? 0 : file_len_;
      return fd;
    }
    bool has_file_body() const { return file_fd_ >= 0; }
    bool NeedsSniff() const { return !header_.Has("Content-Type") && body_.empty() && BodyAllowed(status_, "GET"); }
    // The Content-Type of a reply whose handler set none, judged from the file's first bytes
    // when there is nothing else to judge it from.
    void Sniff(std::string_view first) {
      if (NeedsSniff() && !first.empty()) {
        header_.Set("Content-Type", DetectContentType(first));
      }
    }
    bool aborted() const { return aborted_; }
    int status() const { return status_; }
    void set_close(bool c) { close_ = c; }
    void set_http10(bool v, bool keep_alive) {
      http10_ = v;
      keep_alive10_ = keep_alive;
      if (v) can_stream_ = false;
    }

   private:
    void AppendBody(std::string& bytes) {
      if (head_) body_.clear();
      if (body_.empty()) return;
      if (chunked_) {
        char len[32];
        int n = std::snprintf(len, sizeof len, "%zx\r\n", body_.size());
        bytes.append(len, static_cast<std::size_t>(n));
        bytes += body_;
        bytes += "\r\n";
      } else {
        bytes += body_;
      }
      body_.clear();
    }
    std::string Head(bool final) {
      std::string h;
      h.reserve(256);
      h += http10_ ? "HTTP/1.0 " : "HTTP/1.1 ";
      h += std::to_string(status_);
      h += ' ';
      h += StatusText(status_);
      h += "\r\n";
      bool body_ok = BodyAllowed(status_, "GET");
      if (body_ok && !header_.Has("Content-Type") && !body_.empty()) {
        header_.Set("Content-Type", DetectContentType(body_));
      }
      if (!header_.Has("Date")) header_.Set("Date", DateHeader());
      // A buffered reply says its true length, whatever the handler declared; a HEAD reply
      // keeps a declared one, as it sends no body to measure.
      if (final && body_ok && (!head_ || !header_.Has("Content-Length"))) {
        header_.Set("Content-Length", std::to_string(body_.size() + file_len_));
      }
      if (chunked_) header_.Set("Transfer-Encoding", "chunked");
      if (close_) {
        header_.Set("Connection", "close");
      } else if (http10_ && keep_alive10_) {
        header_.Set("Connection", "keep-alive");
      }
      for (const auto& [k, v] : header_.Fields()) {
        // A handler's value must not split the header block.
        if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
        h += k;
        h += ": ";
        h += v;
        h += "\r\n";
      }
      h += "\r\n";
      return h;
    }

    Session* s_;
    Header header_;
    std::string body_;
    int status_ = 0;
    bool head_;
    bool can_stream_;
    bool head_sent_ = false;
    bool chunked_ = false;
    bool failed_ = false;
    bool aborted_ = false;
    bool close_ = false;
    bool http10_ = false;
    bool keep_alive10_ = false;
    bool has_file_ = false;
    PendingWrite pending_;  // the last piece a Flush sent, until it is out
    int file_fd_ = -1;
    std::uint64_t file_offset_ = 0;
    std::uint64_t file_len_ = 0;  // counted in the Content-Length, sent or not
  };

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void SetReadDeadline() {
    if (impl_->options.read_timeout.count() > 0) {
      Lowest().expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(impl_->options.read_timeout));
    } else {
      Lowest().expires_never();
    }
  }

  void DoRead() {
    if (impl_->stopping || closed_) return CloseOnStrand();
    reading_ = true;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(impl_->options.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(impl_->options.max_body_bytes);
    SetReadDeadline();
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    reading_ = false;
    if (ec) return ReadFailed(ec);
    auto& req = parser_->get();
    if (auto [first, last] = req.equal_range(bhttp::field::transfer_encoding); first != last) {
      // An HTTP/1.0 request cannot be chunked: its framing is faulty whatever the coding.
      if (req.version() < 11) return Refuse(400);
      std::vector<std::string_view> values;
      for (auto it = first; it != last; ++it) values.emplace_back(it->value().data(), it->value().size());
      switch (TransferFraming(values)) {
        case Framing::kChunked: break;
        case Framing::kUnknownCoding: return Refuse(501);
        case Framing::kMalformed: return Refuse(400);
      }
    }
    bool wants_body = parser_->content_length().value_or(0) > 0 || parser_->chunked();
    auto expect_field = req[bhttp::field::expect];
    std::string_view expect(expect_field.data(), expect_field.size());
    if (wants_body && EqualFoldAscii(expect, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->CloseOnStrand();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return OnBody({});
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void ReadFailed(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return Refuse(431);
    if (ec == bhttp::error::body_limit) return Refuse(413);
    // A client that went away, a timeout, or a close of ours: nothing to answer.
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category() ||
        ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
      return CloseOnStrand();
    }
    Refuse(400);
  }

  void Refuse(int code) {
    auto text = std::make_shared<std::string>(FixedReply(code, StatusText(code)));
    Lowest().expires_never();
    asio::async_write(stream_, asio::buffer(*text), [self = this->shared_from_this(), text](beast::error_code ec, std::size_t) {
      if (ec) return self->CloseOnStrand();
      self->LingerClose();
    });
  }

  // Ends the sending side, reads away what the client still sends until it closes its own or
  // kLingerTime passes, then closes.
  void LingerClose() {
    if (closed_) return;
    beast::error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return CloseOnStrand();
    Lowest().expires_after(kLingerTime);
    Drain(std::make_shared<std::array<char, 4096>>());
  }
  void Drain(std::shared_ptr<std::array<char, 4096>> sink) {
    Lowest().async_read_some(asio::buffer(*sink), [self = this->shared_from_this(), sink](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->CloseOnStrand();
      self->Drain(sink);
    });
  }

  void OnBody(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    Lowest().expires_never();
    auto& msg = parser_->get();

    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    if (!SetRequestTarget(*req, std::string_view(msg.target().data(), msg.target().size()))) return Refuse(400);
    req->proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& f : msg) {
      req->header.Add(std::string_view(f.name_string().data(), f.name_string().size()),
                      std::string(f.value().data(), f.value().size()));
    }
    req->host = req->header.Get("Host");
    req->body = std::move(msg.body());
    req->remote_addr = remote_;
    req->tls = kTls;
    keep_alive_ = msg.keep_alive();
    bool http10 = msg.version() == 10;
    parser_.reset();

    bool inline_run = impl_->options.handler_on_io_threads;
    if (inline_run) {
      // Nothing can end it while it runs: the handler finishes before this thread looks at
      // the connection again.
      req->SetContext(impl_->options.base_context);
    } else {
      auto [ctx, cancel] = impl_->options.base_context.WithCancel();
      cancel_ = cancel;
      req->SetContext(std::move(ctx));
    }
    active_ = true;
    impl_->BeginRequest();

    auto writer = std::make_shared<Writer>(this, req->method == "HEAD", !inline_run);
    writer->set_http10(http10, keep_alive_);
    if (inline_run) {
      RunHandler(*writer, *req);
      return Finish(writer);
    }
    WatchPeer();
    impl_->pool.Submit([self = this->shared_from_this(), writer, req] {
      tls_serving = self->impl_;
      self->RunHandler(*writer, *req);
      tls_serving = nullptr;
      (void)writer->Drain();  // the rest of the reply follows what has left
      asio::post(self->Lowest().get_executor(), [self, writer] { self->Finish(writer); });
    });
  }

  void RunHandler(Writer& w, Request& r) {
    try {
      if (impl_->options.handler) {
        impl_->options.handler(w, r);
      } else {
        NotFound(w, r);
      }
    } catch (...) {
      // Nothing may escape into the network threads; an unfinished reply becomes a 500.
      if (w.status() == 0) w.WriteHeader(500);
    }
  }

  // While the handler runs, the socket is watched so that a client that goes away ends the
  // request's context. A client's close shows as the peer's end of stream even behind bytes
  // not yet read (a pipelined request, a TLS close alert): once bytes are waiting, the socket
  // stays readable, so it is looked at again every kPeerRecheck instead.
  void WatchPeer() {
    std::uint64_t gen = ++watch_gen_;
    Lowest().socket().async_wait(tcp::socket::wait_read, [self = this->shared_from_this(), gen](beast::error_code ec) {
      if (ec || gen != self->watch_gen_ || !self->active_) return;
      self->CheckPeer(gen);
    });
  }

  void CheckPeer(std::uint64_t gen) {
    pollfd p{};
    p.fd = Lowest().socket().native_handle();
    p.events = POLLIN | POLLRDHUP;
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      cancel_.Cancel(base::Canceled());
      return;
    }
    peer_timer_.expires_after(kPeerRecheck);
    peer_timer_.async_wait([self = this->shared_from_this(), gen](beast::error_code ec) {
      if (ec || gen != self->watch_gen_ || !self->active_ || self->closed_) return;
      self->CheckPeer(gen);
    });
  }

  void Finish(std::shared_ptr<Writer> writer) {
    ++watch_gen_;
    peer_timer_.cancel();
    beast::error_code ignored;
    if (!closed_) Lowest().socket().cancel(ignored);
    cancel_();
    if (closed_) return EndActive();
    if (writer->aborted()) {
      EndActive();
      return CloseOnStrand();
    }
    bool close = !keep_alive_ || impl_->stopping;
    writer->set_close(close);
    if (writer->has_file_body()) return StartFile(std::move(writer), close);
    auto out = std::make_shared<std::pair<std::string, std::string>>();
    out->first = writer->Final(out->second);
    WriteTwo(out->first, out->second, [self = this->shared_from_this(), out, close](beast::error_code ec, std::size_t) {
      self->EndActive();
      if (ec || close) return self->CloseOnStrand();
      self->DoRead();
    });
  }

  // Writes `first` and then `second`, which stay alive until `done` runs. asio writes a pair
  // of buffers by keeping the emptied first one in front; the TLS stream's flattening takes
  // an empty first buffer followed by one above a record's size as nothing to write, and the
  // write then ends as complete with the body unsent. The general buffer sequence drops
  // emptied buffers, so over TLS the pair goes as one.
  template <class Done>
  void WriteTwo(std::string_view first, std::string_view second, Done&& done) {
    if constexpr (kTls) {
      std::vector<asio::const_buffer> bufs{asio::buffer(first.data(), first.size()),
                                           asio::buffer(second.data(), second.size())};
      asio::async_write(stream_, bufs, std::forward<Done>(done));
    } else {
      std::array<asio::const_buffer, 2> bufs{asio::buffer(first.data(), first.size()),
                                             asio::buffer(second.data(), second.size())};
      asio::async_write(stream_, bufs, std::forward<Done>(done));
    }
  }

  // ---- A file body, sent by the kernel on plain connections, else read on workers and
  // written here, two pieces in flight at most ----

  struct FileSend {
    int fd = -1;
    std::uint64_t offset = 0;    // of the next read
    std::uint64_t to_read = 0;   // not yet asked of a worker
    std::uint64_t to_write = 0;  // not yet written
    std::array<std::unique_ptr<char[]>, 2> buf;
    std::array<std::size_t, 2> len{};
    std::size_t buf_size = 0;
    // Slots (0 or 1) in each state; -1 for none. A slot is reading, waiting to be written,
    // being written, or free.
    int reading = -1, ready = -1, writing = -1;
    // A worker is in a call on the connection's socket (sendfile): it must not be closed.
    bool in_worker = false;
    std::string sniff;  // the file's first bytes, when the head needs them for its type
    bool head_sent = false;
    bool close_after = false;
    std::shared_ptr<Writer> writer;  // writes the head once the first piece is known
    std::string head, prefix;
    ~FileSend() {
      if (fd >= 0) ::close(fd);
    }
  };

  void StartFile(std::shared_ptr<Writer> writer, bool close) {
    auto f = std::make_unique<FileSend>();
    std::uint64_t length = 0;
    f->fd = writer->TakeFile(f->offset, length);
    f->to_read = f->to_write = length;
    f->buf_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFileChunk));
    f->close_after = close;
    f->writer = std::move(writer);
    file_ = std::move(f);
    if constexpr (!kTls) {
      // sendfile copies from the file's pages to the socket inside the kernel: no buffer of
      // ours and no copy, and the call, which may wait on the disk, runs on a worker.
      beast::error_code ec;
      Lowest().socket().non_blocking(true, ec);
      if (!ec) return file_->writer->NeedsSniff() ? SniffFile() : SendFileHead();
    }
    PumpFile();
  }

  void SniffFile() {
    FileSend& f = *file_;
    f.in_worker = true;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(f.to_write, kSniffBytes));
    impl_->pool.Submit([self = this->shared_from_this(), fd = f.fd, at = static_cast<off_t>(f.offset), want] {
      std::string first(want, '\0');
      ssize_t n;
      do {
        n = ::pread(fd, first.data(), want, at);
      } while (n < 0 && errno == EINTR);
      first.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      asio::post(self->Lowest().get_executor(), [self, first = std::move(first)]() mutable {
        if (!self->WorkerBack()) return self->AbortFile();
        self->file_->sniff = std::move(first);
        self->SendFileHead();
      });
    });
  }

  void SendFileHead() {
    FileSend& f = *file_;
    f.writer->Sniff(f.sniff);
    f.head = f.writer->Final(f.prefix);
    f.head_sent = true;
    if constexpr (!kTls) {
      // Straight into the socket when it takes them, held back (MSG_MORE) to leave with the
      // file's first bytes in one segment; what it does not take goes the usual way.
      iovec iov[2] = {{f.head.data(), f.head.size()}, {f.prefix.data(), f.prefix.size()}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 2;
      ssize_t n;
      do {
        n = ::sendmsg(Lowest().socket().native_handle(), &msg, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return AbortFile();
      std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
      if (sent == f.head.size() + f.prefix.size()) return SendFileStep();
      const std::size_t from_head = std::min(sent, f.head.size());
      f.head.erase(0, from_head);
      f.prefix.erase(0, sent - from_head);
    }
    f.writing = 0;
    std::array<asio::const_buffer, 2> bufs{asio::buffer(f.head), asio::buffer(f.prefix)};
    asio::async_write(stream_, bufs, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->file_->writing = -1;
      if (ec || self->closed_) return self->AbortFile();
      self->SendFileStep();
    });
  }

  enum class Sent { kAll, kWouldBlock, kFailed };

  // Sends from here what the page cache holds, as the call then waits for nothing; otherwise
  // hands the socket and the file to a worker, which sends until the socket is full or the
  // file is sent. A full socket is waited for here.
  void SendFileStep() {
    FileSend& f = *file_;
    const std::uint64_t step = std::min(f.to_write, kInlineFileStep);
    if (InPageCache(f.fd, f.offset, step)) return SendFileHere(step);
    f.in_worker = true;
    int sock = Lowest().socket().native_handle();
    impl_->pool.Submit([self = this->shared_from_this(), sock, fd = f.fd, off = static_cast<off_t>(f.offset),
                        left = f.to_write]() mutable {
      Sent result = Sent::kAll;
      while (left > 0) {
        ssize_t n = ::sendfile(sock, fd, &off, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
        if (n > 0) {
          left -= static_cast<std::uint64_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing sent without an error: the file ended before its length.
        result = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Sent::kWouldBlock : Sent::kFailed;
        break;
      }
      asio::post(self->Lowest().get_executor(), [self, result, off, left] { self->OnFileSent(result, off, left); });
    });
  }

  void SendFileHere(std::uint64_t step) {
    FileSend& f = *file_;
    const int sock = Lowest().socket().native_handle();
    off_t off = static_cast<off_t>(f.offset);
    std::uint64_t left = f.to_write;
    Sent result = Sent::kAll;
    while (step > 0) {
      ssize_t n = ::sendfile(sock, f.fd, &off, static_cast<std::size_t>(step));
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        step -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      result = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Sent::kWouldBlock : Sent::kFailed;
      break;
    }
    if (result == Sent::kAll && left > 0) {
      // The step's share is out with the socket still taking more: the rest after the loop's
      // other work.
      f.offset = static_cast<std::uint64_t>(off);
      f.to_write = left;
      asio::post(Lowest().get_executor(), [self = this->shared_from_this()] {
        if (self->closed_) return self->AbortFile();
        self->SendFileStep();
      });
      return;
    }
    OnFileSent(result, off, left);
  }

  // A worker's call came back: the close it held up, if any, is done now. False when the
  // connection was closed meanwhile.
  bool WorkerBack() {
    file_->in_worker = false;
    if (!closed_) return true;
    if (close_deferred_) {
      close_deferred_ = false;
      Lowest().close();
    }
    return false;
  }

  void OnFileSent(Sent result, off_t off, std::uint64_t left) {
    FileSend& f = *file_;
    f.offset = static_cast<std::uint64_t>(off);
    f.to_write = left;
    if (!WorkerBack() || result == Sent::kFailed) return AbortFile();
    if (result == Sent::kAll) return FileDone();
    // The loop reports readiness only to a wait already asked for: one that came while the
    // worker was on its way back would be lost, and the socket would be waited for in vain.
    // This thread alone runs the loop, so a socket not writable now is reported later.
    pollfd p{};
    p.fd = Lowest().socket().native_handle();
    p.events = POLLOUT;
    if (::poll(&p, 1, 0) != 0) return SendFileStep();
    f.writing = 0;
    Lowest().socket().async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](beast::error_code ec) {
      self->file_->writing = -1;
      if (ec || self->closed_) return self->AbortFile();
      self->SendFileStep();
    });
  }

  void FileDone() {
    bool close = file_->close_after;
    file_.reset();
    EndActive();
    if (close) return CloseOnStrand();
    DoRead();
  }

  void PumpFile() {
    FileSend& f = *file_;
    if (f.writing < 0 && f.ready >= 0) {
      int slot = f.ready;
      f.ready = -1;
      f.writing = slot;
      std::string_view piece(f.buf[slot].get(), f.len[slot]);
      // The head and the buffered body go with the first piece, and are empty after it.
      if (!f.head_sent) {
        f.writer->Sniff(piece);
        f.head = f.writer->Final(f.prefix);
        f.head_sent = true;
      } else {
        f.head.clear();
        f.prefix.clear();
      }
      std::array<asio::const_buffer, 3> bufs{asio::buffer(f.head), asio::buffer(f.prefix),
                                             asio::buffer(piece.data(), piece.size())};
      asio::async_write(stream_, bufs, [self = this->shared_from_this(), slot](beast::error_code ec, std::size_t) {
        self->OnFileWritten(slot, ec);
      });
    }
    if (f.reading < 0 && f.to_read > 0) {
      for (int slot = 0; slot < 2; ++slot) {
        if (slot != f.writing && slot != f.ready) return ReadFile(slot);
      }
    }
  }

  void ReadFile(int slot) {
    FileSend& f = *file_;
    if (!f.buf[slot]) f.buf[slot] = std::make_unique_for_overwrite<char[]>(f.buf_size);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(f.to_read, f.buf_size));
    f.to_read -= want;
    f.reading = slot;
    off_t at = static_cast<off_t>(f.offset);
    f.offset += want;
    impl_->pool.Submit([self = this->shared_from_this(), fd = f.fd, data = f.buf[slot].get(), at, want, slot] {
      std::size_t got = 0;
      while (got < want) {
        ssize_t n = ::pread(fd, data + got, want - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      asio::post(self->Lowest().get_executor(), [self, slot, got, want] { self->OnFileRead(slot, got, got == want); });
    });
  }

  void OnFileRead(int slot, std::size_t got, bool whole) {
    FileSend& f = *file_;
    f.reading = -1;
    // A file that shrank or failed under us: the promised length can no longer be kept, so
    // the client must see a cut connection rather than a short body.
    if (closed_ || !whole) return AbortFile();
    f.len[slot] = got;
    f.ready = slot;
    PumpFile();
  }

  void OnFileWritten(int slot, beast::error_code ec) {
    FileSend& f = *file_;
    f.writing = -1;
    if (ec || closed_) return AbortFile();
    f.to_write -= f.len[slot];
    if (f.to_write > 0) return PumpFile();
    FileDone();
  }

  // Closes the connection; the file goes once no worker uses it or its buffers.
  void AbortFile() {
    CloseOnStrand();
    if (file_->reading >= 0 || file_->writing >= 0 || file_->in_worker) return;
    file_.reset();
    EndActive();
  }

  void EndActive() {
    if (!active_) return;
    active_ = false;
    impl_->EndRequest();
  }

  void CloseOnStrand() {
    if (closed_) return;
    closed_ = true;
    closed_flag_ = true;
    cancel_.Cancel(base::Canceled());
    beast::error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    // A worker's sendfile still holds the descriptor's number: closed once the call is back,
    // so that it cannot reach another connection that reused the number. The shutdown above
    // ends the call soon.
    if (file_ && file_->in_worker) {
      close_deferred_ = true;
      return;
    }
    Lowest().close();
  }

  Server::Impl* impl_;
  Stream stream_;
  std::string remote_;
  asio::io_context* loop_;  // the event loop of this connection
  asio::steady_timer peer_timer_{*loop_};
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::unique_ptr<FileSend> file_;
  std::list<std::weak_ptr<ConnBase>>::iterator reg_;
  bool registered_ = false;
  bool reading_ = false;
  bool keep_alive_ = true;
  bool active_ = false;
  bool closed_ = false;
  bool close_deferred_ = false;
  std::atomic<bool> closed_flag_{false};
  std::uint64_t watch_gen_ = 0;
  base::CancelFunc cancel_;
};

}  // namespace

template <class Stream>
void Server::Impl::StartSession(tcp::socket socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  std::string remote = ec ? std::string() : ep.address().to_string() + ":" + std::to_string(ep.port());
  socket.set_option(tcp::no_delay(true), ec);
  std::shared_ptr<Session<Stream>> s;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    s = std::make_shared<Session<Stream>>(this, std::move(remote), std::move(socket));
  } else {
    s = std::make_shared<Session<Stream>>(this, std::move(remote), std::move(socket), *ssl);
  }
  asio::dispatch(s->Executor(), [s] { s->Start(); });
}

void Server::Impl::Accept() {
  asio::io_context& loop = *iocs[next_loop++ % iocs.size()];
  acceptor->async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor->is_open() || stopping) return;
      if (OutOfResources(ec)) return AcceptLater();
      // A connection that failed on its way in (reset before it was taken): the next one.
      return Accept();
    }
    accept_delay = std::chrono::milliseconds(0);
    if (ssl) {
      StartSession<beast::ssl_stream<beast::tcp_stream>>(std::move(socket));
    } else {
      StartSession<beast::tcp_stream>(std::move(socket));
    }
    Accept();
  });
}

void Server::Impl::AcceptLater() {
  accept_delay = accept_delay.count() == 0 ? kAcceptRetryMin : std::min(accept_delay * 2, kAcceptRetryMax);
  accept_timer->expires_after(accept_delay);
  accept_timer->async_wait([this](beast::error_code ec) {
    if (ec || !acceptor->is_open() || stopping) return;
    Accept();
  });
}

base::Error ErrServerClosed() { return base::Error("http: Server closed"); }

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() {
  Close();
  std::unique_lock lock(impl_->mu);
  impl_->serve_done_cv.wait(lock, [&] { return !impl_->serving; });
  lock.unlock();
  impl_->pool.Stop();
}

base::Status Server::Listen(std::string_view addr) {
  std::string where = "listen tcp " + std::string(addr) + ": ";
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(where + "missing port in address");
  std::string host(addr.substr(0, colon));
  std::string port(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long p = 0;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      (p = std::stoul(port)) > 65535) {
    return base::Fail(where + "invalid port");
  }
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    // Every address: both families when the system has IPv6, else IPv4 alone.
    tcp::acceptor probe(*impl_->iocs[0]);
    probe.open(tcp::v6(), ec);
    ep = ec ? tcp::endpoint(tcp::v4(), 0) : tcp::endpoint(tcp::v6(), 0);
    ec.clear();
  } else {
    tcp::resolver resolver(*impl_->iocs[0]);
    auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return base::Fail(where + "lookup " + host + ": " + ec.message());
    if (results.empty()) return base::Fail(where + "no address");
    ep = results.begin()->endpoint();
  }
  ep.port(static_cast<unsigned short>(p));
  auto& a = *impl_->acceptor;
  auto failed = [&](std::string_view step) {
    std::string text = where + std::string(step) + ": " + ec.message();
    beast::error_code ignored;
    a.close(ignored);
    return base::Fail(std::move(text));
  };
  if (a.open(ep.protocol(), ec); ec) return failed("socket");
  if (a.set_option(asio::socket_base::reuse_address(true), ec); ec) return failed("setsockopt");
  if (ep.protocol() == tcp::v6() && host.empty()) {
    beast::error_code ignored;
    a.set_option(asio::ip::v6_only(false), ignored);
  }
  if (a.bind(ep, ec); ec) return failed("bind");
  if (a.listen(kListenBacklog, ec); ec) return failed("listen");
  impl_->listened = true;
  return {};
}

std::string Server::Addr() const {
  beast::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  if (ec) return {};
  auto a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

int Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

namespace {
std::string OpenSslError(std::string_view what) {
  unsigned long e = ERR_get_error();
  std::string text(what);
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}
}  // namespace

base::Status Server::UseTls(const std::string& cert_file, const std::string& key_file) {
  try {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    ctx.use_certificate_chain_file(cert_file, ec);
    if (ec) return base::Fail("tls: certificate " + cert_file + ": " + ec.message());
    ctx.use_private_key_file(key_file, asio::ssl::context::pem, ec);
    if (ec) return base::Fail("tls: key " + key_file + ": " + ec.message());
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
      return base::Fail(OpenSslError("tls: private key does not match public key"));
    }
    impl_->ssl.emplace(std::move(ctx));
  } catch (const std::exception& e) {
    return base::Fail(std::string("tls: ") + e.what());
  }
  return {};
}

base::Result<int> Server::UseClientCAs(const std::string& ca_file) {
  if (!impl_->ssl) return base::Fail("tls: client CAs without a certificate");
  BIO* bio = BIO_new_file(ca_file.c_str(), "r");
  if (!bio) return base::Fail(OpenSslError("open " + ca_file));
  SSL_CTX* ctx = impl_->ssl->native_handle();
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) {
      SSL_CTX_add_client_CA(ctx, cert);
      ++added;
    }
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the loop ends on the "no start line" of the file's end
  if (added > 0) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return added;
}

base::Status Server::Serve() {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.mu);
    if (!impl.listened) return base::Fail("http: Serve before Listen");
    if (impl.serving) return base::Fail("http: Serve called twice");
    if (impl.closed) return base::Fail(ErrServerClosed());
    impl.serving = true;
    for (auto& loop : impl.iocs) impl.guards.push_back(asio::make_work_guard(*loop));
  }
  asio::post(*impl.iocs[0], [&impl] { impl.Accept(); });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl.iocs.size(); ++i) {
    threads.emplace_back([&impl, i] {
      PipeSignalBlocked blocked;
      impl.iocs[i]->run();
    });
  }
  {
    PipeSignalBlocked blocked;
    impl.iocs[0]->run();
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard lock(impl.mu);
    impl.serving = false;
    impl.serve_done_cv.notify_all();
  }
  return base::Fail(ErrServerClosed());
}

base::Status Server::Shutdown(std::chrono::nanoseconds grace) {
  auto& impl = *impl_;
  impl.stopping = true;
  asio::post(*impl.iocs[0], [&impl] { impl.StopAccepting(); });
  for (auto& c : impl.Snapshot()) c->CloseIfIdle();
  std::size_t own = tls_serving == &impl ? 1 : 0;
  bool done;
  {
    std::unique_lock lock(impl.mu);
    done = impl.progress_cv.wait_for(lock, grace, [&] { return impl.in_progress <= own; });
    if (done && own != 0 && impl.in_progress != 0) {
      // The caller's own request is still to be answered: the last reply closes the server.
      impl.close_when_done = true;
      return {};
    }
  }
  impl.CloseAll();
  if (!done) return base::Fail(base::DeadlineExceeded().Wrap("http: shutdown"));
  return {};
}

void Server::Close() { impl_->CloseAll(); }

void Server::Impl::CloseAll() {
  stopping = true;
  if (closed.exchange(true)) return;
  asio::post(*iocs[0], [this] { StopAccepting(); });
  for (auto& c : Snapshot()) c->CloseNow();
  // Let the network threads end once the closes above and what they cancel have run.
  for (std::size_t i = 0; i < iocs.size(); ++i) {
    asio::post(*iocs[i], [this, i] {
      std::lock_guard lock(mu);
      if (i < guards.size()) guards[i].reset();
    });
  }
}

std::size_t Server::InProgress() const {
  std::lock_guard lock(impl_->mu);
  return impl_->in_progress;
}

}  // namespace http
