#include "lib/log/log.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "lib/log/setup.h"
#include "lib/log/writers.h"

namespace logger {

void Info_t::Set(base::Time ts, const std::source_location& where) {
  Ts = ts;
  File = where.file_name();
  Line = where.line();
}

std::span<const base::Arg> Msg_t::ArgList() const {
  if (!Args) return {};
  return *Args;
}

std::string Msg_t::Text() const { return base::Sprintf(Format, ArgList()); }

Written_t StringOutput_t::Write(std::string_view data) {
  buf_.append(data);
  return {static_cast<std::int64_t>(data.size()), std::nullopt};
}

namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is incomplete or invalid.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Whether the text ends in a whole character: its last character decodes without error.
bool EndsOnWholeCharacter(std::string_view s) {
  if (s.empty()) return true;
  // The last character starts at most three bytes before the end.
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xC0) != 0x80) return Utf8SequenceLength(s.substr(s.size() - back)) == back;
  }
  return false;
}

}  // namespace

Written_t LimitWriter_t::Write(std::string_view data) {
  if (Limit <= 0) return {};
  if (static_cast<std::int64_t>(data.size()) <= Limit) {
    Written_t w = Buf.Write(data);
    Limit -= w.n;
    return w;
  }
  std::size_t cut = static_cast<std::size_t>(Limit);
  while (cut > 0 && !EndsOnWholeCharacter(data.substr(0, cut))) --cut;
  // Once cut, the room is used up: later pieces would only be fragments after the cut.
  Limit = static_cast<std::int64_t>(cut);
  Written_t w = Buf.Write(data.substr(0, cut));
  Limit -= w.n;
  return w;
}

// ---- Level maps ----

bool Level_map_t::AddOutput(std::int64_t level, const std::string& name, std::shared_ptr<Queue> writer) {
  return (*this)[level].try_emplace(name, std::move(writer)).second;
}

std::shared_ptr<Queue> Level_map_t::DelOutput(std::int64_t level, std::string_view name) {
  auto lv = find(level);
  if (lv == end()) return nullptr;
  auto it = lv->second.find(name);
  if (it == lv->second.end()) return nullptr;
  auto w = std::move(it->second);
  lv->second.erase(it);
  return w;
}

void Level_map_t::AddOutputs(const std::string& name, const std::shared_ptr<Queue>& writer,
                             std::span<const Info_t> levels) {
  for (const Info_t& l : levels) AddOutput(l.LevelId, name, writer);
}

void Level_map_t::DelOutputs(std::string_view name, std::span<const Info_t> levels) {
  for (const Info_t& l : levels) DelOutput(l.LevelId, name);
}

Level_map_t& Level_map_t::Copy(Level_map_t& dst) const {
  for (const auto& [level, writers] : *this) {
    auto& inner = dst[level];
    for (const auto& [name, w] : writers) inner.insert_or_assign(name, w);
  }
  return dst;
}

void Level_map_t::Close() const {
  std::map<std::string, std::shared_ptr<Queue>, std::less<>> by_name;
  for (const auto& [level, writers] : *this) {
    for (const auto& [name, w] : writers) by_name.try_emplace(name, w);
  }
  // Every queue stops taking messages first, so they all drain at once under one limit.
  const auto deadline = base::Context::Clock::now() + kDrainLimit;
  std::vector<std::pair<std::string_view, Queue_t*>> queues;
  std::set<const Queue*> seen;
  for (const auto& [name, w] : by_name) {
    if (!w || !seen.insert(w.get()).second) continue;
    if (auto* q = dynamic_cast<Queue_t*>(w.get())) {
      q->BeginClose();
      queues.emplace_back(name, q);
    }
  }
  std::string dropped;
  for (const auto& [name, q] : queues) {
    if (const std::int64_t n = q->FinishClose(deadline); n > 0) {
      if (!dropped.empty()) dropped += ", ";
      dropped += std::string(name) + "=" + std::to_string(n);
    }
  }
  for (const auto& [name, w] : by_name) {
    if (w && dynamic_cast<Queue_t*>(w.get()) == nullptr) (void)w->Close();
  }
  if (!dropped.empty()) {
    const base::Arg args[] = {base::Arg(kDrainLimit), base::Arg(dropped)};
    LogStderr("LOG CLOSE: messages dropped after %v: %v", args);
  }
}

std::vector<Info_t> WhatLevel(std::int64_t level) {
  switch (level) {
    case 1:
      return {ERROR, WARN, INFO, DEBUG};
    case 2:
      return {ERROR, WARN, INFO};
    case 3:
      return {ERROR, WARN};
    case 4:
      return {ERROR};
    default:
      return {ERROR, WARN, INFO, DEBUG, TRACE};
  }
}

// ---- Request-log key ----

namespace {
const base::ContextKey<std::shared_ptr<LogContext>> kLogContextKey{"log.context"};
}  // namespace

std::shared_ptr<LogContext> GetLogContext(const base::Context& ctx) {
  const auto* lc = ctx.Value(kLogContextKey);
  return lc != nullptr ? *lc : nullptr;
}

base::Context SetLogContext(const base::Context& ctx, std::shared_ptr<LogContext> lc) {
  return ctx.WithValue(kLogContextKey, std::move(lc));
}

// ---- The logger ----

namespace {

class log_t final : public Logger {
 public:
  explicit log_t(const Level_map_t& m) : level_map_(Fresh(m)) {}

  Level_map_t CopyLevelMap() const override {
    Level_map_t out;
    return level_map_.load()->Copy(out);
  }

  void Log(const base::Context& ctx, const Info_t& level, Format_t format, base::Args args) override {
    // Loaded once: a concurrent swap cannot disturb a message on its way to its writers.
    const auto m = level_map_.load();
    const auto lv = m->find(level.LevelId);
    if (lv == m->end() || lv->second.empty()) return;
    Msg_t msg{ctx, level, std::string(format.Text), std::make_shared<const base::Args>(std::move(args))};
    msg.Info.Set(base::Time::Now(), format.Where);
    for (const auto& [name, w] : lv->second) {
      // A failing writer neither stops the others nor reaches the caller.
      try {
        (void)w->LogWrite(msg);
      } catch (...) {
      }
    }
  }

  void Range(const RangeFunc& f) const override {
    const auto m = level_map_.load();
    for (const auto& [level, writers] : *m) {
      for (const auto& [name, w] : writers) {
        if (!f(level, name, w)) return;
      }
    }
  }

  Level_map_t SwapLevelMap(const Level_map_t& m) override {
    auto old = level_map_.exchange(Fresh(m));
    return *old;
  }

 private:
  static std::shared_ptr<const Level_map_t> Fresh(const Level_map_t& m) {
    auto copy = std::make_shared<Level_map_t>();
    m.Copy(*copy);
    return copy;
  }

  std::atomic<std::shared_ptr<const Level_map_t>> level_map_;
};

// Made on first use, so a package that logs while it starts finds the default logger, and
// never destroyed, so code that logs from static destructors at exit still finds one. The
// writers are closed by Shutdown, which runs at exit once a logger was installed.
std::atomic<std::shared_ptr<Logger>>& Global() {
  static auto* const global = new std::atomic<std::shared_ptr<Logger>>(NewLogger());
  return *global;
}

}  // namespace

std::shared_ptr<Logger> New(const Level_map_t& m) { return std::make_shared<log_t>(m); }

std::shared_ptr<Logger> GetLogger() { return Global().load(); }

std::shared_ptr<Logger> SetLogger(std::shared_ptr<Logger> l) {
  // Registered after the first logger was made, so it runs before anything made earlier is
  // destroyed at exit: queued lines are written out while the formatting code still stands.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(Shutdown); });
  return Global().exchange(std::move(l));
}

void Shutdown() {
  auto old = Global().exchange(New(Level_map_t()));
  if (old) old->CopyLevelMap().Close();
}

// ---- Line prefixes ----

Written_t DT_t::FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const {
  if (msgs.empty() || Layout.empty()) return {};
  Written_t w = out.Write(msgs[0].Info.Ts.Format(Layout));
  if (w.n > 0) {
    Written_t b = out.Write(" ");
    w.n += b.n;
    if (!w.err) w.err = b.err;
  }
  return w;
}

std::shared_ptr<const DT_t> NewDt(std::string layout) { return std::make_shared<const DT_t>(std::move(layout)); }

Written_t FileLine_t::FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const {
  if (msgs.empty()) return {};
  std::string_view file = msgs[0].Info.File;
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  Written_t w = out.Write(file);
  if (w.n > 0) {
    std::string line = ":";
    line += std::to_string(msgs[0].Info.Line);
    line += ' ';
    Written_t b = out.Write(line);
    w.n += b.n;
    if (!w.err) w.err = b.err;
  }
  return w;
}

Written_t GetLogContext_t::FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const {
  if (msgs.empty()) return {};
  auto lc = GetLogContext(msgs[0].Ctx);
  if (!lc) return {};
  Written_t w = out.Write(lc->ContextName());
  if (w.n > 0) {
    Written_t b = out.Write(" ");
    w.n += b.n;
    if (!w.err) w.err = b.err;
  }
  return w;
}

std::string FormatLine(const Prefixes_t& prefixes, const Msg_t& msg, std::int64_t log_limit) {
  StringOutput_t line;
  LimitWriter_t limited(line, log_limit);
  Output_t& body = log_limit > 0 ? static_cast<Output_t&>(limited) : line;
  const std::span<const Msg_t> one(&msg, 1);
  for (const auto& p : prefixes) {
    if (p) p->FormatMessage(body, one);
  }
  body.Write(msg.Info.LevelName);
  body.Write(" ");
  body.Write(msg.Text());
  line.Str().push_back('\n');
  return std::move(line.Str());
}

}  // namespace logger
