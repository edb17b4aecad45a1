#pragma once
// The per-request log: every API request gets a name (a random UUID) and an in-memory log of its
// most recent messages, kept in its context. Messages logged with that context carry the name in
// their line and, through the writer registered as "ctx", land in the request's log; the error
// replies show the name, and the statistics middlewares read the first serious message back as
// a short text through GetPayload.
//
// The log keeps its messages unformatted but without their request context: a kept message
// holding the context that holds the log would keep every request alive forever.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/circular/circular.h"
#include "lib/log/log.h"

namespace logger {

// Messages a request keeps, as the API server's outermost layer sets it up.
inline constexpr std::int64_t kRequestLogLimit = 32;

// One request's log. Any thread of the request may use it; its mutex serialises every
// operation. ContextRange's function runs under that lock and must not log into the same log.
class LogContext_t final : public LogContext {
 public:
  LogContext_t(std::string name, std::int64_t limit);
  const std::string& ContextName() const override { return name_; }
  // Visits the kept messages from the oldest.
  void ContextRange(const RangeFunc& f) const override;
  // Forgets the messages; the name stays.
  void ContextReset() override;
  // Keeps the message, dropping the oldest when `limit` are kept; a limit of 0 keeps none.
  base::Result<std::int64_t> WriteLog(const Msg_t& msg) override;

 private:
  mutable std::mutex mx_;
  std::string name_;
  circular::List_t<Msg_t> data_;
  std::int64_t limit_;
};
std::shared_ptr<LogContext_t> NewLogContext(std::string name, std::int64_t limit);

// The "ctx" writer: forwards a message to the request log of its context, if it has one.
// Stateless apart from its counter; safe from all threads.
class LogContextWriter_t final : public Queue {
 public:
  base::Status Close() override { return {}; }
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override;
  QueueSize_t Size() override;

 private:
  std::atomic<std::int64_t> queue_write_{0};
};
std::shared_ptr<LogContextWriter_t> NewLogContextWriter();

// Reads a request's first message at `level` or above as its first `first_words` words.
// Runs on the calling thread (the statistics middlewares call it on the request's own).
class LogContextRead_t {
 public:
  LogContextRead_t(std::int64_t level, std::int64_t first_words) : level_(level), first_words_(first_words) {}
  // The empty text without a request log or without a qualifying message.
  std::string GetPayload(const base::Context& ctx) const;

 private:
  std::int64_t level_;
  std::int64_t first_words_;
};
LogContextRead_t NewLogContextRead(std::int64_t level, std::int64_t first_words);

// The text before its n-th Unicode white-space character (every one counts, consecutive ones
// too; n of 0 or 1 cuts before the first); the whole text when it has fewer.
std::string FirstWords(std::string_view text, std::int64_t n);

// A new random (version 4) UUID in its 36-character lower-case text form; fails only when the
// system's random source does.
base::Result<std::string> NewLogName();

}  // namespace logger
