/*
 * Writes log messages to a file descriptor, counts them, or passes them through a bounded queue to
 * another writer. On the queue path LogWrite pushes or refuses at once, while the threads made by
 * StartWriters pull batches with LogRead, call the inner writer and report failures with
 * WriteError. The queue and its counters share one lock. Closing has a fixed order: refuse new
 * messages, let the threads drain until a deadline, end the drain context if they have not
 * finished, drop the rest, join the threads.
 */
#include "lib/log/writers.h"

#include "lib/log/setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logger {

Written_t FdOutput_t::Write(std::string_view data) {
  Written_t w;
  // w.n is both the total and the offset of the next byte: when 6 of 10 bytes go out, the next
  // call starts at byte 6 and asks for 4.
  while (static_cast<std::size_t>(w.n) < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + w.n, data.size() - static_cast<std::size_t>(w.n));
    if (n < 0) {
      // A signal came before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      w.err = base::Error(std::string("write: ") + std::strerror(errno));
      return w;
    }
    w.n += n;
  }
  return w;
}

// The process-wide values below are never destroyed: writers may still use them while the
// process exits.
std::shared_ptr<Output_t> Stderr() {
  static const auto* const out = new std::shared_ptr<Output_t>(std::make_shared<FdOutput_t>(STDERR_FILENO));
  return *out;
}

std::shared_ptr<Output_t> Stdout() {
  static const auto* const out = new std::shared_ptr<Output_t>(std::make_shared<FdOutput_t>(STDOUT_FILENO));
  return *out;
}

// ---- Console writer ----

WriterStdany_t::WriterStdany_t(Prefixes_t prefix, std::shared_ptr<Output_t> out, std::int64_t log_limit)
    : prefix_(std::move(prefix)), out_(std::move(out)), log_limit_(log_limit) {}

base::Status WriterStdany_t::Close() { return {}; }

base::Result<std::int64_t> WriterStdany_t::LogWrite(const Msg_t& msg) {
  // Formatting happens outside the lock; only the write itself is serialised.
  const std::string line = FormatLine(prefix_, msg, log_limit_);
  std::lock_guard l(mx_);
  ++queue_write_;
  Written_t w = out_->Write(line);
  if (w.err) {
    ++write_error_cnt_;
    write_error_msg_ = w.err->Text();
    return std::unexpected(*w.err);
  }
  return w.n;
}

QueueSize_t WriterStdany_t::Size() {
  std::lock_guard l(mx_);
  QueueSize_t s;
  s.QueueWrite = queue_write_;
  s.WriteErrorCnt = write_error_cnt_;
  s.WriteErrorMsg = write_error_msg_;
  return s;
}

std::shared_ptr<WriterStdany_t> NewWriterStdany(Prefixes_t prefix, std::shared_ptr<Output_t> out,
                                                std::int64_t log_limit) {
  return std::make_shared<WriterStdany_t>(std::move(prefix), std::move(out), log_limit);
}

// ---- Counter ----

base::Result<std::int64_t> WriterCounter_t::LogWrite(const Msg_t&) {
  queue_write_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

QueueSize_t WriterCounter_t::Size() {
  QueueSize_t s;
  s.QueueWrite = queue_write_.load(std::memory_order_relaxed);
  return s;
}

std::shared_ptr<WriterCounter_t> NewWriterCounter() { return std::make_shared<WriterCounter_t>(); }

// ---- Queue writer ----

const base::Error& QueueOverflow() {
  static const auto* const err = new base::Error("QUEUE OVERFLOW");
  return *err;
}

Queue_t::Queue_t(std::int64_t capacity) : q_(queue::NewOpen<Msg_t>(mx_, capacity)) {
  // Two contexts, because they end at different times: closing_ when the close begins, drain_ when
  // the deadline passes with threads still running.
  std::tie(closing_, close_begun_) = base::Context().WithCancel();
  std::tie(drain_, drain_over_) = base::Context().WithCancel();
}

Queue_t::~Queue_t() { (void)Close(); }

base::Result<std::int64_t> Queue_t::LogWrite(const Msg_t& msg) {
  std::lock_guard l(mx_);
  // Counts refused messages too: three calls on an unread queue of two leave QueueWrite 3 and
  // QueueOverflow 1.
  ++queue_write_;
  if (!q_->PushBackNoLock(msg)) {
    ++queue_overflow_;
    return std::unexpected(QueueOverflow());
  }
  return 0;
}

bool Queue_t::LogRead(std::int64_t n, std::vector<Msg_t>& batch) {
  batch.clear();
  std::lock_guard l(mx_);
  bool got = false;
  for (;;) {
    auto [msg, ok] = q_->PopFront();
    got = ok;
    if (!ok) break;
    batch.push_back(std::move(msg));
    // The size check ends the batch when the queue runs empty, so messages in hand are not held
    // back by another wait in PopFront. With 40 queued and n = 16, three calls take 16, 16 and 8.
    if (static_cast<std::int64_t>(batch.size()) >= n || q_->Size() == 0) break;
  }
  queue_read_ += static_cast<std::int64_t>(batch.size());
  return got;
}

void Queue_t::WriteError(std::int64_t n, std::string text) {
  std::lock_guard l(mx_);
  write_error_cnt_ += n;
  write_error_msg_ = std::move(text);
}

QueueSize_t Queue_t::Size() {
  std::lock_guard l(mx_);
  QueueSize_t s;
  s.Limit = q_->Limit();
  s.Size = q_->Size();
  s.Readers = q_->Readers();
  s.Writers = q_->Writers();
  s.QueueWrite = queue_write_;
  s.QueueRead = queue_read_;
  s.QueueOverflow = queue_overflow_;
  s.WriteErrorCnt = write_error_cnt_;
  s.WriteErrorMsg = write_error_msg_;
  return s;
}

void Queue_t::Go(std::function<void()> body) {
  std::lock_guard l(threads_mx_);
  {
    std::lock_guard r(running_mx_);
    // Counted before the thread starts, so a close right after Go cannot see zero and take the
    // queue for drained.
    ++running_;
  }
  threads_.emplace_back([this, body = std::move(body)] {
    body();
    std::lock_guard r(running_mx_);
    --running_;
    running_cv_.notify_all();
  });
}

void Queue_t::BeginClose() {
  {
    std::lock_guard l(mx_);
    // Closed before close_begun_ runs, so whoever sees Closing() end finds LogWrite already
    // refusing.
    q_->Close();
  }
  close_begun_();
}

std::int64_t Queue_t::FinishClose(base::Context::Clock::time_point deadline) {
  BeginClose();
  // Held through the wait and the joins, so Go cannot add a thread meanwhile and a second closer
  // returns after the first is done.
  std::lock_guard l(threads_mx_);
  bool drained = false;
  {
    // The threads write out what is still queued (a closed queue still hands it out), then end.
    std::unique_lock r(running_mx_);
    // A deadline already past still gets one look at running_, so a queue whose threads have ended
    // counts as drained.
    drained = running_cv_.wait_until(r, deadline, [this] { return running_ == 0; });
  }
  std::int64_t dropped = 0;
  if (!drained) {
    // Ended before the drop, so a write that waits on Drain() lets go and its thread can be joined
    // below. Messages already in a thread's batch are not in the dropped count.
    drain_over_();
    std::lock_guard q(mx_);
    while (q_->PopFrontNoLock().second) ++dropped;
    queue_overflow_ += dropped;
  }
  // Each thread ends once the write in its hands returns: at once for a write that honours
  // Drain(), soon for a file or console line.
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  return dropped;
}

base::Status Queue_t::Close() {
  const std::int64_t dropped = FinishClose(base::Context::Clock::now() + kDrainLimit);
  if (dropped > 0) {
    const base::Arg args[] = {base::Arg(dropped), base::Arg(kDrainLimit)};
    LogStderr("LOG CLOSE: %v messages dropped after %v", args);
  }
  return {};
}

std::shared_ptr<Queue_t> NewQueue(std::int64_t capacity) { return std::make_shared<Queue_t>(capacity); }

void StartWriters(Queue_t& q, std::int64_t threads, std::shared_ptr<Queue> inner, std::int64_t bulk_write) {
  if (bulk_write < 1) bulk_write = 1;
  for (std::int64_t i = 0; i < threads; ++i) {
    // The thread holds the queue by address: the queue joins its threads before it goes.
    q.Go([&q, inner, bulk_write] {
      std::vector<Msg_t> batch;
      while (q.LogRead(bulk_write, batch)) {
        for (const Msg_t& msg : batch) {
          base::Result<std::int64_t> r = [&]() -> base::Result<std::int64_t> {
            // An exception leaving the thread's function would end the process; caught here it
            // becomes one counted failure, and the batch goes on.
            try {
              return inner->LogWrite(msg);
            } catch (const std::exception& e) {
              return std::unexpected(base::Error(e.what()));
            }
          }();
          if (!r) q.WriteError(1, r.error().Text());
        }
        // Messages go as soon as they are written, with the request data they hold.
        batch.clear();
      }
    });
  }
}

std::shared_ptr<Queue> NewWriterStdanyQueue(std::int64_t capacity, std::int64_t threads, Prefixes_t prefix,
                                            std::shared_ptr<Output_t> out, std::int64_t log_limit) {
  auto inner = NewWriterStdany(std::move(prefix), std::move(out), log_limit);
  auto q = NewQueue(capacity);
  StartWriters(*q, threads, std::move(inner), kBulkWrite);
  return q;
}

}  // namespace logger
