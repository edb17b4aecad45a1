/*
 * Runs the real program as a child process in a temporary folder and talks to it over loopback
 * HTTP. The constructor lays the folder out, Spawn launches the binary there, Start polls the API
 * port, and Wait reaps the child and stores its exit status, which the other process methods
 * consult before they touch the pid. The configuration text is a template filled with the public
 * half of the key that signs the test tokens, so the two always match. Ports come from FreePort
 * before the configuration is built, and BindOffice prepares the database inside the same folder.
 */
#include "internal/e2e/e2e.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "internal/migration/migration.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "internal/storage/storage.h"
#include "lib/base/format.h"
#include "localdb/localdb.h"
#include "lib/base/json.h"
#include "lib/httpclient/httpclient.h"
#include "lib/jwt/jwt.h"
#include "lib/jwt/test_keys.h"

#include <yaml-cpp/yaml.h>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

// How much of the program's output a failed test prints.
constexpr std::size_t kOutputTail = 8000;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Outside a running test, as in suite teardown, there is no test info and the answer is false, so
// a Program destroyed there removes its folder.
bool CurrentTestFailed() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr && info->result() != nullptr && info->result()->Failed();
}

bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Built on first use and shared by all calls; initialisation of a function static is thread-safe,
// so the first calls may come from several threads. Redirects are not followed, so a test sees the
// 3xx answer itself.
const httpclient::Client& SharedClient() {
  static const httpclient::Client client([] {
    httpclient::ClientOptions o;
    o.timeout = std::chrono::seconds(120);
    o.proxy = std::string();
    o.follow_redirects = false;
    return o;
  }());
  return client;
}

struct TestSigner {
  std::shared_ptr<const jwt::Signer> signer;
  std::string public_pem;
};

const TestSigner& Signer() {
  static const TestSigner s = [] {
    const auto& keys = jwt::testing::KeysOf("RSA");
    auto signer = jwt::NewSignPem("", keys.private_pem);
    if (!signer) throw std::runtime_error("e2e: test signer: " + signer.error().Text());
    return TestSigner{*signer, keys.public_pem};
  }();
  return s;
}

}  // namespace

std::string ProgramPath() {
  if (const char* p = std::getenv("ULVO_API_BINARY"); p != nullptr && *p != '\0') return p;
  return ULVO_API_DEFAULT_BINARY;
}

// The deadline is checked only between calls of `done`, so a slow `done` can overrun `limit`.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last ask catches a condition that came true during the final sleep, and makes a zero limit
  // still ask once.
  return done();
}

namespace {

// Binds without listening and closes again, leaving the port for the program to take.
bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The ports handed out lie below the kernel's ephemeral range, where neither an outgoing
// connection's local port nor a server bound to port 0 lands.
constexpr int kPortFirst = 20000;
// Both ends are included, which gives 12000 ports; Linux's default ephemeral range starts higher,
// at 32768.
constexpr int kPortLast = 31999;

}  // namespace

int FreePort() {
  // Test binaries run side by side and each hands out ports: a lock on a file per port, held
  // until this process ends, keeps two of them (or two calls here) from handing out the same
  // port to programs that would then race for it.
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  std::lock_guard lock(mu);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ulvo-e2e-ports";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::uniform_int_distribution<int> pick(kPortFirst, kPortLast);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = pick(gen);
    // O_CLOEXEC matters here: a spawned program that inherited the descriptor would share the lock
    // and could hold it after this process ended.
    const int fd = ::open((dir / std::to_string(port)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // The lock comes before the bind check, so no other harness process can be handed the port
    // between the check and the return. A flock belongs to the open file, not to the process, so a
    // second call here that picks the same port is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Bindable(port)) {
      ::close(fd);
      continue;
    }
    return port;  // the descriptor stays open: the lock lasts as long as the process
  }
  return 0;
}

const std::string& TestPublicKeyPem() { return Signer().public_pem; }

std::string SignToken(std::string_view claims_json) {
  std::string out;
  auto st = jwt::Sign(*Signer().signer, 256, claims_json, out);
  if (!st) throw std::runtime_error("e2e: sign: " + st.error().Text());
  return out;
}

std::string StaffToken(const Staff_t& staff) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("id");
  w.Int(staff.employee_id);
  w.Key("name");
  w.String(staff.name);
  w.Key("client_id");
  w.String(staff.client_id);
  w.Key("sub");
  w.String(staff.phone);
  // Zero leaves the claim out altogether instead of sending an office 0.
  if (staff.office_id != 0) {
    w.Key("office_id");
    w.Int(staff.office_id);
  }
  w.Key("exp");
  w.Int(static_cast<std::int64_t>(std::time(nullptr)) + staff.expires_in_s);
  w.EndObject();
  std::string claims = w.Take();
  if (!staff.extra_json.empty()) {
    // Reopens the finished object by dropping its closing brace: {..."exp":5} with the extra text
    // "a":1 becomes {..."exp":5,"a":1}. The comma is always right because the object already holds
    // members.
    claims.pop_back();
    claims += "," + staff.extra_json + "}";
  }
  return SignToken(claims);
}

Program::Program(Options_t options) : options_(std::move(options)) {
  // mkdtemp writes the final name over the six X, so this must be a writable array. It makes the
  // folder with mode 0700, which the chmod below widens so that other users can read and enter it.
  char tmpl[] = "/tmp/ulvo-e2e.XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  if (made == nullptr) throw std::runtime_error("e2e: mkdtemp failed");
  folder_ = made;
  ::chmod(folder_.c_str(), 0755);
  const fs::path dir(folder_);
  // A hard link (a copy where the folders lie on different file systems), not a symbolic link:
  // the program finds its folder through the path it was started by, and a test build's
  // program is large enough that copies for tests running side by side would fill a disk.
  std::error_code link_error;
  fs::create_hard_link(ProgramPath(), dir / "ulvo-api", link_error);
  if (link_error) fs::copy_file(ProgramPath(), dir / "ulvo-api");
  // A hard link shares its inode with the built binary, so mode 0755 is set on that file as well.
  fs::permissions(dir / "ulvo-api", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  // The span exporter module sits beside the program, as where the program is installed.
  const fs::path module = fs::path(ProgramPath()).parent_path() / "ulvo-otlp.so";
  if (fs::exists(module)) {
    fs::create_hard_link(module, dir / "ulvo-otlp.so", link_error);
    if (link_error) fs::copy_file(module, dir / "ulvo-otlp.so");
  }
  fs::create_directories(dir / "configs");
  if (!options_.config.empty()) WriteFile("configs/config.conf", options_.config);
  // Written after the configuration, so an entry for configs/config.conf replaces it.
  for (const auto& [path, content] : options_.files) WriteFile(path, content);
}

Program::~Program() {
  // The child is ended and reaped first, so that the output read below is complete and the folder
  // is not removed under a running program.
  if (pid_ > 0 && !status_) Kill();
  if (CurrentTestFailed()) {
    std::string out = Output();
    if (out.size() > kOutputTail) out = "..." + out.substr(out.size() - kOutputTail);
    std::cerr << "e2e: the program's folder is kept: " << folder_ << "\n--- program output ---\n"
              << out << "\n--- end of program output ---\n";
    return;
  }
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

base::Status Program::Spawn() {
  // Only Wait fills status_, so a process that ended unnoticed still counts as started until Wait,
  // Running or Stop has reaped it.
  if (pid_ > 0 && !status_) return base::Fail(base::Errorf("e2e: already started"));
  // A program that ended may be started again in the same folder, as after a crash.
  pid_ = -1;
  status_.reset();
  const std::string exe = folder_ + "/ulvo-api";
  std::vector<std::string> words{exe};
  words.insert(words.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must neither change nor go away before
  // posix_spawn returns; the same holds for env_words below.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env_map;
  // Split at the first '=', so A=b=c gives the name A and the value b=c. The map leaves one entry
  // per name, which lets later assignments override inherited ones.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env_map[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // The child is not a test: sanitizer reports of the program go to its own output, and its
  // own leak check must not turn a clean stop into a failure code the test did not ask for.
  env_map["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0";
  // Applied last, so a test can override both inherited variables and the ASAN_OPTIONS set above.
  for (const auto& [k, v] : options_.env) env_map[k] = v;
  std::vector<std::string> env_words;
  for (const auto& [k, v] : env_map) env_words.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out_path = folder_ + "/output.txt";
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND keeps the output of an earlier run when the program is started again in this folder.
  // Standard error is then duplicated from this descriptor, so both streams land in one file in
  // the order written.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number as its result; pid_ is still -1 here, so a later Spawn is
  // allowed.
  if (rc != 0) return base::Fail(base::Errorf("e2e: spawn %v: errno %v", exe, rc));
  pid_ = pid;
  status_.reset();
  return {};
}

base::Status Program::Start(std::chrono::seconds limit) {
  if (auto st = Spawn(); !st) return st;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Asked before the port, so a crash during start-up is reported at once with its status and
    // output instead of after the whole limit. With no known port, passing this check once is
    // enough for success.
    if (auto s = Wait(std::chrono::milliseconds(0)); s) {
      return base::Fail(base::Errorf("e2e: the program ended with status %v before it served:\n%v", *s, Output()));
    }
    if (options_.api_port == 0 || PortAccepts(options_.api_port)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The process is left running on this path; Stop, Kill or the destructor ends it.
  return base::Fail(base::Errorf("e2e: the API port %v stayed closed for %v s:\n%v", options_.api_port, limit.count(), Output()));
}

// Not a pure query: the zero wait reaps a child that has ended and stores its status.
bool Program::Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

void Program::Signal(int sig) {
  // Once the child is reaped the kernel may give its pid to another process, so a stored status
  // blocks the signal.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Program::Wait(std::chrono::milliseconds limit) {
  // The kernel reports an ended child only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // An exit code of 3 stays 3, while an end by SIGTERM (15) gives 143 and by SIGKILL (9) gives
      // 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    // waitpid can no longer report on this child; -1 is stored so that the process counts as ended
    // and no caller waits for it again.
    if (r < 0) {
      status_ = -1;
      return status_;
    }
    // Tested after waitpid, so a limit of zero still polls once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// For a program that has already ended, the signal is skipped and the stored status returned.
// Otherwise this can take two rounds of kStopLimit, 40 s in all, one after each signal.
int Program::Stop() {
  Signal(SIGTERM);
  if (auto s = Wait(kStopLimit); s) return *s;
  Kill();
  return status_.value_or(-1);
}

void Program::Kill() {
  Signal(SIGKILL);
  Wait(kStopLimit);
}

std::string Program::Output() const { return ReadFile("output.txt"); }

std::string Program::ReadFile(std::string_view path) const { return ReadAll(fs::path(folder_) / path); }

void Program::WriteFile(std::string_view path, std::string_view content) const {
  // `path` must be relative: joining an absolute path with / discards folder_ and would write
  // outside it.
  const fs::path p = fs::path(folder_) / path;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

base::Result<Reply_t> Program::Call(std::string_view method, std::string_view path_and_query, std::string_view body,
                                    const http::Header& header) const {
  // Reads only options_, which nothing changes after construction, so calls from several threads
  // do not disturb each other.
  return CallPort(options_.api_port, method, path_and_query, body, header);
}

base::Result<Reply_t> CallPort(int port, std::string_view method, std::string_view path_and_query,
                               std::string_view body, const http::Header& header) {
  httpclient::Request req;
  req.method = std::string(method);
  req.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path_and_query);
  req.header = header;
  req.body = std::string(body);
  // The background context has no deadline, so the shared client's 120 s timeout is what bounds
  // the call.
  auto resp = SharedClient().Do(base::Context::Background(), req);
  if (!resp) return std::unexpected(resp.error());
  return Reply_t{resp->status, std::move(resp->header), std::move(resp->body)};
}

base::Result<Reply_t> Program::CallAs(std::string_view token, std::string_view method,
                                      std::string_view path_and_query, std::string_view body) const {
  http::Header h;
  h.Set("Authorization", "Bearer " + std::string(token));
  return Call(method, path_and_query, body, h);
}

}  // namespace e2e

namespace e2e {
namespace {

std::string SourceDir() {
  if (const char* s = std::getenv("ULVO_SOURCE_DIR"); s != nullptr && *s != '\0') return s;
  return ULVO_SOURCE_DIR_DEFAULT;
}

// The built-in configuration's template with every deployment word filled: the bearer keys with
// the test's own public key, every address with a placeholder the caller replaces.
std::string FilledTemplate() {
  std::string text = ReadAll(fs::path(SourceDir()) / "configs/offline.yaml.in");
  std::string key;
  // Each non-empty PEM line is indented by eight spaces, to stay inside the template's YAML block
  // scalar.
  for (std::string_view rest = TestPublicKeyPem(); !rest.empty();) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (!line.empty()) key += "        " + std::string(line) + "\n";
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // The template's own line end follows the placeholder, so the key's last newline is dropped.
  if (!key.empty()) key.pop_back();
  std::string out;
  for (std::size_t pos = 0;;) {
    const auto at = text.find('@', pos);
    if (at == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    const auto end = text.find('@', at + 1);
    if (end == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    const std::string word = text.substr(at + 1, end - at - 1);
    out += text.substr(pos, at - pos);
    if (word.starts_with("BEARER_KEY_")) {
      // The template puts the word at the start of its line under a block scalar.
      out += key;
    } else {
      out += "127.0.0.1:1";
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string OfflineConfig(const ConfigArgs_t& args) {
  // The words must be filled before parsing, since @ is a reserved character in YAML and cannot
  // begin a plain value.
  YAML::Node root = YAML::Load(FilledTemplate());
  root["ListenAddr"] = "127.0.0.1:" + std::to_string(args.api_port);
  if (args.static_port > 0) {
    root["StaticAddr"] = "127.0.0.1:" + std::to_string(args.static_port);
    root["StaticPath"] = "static";
  } else {
    root.remove("StaticAddr");
  }
  root["UseProxy"] = args.use_proxy;
  root["NoCron"] = args.no_cron;
  // No collector listens in tests: a shipper would only queue and drop.
  root.remove("Kibana");
  // A YAML::Node is a handle onto shared data, so changes made through `logs`, `services` and
  // `entry` below change `root` itself.
  YAML::Node logs = root["Logs"];
  for (std::size_t i = 0; i < logs.size(); ++i) {
    // Writers of type "ctx" keep the level the template gives them.
    if (logs[i]["LogType"].as<std::string>() != "ctx") logs[i]["LogLevel"] = args.log_level;
  }
  YAML::Node services = root["HttpService"];
  for (auto it = services.begin(); it != services.end(); ++it) {
    const std::string key = it->first.as<std::string>();
    YAML::Node entry = it->second;
    YAML::Node urls(YAML::NodeType::Sequence);
    urls.push_back(args.services_url + "/" + key);
    entry["Urls"] = urls;
    entry.remove("Host");
  }
  // An entry whose name the template already has is replaced as a whole, not merged.
  for (const auto& [name, mapping] : args.dbs) root["DB"][name] = YAML::Load(mapping);
  YAML::Emitter out;
  out << root;
  std::string text = out.c_str();
  text += "\n";
  // Joined as text after the tree is written out, so it is not parsed here and must start at
  // column zero to read as top-level keys.
  if (!args.extra.empty()) text += args.extra + "\n";
  return text;
}

}  // namespace e2e

namespace e2e {

models::OfficeActivateOut_t TestOffice() {
  models::OfficeActivateOut_t o;
  // Braces: null values are aggregates, and a parenthesised value alone leaves them null.
  o.Db_id = null::Int64{9001, true};
  o.Office_id = null::Int64{7001, true};
  o.Office_name = null::String{"Тестовый ПВЗ", true};
  o.Country = null::String{"ru", true};
  o.Utc_timezone = null::Int64{3, true};
  return o;
}

base::Status BindOffice(const std::string& folder, const models::OfficeActivateOut_t& office) {
  const std::string path = folder + "/database.sqlite";
  // WAL and the 5000 ms busy timeout let this share the file with a running program: readers go on
  // during a write, and a held lock is waited for instead of failing at once.
  auto pool = storage::Open("sqlite3", "file:" + path + "?_journal_mode=WAL&_busy_timeout=5000", 1, 1);
  if (!pool) return std::unexpected(pool.error());
  // Registered before Migrate, whose URL names this source by its scheme, "embed". The migration
  // in turn comes before the activation, which writes to the migrated database.
  migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
  if (auto st = migration::Migrate("embed:///migrate", **pool); !st) return st;
  db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>(localdb::Files()));
  return db_sqlite::RW_office_activate(db_qxrbo::DbEntry_t{*pool, "sqlite"}, base::Context::Background(), office);
}

}  // namespace e2e
