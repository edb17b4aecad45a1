/*
 * Runs the logger set-up against real files and a redirected standard error, then compares the
 * written lines, the reports and the level map. SetupScope swaps the process-wide logger for one
 * test and restores it, StderrCapture collects console output, and TempDir holds the files. These
 * helpers rely on destruction order: a TempDir declared before the scope outlives the writers that
 * the scope closes. Queued writers must be ended by Shutdown or by a replacement before their
 * files are read. The last tests cover exit behaviour, the default logger and the byte sizes.
 */
#include "lib/log/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/log/request.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "setup_test.XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, hence the local, writable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sends standard error into a file for the life of the object.
class StderrCapture {
 public:
  // path_ can use dir_ here because dir_ is declared first and so is initialised first.
  StderrCapture() : path_(dir_ / "stderr") {
    // Keeps a second descriptor for the real standard error, since dup2 below closes descriptor 2
    // before reusing it.
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::vector<std::string> Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      // Marks the descriptor as given back, so the destructor's call after an explicit Restore
      // only reads the file again.
      saved_ = -1;
    }
    return Lines(Read(path_));
  }

 private:
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// Runs the set-up for one test and puts the previous process-wide logger back afterwards,
// closing what the set-up built.
class SetupScope {
 public:
  SetupScope() : old_(GetLogger()) {}
  ~SetupScope() {
    auto mine = SetLogger(old_);
    // When the test installed nothing, the logger is still the previous one and must not have its
    // writers closed.
    if (mine != old_) mine->CopyLevelMap().Close();
  }
  std::shared_ptr<Logger> Run(std::vector<Args_t> entries) {
    return SetupLogger(kStart, entries, [&](std::string_view format, std::span<const base::Arg> args) {
      reports.push_back(base::Sprintf(format, args));
    });
  }

  static constexpr std::int32_t kOffset = 3 * 3600;
  // A fixed start time in a fixed offset makes the date in the error report predictable whatever
  // the machine's time zone.
  inline static const base::Time kStart = base::Time::Date(2025, 4, 9, 13, 5, 7, 123'000'000, kOffset);
  std::vector<std::string> reports;

 private:
  std::shared_ptr<Logger> old_;
};

Args_t Entry(std::string type, std::int64_t level, std::string file = {}) {
  Args_t a;
  a.LogType = std::move(type);
  a.LogLevel = level;
  a.LogFile = std::move(file);
  // Queue settings are filled in for every kind, so a test can switch to a queued type by changing
  // only the type.
  a.LogQueue = 16;
  a.LogWriters = 1;
  return a;
}

std::string Output(const Args_t& a, std::string_view size, std::string_view duration) {
  // Size and duration come in as finished texts, so the tests state the expected rendering and do
  // not repeat the code's own conversion.
  return base::Sprintf(
      "LOG OUTPUT: LogLevel=%v, LogLimit=%v, LogType=%v, LogFile=%v, LogSize=%v, LogDuration=%v, LogBackup=%v, "
      "LogQueue=%v, LogWriters=%v",
      a.LogLevel, a.LogLimit, a.LogType, a.LogFile, size, duration, a.LogBackup, a.LogQueue, a.LogWriters);
}

std::vector<std::string> LevelsOf(const Logger& l, std::string_view name) {
  std::vector<std::string> out;
  auto m = l.CopyLevelMap();
  // Goes from the lowest level to the highest, which fixes the order the expectations rely on.
  for (const Info_t& info : {TRACE, DEBUG, INFO, WARN, ERROR}) {
    if (m.count(info.LevelId) && m.at(info.LevelId).count(name)) out.emplace_back(info.LevelName);
  }
  return out;
}

TEST(Setup, OfflineConfigurationWritesDebugAndWarnFiles) {
  TempDir dir;
  Args_t ctx = Entry("ctx", 3);
  ctx.LogQueue = ctx.LogWriters = 0;
  std::vector<Args_t> entries = {ctx};
  for (auto [file, level] : {std::pair{"debug.log", 1}, std::pair{"warn.log", 3}}) {
    Args_t a = Entry("filequeue", level, dir / file);
    a.LogDate = "2006-01-02 15:04:05.000";
    a.LogSize = 10'000'000;
    a.LogBackup = 0;
    a.LogQueue = 1024;
    a.LogWriters = 1;
    entries.push_back(a);
  }
  // Declared after dir, so its destructor closes the file writers before the directory is removed.
  SetupScope scope;
  auto l = scope.Run(entries);
  EXPECT_EQ(GetLogger(), l);
  // Three reports and no error line, in list order; 10,000,000 bytes divided by 1,048,576 give the
  // 9.54 MB.
  EXPECT_THAT(scope.reports, testing::ElementsAre(Output(entries[0], "0.00 B", "0s"),
                                                  Output(entries[1], "9.54 MB", "0s"),
                                                  Output(entries[2], "9.54 MB", "0s")));
  EXPECT_THAT(LevelsOf(*l, "ctx"), testing::ElementsAre("WARN", "ERROR"));
  EXPECT_THAT(LevelsOf(*l, dir / "debug.log"), testing::ElementsAre("DEBUG", "INFO", "WARN", "ERROR"));
  EXPECT_THAT(LevelsOf(*l, dir / "warn.log"), testing::ElementsAre("WARN", "ERROR"));

  auto lc = NewLogContext("req-7", kRequestLogLimit);
  const auto rctx = SetLogContext(base::Context(), lc);
  // Logged without a request, so it must miss the request log and carry no name; at level DEBUG it
  // also stays out of warn.log.
  Debug("only in debug %v", 1);
  WarnCtx(rctx, "in both"); const int line = __LINE__;
  TraceCtx(rctx, "nowhere");
  Shutdown();  // writes out the queues
  const auto debug = Lines(Read(dir / "debug.log"));
  const auto warn = Lines(Read(dir / "warn.log"));
  ASSERT_EQ(debug.size(), 2u);
  ASSERT_EQ(warn.size(), 1u);
  // The pattern goes straight from the line number to DEBUG, which proves that a message without a
  // request leaves no gap for a name.
  EXPECT_THAT(debug[0], testing::MatchesRegex(R"(....-..-.. ..:..:..\.... setup_test\.cpp:[0-9]+ DEBUG only in debug 1)"));
  EXPECT_THAT(debug[1], testing::EndsWith("setup_test.cpp:" + std::to_string(line) + " req-7 WARN in both"));
  EXPECT_EQ(warn[0], debug[1]);
  std::vector<std::string> kept;
  lc->ContextRange([&](auto&&, auto&&, auto&&, auto&&, auto&&, const std::string& format, auto&&) {
    kept.push_back(format);
    return true;
  });
  // TRACE lies below the lowest level of all three entries, so only the WARN message was kept.
  EXPECT_THAT(kept, testing::ElementsAre("in both"));
}

TEST(Setup, ConsoleLevelsFollowLogLevel) {
  struct Case {
    std::int64_t level;
    std::vector<std::string> got;
  } cases[] = {
      {3, {"WARN w", "ERROR e"}},
      {0, {"TRACE t", "DEBUG d", "INFO i", "WARN w", "ERROR e"}},
      {9, {"TRACE t", "DEBUG d", "INFO i", "WARN w", "ERROR e"}},
  };
  // Level 9 lies outside the five levels, and the table expects it to act like 0 and let
  // everything through.
  for (const auto& c : cases) {
    SetupScope scope;
    StderrCapture capture;
    scope.Run({Entry("stderr", c.level)});
    Trace("t");
    Debug("d");
    Info("i");
    Warn("w");
    Error("e");
    auto lines = capture.Restore();
    std::vector<std::string> got;
    // These entries have no date layout, so a line starts with file and line number. The first
    // colon ends the file name and the next blank ends the number: "setup_test.cpp:7 WARN w"
    // becomes "WARN w".
    for (const auto& line : lines) got.push_back(line.substr(line.find(' ', line.find(':')) + 1));
    EXPECT_EQ(got, c.got) << c.level;
  }
}

TEST(Setup, EarlierEntryKeepsItsName) {
  SetupScope scope;
  StderrCapture capture;
  auto l = scope.Run({Entry("stderr", 1), Entry("stderrqueue", 1)});
  auto m = l->CopyLevelMap();
  EXPECT_EQ(m.count(TRACE.LevelId), 0u);
  auto first = m.at(DEBUG.LevelId).at("stderr");
  // The same pointer on levels 1 to 4 shows that the second entry did not take over even one of
  // them.
  for (std::int64_t id = 1; id <= 4; ++id) EXPECT_EQ(m.at(id).at("stderr"), first);
  EXPECT_EQ(first->Size().Limit, 0);  // the synchronous writer, not the queue
  Info("once");
  Shutdown();
  auto lines = capture.Restore();
  // Two registered writers would have printed the message twice.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::EndsWith("INFO once"));
}

TEST(Setup, SecondEntryOnTheSameFileEmptiesItButGetsNothing) {
  TempDir dir;
  SetupScope scope;
  Args_t first = Entry("filequeue", 1, dir / "same.log");
  first.LogSize = 1 << 20;
  Args_t second = first;
  second.LogLevel = 3;
  auto l = scope.Run({first, second});
  // The second entry asks only for levels the first already holds under this name, so its writer
  // ends up on none.
  EXPECT_THAT(LevelsOf(*l, dir / "same.log"), testing::ElementsAre("DEBUG", "INFO", "WARN", "ERROR"));
  Warn("one line");
  Shutdown();
  EXPECT_EQ(Lines(Read(dir / "same.log")).size(), 1u);
}

TEST(Setup, UnopenableFileIsReportedAndLeftOut) {
  TempDir dir;
  SetupScope scope;
  Args_t bad = Entry("file", 2, dir / "missing/x.log");
  Args_t timed = Entry("filetimequeue", 2, dir / "t.log");
  timed.LogDuration = std::chrono::hours(1);
  timed.LogSize = 1024;
  auto l = scope.Run({bad, timed});
  // One error and two output lines: the error comes first because the output lines follow after
  // the loop that builds the writers.
  ASSERT_EQ(scope.reports.size(), 3u);
  EXPECT_EQ(scope.reports[0], "LOG ERROR: 2025-04-09 13:05:07 open " + dir / "missing/x.log" + ": no such file or directory");
  EXPECT_EQ(scope.reports[1], Output(bad, "0.00 B", "0s"));
  // The size is reported although the time-based kinds do not use it for building their writer.
  EXPECT_EQ(scope.reports[2], Output(timed, "1.00 KB", "1h0m0s"));
  EXPECT_TRUE(LevelsOf(*l, dir / "missing/x.log").empty());
  EXPECT_THAT(LevelsOf(*l, dir / "t.log"), testing::ElementsAre("INFO", "WARN", "ERROR"));
}

// A set-up that replaces a logger writes out and closes the writers it no longer uses.
TEST(Setup, ReplacedQueuedWritersAreWrittenOut) {
  TempDir dir;
  SetupScope scope;
  Args_t first = Entry("filequeue", 0, dir / "first.log");
  first.LogSize = 1 << 20;
  first.LogQueue = 1024;
  scope.Run({first});
  for (int i = 0; i < 40; ++i) Info("line %v", i);
  // Replacing the logger closes the queued writer, so the 40 lines can be read without a Shutdown.
  scope.Run({Entry("ctx", 0)});
  EXPECT_EQ(Lines(Read(dir / "first.log")).size(), 40u);
  Info("after the replacement");
  // Still 40, since the new logger has only the "ctx" writer and this message carries no request.
  EXPECT_EQ(Lines(Read(dir / "first.log")).size(), 40u);
}

TEST(Setup, UnknownTypesBuildNothing) {
  SetupScope scope;
  // The kinds are compared by exact case, so "Stdout" is as unknown as "syslog".
  auto l = scope.Run({Entry("Stdout", 0), Entry("syslog", 0)});
  EXPECT_TRUE(l->CopyLevelMap().empty());
  // Both are the ordinary output lines; an unknown kind produces no error report.
  EXPECT_EQ(scope.reports.size(), 2u);
  Error("dropped");  // a logger without writers drops everything
}

TEST(Setup, EmptyListGivesALoggerWithoutWriters) {
  SetupScope scope;
  auto l = scope.Run({});
  EXPECT_TRUE(l->CopyLevelMap().empty());
  EXPECT_TRUE(scope.reports.empty());
}

// A normal exit writes out what the queued writers still hold.
TEST(SetupDeathTest, QueuedLinesAreInTheFileAfterExit) {
  // In the fast style the child is forked from this point and shares path. The threadsafe style
  // starts the test program again, where mkdtemp would pick another directory than the one the
  // parent reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::string path = dir / "exit.log";
  EXPECT_EXIT(
      {
        Args_t a = Entry("filequeue", 0, path);
        a.LogSize = 1 << 20;
        a.LogQueue = 1024;
        const Args_t entries[] = {a};
        SetupLogger(base::Time::Now(), entries, [](std::string_view, std::span<const base::Arg>) {});
        for (int i = 0; i < 40; ++i) Info("line %v", i);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Read by the parent. The child left through std::exit, which does not run destructors of local
  // objects, so the directory is still there.
  const auto lines = Lines(Read(path));
  ASSERT_EQ(lines.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_THAT(lines[i], testing::EndsWith("INFO line " + std::to_string(i)));
}

TEST(Default, LogsToStderrWithMillisecondDates) {
  SetupScope scope;
  StderrCapture capture;
  // The returned previous logger can be dropped because scope already holds it and puts it back.
  SetLogger(NewLogger());
  auto lc = NewLogContext("0f8fad5b-d9cb-469f-a165-70867728950e", 4);
  WarnCtx(SetLogContext(base::Context(), lc), "x %v", 5); const int line = __LINE__;
  auto lines = capture.Restore();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::MatchesRegex(R"(....-..-.. ..:..:..\.... setup_test\.cpp:)" + std::to_string(line) +
                                              R"( 0f8fad5b-d9cb-469f-a165-70867728950e WARN x 5)"));
  std::vector<std::string> kept;
  lc->ContextRange([&](auto&&, auto&&, auto&&, auto&&, auto&&, const std::string& format, auto&&) {
    kept.push_back(format);
    return true;
  });
  // The console line above shows "x 5", while the request log still holds the bare format, since
  // it formats only on reading.
  EXPECT_THAT(kept, testing::ElementsAre("x %v"));
}

TEST(ByteSize, Table) {
  struct Case {
    std::uint64_t n;
    std::string want;
  } cases[] = {
      {0, "0.00 B"},          {512, "512.00 B"},         {1023, "1023.00 B"},
      {1024, "1.00 KB"},      {1536, "1.50 KB"},         {1048576, "1.00 MB"},
      {10'000'000, "9.54 MB"}, {1ULL << 30, "1.00 GB"},  {1ULL << 40, "1.00 TB"},
      {1ULL << 50, "1.00 PB"}, {1ULL << 60, "1.00 EB"},  {~0ULL, "16.00 EB"},
  };
  // The largest value checks the end of the unit list: 2^64 - 1 rounds to 2^64 as a double, and
  // divided by 2^60 that is 16.00 EB.
  for (const auto& c : cases) EXPECT_EQ(ByteSize(c.n), c.want) << c.n;
  EXPECT_EQ(ByteUnit(2048), (std::pair<double, std::string_view>(2.0, "KB")));
}

}  // namespace
}  // namespace logger
