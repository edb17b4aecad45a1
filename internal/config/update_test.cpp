// The update start: the installer command, the answer before the end, a start that fails, and
// the platform's process start with a stand-in installer on PATH.
#include "internal/config/update.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/httptest.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// The launcher, the ender and UPDATER belong to the whole process, so a hook left behind would
// reach later tests with references to locals that are gone. TearDown also runs after a failed
// ASSERT has left the test body early.
class UpdateStart : public ::testing::Test {
 protected:
  void TearDown() override {
    SetLauncher({});
    SetEnder({});
    UPDATER.SetUpdateVer("", false);
  }
};

// Runs without the fixture, so it clears the pending version itself; its first check needs that
// nothing is pending yet.
TEST(Updater, HoldsOnePendingVersionWithItsDigest) {
  EXPECT_EQ(UPDATER.GetUpdateVer(), std::make_pair(std::string(), false));
  UPDATER.SetUpdateVer("2.36.4", true, "0123");
  EXPECT_EQ(UPDATER.GetUpdateVer(), std::make_pair(std::string("2.36.4"), true));
  ASSERT_TRUE(UPDATER.Pending());
  EXPECT_EQ(UPDATER.Pending()->Md5, "0123");
  UPDATER.SetUpdateVer("2.36.4", false);
  EXPECT_FALSE(UPDATER.Pending());
  EXPECT_FALSE(UPDATER.GetUpdateVer().second);
}

TEST_F(UpdateStart, StartsTheInstallerThenAnswersThenEnds) {
  std::vector<std::string> command;
  std::vector<std::string> order;
  http::httptest::ResponseRecorder w;
  SetLauncher([&](const std::vector<std::string>& argv) -> base::Status {
    command = argv;
    // A code of 0 means that no header has been written yet.
    order.push_back(w.code == 0 ? "launch before answer" : "launch after answer");
    return {};
  });
  // ExecuteUpdate calls the ender before it returns, so the recorder can be examined here at the
  // very moment the process would end.
  SetEnder([&] { order.push_back(w.flushes > 0 && w.code == 200 ? "end after flush" : "end too early"); });
  ASSERT_TRUE(ExecuteUpdate(base::Context(), "/opt/p/update/release.msi", w));
  EXPECT_EQ(command, (std::vector<std::string>{"cmd", "/C", "msiexec.exe", "/i", "/opt/p/update/release.msi"}));
  EXPECT_EQ(order, (std::vector<std::string>{"launch before answer", "end after flush"}));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body, "");
}

TEST_F(UpdateStart, AnInstallerThatCannotStartIsAnErrorAndNothingIsAnswered) {
  bool ended = false;
  SetLauncher([](const std::vector<std::string>&) { return base::Status(base::Fail("exec: no cmd")); });
  SetEnder([&] { ended = true; });
  http::httptest::ResponseRecorder w;
  auto st = ExecuteUpdate(base::Context(), "release.msi", w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "exec: no cmd");
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.flushes, 0);
  EXPECT_FALSE(ended);
}

// The platform's start: without the interpreter on PATH the start fails with a clear text; with
// a stand-in "cmd" it runs, gets the arguments and does not hold the caller's descriptors.
TEST_F(UpdateStart, ThePlatformStartRunsTheCommandFoundOnPath) {
  const fs::path dir = fs::temp_directory_path() / ("update_start_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.c_str(), 1);
  bool ended = false;
  // Must be set before a start can succeed: the default ender would send SIGTERM to the test
  // process itself.
  SetEnder([&] { ended = true; });
  http::httptest::ResponseRecorder missing;
  // No launcher is set, so Spawn runs, and PATH names only a directory that holds no "cmd" yet.
  auto st = ExecuteUpdate(base::Context(), "release.msi", missing);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("cmd"), std::string::npos) << st.error().Text();
  EXPECT_FALSE(ended);

  const fs::path out = dir / "args.txt";
  {
    // The script renames args.tmp to args.txt as its last step, so once args.txt exists both it
    // and fds.txt are complete. The inner block closes the stream, which flushes the script before
    // it is started.
    std::ofstream script(dir / "cmd");
    script << "#!/bin/sh\nls /proc/$$/fd > " << (dir / "fds.txt").string() << "\necho \"$@\" > "
           << (dir / "args.tmp").string() << "\nmv " << (dir / "args.tmp").string() << " " << out.string() << "\n";
  }
  ::chmod((dir / "cmd").c_str(), 0755);
  // A descriptor the program holds open without close-on-exec, as a listening socket might.
  constexpr int kHeld = 77;
  // dup2 leaves close-on-exec off on the new descriptor, so the child would inherit 77 if Spawn
  // did not close everything from 3 up.
  ASSERT_EQ(::dup2(::open("/dev/null", O_RDONLY), kHeld), kHeld);
  ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  http::httptest::ResponseRecorder w;
  // The child gets its own copy of the environment here, so putting PATH back afterwards does not
  // keep the script from finding ls and mv.
  st = ExecuteUpdate(base::Context(), "/p/update/release.msi", w);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(ended);
  EXPECT_EQ(w.Status(), 200);
  // The start does not wait for the script, so the test polls; after 30 s without the file, the
  // text read below is empty and the comparison fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(out);
  std::stringstream args;
  args << in.rdbuf();
  // "$@" leaves out the program's own name, so four of the five words of the command appear.
  EXPECT_EQ(args.str(), "/C msiexec.exe /i /p/update/release.msi\n");
  std::ifstream fds_in(dir / "fds.txt");
  std::stringstream fds;
  fds << fds_in.rdbuf();
  std::vector<std::string> listed;
  for (std::string line; std::getline(fds, line);) listed.push_back(line);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(kHeld)), 0) << fds.str();
  ::close(kHeld);
  // Spawn leaves its child unreaped. WNOHANG collects children that have exited and stops at 0
  // (still running) or -1 (none left).
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace config
