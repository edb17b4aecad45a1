#include "lib/log/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/log/writers.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "log_test.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }
  // File names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

base::Time At(int hour, int minute, int second, std::int32_t offset = 0) {
  return base::Time::Date(2025, 4, 9, hour, minute, second, 0, offset);
}

Msg_t MsgAt(base::Time ts, std::string text) {
  Msg_t m{base::Context(), INFO, "%s", std::make_shared<const base::Args>(base::Args{base::Arg(std::move(text))})};
  m.Info.Ts = ts;
  m.Info.File = "file_test.cpp";
  m.Info.Line = 1;
  return m;
}

// 40 bytes with the newline: "INFO " and 34 bytes of text.
std::string Line40(int i) {
  std::string t = "line " + std::to_string(i);
  return t + std::string(34 - t.size(), '.');
}

TEST(FileBytes, RotatesAfterTheLineThatReachesTheLimitAndKeepsTheNewest) {
  TempDir dir;
  const std::string live = dir / "debug.log";
  auto w = NewWriterFileBytes(At(10, 0, 0), live, 100, 2, {}, 0);
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  for (int i = 1; i <= 12; ++i) {
    auto r = (*w)->LogWrite(MsgAt(At(10, 0, i), Line40(i)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 40);
  }
  // Four rotations, after lines 3, 6, 9 and 12, each stamped with its message's time.
  EXPECT_THAT(dir.Names(), testing::ElementsAre("debug.log", "debug.log.3.20250409100009", "debug.log.4.20250409100012"));
  EXPECT_EQ(Read(live), "");
  EXPECT_EQ(Read(dir / "debug.log.4.20250409100012"),
            "INFO " + Line40(10) + "\nINFO " + Line40(11) + "\nINFO " + Line40(12) + "\n");
  EXPECT_THAT((*w)->Files(), testing::ElementsAre(dir / "debug.log.3.20250409100009", dir / "debug.log.4.20250409100012"));
  EXPECT_EQ((*w)->Size().QueueWrite, 12);
  EXPECT_EQ((*w)->Size().WriteErrorCnt, 0);
}

TEST(FileBytes, LimitOfZeroRotatesAfterEveryLine) {
  TempDir dir;
  auto w = NewWriterFileBytes(At(10, 0, 0), dir / "a.log", 0, 5, {}, 0);
  ASSERT_TRUE(w.has_value());
  for (int i = 1; i <= 3; ++i) (void)(*w)->LogWrite(MsgAt(At(10, 0, i), "x"));
  EXPECT_THAT(dir.Names(), testing::ElementsAre("a.log", "a.log.1.20250409100001", "a.log.2.20250409100002",
                                                "a.log.3.20250409100003"));
  EXPECT_EQ(Read(dir / "a.log.2.20250409100002"), "INFO x\n");
}

TEST(FileBytes, NoBackupsKeepsOnlyTheLiveFile) {
  TempDir dir;
  const std::string live = dir / "warn.log";
  { std::ofstream(live) << "from an earlier run\n"; }
  { std::ofstream(dir / "warn.log.7.20240101000000") << "older rotated file\n"; }
  auto w = NewWriterFileBytes(At(10, 0, 0), live, 10, 0, {}, 0);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(Read(live), "");  // emptied, not rotated
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 1), "first line"));
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 2), "second line"));
  // Rotated files of earlier runs are not this writer's to delete.
  EXPECT_THAT(dir.Names(), testing::ElementsAre("warn.log", "warn.log.7.20240101000000"));
  EXPECT_EQ(Read(live), "");
  EXPECT_TRUE((*w)->Files().empty());
}

TEST(FileBytes, LineLimitAppliesToTheBody) {
  TempDir dir;
  auto w = NewWriterFileBytes(At(10, 0, 0), dir / "a.log", 1000, 0, {NewDt("15:04:05")}, 12);
  ASSERT_TRUE(w.has_value());
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 1), "abcdef"));
  EXPECT_EQ(Read(dir / "a.log"), "10:00:01 INF\n");
}

TEST(FileBytes, MissingFolderFailsWithTheOpeningError) {
  TempDir dir;
  const std::string path = dir / "no/such/debug.log";
  auto w = NewWriterFileBytes(At(10, 0, 0), path, 100, 0, {}, 0);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Text(), "open " + path + ": no such file or directory");
  auto q = NewWriterFileBytesQueue(8, 1, At(10, 0, 0), path, 100, 0, {}, 0);
  ASSERT_FALSE(q.has_value());
  auto t = NewWriterFileTime(At(10, 0, 0), path, {}, std::chrono::hours(1), 0, 0);
  ASSERT_FALSE(t.has_value());
}

// The folder goes away during a rotation; once it is back, a later write opens the file again.
TEST(FileBytes, ReopensALostFileOnLaterWrites) {
  TempDir dir;
  const fs::path sub = dir.path() / "logs";
  fs::create_directory(sub);
  const std::string live = (sub / "debug.log").string();
  auto w = NewWriterFileBytes(At(10, 0, 0), live, 100, 0, {}, 0);
  ASSERT_TRUE(w.has_value());
  fs::remove_all(sub);  // the open file is unlinked with it
  // This line reaches the limit; the rotation cannot open the live file again.
  ASSERT_TRUE((*w)->LogWrite(MsgAt(At(10, 0, 1), std::string(100, 'x'))).has_value());
  auto lost = (*w)->LogWrite(MsgAt(At(10, 0, 1), "lost"));
  ASSERT_FALSE(lost.has_value());
  EXPECT_THAT(lost.error().Text(), testing::HasSubstr("no such file or directory"));

  fs::create_directory(sub);
  auto too_soon = (*w)->LogWrite(MsgAt(At(10, 0, 1), "within the same second"));
  EXPECT_FALSE(too_soon.has_value());
  EXPECT_FALSE(fs::exists(live));
  auto back = (*w)->LogWrite(MsgAt(At(10, 0, 2), "back"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Read(live), "INFO back\n");
  EXPECT_EQ((*w)->Size().WriteErrorCnt, 2);
  EXPECT_EQ((*w)->Size().QueueWrite, 4);
}

// Runs `body` as a user that file permissions hold: the test's own user, or "nobody" in a
// forked child when the test runs as root (root writes into a read-only folder regardless).
// `dir` is handed to that user first. Answers the body's failure text, empty when it passed.
std::string AsUnprivileged(const fs::path& dir, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "no user nobody to drop privileges to";
  if (::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "chown failed";
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string why;
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
      why = "setuid failed";
    } else {
      why = body();
    }
    (void)!::write(fds[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child ended abnormally; " + why;
  return why;
}

TEST(FileBytes, RotationIntoAReadOnlyFolderKeepsEveryLineAndResumes) {
  TempDir dir;
  const std::string failure = AsUnprivileged(dir.path(), [&]() -> std::string {
    std::ostringstream bad;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) bad << what << "; ";
    };
    const std::string live = dir / "debug.log";
    auto w = NewWriterFileBytes(At(10, 0, 0), live, 100, 3, {}, 0);
    if (!w) return "writer: " + w.error().Text();
    check((*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(1))).has_value(), "line 1");
    check((*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(2))).has_value(), "line 2");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Line 3 reaches the limit: the rename fails, the file and its lines stay.
    check((*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(3))).has_value(), "line 3");
    check((*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(4))).has_value(), "line 4");
    std::string want;
    for (int i = 1; i <= 4; ++i) want += "INFO " + Line40(i) + "\n";
    check(Read(live) == want, "live file after the failed rename: " + Read(live));
    check((*w)->Files().empty(), "a rotated name was recorded");
    check((*w)->Size().WriteErrorCnt == 1, "errors " + std::to_string((*w)->Size().WriteErrorCnt));
    check((*w)->Size().WriteErrorMsg.find("permission denied") != std::string::npos, (*w)->Size().WriteErrorMsg);
    check(dir.Names() == std::vector<std::string>{"debug.log"}, "another file appeared");

    fs::permissions(dir.path(), fs::perms::owner_all);
    // A second later the rotation is tried again and succeeds after line 5.
    check((*w)->LogWrite(MsgAt(At(10, 0, 2), Line40(5))).has_value(), "line 5");
    check((*w)->LogWrite(MsgAt(At(10, 0, 2), Line40(6))).has_value(), "line 6");
    check((*w)->Files().size() == 1, "rotated files " + std::to_string((*w)->Files().size()));
    if ((*w)->Files().size() == 1) {
      check(Read((*w)->Files()[0]) == want + "INFO " + Line40(5) + "\n", "rotated: " + Read((*w)->Files()[0]));
    }
    check(Read(live) == "INFO " + Line40(6) + "\n", "live file after the rotation: " + Read(live));
    return bad.str();
  });
  EXPECT_EQ(failure, "");
}

// A full disk, made with the file size limit in a forked child: the lines that do not fit are
// lost and counted, the cut one is ended, and the lines after space comes back are whole.
TEST(FileBytes, FullDiskLosesOnlyTheLinesThatDidNotFit) {
  TempDir dir;
  const std::string live = dir / "debug.log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    auto w = NewWriterFileBytes(At(10, 0, 0), live, 100000, 0, {}, 0);
    if (!w) ::_exit(2);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = 100;  // two whole lines and half of the third
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) ::_exit(3);
    const bool fits1 = (*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(1))).has_value();
    const bool fits2 = (*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(2))).has_value();
    const bool fits3 = (*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(3))).has_value();
    const bool fits4 = (*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(4))).has_value();
    if (::setrlimit(RLIMIT_FSIZE, &old) != 0) ::_exit(4);
    const bool fits5 = (*w)->LogWrite(MsgAt(At(10, 0, 1), Line40(5))).has_value();
    const bool ok = fits1 && fits2 && !fits3 && !fits4 && fits5 && (*w)->Size().WriteErrorCnt == 2;
    ::_exit(ok ? 0 : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string three = "INFO " + Line40(3) + "\n";
  EXPECT_EQ(Read(live), "INFO " + Line40(1) + "\nINFO " + Line40(2) + "\n" + three.substr(0, 20) + "\nINFO " +
                            Line40(5) + "\n");
}

// The time writer meets the same refusal at a new period and rotates once it is allowed to.
TEST(FileTime, RotationIntoAReadOnlyFolderKeepsEveryLineAndResumes) {
  TempDir dir;
  const std::string failure = AsUnprivileged(dir.path(), [&]() -> std::string {
    const std::string live = dir / "debug.log";
    auto w = NewWriterFileTime(At(10, 0, 0), live, {}, std::chrono::hours(1), 3, 0);
    if (!w) return "writer: " + w.error().Text();
    std::string bad;
    if (!(*w)->LogWrite(MsgAt(At(10, 30, 0), "a")).has_value()) bad += "a; ";
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (!(*w)->LogWrite(MsgAt(At(11, 0, 0), "b")).has_value()) bad += "b; ";
    fs::permissions(dir.path(), fs::perms::owner_all);
    if (!(*w)->LogWrite(MsgAt(At(11, 0, 5), "c")).has_value()) bad += "c; ";
    if ((*w)->Files().size() != 1) return bad + "rotated files " + std::to_string((*w)->Files().size());
    if (Read((*w)->Files()[0]) != "INFO a\nINFO b\n") bad += "rotated: " + Read((*w)->Files()[0]) + "; ";
    if (Read(live) != "INFO c\n") bad += "live: " + Read(live) + "; ";
    return bad;
  });
  EXPECT_EQ(failure, "");
}

// A line that arrives after Close (a message still on its way at exit) must neither open the
// file again nor rotate it, either of which would empty it: not after the reopening delay, not
// at a rotating size limit of 0, not in a new period.
TEST(FileWriters, LineAfterCloseKeepsTheFileAsItWas) {
  struct Case {
    const char* name;
    std::function<base::Result<std::shared_ptr<Queue>>(const std::string&)> make;
  };
  const Case cases[] = {
      {"size", [](const std::string& p) -> base::Result<std::shared_ptr<Queue>> {
         return NewWriterFileBytes(At(10, 0, 0), p, 1000, 0, {}, 0);
       }},
      {"size 0", [](const std::string& p) -> base::Result<std::shared_ptr<Queue>> {
         return NewWriterFileBytes(At(10, 0, 0), p, 0, 2, {}, 0);
       }},
      {"hourly", [](const std::string& p) -> base::Result<std::shared_ptr<Queue>> {
         return NewWriterFileTime(At(10, 0, 0), p, {}, std::chrono::hours(1), 2, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string live = dir / "debug.log";
    auto w = c.make(live);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE((*w)->LogWrite(MsgAt(At(10, 0, 1), "kept")).has_value());
    const std::string before = Read(live);
    const std::vector<std::string> names = dir.Names();
    ASSERT_TRUE((*w)->Close().has_value());
    auto late = (*w)->LogWrite(MsgAt(At(11, 0, 5), "late"));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().Text(), "log file closed: " + live);
    EXPECT_EQ(Read(live), before);
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ((*w)->Size().WriteErrorCnt, 1);
  }
}

TEST(FileTime, HourlyPeriodRotatesAtTheFirstMessageOfTheNextHour) {
  TempDir dir;
  const std::string live = dir / "t.log";
  auto w = NewWriterFileTime(At(10, 20, 0), live, {}, std::chrono::hours(1), 3, 0);
  ASSERT_TRUE(w.has_value());
  (void)(*w)->LogWrite(MsgAt(At(10, 20, 1), "a"));
  (void)(*w)->LogWrite(MsgAt(At(10, 59, 59), "b"));
  EXPECT_THAT(dir.Names(), testing::ElementsAre("t.log"));
  (void)(*w)->LogWrite(MsgAt(At(11, 0, 3), "c"));
  (void)(*w)->LogWrite(MsgAt(At(11, 30, 0), "d"));
  EXPECT_THAT(dir.Names(), testing::ElementsAre("t.log", "t.log.1.20250409110003"));
  EXPECT_EQ(Read(dir / "t.log.1.20250409110003"), "INFO a\nINFO b\n");
  EXPECT_EQ(Read(live), "INFO c\nINFO d\n");
}

TEST(FileTime, DailyPeriodsBeginAtMidnightUtc) {
  TempDir dir;
  const std::int32_t plus3 = 3 * 3600;
  // 02:30 at +03:00 is 23:30 UTC of the day before; the UTC day turns at 03:00 local time.
  auto w = NewWriterFileTime(At(2, 30, 0, plus3), dir / "d.log", {}, std::chrono::hours(24), 1, 0);
  ASSERT_TRUE(w.has_value());
  (void)(*w)->LogWrite(MsgAt(At(2, 59, 59, plus3), "same day"));
  EXPECT_THAT(dir.Names(), testing::ElementsAre("d.log"));
  (void)(*w)->LogWrite(MsgAt(At(3, 0, 0, plus3), "next day"));
  // The stamp is written in the message's own offset.
  EXPECT_THAT(dir.Names(), testing::ElementsAre("d.log", "d.log.1.20250409030000"));
}

TEST(FileTime, NonPositivePeriodRotatesWheneverTheTimeChanges) {
  TempDir dir;
  auto w = NewWriterFileTime(At(10, 0, 0), dir / "p.log", {}, base::Duration(0), 10, 0);
  ASSERT_TRUE(w.has_value());
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 0), "same time as the start"));
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 1), "new time"));
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 1), "same again"));
  (void)(*w)->LogWrite(MsgAt(At(10, 0, 2), "newer"));
  EXPECT_THAT(dir.Names(), testing::ElementsAre("p.log", "p.log.1.20250409100001", "p.log.2.20250409100002"));
  EXPECT_EQ(Read(dir / "p.log.2.20250409100002"), "INFO new time\nINFO same again\n");
}

// Eight threads log through one queued file writer with two writer threads: every line arrives
// exactly once and whole.
TEST(FileQueue, ConcurrentLinesArriveOnceAndWhole) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 10000;
  const std::string live = dir / "many.log";
  auto w = NewWriterFileBytesQueue(kThreads * kEach, 2, base::Time::Now(), live, 1LL << 40, 0,
                                   {NewDt("2006-01-02 15:04:05.000"), std::make_shared<const FileLine_t>()}, 0);
  ASSERT_TRUE(w.has_value());
  Level_map_t m;
  m.AddOutputs(live, *w, WhatLevel(0));
  auto l = New(m);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) l->Info("thread=%v seq=%v payload=%v", t, i, std::string(32, 'a' + t));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE((*w)->Close().has_value());
  EXPECT_EQ((*w)->Size().QueueOverflow, 0);

  std::ifstream in(live);
  const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} file_test\.cpp:\d+ INFO thread=(\d) seq=(\d+) payload=([a-h]{32}))");
  std::set<std::pair<int, int>> seen;
  std::string line;
  std::smatch sm;
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, sm, form)) << line;
    const int t = std::stoi(sm[1]), i = std::stoi(sm[2]);
    EXPECT_EQ(sm[3].str(), std::string(32, 'a' + t));
    EXPECT_TRUE(seen.emplace(t, i).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace logger
