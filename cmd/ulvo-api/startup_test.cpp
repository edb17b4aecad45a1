/*
 * Checks start-up and shutdown on two levels. The first tests call the helpers directly, on a
 * temporary folder, a table of strings and a configuration built in memory. The Startup tests run
 * the real program as a child process: Args picks the ports, OfflineConfig turns them into YAML,
 * Edited may change that document, and Make packs it into an e2e::Program. Tests that expect a
 * serving program use Start; those that expect a failed or waiting one use Spawn and then poll
 * with Wait. Outcomes are read from HTTP replies, the exit status, and the console and log files
 * in the program's folder.
 */
#include "cmd/ulvo-api/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"

namespace ulvo_api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RemoveOldLogs, OnlyTheConfiguredFilesAndTheirRotatedCopiesGo) {
  const fs::path dir = fs::temp_directory_path() / ("ulvo-logs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Near misses of the rotated form. "debug.log.3" has no time part, "debug.log.3.2025040913050"
  // has 13 digits instead of 14, "debug.log.x..." has no number in the middle, and
  // "debug.logx.1..." continues the base name before the dot.
  const char* kept[] = {"changelog.log.txt", "debug.log.3", "debug.log.3.2025040913050", "debug.log.x.20250409130507",
                        "other.log", "debug.logx.1.20250409130507"};
  // The middle number may have more than one digit, as in "debug.log.12.20250101000000".
  // "warn.log" shows that entries after the first named one are handled too.
  const char* removed[] = {"debug.log", "debug.log.3.20250409130507", "debug.log.12.20250101000000", "warn.log"};
  for (const char* n : kept) std::ofstream(dir / n) << "x";
  for (const char* n : removed) std::ofstream(dir / n) << "x";
  // The first entry has a type but no LogFile, so it names nothing to remove and must not disturb
  // the handling of the two entries after it.
  std::vector<logger::Args_t> logs(3);
  logs[0].LogType = "ctx";
  logs[1].LogFile = "debug.log";
  logs[2].LogFile = "warn.log";
  RemoveOldLogs(dir.string(), logs);
  for (const char* n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  for (const char* n : removed) EXPECT_FALSE(fs::exists(dir / n)) << n;
  fs::remove_all(dir);
}

// A missing limit is appended after a colon, so settings already there survive. A nullopt means no
// new start is needed; since the value built here already names the limit, a restarted program
// gets nullopt and does not start itself again.
TEST(AllocatorTunables, AddsTheCacheLimitOnceAndKeepsOtherSettings) {
  struct Case {
    const char* current;
    std::optional<std::string> wanted;
  };
  // The setting's name must match whole: "tcache_max_x=1" shares the prefix yet still gets the
  // limit appended. "tcache_max=0" differs from our value but names the same setting, so it is
  // left alone.
  const Case cases[] = {
      {nullptr, "glibc.malloc.tcache_max=128"},
      {"", "glibc.malloc.tcache_max=128"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.tcache_max=128"},
      {"glibc.malloc.tcache_max=128", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_max=0", std::nullopt},  // set on purpose
      {"glibc.malloc.tcache_max_x=1", "glibc.malloc.tcache_max_x=1:glibc.malloc.tcache_max=128"},
  };
  for (const auto& c : cases) EXPECT_EQ(AllocatorTunables(c.current), c.wanted) << (c.current ? c.current : "unset");
}

// The folder does not exist, so the "file" entry cannot load its key. It must still receive a
// signer object, because the test calls Sign through it just as it does for the two working
// entries.
TEST(MakeSigners, EachKindGivesItsSignerAndAFailedKeyRefusesToSign) {
  config::Config_t cfg;
  cfg.AuthSign["bytes"].Type = "hmac/bytes";
  cfg.AuthSign["bytes"].Value = "secret-of-the-office";
  cfg.AuthSign["rand"].Type = "hmac/rand";
  cfg.AuthSign["file"].Type = "file";
  cfg.AuthSign["file"].Value = "configs/missing.pem";
  const auto hmac = MakeSigners(cfg, "/nonexistent-folder");
  // Only the "bytes" and "rand" entries yield HMAC keys; the failed file entry must not add one to
  // the list that the bearer prefixes accept.
  ASSERT_EQ(hmac.size(), 2u);
  // The generated key is written back into the configuration entry, which is where its length can
  // be checked.
  EXPECT_EQ(cfg.AuthSign["rand"].Key.Value.size(), 64u);
  for (const char* name : {"bytes", "rand"}) {
    std::string token;
    ASSERT_TRUE(cfg.AuthSign[name].Sing->Sign(256, R"({"a":1})", token)) << name;
    // Two dots separate the three parts of a compact signed token: header, payload and signature.
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << name;
  }
  std::string token;
  auto st = cfg.AuthSign["file"].Sing->Sign(256, R"({"a":1})", token);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("SIGN: ")) << st.error().Text();
}

// A program of the offline edition on free ports, its services on one fake.
class Startup : public ::testing::Test {
 protected:
  // The fake must be listening before Args asks for its base URL. A fatal failure in SetUp makes
  // GoogleTest skip the test body, so no program is started without its services.
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }

  // Asks for ports anew at each call. A test therefore calls it once per intended set of ports and
  // hands the same value to OfflineConfig and Make; giving one value to two programs is how the
  // tests provoke a port conflict.
  e2e::ConfigArgs_t Args() {
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.static_port = e2e::FreePort();
    a.services_url = fake_.Base();
    return a;
  }

  // The configuration text with `edit` applied to its document.
  static std::string Edited(const std::string& text, const std::function<void(YAML::Node&)>& edit) {
    // A YAML::Node is a handle to shared data, so changes that `edit` makes through nested nodes
    // land in the document emitted below.
    YAML::Node root = YAML::Load(text);
    edit(root);
    YAML::Emitter out;
    out << root;
    return std::string(out.c_str()) + "\n";
  }

  // Only the API port is taken from `a` here; the static port has to reach the program through
  // `config`. Pass the same arguments the text was made from, or calls will go to a port the
  // program does not serve.
  static std::unique_ptr<e2e::Program> Make(const e2e::ConfigArgs_t& a, std::string config) {
    e2e::Options_t o;
    o.config = std::move(config);
    o.api_port = a.api_port;
    o.files["static/index.html"] = "<html>workplace</html>";
    return std::make_unique<e2e::Program>(std::move(o));
  }

  // Everything the program said: its console and its warning log.
  static std::string Said(const e2e::Program& p) { return p.Output() + p.ReadFile("warn.log"); }

  // As a fixture member it outlives the programs held as locals in a test body, so their services
  // stay reachable until they have stopped.
  fakeremote::Fake_t fake_;
};

TEST_F(Startup, ServesTheApiAndTheStaticPortAndStopsCleanlyOnTerm) {
  const auto a = Args();
  auto p = Make(a, e2e::OfflineConfig(a));
  ASSERT_TRUE(p->Start());
  auto ready = p->CallAs(e2e::StaffToken(), "GET", "/debug/kube/readiness");
  ASSERT_TRUE(ready) << ready.error().Text();
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(ready->body, "");
  // The same path without a token must give 401, which shows that the 200 above depended on the
  // token.
  auto unauth = p->Call("GET", "/debug/kube/readiness");
  ASSERT_TRUE(unauth);
  EXPECT_EQ(unauth->status, 401);

  // The static port serves the application's files, the entry page for its own routes.
  auto page = e2e::CallPort(a.static_port, "GET", "/boxes/incoming");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>workplace</html>");

  EXPECT_EQ(p->Stop(), 0);
  // Read after Stop has returned, so the text covers the whole shutdown, including what is written
  // once the signal arrives.
  const std::string said = Said(*p);
  EXPECT_NE(said.find("SIGNAL: "), std::string::npos) << said;
  EXPECT_NE(p->Output().find("Откройте в браузере"), std::string::npos);
  // The local store was made and migrated beside the program.
  EXPECT_TRUE(fs::exists(fs::path(p->folder()) / "database.sqlite"));
}

// Each case spoils one thing in the offline configuration that starts normally in the other tests,
// so the expected text can be tied to that one change.
TEST_F(Startup, EachStoppingFailureEndsWithItsTextAndStatusOne) {
  struct Case {
    const char* name;
    std::function<void(YAML::Node&)> edit;
    std::string text;  // what the program must have said
  };
  const std::vector<Case> cases = {
      {"unknown key", [](YAML::Node& r) { r["Bogus"] = 1; }, "CONFIG: "},
      {"bearer files that match nothing",
       [](YAML::Node& r) {
         YAML::Node files(YAML::NodeType::Sequence);
         files.push_back("keys/*.pem");
         r["AuthBearer"]["/api"]["Files"] = files;
       },
       "NO KEYS FOR: "},
      {"a missing service", [](YAML::Node& r) { r["HttpService"].remove("BOSOURCE"); }, "API: BOSOURCE not defined"},
      {"no substitute database", [](YAML::Node& r) { r["DB"].remove("nodb"); }, "API: nodb not configured"},
      {"TLS without its certificate", [](YAML::Node& r) { r["TlsOn"] = true; }, "X509: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ports are picked again for each case, so that a case does not depend on the ports of the one
    // before it.
    const auto a = Args();
    auto p = Make(a, Edited(e2e::OfflineConfig(a), c.edit));
    ASSERT_TRUE(p->Spawn());
    auto status = p->Wait(60s);
    // An empty status means the program was still running after 60 seconds; the assertion ends the
    // test there, before the optional is dereferenced.
    ASSERT_TRUE(status.has_value()) << Said(*p);
    EXPECT_EQ(*status, kExitFailure) << Said(*p);
    EXPECT_NE(Said(*p).find(c.text), std::string::npos) << Said(*p);
  }
}

// Here the copies share ports but not a folder, so the conflict appears when a port is opened. The
// later test with two copies in one folder covers the conflict over the lock file.
TEST_F(Startup, ASecondCopyOnTakenPortsSaysSoAndEndsWithStatusOne) {
  const auto a = Args();
  auto first = Make(a, e2e::OfflineConfig(a));
  ASSERT_TRUE(first->Start());
  auto second = Make(a, e2e::OfflineConfig(a));
  ASSERT_TRUE(second->Spawn());
  auto status = second->Wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, kExitFailure);
  EXPECT_NE(second->Output().find("Приложение уже запущено: "), std::string::npos) << second->Output();
  // The first copy is untouched.
  auto ready = first->CallAs(e2e::StaffToken(), "GET", "/debug/kube/readiness");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
}

TEST_F(Startup, OnlineWithAnUnreachableShardDatabaseThePortsStayClosed) {
  const auto a = Args();
  const std::string closed = fakeremote::ClosedURL().substr(std::string("http://").size());
  auto config = Edited(e2e::OfflineConfig(a), [&](YAML::Node& r) {
    r["Offline"] = false;
    r["Origin"]["NoShards"] = false;
    // Shards are switched on and both origins name the one unreachable database added below, so
    // the shard table cannot be read from either.
    r["Origin"]["RW"] = "rw-velmar";
    r["Origin"]["RO"] = "rw-velmar";
    YAML::Node velmar;
    velmar["Driver"] = "postgres";
    velmar["Scheme"] = "postgres";
    velmar["Host"] = closed;
    velmar["User"] = "ulvo";
    velmar["Path"] = "velmar";
    velmar["RawQuery"] = "sslmode=disable&connect_timeout=2";
    velmar["MaxOpen"] = 2;
    r["DB"]["rw-velmar"] = velmar;
  });
  auto p = Make(a, config);
  ASSERT_TRUE(p->Spawn());
  // Two failed reads at least, a second apart, and the API port never opened meanwhile.
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::size_t reads = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Wait(0ms) only polls. The program must still be alive, and the next call must get no reply
    // at all; even an error status would mean that the port had opened.
    ASSERT_FALSE(p->Wait(0ms).has_value()) << Said(*p);
    ASSERT_FALSE(p->Call("GET", "/debug/kube/readiness").has_value()) << "the API port opened";
    const std::string said = Said(*p);
    // Said returns the whole text so far, not just what is new, so the count starts again from
    // zero on each pass.
    reads = 0;
    for (auto pos = said.find("ReadShards: "); pos != std::string::npos; pos = said.find("ReadShards: ", pos + 1)) {
      ++reads;
    }
    // One failed read could be a single attempt; a second shows that the start keeps retrying.
    if (reads >= 2) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(reads, 2u) << Said(*p);
  // A signal ends the waiting start.
  EXPECT_EQ(p->Stop(), 0);
}

TEST_F(Startup, ARequestInProgressAtTermStillGetsItsAnswer) {
  // The relayed service answers after a while, so the request is in progress when the signal
  // comes.
  fakeremote::Answer_t slow;
  // The 1500 ms delay is well inside the 10 seconds of kShutdownGrace, so the shutdown has time to
  // wait for this answer.
  slow.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t&) {
    std::this_thread::sleep_for(1500ms);
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(R"({"salary":"slow but sure"})");
  };
  fake_.Set("MOTIVATOR", "*", slow);
  const auto a = Args();
  auto p = Make(a, e2e::OfflineConfig(a));
  ASSERT_TRUE(p->Start());
  base::Result<e2e::Reply_t> reply = base::Fail("not called");
  std::thread caller([&] { reply = p->CallAs(e2e::StaffToken(), "GET", "/api/motivator/v1/salary"); });
  // The signal may be sent only once the fake has received the call. Sent earlier, it could arrive
  // before the request was in progress, and the test would no longer exercise the wait.
  ASSERT_TRUE(fake_.WaitCall([](const fakeremote::Call_t& c) { return c.Service == "MOTIVATOR"; }, 30s));
  p->Signal(SIGTERM);
  // The thread writes `reply`, so it may be read only after the join.
  caller.join();
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"salary":"slow but sure"})");
  auto status = p->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// Runs a shell command line; its exit status.
int Shell(const std::string& line) {
  // std::system returns a wait status, not an exit code. A shell ended by a signal, or one that
  // could not be started, gives -1, which cannot be confused with a real exit status of 0 to 255.
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST_F(Startup, ASecondCopyInTheSameFolderLeavesTheFirstCopysLogsWholeAndTheFirstGoesOnLogging) {
  const auto a = Args();
  auto first = Make(a, e2e::OfflineConfig(a));
  ASSERT_TRUE(first->Start());
  const std::string token = e2e::StaffToken();
  ASSERT_TRUE(first->CallAs(token, "GET", "/debug/kube/readiness"));
  const fs::path dir(first->folder());
  // Both logs must have content before they are copied; with an empty copy the starts_with checks
  // below would hold even if the second program had wiped the files.
  ASSERT_TRUE(e2e::Until([&] { return !first->ReadFile("debug.log").empty() && !first->ReadFile("warn.log").empty(); },
                         30s));
  const std::string debug_before = first->ReadFile("debug.log");
  const std::string warn_before = first->ReadFile("warn.log");

  // The second copy is the same program file in the same folder, started as an operator would.
  const int status = Shell("cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ./ulvo-api "
                           ">second.txt 2>&1 </dev/null");
  EXPECT_EQ(status, kExitFailure);
  const std::string said = first->ReadFile("second.txt");
  // The refusal has to be the very first output, and naming the lock file shows that the shared
  // folder stopped the second copy, not a taken port.
  EXPECT_TRUE(said.starts_with("Приложение уже запущено: ")) << said;
  EXPECT_NE(said.find("ulvo-api.lock"), std::string::npos) << said;

  // The logs are the first copy's, whole, and it keeps writing into them.
  EXPECT_TRUE(first->ReadFile("debug.log").starts_with(debug_before));
  EXPECT_TRUE(first->ReadFile("warn.log").starts_with(warn_before));
  // A relayed call the service refuses is logged.
  ASSERT_TRUE(first->CallAs(token, "GET", "/api/motivator/v1/refused"));
  EXPECT_TRUE(e2e::Until([&] { return first->ReadFile("debug.log").size() > debug_before.size(); }, 30s));
  EXPECT_EQ(first->Stop(), 0);
  // Once the first copy has ended the folder is free again.
  ASSERT_TRUE(first->Start());
  EXPECT_EQ(first->Stop(), 0);
}

TEST_F(Startup, ASignalDuringTheExitOfAFailedStartIsTakenQuietly) {
  const auto a = Args();
  auto holder = Make(a, e2e::OfflineConfig(a));
  ASSERT_TRUE(holder->Start());
  // The same ports from another folder: the start fails at the API port.
  e2e::Options_t o;
  o.config = e2e::OfflineConfig(a);
  // The frames of a returned function stay poisoned, so a task still pointing into one is
  // reported instead of reading whatever lies there now.
  o.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=1";
  e2e::Program failing(std::move(o));
  ASSERT_TRUE(failing.Spawn());
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Polls every millisecond so that the signals begin soon after the failure message appears,
  // while the program is still on its way out. It also stops if the program has already ended.
  while (failing.Output().find("Приложение уже запущено: ") == std::string::npos &&
         std::chrono::steady_clock::now() < until && !failing.Wait(0ms)) {
    std::this_thread::sleep_for(1ms);
  }
  // Terminate signals, one after another, through the whole exit.
  std::optional<int> status;
  // The status is collected in the condition itself, so the loop sends no further signal once the
  // end has been seen, and the value is kept for the checks below.
  while (!(status = failing.Wait(0ms)) && std::chrono::steady_clock::now() < until) {
    failing.Signal(SIGTERM);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(status.has_value()) << failing.Output();
  // The status must stay 1: a signal that arrives during a failed start must not turn it into the
  // 0 of a normal stop.
  EXPECT_EQ(*status, kExitFailure) << failing.Output();
  EXPECT_NE(failing.Output().find("Приложение уже запущено: "), std::string::npos) << failing.Output();
  // Has an effect in a build with AddressSanitizer, where a report would show up in the output.
  EXPECT_EQ(failing.Output().find("AddressSanitizer"), std::string::npos) << failing.Output();
  EXPECT_EQ(holder->Stop(), 0);
}

TEST_F(Startup, AnAbsoluteConfigPathIsUsedAsGiven) {
  const auto a = Args();
  const fs::path outside = fs::temp_directory_path() / ("ulvo-config-" + std::to_string(::getpid()));
  fs::create_directories(outside);
  std::ofstream(outside / "office.conf") << e2e::OfflineConfig(a);
  e2e::Options_t o;  // no configuration in the program's folder
  o.api_port = a.api_port;
  o.args = {"-config", (outside / "office.conf").string()};
  e2e::Program p(std::move(o));
  // With no configuration in its own folder, the program can answer on the port from `a` only if
  // it read the file outside.
  ASSERT_TRUE(p.Start()) << p.Output();
  auto ready = p.CallAs(e2e::StaffToken(), "GET", "/debug/kube/readiness");
  ASSERT_TRUE(ready) << ready.error().Text();
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(p.Stop(), 0);
  fs::remove_all(outside);
}

TEST_F(Startup, TheBuiltInConfigurationSaysOnceThatItIgnoresTheConfigFlag) {
  // The program form with the built-in configuration lies beside the form the tests start.
  const fs::path builtin = fs::path(e2e::ProgramPath()).parent_path() / "ulvo-api";
  ASSERT_TRUE(fs::exists(builtin)) << builtin;
  const char* before = std::getenv("ULVO_API_BINARY");
  // The old value is copied into a string because the pointer from getenv may no longer be valid
  // once setenv has changed the variable. `before` is afterwards used just to tell an unset
  // variable from an empty one.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("ULVO_API_BINARY", builtin.c_str(), 1);
  e2e::Options_t o;
  o.args = {"-config", "/etc/ulvo/office.conf"};
  // The variable points to the other program form only while this object is constructed; it is put
  // back before Spawn so that later tests run the usual program.
  e2e::Program p(std::move(o));
  if (before != nullptr) {
    ::setenv("ULVO_API_BINARY", saved.c_str(), 1);
  } else {
    ::unsetenv("ULVO_API_BINARY");
  }
  ASSERT_TRUE(p.Spawn());
  const std::string line = "CONFIG: built-in configuration in use, -config \"/etc/ulvo/office.conf\" ignored";
  // Also ends when the program exits by itself, for instance because a fixed port was taken,
  // instead of waiting out the 60 seconds.
  EXPECT_TRUE(e2e::Until([&] { return p.ReadFile("warn.log").find(line) != std::string::npos || p.Wait(0ms); }, 60s))
      << Said(p);
  // The built-in configuration listens on fixed ports: it is stopped at once, whether or not
  // it got them.
  p.Stop();
  // Counted after the stop, so a repetition late in the run would be noticed as well.
  EXPECT_EQ(Count(p.ReadFile("warn.log"), line), 1u) << Said(p);
}

TEST_F(Startup, TheMissingCodeSchemeConstantsAreNamedOnceWithoutTheirValues) {
  struct Case {
    const char* name;
    std::string scheme;  // the QxCodeScheme mapping, or none
    std::string warning;  // the expected line, "" for none
  };
  // In the second case Code03TimeOfDay is given, but "25:99" is not a time of day, so it is listed
  // along with the two constants that are absent.
  const std::vector<Case> cases = {
      {"none set", "",
       "QXCODE: scheme constants not set: Code01Epoch, Code01Divisor, Code01Decimals, Code02DateOrder, "
       "Code02Multiplier, Code03TimeOfDay"},
      {"code02 missing, a bad time of day",
       "QxCodeScheme: {Code01Epoch: \"2020-01-01\", Code01Divisor: 7, Code01Decimals: 3, Code03TimeOfDay: \"25:99\"}",
       "QXCODE: scheme constants not set: Code02DateOrder, Code02Multiplier, Code03TimeOfDay"},
      {"all set",
       "QxCodeScheme: {Code01Epoch: \"2020-01-01\", Code01Divisor: 7, Code01Decimals: 3, Code02DateOrder: YYYYMMDD, "
       "Code02Multiplier: 31, Code03TimeOfDay: \"03:00:00\"}",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Args();
    a.extra = c.scheme;
    auto p = Make(a, e2e::OfflineConfig(a));
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(p->Stop(), 0);
    const std::string warned = p->ReadFile("warn.log");
    EXPECT_EQ(Count(warned, "QXCODE: "), c.warning.empty() ? 0u : 1u) << warned;
    if (!c.warning.empty()) {
      // The added line break requires the list of names to end there, so an extra name at the end
      // would fail the check.
      EXPECT_NE(warned.find(c.warning + "\n"), std::string::npos) << warned;
    }
    // Neither a valid value nor a rejected one may be quoted in the warning log.
    for (const char* value : {"2020-01-01", "25:99"}) EXPECT_EQ(warned.find(value), std::string::npos) << warned;
  }
}

TEST_F(Startup, TlsAsksForClientCertificatesAndVerifiesThosePresented) {
  const auto a = Args();
  // A CA of the test's own, the server's certificate for 127.0.0.1, a client certificate of that
  // CA and one of a stranger's CA.
  const fs::path pki = fs::temp_directory_path() / ("ulvo-pki-" + std::to_string(::getpid()));
  fs::create_directories(pki);
  const std::string d = pki.string();
  // The commands are joined with &&, so any failing step gives a nonzero status. The server
  // certificate carries its IP address as a subjectAltName, because curl checks the address in the
  // URL against it. The intruder's certificate is well formed but signed by the other CA.
  const std::string gen =
      "cd " + d + " && exec >/dev/null 2>&1 && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout ca.key -out ca.crt && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger -keyout other.key -out other.crt && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr && "
      "printf 'subjectAltName=IP:127.0.0.1\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
      "-out server.crt && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=client -keyout client.key -out client.csr && "
      "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out client.crt && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=intruder -keyout intruder.key -out intruder.csr && "
      "openssl x509 -req -in intruder.csr -CA other.crt -CAkey other.key -CAcreateserial -days 2 -out intruder.crt";
  ASSERT_EQ(Shell(gen), 0) << "openssl could not make the test certificates";

  auto read = [&](const char* name) {
    std::ifstream in(pki / name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  e2e::Options_t o;
  o.api_port = a.api_port;
  o.config = Edited(e2e::OfflineConfig(a), [](YAML::Node& r) { r["TlsOn"] = true; });
  // The program gets only the test's own CA, so the client certificate verifies against it and the
  // intruder's does not. The server's certificate and key complete the set that TlsOn needs.
  o.files["configs/ca.crt"] = read("ca.crt");
  o.files["configs/https_cert01.crt"] = read("server.crt");
  o.files["configs/https_key01.pem"] = read("server.key");
  e2e::Program p(std::move(o));
  ASSERT_TRUE(p.Start());

  const std::string url = "https://127.0.0.1:" + std::to_string(a.api_port) + "/debug/kube/readiness";
  const std::string curl = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 --cacert " + d + "/ca.crt -H 'Authorization: Bearer " +
                           e2e::StaffToken() + "' ";
  // Returns the HTTP status, or "failed" when curl itself fails. Without its fail option curl
  // exits with 0 even for a 401, so "failed" means that no HTTP exchange was completed.
  auto status_of = [&](const std::string& extra) {
    const std::string out = d + "/curl.out";
    const int rc = Shell(curl + extra + " " + url + " > " + out + " 2>/dev/null");
    std::ifstream in(out);
    std::string code;
    in >> code;
    return rc == 0 ? code : "failed";
  };
  EXPECT_EQ(status_of("--cert " + d + "/client.crt --key " + d + "/client.key"), "200");
  EXPECT_EQ(status_of(""), "200");  // a client without a certificate still connects
  // A certificate from an unknown CA is worse than none: the connection breaks although the
  // request carries a valid token.
  EXPECT_EQ(status_of("--cert " + d + "/intruder.crt --key " + d + "/intruder.key"), "failed");
  EXPECT_EQ(p.Stop(), 0);
  fs::remove_all(pki);
}

}  // namespace
}  // namespace ulvo_api
