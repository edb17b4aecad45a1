#pragma once
// The logger set-up: turns the configuration's `Logs` list into the process's logger.
//
// Until it runs, the process-wide logger is the default logger, which prints every message to
// standard error and feeds the request logs. The service start-up calls SetupLogger once, from
// its own thread, before requests and jobs run; Shutdown ends logging in the orderly exit.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/log/log.h"

namespace logger {

// The date layout of the default logger's lines: "2025-04-09 13:05:07.123".
inline constexpr std::string_view kLogDateLayout = "2006-01-02 15:04:05.000";

// One entry of the configuration list `Logs`; the keys are the field names.
struct Args_t {
  std::string LogType;       // writer kind: "ctx", "file", "filequeue", "filetime", "filetimequeue",
                             // "stderr", "stdout", "stderrqueue", "stdoutqueue" (exact case)
  std::string LogFile;       // log file path, already joined with the program's folder
  std::string LogDate;       // date layout of the line's date prefix; empty: no date
  std::int64_t LogLevel = 0;     // lowest level (see WhatLevel)
  std::int64_t LogLimit = 0;     // bytes of a line body; 0 or less: no limit
  std::int64_t LogSize = 0;      // bytes that trigger a rotation ("file", "filequeue")
  std::int64_t LogBackup = 0;    // rotated files kept
  std::int64_t LogQueue = 0;     // queue capacity of the queued kinds
  std::int64_t LogWriters = 0;   // writer threads of the queued kinds
  base::Duration LogDuration{};  // period of "filetime" and "filetimequeue"

  ULVO_RECORD_NAMED(Args_t, "logger.Args_t",
                    ULVO_FIELD(LogType, "LogType"),
                    ULVO_FIELD(LogFile, "LogFile"),
                    ULVO_FIELD(LogDate, "LogDate"),
                    ULVO_FIELD(LogLevel, "LogLevel"),
                    ULVO_FIELD(LogLimit, "LogLimit"),
                    ULVO_FIELD(LogSize, "LogSize"),
                    ULVO_FIELD(LogBackup, "LogBackup"),
                    ULVO_FIELD(LogQueue, "LogQueue"),
                    ULVO_FIELD(LogWriters, "LogWriters"),
                    ULVO_FIELD(LogDuration, "LogDuration"));
};

// A printf-like report function: (format, arguments).
using Report_t = std::function<void(std::string_view format, std::span<const base::Arg> args)>;

// Prints the formatted text and a newline to standard error.
void LogStderr(std::string_view format, std::span<const base::Arg> args);

// The default logger: a console writer "stderr" (dates to milliseconds, file and line, request
// name) and the request-log writer "ctx", both on all five levels.
std::shared_ptr<Logger> NewLogger();

// Builds one writer per entry, in list order, registers it under its name on the levels of
// WhatLevel(LogLevel) (an earlier entry keeps a name it already has on a level), installs the
// new logger as the process-wide logger and returns it. An entry whose writer cannot be built
// is reported as "LOG ERROR: <start time> <error>" and left out; then every entry is reported
// as a "LOG OUTPUT: ..." line. Writers of the replaced logger that the new one does not use are
// closed (queued ones write out what they hold first). Never fails.
std::shared_ptr<Logger> SetupLogger(base::Time now, std::span<const Args_t> entries, const Report_t& report);

// A byte count as "%.2f %s" in the largest unit of B, KB, MB, GB, TB, PB, EB (powers of 1024)
// that is not above it: 10000000 is "9.54 MB", 512 is "512.00 B".
std::string ByteSize(std::uint64_t n);
std::pair<double, std::string_view> ByteUnit(std::uint64_t n);

}  // namespace logger
