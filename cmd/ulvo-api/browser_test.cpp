// CORS as a real browser applies it: headless Chromium loads the application's page from a
// static port and calls the API with fetch, with and without credentials, once from the static
// port the API allows and once from another one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "cmd/ulvo-api/chain.h"
#include "internal/gzipper/gzipper.h"
#include "lib/http/testing.h"
#include "lib/jwt/jwt.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that
// Chromium inherits the test's environment.
extern char** environ;

namespace ulvo_api {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Token signs with this text and SetUp lists it as the key of "/api". The two must be the same, or
// the probes would read 401 instead of 200.
constexpr std::string_view kSecret = "browser-test-hmac-secret";
// A browser that has not reported by then is stopped; the test never takes minutes.
constexpr auto kBrowserLimit = 60s;

// The application page: four calls of the API, then one report of what the page could read.
// Calls that CORS blocks reject with a TypeError and show as "blocked".
constexpr std::string_view kPage = R"(<!doctype html>
<html><body>
<script>
const q = new URLSearchParams(location.search);
const api = "http://127.0.0.1:" + q.get("api");
const token = q.get("token");
async function probe(name, opts) {
  try {
    const r = await fetch(api + "/api/boxes/get/7" + (opts.headers ? "" : "?bearer=" + token), opts);
    return name + "=" + r.status + ":" + await r.text();
  } catch (e) {
    return name + "=blocked";
  }
}
(async () => {
  const results = [
    await probe("query", {}),
    await probe("query+credentials", {credentials: "include"}),
    await probe("header", {headers: {"Authorization": "Bearer " + token}}),
    await probe("header+credentials", {credentials: "include", headers: {"Authorization": "Bearer " + token}}),
  ];
  await fetch(api + "/api/version?report=" + encodeURIComponent(results.join(" ")), {mode: "no-cors"});
  document.body.textContent = "done";
})();
</script>
</body></html>
)";

// Signs a token for the client "ulvo", which SetUp lists in BearerClients. A failed signature is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Token() {
  const auto key = std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey("", kSecret));
  // The exp claim counts whole seconds since the epoch, hence the cast before count(). Ten minutes
  // outlast the browser runs of a test, which kBrowserLimit holds to about a minute each.
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(auth::Clock::now().time_since_epoch()).count() + 600;
  std::string out;
  EXPECT_TRUE(jwt::Sign(*key, 256, "{\"id\":5,\"client_id\":\"ulvo\",\"exp\":" + std::to_string(exp) + "}", out));
  return out;
}

struct Browser {
  int status = -1;  // exit status; -1 when it could not be started or was stopped
  std::string output;
};

// Runs headless Chromium on the URL until it exits or `until` answers true (then stops it).
Browser RunChromium(const std::string& url, const fs::path& profile, const std::function<bool()>& until) {
  // The log lies beside the profile folder, not inside it: profile "x/allowed" logs to
  // "x/allowed.log". The parent folder must therefore exist, while the profile itself need not.
  const fs::path log = profile.string() + ".log";
  std::vector<std::string> args = {"chromium",
                                   "--headless",
                                   "--no-sandbox",  // tests may run as root
                                   "--disable-gpu",
                                   "--disable-dev-shm-usage",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--user-data-dir=" + profile.string(),
                                   "--virtual-time-budget=20000",
                                   "--dump-dom",
                                   url};
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn
  // call. The null pointer at the end marks the end of the list for posix_spawnp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The order counts: descriptor 2 becomes a copy of what 1 is at this moment, so the open above
  // must come first for stderr to reach the log too.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A group of its own, so that stopping it stops its helper processes too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Without this flag the group set on the next line is ignored. Group 0 means that the child's
  // own pid becomes the group number, which is what lets kill(-pid) below reach the whole group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  Browser b;
  // posix_spawnp returns the error number instead of setting errno, so the message below is made
  // from rc.
  int rc = posix_spawnp(&pid, "chromium", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    b.output = "spawn: " + std::string(std::strerror(rc));
    return b;
  }
  const auto deadline = std::chrono::steady_clock::now() + kBrowserLimit;
  int wstatus = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG gives 0 while the browser runs and its pid once it has ended. That call also
    // collects the process, so `exited` must be remembered to keep the code below from signalling
    // or waiting for it again.
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      exited = true;
      break;
    }
    // Leaving here is the normal end of a successful page load: the report is in, the browser is
    // still running and gets stopped below. Its status therefore stays -1, and callers must judge
    // by the report. An empty `until` leaves only the browser's exit or the time limit.
    if (until && until()) break;
    std::this_thread::sleep_for(50ms);
  }
  if (!exited) {
    ::kill(-pid, SIGTERM);
    // The browser gets up to 5 s to close after SIGTERM. The SIGKILL that follows goes to the
    // group in either case, so helpers that outlive the main process end as well.
    const auto grace = std::chrono::steady_clock::now() + 5s;
    while (!exited && std::chrono::steady_clock::now() < grace) {
      exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
      if (!exited) std::this_thread::sleep_for(50ms);
    }
    ::kill(-pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends, and it keeps the process from staying
    // behind as a zombie.
    if (!exited) ::waitpid(pid, &wstatus, 0);
  } else if (WIFEXITED(wstatus)) {
    // Set for a normal exit only; a browser that died of a signal leaves -1.
    b.status = WEXITSTATUS(wstatus);
  }
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  b.output = ss.str();
  return b;
}

// Two static servers hand out the same page on two ports, and the API allows the origin of the
// first alone. Since the port is part of an origin, the two loads differ in nothing else that CORS
// looks at.
class Browser_ : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    // The process number keeps test runs at the same time apart; the removal clears what an
    // earlier process with the same number may have left.
    base_ = fs::temp_directory_path() / ("ulvo_browser_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "dist");
    // The temporary stream closes at the end of the statement, so the page is on disk before a
    // server can be asked for it.
    std::ofstream(base_ / "dist" / "index.html") << kPage;
    const gzipper::FileSystem_t files{(base_ / "dist").string(), std::string(gzipper::kFallBack)};
    allowed_ = std::make_unique<http::testing::TestServer>(
        http::ServerOptions{.handler = files.Handler(), .handler_on_io_threads = true});
    refused_ = std::make_unique<http::testing::TestServer>(
        http::ServerOptions{.handler = files.Handler(), .handler_on_io_threads = true});
    ASSERT_TRUE(allowed_->ok() && refused_->ok());

    config::AuthArgs_t keys;
    keys.Keys = {std::string(kSecret)};
    keys.Hmac = true;
    keys.Approve = "bearer|xauth";
    cfg_.AuthBearer = {{"/api", keys}};
    // Open because the page sends its report without a token.
    cfg_.AuthNone = {"/api/version"};
    cfg_.BearerClients = {{"ulvo", true}};
    // CorsOrigins stays empty, so the allowed origins come from this address. The port is known
    // only once allowed_ is running, which is why the static servers start before the chain is
    // built.
    cfg_.StaticAddr = "127.0.0.1:" + std::to_string(allowed_->port());
    ASSERT_TRUE(router_.Handle("/api/boxes/get/{box_id}", [](http::ResponseWriter& w, http::Request&) {
      (void)w.Write("box");
    }));
    // Runs on a thread of the API server, hence the lock. The page reports in no-cors mode: the
    // request goes out even from the refused origin, and only its reply stays unreadable.
    ASSERT_TRUE(router_.Handle("/api/version", [this](http::ResponseWriter&, http::Request& r) {
      std::lock_guard lk(mu_);
      reports_.push_back(r.Query().Get("report"));
      cv_.notify_all();
    }));
    auto args = NewAuthArgs(cfg_, base_.string(), {});
    ASSERT_TRUE(args.has_value());
    http::ServerOptions o;
    o.handler = NewChain(ChainArgs_t{base::Context::Background(), &cfg_, &router_, NewStats(registry_), std::move(*args)});
    api_ = std::make_unique<http::testing::TestServer>(std::move(o));
    ASSERT_TRUE(api_->ok());
  }
  void TearDown() override {
    // The API server goes first, because its handlers use mu_, cv_ and reports_. Those are
    // declared after api_ and so would be destroyed before it if the fixture's destructor did the
    // work.
    api_.reset();
    allowed_.reset();
    refused_.reset();
    // base_ is still empty when SetUp skipped the test.
    if (!base_.empty()) fs::remove_all(base_);
  }

  // What the page loaded from `static_port` could read, or the empty text with the browser's
  // output when it sent no report.
  std::pair<std::string, Browser> Load(const http::testing::TestServer& page, const std::string& name) {
    {
      // Drops the report of an earlier load, which would otherwise end this one at once. The lock
      // has its own scope because the callback given to RunChromium takes mu_ too.
      std::lock_guard lk(mu_);
      reports_.clear();
    }
    const std::string url =
        page.url("/boxes/accept?api=" + std::to_string(api_->port()) + "&token=" + token_);  // an app route
    Browser b = RunChromium(url, base_ / name, [this] {
      std::lock_guard lk(mu_);
      return !reports_.empty();
    });
    std::lock_guard lk(mu_);
    return {reports_.empty() ? std::string() : reports_.front(), b};
  }

  fs::path base_;
  config::Config_t cfg_;
  pacemeter::Registry_t registry_;
  http::Router router_;
  std::unique_ptr<http::testing::TestServer> allowed_, refused_, api_;
  std::string token_ = Token();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
};

TEST_F(Browser_, TheStaticPortsOwnOriginReadsTheApiAndAnotherOriginReadsNothing) {
  auto [allowed, b1] = Load(*allowed_, "allowed");
  // No report can mean a broken chain or a machine on which Chromium does not run. Loading a blank
  // page tells them apart: only when that fails too is the test skipped.
  if (allowed.empty()) {
    Browser probe = RunChromium("about:blank", base_ / "probe", {});
    if (probe.status != 0) GTEST_SKIP() << "chromium cannot start here: " << probe.output.substr(0, 2000);
    FAIL() << "the page sent no report; chromium said:\n" << b1.output.substr(0, 4000);
  }
  // The Authorization header makes the browser send an OPTIONS preflight first, and `credentials:
  // "include"` needs Access-Control-Allow-Credentials and an origin spelled out. The four probes
  // so cover plain, credentialed and preflighted calls.
  EXPECT_EQ(allowed, "query=200:box query+credentials=200:box header=200:box header+credentials=200:box");

  auto [refused, b2] = Load(*refused_, "refused");
  ASSERT_FALSE(refused.empty()) << b2.output.substr(0, 4000);
  // The report itself must arrive here as well; an empty one would say nothing about CORS.
  EXPECT_EQ(refused, "query=blocked query+credentials=blocked header=blocked header+credentials=blocked");
}

}  // namespace
}  // namespace ulvo_api
