/*
 * Keeps a bounded, in-memory list of recent messages per request and reads a short text back from
 * it. A message enters through LogWrite, which finds the log in the message's own context and
 * hands it to WriteLog; GetPayload finds the log the same way and walks it through ContextRange.
 * Both paths meet in the list guarded by mx_, so a reader's callback holds up writers of that log
 * while it runs. The UTF-8 decoding serves FirstWords, and NewLogName works apart from the logs.
 */
#include "lib/log/request.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace logger {

LogContext_t::LogContext_t(std::string name, std::int64_t limit)
    : name_(std::move(name)), data_(static_cast<std::size_t>(limit < 0 ? 0 : limit)), limit_(limit < 0 ? 0 : limit) {}

void LogContext_t::ContextRange(const RangeFunc& f) const {
  std::lock_guard l(mx_);
  data_.RangeFront([&](const Msg_t& m) {
    return f(m.Info.Ts, m.Info.File, m.Info.Line, m.Info.LevelName, m.Info.LevelId, m.Format, m.ArgList());
  });
}

void LogContext_t::ContextReset() {
  std::lock_guard l(mx_);
  data_.Reset();
}

base::Result<std::int64_t> LogContext_t::WriteLog(const Msg_t& msg) {
  // Copied before the lock is taken, so the critical section covers only the change to the list.
  Msg_t kept{base::Context(), msg.Info, msg.Format, msg.Args};
  std::lock_guard l(mx_);
  // With a limit of 4 and 4 kept, the oldest goes and the size is 3, so the push below fits. The
  // second test matters for a limit of 0, where the first one holds on an empty list with nothing
  // to pop.
  if (data_.Size() >= limit_ && data_.Size() > 0) data_.PopFront();
  if (data_.Size() < limit_) data_.PushBack(std::move(kept));
  return 0;
}

std::shared_ptr<LogContext_t> NewLogContext(std::string name, std::int64_t limit) {
  return std::make_shared<LogContext_t>(std::move(name), limit);
}

base::Result<std::int64_t> LogContextWriter_t::LogWrite(const Msg_t& msg) {
  auto lc = GetLogContext(msg.Ctx);
  if (!lc) return 0;
  queue_write_.fetch_add(1, std::memory_order_relaxed);
  return lc->WriteLog(msg);
}

QueueSize_t LogContextWriter_t::Size() {
  QueueSize_t s;
  s.QueueWrite = queue_write_.load(std::memory_order_relaxed);
  return s;
}

std::shared_ptr<LogContextWriter_t> NewLogContextWriter() { return std::make_shared<LogContextWriter_t>(); }

std::string LogContextRead_t::GetPayload(const base::Context& ctx) const {
  auto lc = GetLogContext(ctx);
  if (!lc) return {};
  std::string text;
  bool found = false;
  lc->ContextRange([&](const base::Time&, std::string_view, std::int64_t, std::string_view, std::int64_t level_id,
                       const std::string& format, std::span<const base::Arg> args) {
    // Returning true moves on to the next kept message and false ends the walk, so only the oldest
    // qualifying message is formatted.
    if (level_id < level_) return true;
    text = base::Sprintf(format, args);
    found = true;
    return false;
  });
  return found ? FirstWords(text, first_words_) : std::string();
}

LogContextRead_t NewLogContextRead(std::int64_t level, std::int64_t first_words) {
  return LogContextRead_t(level, first_words);
}

namespace {

// Decodes the UTF-8 character at the start of s into cp; returns its length (1 for a byte that
// does not start a valid character, which then counts as no white space).
std::size_t DecodeRune(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  cp = 0xFFFD;
  if (b0 < 0x80) return cp = b0, 1;
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || len > s.size() || b0 > 0xF4) return 1;
  // Strips the length bits from the lead byte: for three bytes the mask is 0x7F >> 3 = 0x0F, which
  // leaves four payload bits.
  char32_t v = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 1;
    v = (v << 6) | (b & 0x3F);
  }
  // Smallest value that needs each length, indexed by len; a smaller one is an overlong form and
  // is refused, as are surrogates.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  cp = v;
  return len;
}

// Unicode's White_Space property.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string FirstWords(std::string_view text, std::int64_t n) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t len = DecodeRune(text.substr(i), c);
    // The && keeps n untouched on other characters. For "a  b c" and n = 3 it reaches 0 at the
    // third blank, index 4, which gives "a  b".
    if (IsSpace(c) && --n <= 0) return std::string(text.substr(0, i));
    i += len;
  }
  return std::string(text);
}

base::Result<std::string> NewLogName() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    // getrandom may deliver fewer bytes than asked for, so each round continues behind the bytes
    // already there.
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(std::string("random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0x0F]);
  }
  return s;
}

}  // namespace logger
