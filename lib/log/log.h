#pragma once
// The levelled logger every part of the system writes through (namespace `logger`: a namespace
// named `log` would clash with ::log of <cmath>).
//
// There is one process-wide logger. It holds a level map: for each of the five levels a set of
// named writers. Logging stamps a message with the time, the caller's source file and line and
// the level, and hands the still unformatted message (format text and owned copies of the
// argument values, with the caller's context) to every writer of that level. Writers format it
// when and where they choose: the line writers print one text line, the queued writers hand the
// message to their own threads, the request-log writer keeps it in the request's log.
//
// Any thread may log at any time: the logging path takes no lock of its own and formats nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/time.h"

namespace logger {

// The header of one message; a level record is an Info_t with only its name and id set.
// `LevelName` and `File` name static text (the level table, the compiler's file names).
struct Info_t {
  base::Time Ts;               // "ts": time of the logging call, local time with its offset
  std::string_view LevelName;  // "level_name"
  std::string_view File;       // "file": full source path of the logging call
  std::int64_t Line = 0;       // "line"
  std::int64_t LevelId = 0;    // "level"

  // Stamps the time and the caller's location.
  void Set(base::Time ts, const std::source_location& where);
};

inline constexpr Info_t TRACE{{}, "TRACE", {}, 0, 0};
inline constexpr Info_t DEBUG{{}, "DEBUG", {}, 0, 1};
inline constexpr Info_t INFO{{}, "INFO", {}, 0, 2};
inline constexpr Info_t WARN{{}, "WARN", {}, 0, 3};
inline constexpr Info_t ERROR{{}, "ERROR", {}, 0, 4};

// One message as writers receive it. Copies are cheap and share the argument values, which are
// owned copies made at the logging call, so a message may be formatted later on any thread.
struct Msg_t {
  base::Context Ctx;  // the caller's context (background outside requests); never serialised
  Info_t Info;        // "info"
  std::string Format;  // "format"
  std::shared_ptr<const base::Args> Args;  // "args"; may be null for no arguments

  std::span<const base::Arg> ArgList() const;
  // The format applied to the arguments.
  std::string Text() const;
};

// The result of writing to an output: bytes written and the error, if any (both may be set).
struct Written_t {
  std::int64_t n = 0;
  std::optional<base::Error> err;
};

// A byte sink for lines and bodies. Implementations say which threads may use them.
class Output_t {
 public:
  virtual ~Output_t() = default;
  virtual Written_t Write(std::string_view data) = 0;
};

// An output that collects everything in memory; not locked.
class StringOutput_t final : public Output_t {
 public:
  Written_t Write(std::string_view data) override;
  std::string& Str() { return buf_; }

 private:
  std::string buf_;
};

// An output that lets through at most `Limit` bytes in all, cut back to a whole UTF-8
// character; once the limit is used up every write writes nothing and reports no error.
struct LimitWriter_t final : Output_t {
  LimitWriter_t(Output_t& buf, std::int64_t limit) : Buf(buf), Limit(limit) {}
  Written_t Write(std::string_view data) override;

  Output_t& Buf;
  std::int64_t Limit;  // bytes still allowed
};

// The state of one writer as the status page shows it; a writer fills only what it has.
struct QueueSize_t {
  std::int64_t Limit = 0;          // queue capacity
  std::int64_t Size = 0;           // messages waiting
  std::int64_t Readers = 0;        // threads waiting to read
  std::int64_t Writers = 0;        // threads waiting to write
  std::int64_t QueueWrite = 0;     // messages offered to the writer
  std::int64_t QueueRead = 0;      // messages taken from its queue
  std::int64_t QueueOverflow = 0;  // messages refused because the queue was full or closed
  std::int64_t WriteErrorCnt = 0;  // failed writes
  std::string WriteErrorMsg;       // text of the last failure
};

// A log writer. LogWrite is called on the logging thread and must be safe from any thread;
// each writer locks itself. The count is of bytes written, 0 for writers that write nothing.
class Queue {
 public:
  virtual ~Queue() = default;
  virtual base::Status Close() = 0;
  virtual base::Result<std::int64_t> LogWrite(const Msg_t& msg) = 0;
  virtual QueueSize_t Size() = 0;
};

// A line prefix or a collector body: writes the formatted form of messages to an output.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual Written_t FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const = 0;
};
using Prefixes_t = std::vector<std::shared_ptr<const Formatter>>;

// Writer name -> writer. Names used: "stderr", "stdout", "ctx", a log file's path, a collector
// entry's name, "errors". The same writer may sit under several levels with one name.
using Queue_map_t = std::map<std::string, std::shared_ptr<Queue>, std::less<>>;

// Level id -> writers. The map in hand is a plain value; installed maps are never changed.
class Level_map_t : public std::map<std::int64_t, Queue_map_t> {
 public:
  // False (and no change) when the name is already on that level.
  bool AddOutput(std::int64_t level, const std::string& name, std::shared_ptr<Queue> writer);
  // The removed writer, or null when the level or the name is absent.
  std::shared_ptr<Queue> DelOutput(std::int64_t level, std::string_view name);
  // Registers the writer on every given level that does not have the name yet.
  void AddOutputs(const std::string& name, const std::shared_ptr<Queue>& writer, std::span<const Info_t> levels);
  void DelOutputs(std::string_view name, std::span<const Info_t> levels);
  // Adds every entry of this map to `dst` and returns it.
  Level_map_t& Copy(Level_map_t& dst) const;
  // Closes every writer once per name; results are ignored.
  void Close() const;
};

// The levels a writer configured with that lowest level is registered on, most severe first:
// 1 to 4 give that level and every more severe one; any other value, 0 included, all five.
std::vector<Info_t> WhatLevel(std::int64_t level);

// A request's in-memory log (see request.h). Thread-safe.
class LogContext {
 public:
  using RangeFunc = std::function<bool(const base::Time& ts, std::string_view file, std::int64_t line,
                                       std::string_view level_name, std::int64_t level_id,
                                       const std::string& format, std::span<const base::Arg> args)>;
  virtual ~LogContext() = default;
  virtual const std::string& ContextName() const = 0;
  virtual void ContextRange(const RangeFunc& f) const = 0;
  virtual void ContextReset() = 0;
  virtual base::Result<std::int64_t> WriteLog(const Msg_t& msg) = 0;
};

// The request log carried by a context, or null.
std::shared_ptr<LogContext> GetLogContext(const base::Context& ctx);
// A derived context carrying `lc`.
base::Context SetLogContext(const base::Context& ctx, std::shared_ptr<LogContext> lc);

// A format text together with the place of the logging call. Made implicitly from the format
// argument, so every logging call records its own call site.
struct Format_t {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Format_t(const S& text, std::source_location where = std::source_location::current())  // NOLINT
      : Text(text), Where(where) {}

  std::string_view Text;
  std::source_location Where;
};

template <class... T>
base::Args MakeArgs(const T&... args) {
  base::Args out;
  out.reserve(sizeof...(T));
  (out.push_back(base::MakeArg(args)), ...);
  return out;
}

// The logger interface; safe from any thread.
class Logger {
 public:
  using RangeFunc = std::function<bool(std::int64_t level_id, const std::string& name, const std::shared_ptr<Queue>&)>;
  virtual ~Logger() = default;

  virtual Level_map_t CopyLevelMap() const = 0;
  // Hands the message to every writer of the level; writers' results are ignored.
  virtual void Log(const base::Context& ctx, const Info_t& level, Format_t format, base::Args args) = 0;
  virtual void Range(const RangeFunc& f) const = 0;
  // Installs a copy of the map and returns the map installed before.
  virtual Level_map_t SwapLevelMap(const Level_map_t& m) = 0;

  template <class... T> void Debug(Format_t f, const T&... a) { Log({}, DEBUG, f, MakeArgs(a...)); }
  template <class... T> void DebugCtx(const base::Context& c, Format_t f, const T&... a) { Log(c, DEBUG, f, MakeArgs(a...)); }
  template <class... T> void Error(Format_t f, const T&... a) { Log({}, ERROR, f, MakeArgs(a...)); }
  template <class... T> void ErrorCtx(const base::Context& c, Format_t f, const T&... a) { Log(c, ERROR, f, MakeArgs(a...)); }
  template <class... T> void Info(Format_t f, const T&... a) { Log({}, INFO, f, MakeArgs(a...)); }
  template <class... T> void InfoCtx(const base::Context& c, Format_t f, const T&... a) { Log(c, INFO, f, MakeArgs(a...)); }
  template <class... T> void Trace(Format_t f, const T&... a) { Log({}, TRACE, f, MakeArgs(a...)); }
  template <class... T> void TraceCtx(const base::Context& c, Format_t f, const T&... a) { Log(c, TRACE, f, MakeArgs(a...)); }
  template <class... T> void Warn(Format_t f, const T&... a) { Log({}, WARN, f, MakeArgs(a...)); }
  template <class... T> void WarnCtx(const base::Context& c, Format_t f, const T&... a) { Log(c, WARN, f, MakeArgs(a...)); }
};

// A logger over a copy of the map (new outer and inner maps; the writers are shared).
std::shared_ptr<Logger> New(const Level_map_t& m);

// The process-wide logger: the default logger (console "stderr" and request log "ctx" on all
// levels) until SetLogger replaces it.
std::shared_ptr<Logger> GetLogger();
// Installs the process-wide logger and returns the one it replaces (whose writers stay open).
std::shared_ptr<Logger> SetLogger(std::shared_ptr<Logger> l);
// Ends logging for the orderly exit: installs a logger without writers and closes every writer
// of the one it replaces, so queued lines are written out before the process ends. Runs by
// itself at exit once SetLogger was called; the service's shutdown calls it after its last line.
void Shutdown();

// Functions on whatever logger is process-wide at the moment of the call.
template <class... T> void Debug(Format_t f, const T&... a) { GetLogger()->Log({}, DEBUG, f, MakeArgs(a...)); }
template <class... T> void Error(Format_t f, const T&... a) { GetLogger()->Log({}, ERROR, f, MakeArgs(a...)); }
template <class... T> void Info(Format_t f, const T&... a) { GetLogger()->Log({}, INFO, f, MakeArgs(a...)); }
template <class... T> void Trace(Format_t f, const T&... a) { GetLogger()->Log({}, TRACE, f, MakeArgs(a...)); }
template <class... T> void Warn(Format_t f, const T&... a) { GetLogger()->Log({}, WARN, f, MakeArgs(a...)); }
template <class... T> void DebugCtx(const base::Context& c, Format_t f, const T&... a) { GetLogger()->Log(c, DEBUG, f, MakeArgs(a...)); }
template <class... T> void ErrorCtx(const base::Context& c, Format_t f, const T&... a) { GetLogger()->Log(c, ERROR, f, MakeArgs(a...)); }
template <class... T> void InfoCtx(const base::Context& c, Format_t f, const T&... a) { GetLogger()->Log(c, INFO, f, MakeArgs(a...)); }
template <class... T> void TraceCtx(const base::Context& c, Format_t f, const T&... a) { GetLogger()->Log(c, TRACE, f, MakeArgs(a...)); }
template <class... T> void WarnCtx(const base::Context& c, Format_t f, const T&... a) { GetLogger()->Log(c, WARN, f, MakeArgs(a...)); }

// Logging functions handed to other packages as values, of the shapes (ctx, format, args...)
// and (format, args...). Each logs at its level through the process-wide logger of the moment;
// a default-made one logs nothing. The location is the call site of the value's call.
class CtxLogFunc_t {
 public:
  constexpr CtxLogFunc_t() = default;
  explicit constexpr CtxLogFunc_t(const Info_t* level) : level_(level) {}
  template <class... T>
  void operator()(const base::Context& c, Format_t f, const T&... a) const {
    if (level_ != nullptr) GetLogger()->Log(c, *level_, f, MakeArgs(a...));
  }
  const Info_t* Level() const { return level_; }

 private:
  const Info_t* level_ = nullptr;
};

class LogFunc_t {
 public:
  constexpr LogFunc_t() = default;
  explicit constexpr LogFunc_t(const Info_t* level) : level_(level) {}
  template <class... T>
  void operator()(Format_t f, const T&... a) const {
    if (level_ != nullptr) GetLogger()->Log({}, *level_, f, MakeArgs(a...));
  }
  const Info_t* Level() const { return level_; }

 private:
  const Info_t* level_ = nullptr;
};

inline constexpr CtxLogFunc_t TraceCtxFunc{&TRACE};
inline constexpr CtxLogFunc_t DebugCtxFunc{&DEBUG};
inline constexpr CtxLogFunc_t InfoCtxFunc{&INFO};
inline constexpr CtxLogFunc_t WarnCtxFunc{&WARN};
inline constexpr CtxLogFunc_t ErrorCtxFunc{&ERROR};
inline constexpr LogFunc_t TraceFunc{&TRACE};
inline constexpr LogFunc_t DebugFunc{&DEBUG};
inline constexpr LogFunc_t InfoFunc{&INFO};
inline constexpr LogFunc_t WarnFunc{&WARN};
inline constexpr LogFunc_t ErrorFunc{&ERROR};

// ---- Line prefixes and the line form ----

// The message time in a date layout (reference-date notation, "2006-01-02 15:04:05.000")
// and a blank; an empty layout writes nothing.
struct DT_t final : Formatter {
  explicit DT_t(std::string layout) : Layout(std::move(layout)) {}
  Written_t FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const override;
  std::string Layout;
};
std::shared_ptr<const DT_t> NewDt(std::string layout);

// The base name of the source file, ":", the line and a blank.
struct FileLine_t final : Formatter {
  Written_t FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const override;
};

// The name of the request log carried by the message's context and a blank; nothing outside
// requests.
struct GetLogContext_t final : Formatter {
  Written_t FormatMessage(Output_t& out, std::span<const Msg_t> msgs) const override;
};

// The line form shared by the console and file writers: each prefix, the level name, a blank,
// the message text, then a newline. With log_limit above 0 the body is cut to that many bytes
// on a whole UTF-8 character; the newline is added outside the limit, so a cut line still ends.
std::string FormatLine(const Prefixes_t& prefixes, const Msg_t& msg, std::int64_t log_limit);

}  // namespace logger
