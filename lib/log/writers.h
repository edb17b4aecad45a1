#pragma once
// Console, counter and queue log writers.
//
// The console writer prints the line form to standard error or standard output in the logging
// thread. The counter only counts. The queue writer Queue_t decouples any writer from the
// logging thread: it takes messages without ever waiting and lets its own threads hand them, in
// batches, to the writer behind it. Queued console and file writers and the collector shippers
// are all a Queue_t with writer threads around an inner writer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/context.h"
#include "lib/log/log.h"
#include "lib/queue/queue.h"

namespace logger {

// Messages a console or file writer thread takes from its queue at one wake-up, so a burst is
// written with one wake-up instead of one per line.
inline constexpr std::int64_t kBulkWrite = 16;

// The output over a file descriptor that the process owns or a standard stream; each Write is
// written out whole (short writes are continued), so a line is one piece on the file.
class FdOutput_t final : public Output_t {
 public:
  explicit FdOutput_t(int fd) : fd_(fd) {}
  Written_t Write(std::string_view data) override;
  int Fd() const { return fd_; }

 private:
  int fd_;
};
std::shared_ptr<Output_t> Stderr();
std::shared_ptr<Output_t> Stdout();

// Console writer: the line form onto its output under its own lock, so lines from any number of
// logging threads stay whole. Close does nothing (the standard streams stay open).
class WriterStdany_t final : public Queue {
 public:
  WriterStdany_t(Prefixes_t prefix, std::shared_ptr<Output_t> out, std::int64_t log_limit);
  base::Status Close() override;
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override;
  QueueSize_t Size() override;

 private:
  std::mutex mx_;
  Prefixes_t prefix_;
  std::shared_ptr<Output_t> out_;
  std::int64_t log_limit_;
  std::int64_t queue_write_ = 0;
  std::int64_t write_error_cnt_ = 0;
  std::string write_error_msg_;
};
std::shared_ptr<WriterStdany_t> NewWriterStdany(Prefixes_t prefix, std::shared_ptr<Output_t> out,
                                                std::int64_t log_limit);

// Counts the messages it receives, lock-free; registered as "errors" on ERROR it counts the
// process's error messages.
class WriterCounter_t final : public Queue {
 public:
  base::Status Close() override { return {}; }
  base::Result<std::int64_t> LogWrite(const Msg_t&) override;
  QueueSize_t Size() override;

 private:
  std::atomic<std::int64_t> queue_write_{0};
};
std::shared_ptr<WriterCounter_t> NewWriterCounter();

// "QUEUE OVERFLOW": what Queue_t answers for a message it refuses.
const base::Error& QueueOverflow();

// Longest time closing gives the queue writers to write out what they hold: one limit for all
// writers closed together (the drain at exit and after a signal), so a stalled collector cannot
// hold the process at its end.
inline constexpr base::Duration kDrainLimit = std::chrono::seconds(5);

// The queue writer. LogWrite never waits: a message that does not fit (queue full, closed, or,
// without buffer, no writer thread waiting) is dropped and counted. Writer threads started with
// Go read batches with LogRead and write them through their inner writer outside the lock.
//
// Close (also run by the destructor) refuses later messages and lets the threads write out what
// is still queued for at most kDrainLimit; then the drain context ends (writes that honour it,
// such as posts, stop), what is still queued is dropped and counted as overflow, one line on
// standard error names the count, and the threads are joined. Close must not be called from
// one of its own writer threads. BeginClose and FinishClose are its two halves, for closing
// several writers under one limit.
class Queue_t final : public Queue {
 public:
  explicit Queue_t(std::int64_t capacity);
  ~Queue_t() override;
  Queue_t(const Queue_t&) = delete;
  Queue_t& operator=(const Queue_t&) = delete;

  base::Status Close() override;
  // Refuses later messages and ends Closing(); the threads go on writing what is queued.
  void BeginClose();
  // Waits until the threads have written everything or `deadline` passes, then drops what is
  // left (ending Drain() first) and joins the threads. Answers the count dropped. Begins the
  // close when BeginClose was not called.
  std::int64_t FinishClose(base::Context::Clock::time_point deadline);
  // Ends when closing begins: writer threads stop waiting between writes (a pause between posts).
  const base::Context& Closing() const { return closing_; }
  // Ends when the drain limit has passed: writer threads pass it to what they wait for.
  const base::Context& Drain() const { return drain_; }
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override;
  QueueSize_t Size() override;

  // Fills `batch` with up to n messages, waiting while the queue is empty and open. False only
  // when the queue was closed and empty before anything was taken: the thread should end.
  bool LogRead(std::int64_t n, std::vector<Msg_t>& batch);
  // Counts n failed messages and keeps the text of the failure.
  void WriteError(std::int64_t n, std::string text);
  // Runs body on a new writer thread that Close waits for (the body ends when LogRead is false).
  // The body must not own this Queue_t, or it would never be destroyed.
  void Go(std::function<void()> body);

 private:
  std::mutex mx_;  // guards the counters and is the lock of the blocking queue
  std::unique_ptr<queue::Queue<Msg_t>> q_;
  std::int64_t queue_write_ = 0;
  std::int64_t queue_read_ = 0;
  std::int64_t queue_overflow_ = 0;
  std::int64_t write_error_cnt_ = 0;
  std::string write_error_msg_;

  std::mutex threads_mx_;  // serialises Go and the joining in Close
  std::vector<std::thread> threads_;

  std::mutex running_mx_;  // guards running_; the threads take it last, as they end
  std::condition_variable running_cv_;
  std::int64_t running_ = 0;  // writer threads whose body has not returned

  base::Context closing_;
  base::CancelFunc close_begun_;
  base::Context drain_;
  base::CancelFunc drain_over_;
};
std::shared_ptr<Queue_t> NewQueue(std::int64_t capacity);

// Starts `threads` writer threads on q, each writing batches of up to `bulk_write` messages
// through `inner` one by one and counting the failures in q.
void StartWriters(Queue_t& q, std::int64_t threads, std::shared_ptr<Queue> inner, std::int64_t bulk_write);

// A console writer behind a new queue writer with that many threads.
std::shared_ptr<Queue> NewWriterStdanyQueue(std::int64_t capacity, std::int64_t threads, Prefixes_t prefix,
                                            std::shared_ptr<Output_t> out, std::int64_t log_limit);

}  // namespace logger
