// `scripts/run --demo` from a fresh folder, on the programs of this build (the script's
// ULVO_BUILD): the key pair is made, the program starts beside the fake services, the office is
// activated and stocked, and a token of scripts/token gets the boxes in work, the items of the
// incoming box and the metrics page. A second start in the same folder finds the office open
// and does not activate it again. The script is driven as a user drives it: started, asked over
// HTTP, stopped with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/ulvo-fake/demo.h"
#include "internal/e2e/e2e.h"
#include "lib/base/json.h"

extern char** environ;

namespace ulvo_fake {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script waits up to 60 s for the program and 180 s for the morning's messages.
constexpr auto kReadyLimit = 300s;
constexpr auto kStopLimit = 60s;

std::string SourceDir() {
  const char* s = std::getenv("ULVO_SOURCE_DIR");
  return s != nullptr ? s : ULVO_SOURCE_DIR_DEFAULT;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of `scripts/run --demo` in its own process group, its output in a file.
class Demo_t {
 public:
  Demo_t(const fs::path& folder, std::string_view output, int api_port, int static_port)
      : folder_(folder), output_(folder / output), api_port_(api_port), static_port_(static_port) {}
  ~Demo_t() {
    // Whatever is left of a failed run, the script's children included.
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Start() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    env["ULVO_BUILD"] = ULVO_BUILD_DIR;
    env["ULVO_DEMO_DIR"] = (folder_ / "demo").string();
    env["ULVO_DEMO_API_PORT"] = std::to_string(api_port_);
    env["ULVO_DEMO_STATIC_PORT"] = std::to_string(static_port_);
    // The programs of a sanitizer build report their own findings; a leak report at the end
    // must not turn a clean stop into a failure.
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0";
    std::vector<std::string> words;
    for (const auto& [k, v] : env) words.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& w : words) envp.push_back(w.data());
    envp.push_back(nullptr);
    std::string script = SourceDir() + "/scripts/run";
    std::string flag = "--demo";
    char* argv[] = {script.data(), flag.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const int rc = ::posix_spawn(&pid_, script.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    status_.reset();
    return rc == 0;
  }

  // Whether the script said it is ready before it ended or the limit passed.
  bool WaitReady() {
    return e2e::Until([&] { return Output().find("demo: ready") != std::string::npos || Ended(); },
                      std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit)) &&
           !Ended();
  }

  // SIGTERM to the script alone, as a service manager would send it; its exit status.
  std::optional<int> Stop() {
    ::kill(pid_, SIGTERM);
    e2e::Until([&] { return Ended(); }, std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
    return status_;
  }

  std::string Output() const { return ReadAll(output_); }

 private:
  bool Ended() {
    if (status_) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  fs::path folder_;
  fs::path output_;
  int api_port_;
  int static_port_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// What scripts/token prints for the demonstration in `folder`.
std::string Token(const fs::path& folder, std::string_view employee = {}) {
  const std::string command = "ULVO_DEMO_DIR='" + (folder / "demo").string() + "' '" + SourceDir() +
                              "/scripts/token' " + std::string(employee);
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

e2e::Reply_t Get(int port, const std::string& token, const std::string& path) {
  http::Header h;
  if (!token.empty()) h.Set("Authorization", "Bearer " + token);
  auto r = e2e::CallPort(port, "GET", path, {}, h);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

// The values of `member` of every element of a JSON array reply.
std::vector<std::string> Column(const std::string& body, std::string_view member) {
  std::vector<std::string> out;
  auto doc = base::ParseJson(body);
  if (!doc || !doc->Root().IsArray()) return out;
  for (const base::JsonValue& e : doc->Root().Items()) {
    const base::JsonValue* v = e.Find(member);
    out.push_back(v == nullptr ? "<none>" : std::string(v->Raw()));
  }
  return out;
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ulvo-demo.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    api_port_ = e2e::FreePort();
    static_port_ = e2e::FreePort();
    ASSERT_GT(api_port_, 0);
    ASSERT_GT(static_port_, 0);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "demo: the folder is kept: " << folder_ << "\n";
      return;
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
  int api_port_ = 0;
  int static_port_ = 0;
};

TEST_F(DemoTest, FromAFreshFolderToTheBoxesInWorkUnderATokenOfTheScript) {
  const std::string box = std::to_string(kFirstBoxLabel);
  {
    Demo_t demo(folder_, "first.txt", api_port_, static_port_);
    ASSERT_TRUE(demo.Start());
    ASSERT_TRUE(demo.WaitReady()) << demo.Output();
    const std::string token = Token(folder_);
    ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;

    const auto boxes = Get(api_port_, token, "/api/boxes/get");
    EXPECT_EQ(boxes.status, 200);
    EXPECT_EQ(Column(boxes.body, "boxId"), (std::vector<std::string>{box})) << boxes.body;
    const auto items =
        Get(api_port_, token, "/api/storage/on-place?locationId=" + std::to_string(kIncomingBox) + "&locationType=1");
    EXPECT_EQ(items.status, 200);
    auto shks = Column(items.body, "shkId");
    std::sort(shks.begin(), shks.end());
    EXPECT_EQ(shks, (std::vector<std::string>{"3001", "3002", "3003", "3004"})) << items.body;
    // The metrics page takes a token like the API; another employee's token serves as well.
    EXPECT_EQ(Get(api_port_, "", "/debug/metrics").status, 401);
    const auto metrics = Get(api_port_, Token(folder_, "1002"), "/debug/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("# TYPE"), std::string::npos) << metrics.body.substr(0, 500);
    EXPECT_EQ(Get(api_port_, token + "x", "/api/boxes/get").status, 401);
    EXPECT_EQ(demo.Stop(), std::optional<int>(0)) << demo.Output();
    EXPECT_FALSE(e2e::CallPort(api_port_, "GET", "/api/version")) << "the program outlived the script";
  }

  // The private key stays in the demonstration's folder, for its owner alone.
  struct stat key {};
  ASSERT_EQ(::stat((folder_ / "demo/keys/bearer.key.pem").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  // Started again: the office is open already, its box still the one box in work.
  Demo_t again(folder_, "second.txt", api_port_, static_port_);
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(again.WaitReady()) << again.Output();
  EXPECT_EQ(again.Output().find("activated the office"), std::string::npos) << again.Output();
  EXPECT_EQ(Column(Get(api_port_, Token(folder_), "/api/boxes/get").body, "boxId"), (std::vector<std::string>{box}));
  EXPECT_EQ(again.Stop(), std::optional<int>(0)) << again.Output();
}

}  // namespace
}  // namespace ulvo_fake
