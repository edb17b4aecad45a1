/*
 * Turns a list of configuration entries into the process-wide logger. SetupLogger sends each entry
 * through Build, collects the resulting writers in a level map, installs a logger made from that
 * map and then lets CloseReplaced end the writers that dropped out. Errors of single entries go to
 * the report function and do not stop the others. NewLogger builds a fixed console and request-log
 * pair without any configuration, and ByteSize serves the size shown in the reports.
 */
#include "lib/log/setup.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "lib/log/file.h"
#include "lib/log/request.h"
#include "lib/log/writers.h"

namespace logger {

void LogStderr(std::string_view format, std::span<const base::Arg> args) {
  std::string line = base::Sprintf(format, args);
  line.push_back('\n');
  (void)Stderr()->Write(line);
}

namespace {

Prefixes_t LinePrefixes(std::string layout) {
  return {NewDt(std::move(layout)), std::make_shared<const FileLine_t>(), std::make_shared<const GetLogContext_t>()};
}

// The writer of one entry and its name; a null writer for an unknown kind.
base::Result<std::pair<std::string, std::shared_ptr<Queue>>> Build(base::Time now, const Args_t& a) {
  using Built = std::pair<std::string, std::shared_ptr<Queue>>;
  const std::string& t = a.LogType;
  if (t == "ctx") return Built{"ctx", NewLogContextWriter()};
  if (t == "stderr") return Built{"stderr", NewWriterStdany(LinePrefixes(a.LogDate), Stderr(), a.LogLimit)};
  if (t == "stdout") return Built{"stdout", NewWriterStdany(LinePrefixes(a.LogDate), Stdout(), a.LogLimit)};
  if (t == "stderrqueue") {
    // Takes the same name as the plain "stderr" kind, so the two compete for one place on a level
    // and the earlier entry wins.
    return Built{"stderr",
                 NewWriterStdanyQueue(a.LogQueue, a.LogWriters, LinePrefixes(a.LogDate), Stderr(), a.LogLimit)};
  }
  if (t == "stdoutqueue") {
    return Built{"stdout",
                 NewWriterStdanyQueue(a.LogQueue, a.LogWriters, LinePrefixes(a.LogDate), Stdout(), a.LogLimit)};
  }
  // Starts as success with a null writer and stays so when no kind below matches; SetupLogger then
  // skips the entry without an error line.
  base::Result<std::shared_ptr<Queue>> w = std::shared_ptr<Queue>();
  if (t == "file") {
    auto f = NewWriterFileBytes(now, a.LogFile, a.LogSize, a.LogBackup, LinePrefixes(a.LogDate), a.LogLimit);
    if (!f) return std::unexpected(f.error());
    w = *f;
  } else if (t == "filequeue") {
    w = NewWriterFileBytesQueue(a.LogQueue, a.LogWriters, now, a.LogFile, a.LogSize, a.LogBackup,
                                LinePrefixes(a.LogDate), a.LogLimit);
  } else if (t == "filetime") {
    auto f = NewWriterFileTime(now, a.LogFile, LinePrefixes(a.LogDate), a.LogDuration, a.LogBackup, a.LogLimit);
    if (!f) return std::unexpected(f.error());
    w = *f;
  } else if (t == "filetimequeue") {
    w = NewWriterFileTimeQueue(a.LogQueue, a.LogWriters, now, a.LogFile, a.LogDuration, a.LogBackup,
                               LinePrefixes(a.LogDate), a.LogLimit);
  }
  if (!w) return std::unexpected(w.error());
  // File writers are named by their path, so two entries for one file collide on the levels they
  // share.
  return Built{a.LogFile, *w};
}

// Closes the writers of `old` that `now_used` does not hold.
void CloseReplaced(const Level_map_t& old, const Level_map_t& now_used) {
  // Writers are compared by address, not by name: a new writer under an old name does not save the
  // old one from being closed.
  std::set<const Queue*> kept;
  for (const auto& [level, writers] : now_used) {
    for (const auto& [name, w] : writers) kept.insert(w.get());
  }
  std::set<const Queue*> closed;
  for (const auto& [level, writers] : old) {
    for (const auto& [name, w] : writers) {
      // One writer usually sits on several levels; the insert into closed succeeds only the first
      // time, so it is closed once.
      if (w && !kept.contains(w.get()) && closed.insert(w.get()).second) (void)w->Close();
    }
  }
}

}  // namespace

std::shared_ptr<Logger> NewLogger() {
  Level_map_t m;
  const auto levels = WhatLevel(0);
  m.AddOutputs("stderr", NewWriterStdany(LinePrefixes(std::string(kLogDateLayout)), Stderr(), 0), levels);
  m.AddOutputs("ctx", NewLogContextWriter(), levels);
  return New(m);
}

std::shared_ptr<Logger> SetupLogger(base::Time now, std::span<const Args_t> entries, const Report_t& report) {
  Level_map_t m;
  for (const Args_t& a : entries) {
    auto built = Build(now, a);
    if (!built) {
      report("LOG ERROR: %v %v", MakeArgs(now.Format(base::kDateTime), built.error()));
      continue;
    }
    auto& [name, writer] = *built;
    if (!writer) continue;
    const auto levels = WhatLevel(a.LogLevel);
    m.AddOutputs(name, writer, levels);
  }
  auto l = New(m);
  // Installed before the old writers are closed, so the process-wide logger is not one whose
  // writers are just being shut.
  auto old = SetLogger(l);
  if (old) CloseReplaced(old->CopyLevelMap(), m);

  // Walks the entries and not the built writers, so an entry that failed or was skipped gets its
  // line too.
  for (const Args_t& a : entries) {
    report("LOG OUTPUT: LogLevel=%v, LogLimit=%v, LogType=%v, LogFile=%v, LogSize=%v, LogDuration=%v, LogBackup=%v, "
           "LogQueue=%v, LogWriters=%v",
           MakeArgs(a.LogLevel, a.LogLimit, a.LogType, a.LogFile, ByteSize(static_cast<std::uint64_t>(a.LogSize)),
                          a.LogDuration, a.LogBackup, a.LogQueue, a.LogWriters));
  }
  return l;
}

std::pair<double, std::string_view> ByteUnit(std::uint64_t n) {
  static constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t i = 0;
  std::uint64_t unit = 1;
  // The division keeps the comparison free of overflow, and the index test stops at EB, where unit
  // is 2^60. For 10000000 the quotients are 10000000, 9765 and 9, so the loop ends at MB and the
  // value is 9.54.
  while (i + 1 < std::size(kUnits) && n / unit >= 1024) {
    unit *= 1024;
    ++i;
  }
  return {static_cast<double>(n) / static_cast<double>(unit), kUnits[i]};
}

std::string ByteSize(std::uint64_t n) {
  auto [value, unit] = ByteUnit(n);
  return base::Sprintf("%.2f %s", value, unit);
}

}  // namespace logger
