#include "cmd/ulvo-api/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cmd/ulvo-api/chain.h"
#include "internal/config/config.h"
#include "internal/globals/globals.h"
#include "internal/frame/frame.h"
#include "internal/gzipper/gzipper.h"
#include "internal/handlers/routes.h"
#include "internal/handout/sale_code.h"
#include "internal/offline/cron.h"
#include "internal/offline/jobs.h"
#include "internal/logs/logs.h"
#include "internal/messages/messages.h"
#include "internal/migration/migration.h"
#include "internal/models/shk_in_office.h"
#include "internal/nodb/nodb.h"
#include "internal/qxcode/qxcode.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/storage.h"
#include "lib/auth/auth.h"
#include "lib/base/format.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "lib/log/log.h"
#include "lib/rediscluster/client.h"
#include "lib/sql/postgres.h"
#include "localdb/localdb.h"

namespace ulvo_api {
namespace {

namespace fs = std::filesystem;

// The bytes of a "hmac/rand" key: new at every start.
constexpr std::size_t kRandomHmacBytes = 64;

// Printed on standard error when another copy holds the single-instance lock or a port cannot
// be opened: the usual cause is a second copy of the program on the same PC.
constexpr std::string_view kAlreadyRunning = "Приложение уже запущено: %v";

// The single-instance lock, beside the program: one copy per folder, since every copy of a
// folder writes the same logs and the same local database.
constexpr std::string_view kLockFile = "ulvo-api.lock";

void PrintErr(std::string_view format, const base::Args& args) {
  std::string text = base::Sprintf(format, std::span<const base::Arg>(args));
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A signer that refuses with the error its key failed with, in place of a key that could not
// be made: a token signed with nothing must never look like a success.
class FailSign_t final : public auth::Signer {
 public:
  explicit FailSign_t(base::Error err) : err_(std::move(err)) {}
  base::Status Sign(std::int64_t, std::string_view, std::string&) const override {
    return base::Fail(base::Errorf("SIGN: %v", err_));
  }

 private:
  base::Error err_;
};

// Steps 8 and 10: every database entry gets its pool; the local one is migrated and told the
// program's build.
void OpenDatabases(config::Config_t& cfg, const std::string& folder, const base::Context& root) {
  cfg.DbFunc([&](config::DbMap& dbs) {
    for (auto& [name, entry] : dbs) {
      std::string source;
      if (entry.Driver.starts_with("sqlite")) {
        source = entry.Scheme + ":" + config::JoinPath(folder, entry.Path) + "?" + entry.RawQuery;
        logger::Debug("SQLITE CONN: %v", source);
      } else {
        source = entry.String();
      }
      auto pool = storage::Open(entry.Driver, source, static_cast<int>(entry.MaxOpen), static_cast<int>(entry.MaxIdle));
      if (pool) {
        entry.DB = *pool;
        logger::Debug("DB: %v %v", name, "");
      } else {
        logger::Debug("DB: %v %v", name, pool.error());
        logger::Error("DB: %v %v", name, pool.error());
      }
    }
  });
  auto local = cfg.DbGet("sqlite");
  if (!local || !local->DB) return;
  migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
  if (auto st = migration::Migrate("embed:///migrate", *local->DB, root); !st) {
    logger::Error("MIGRATE: %v", st.error());
  }
  db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>(localdb::Files()));
  const std::string build = globals::BUILD.Load();
  const base::SqlValue args[] = {base::SqlValue(build)};
  auto st = db_sqlite::SqlCreate(root, *local->DB, "queries/app_ver_set_v001", args);
  logger::Debug("APP_VER_SET: build=%q, err=%v", build, st ? std::string() : st.error().Text());
}

// Takes the single-instance lock of the folder and keeps it for the life of the process (the
// descriptor is never closed; the system drops the lock when the process ends, however it
// ends). Fails with the error of the open or of the lock; a held lock fails with EWOULDBLOCK.
base::Status TakeInstanceLock(const std::string& folder) {
  const std::string path = config::JoinPath(folder, kLockFile);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::Errorf("open %v: %v", path, std::string(std::strerror(errno))));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::Errorf("lock %v: %v", path, std::string(std::strerror(err))));
  }
  return {};
}

// The configuration's data of the records package, installed before any handler or job reads it.
void InstallModelSettings(const config::Config_t& cfg) {
  models::ModelSettings_t s;
  s.ContentHosts = cfg.ContentHosts;
  s.ProductSites = cfg.ProductSites;
  s.AdultSubjects.insert(cfg.AdultSubjects.begin(), cfg.AdultSubjects.end());
  s.StockCellUsers.insert(cfg.StockCellUsers.begin(), cfg.StockCellUsers.end());
  models::SetModelSettings(std::move(s));
}

// Step 11: the clients exist from here on; none connects before its first call.
void MakeRedisClients(config::Config_t& cfg) {
  for (auto& [name, entry] : cfg.Redis) {
    rediscluster::Options o;
    o.Hosts = entry.Hosts;
    o.User = entry.User;
    o.Pass = entry.Pass;
    entry.RDB = std::make_shared<rediscluster::Client>(std::move(o));
  }
}

// The servers, once they exist, for the signal task; the flag for a signal that came before.
struct Serving_t {
  std::mutex mu;
  http::Server* api = nullptr;
  http::Server* statics = nullptr;
  bool signalled = false;
};

// Step 24 (started early, see Run): the first interrupt or terminate signal stops accepting,
// lets the requests in progress finish for a while and ends start-up if it still runs.
//
// The task owns what it works on and is stopped and joined when it goes, so every way out of
// Run, a failed start included, ends it before Run's frame does: a signal that comes after
// that stays blocked and pending until the process has ended.
class SignalTask_t {
 public:
  SignalTask_t(const sigset_t& set, base::CancelFunc cancel_root) : cancel_root_(std::move(cancel_root)) {
    signals_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (signals_ < 0 || stop_ < 0) {
      // Without the task nobody would take the blocked signals: let them end the process as
      // they would in any program.
      logger::Error("SIGNAL: %v", std::string(std::strerror(errno)));
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      return;
    }
    thread_ = std::thread([this] { Watch(); });
  }
  ~SignalTask_t() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (signals_ >= 0) ::close(signals_);
    if (stop_ >= 0) ::close(stop_);
  }
  SignalTask_t(const SignalTask_t&) = delete;
  SignalTask_t& operator=(const SignalTask_t&) = delete;

  Serving_t& serving() { return serving_; }

 private:
  void Watch() {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) break;
    }
    signalfd_siginfo info{};
    if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    logger::Warn("SIGNAL: %v", std::string(::strsignal(static_cast<int>(info.ssi_signo))));
    // The lock is held through the shutdown: the serving call returns as soon as the shutdown
    // begins, and start-up must not destroy the servers while this thread still works on them.
    std::lock_guard lock(serving_.mu);
    serving_.signalled = true;
    if (serving_.statics != nullptr) serving_.statics->Close();
    if (serving_.api != nullptr) {
      (void)serving_.api->Shutdown(kShutdownGrace);
    } else {
      // Start-up has not reached serving yet: end whatever it waits for.
      cancel_root_();
    }
  }

  base::CancelFunc cancel_root_;
  Serving_t serving_;
  int signals_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

// What start-up has set running by the time it serves: every way out of Run, a failure that
// stops the start included, ends it in this order, so that no job thread outlives the data it
// uses and the log writers write out what they hold last.
struct Running_t {
  base::CancelFunc cancel_root;
  std::vector<std::thread> jobs;
  std::unique_ptr<http::Server> statics;
  std::thread static_task;

  ~Running_t() {
    if (statics) statics->Close();
    if (static_task.joinable()) static_task.join();
    cancel_root();
    for (std::thread& t : jobs) t.join();
    logger::Shutdown();
  }
};

}  // namespace

std::vector<auth::Key_t> MakeSigners(config::Config_t& cfg, const std::string& folder) {
  std::vector<auth::Key_t> hmac_keys;
  for (auto& [name, sign] : cfg.AuthSign) {
    std::optional<base::Error> err;
    auth::Key_t key;
    bool have = false;
    if (sign.Type == "hmac/bytes") {
      key = auth::Key_t{sign.Value, "", true, false, false};
      have = true;
    } else if (sign.Type == "hmac/rand") {
      std::string bytes(kRandomHmacBytes, '\0');
      if (::getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        key = auth::Key_t{std::move(bytes), "", true, false, false};
        have = true;
      } else {
        err = base::Error("random source failed");
      }
    } else {
      bool ok = false;
      std::string value = ReadWhole(config::JoinPath(folder, sign.Value), ok);
      if (ok) {
        key = auth::Key_t{std::move(value), "", sign.Hmac, sign.Cert, sign.DER};
        have = true;
      } else {
        err = base::Errorf("open %v: cannot read the key file", sign.Value);
      }
    }
    if (have) {
      // The entry's name marks what these keys verify, so a token the program signed itself is
      // told apart from one an operator's key verified (only those may serve the offline jobs).
      key.Id = name;
      auto signer = auth::NewSign(key.Value, "", key.Hmac, key.Cert, key.DER);
      if (signer) {
        sign.Sing = *signer;
      } else {
        err = signer.error();
      }
      if (key.Hmac && signer) hmac_keys.push_back(key);
    }
    logger::Debug("SIGN: hmac=%v, cert=%v, der=%v, len=%v err=%v", key.Hmac, key.Cert, key.DER, key.Value.size(),
                  err ? err->Text() : std::string());
    sign.Key = std::move(key);
    if (err) sign.Sing = std::make_shared<FailSign_t>(*err);
  }
  return hmac_keys;
}

bool IsRotatedCopy(std::string_view base, std::string_view name) {
  if (!name.starts_with(base) || name.size() <= base.size() + 1 || name[base.size()] != '.') return false;
  std::string_view rest = name.substr(base.size() + 1);
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  const std::string_view cycle = rest.substr(0, dot);
  const std::string_view stamp = rest.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(cycle) && stamp.size() == 14 && digits(stamp);
}

void RemoveOldLogs(const std::string& folder, std::span<const logger::Args_t> logs) {
  for (const logger::Args_t& entry : logs) {
    if (entry.LogFile.empty()) continue;
    const fs::path file(config::JoinPath(folder, entry.LogFile));
    std::error_code ec;
    fs::remove(file, ec);
    const std::string base = file.filename().string();
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && IsRotatedCopy(base, it->path().filename().string())) {
        std::error_code rm;
        fs::remove(it->path(), rm);
      }
    }
  }
}

std::optional<std::string> AllocatorTunables(const char* current) {
  const std::string_view now = current != nullptr ? current : "";
  const std::string_view name = kAllocatorTunable.substr(0, kAllocatorTunable.find('=') + 1);
  for (std::size_t at = 0; at <= now.size();) {
    const std::size_t end = std::min(now.find(':', at), now.size());
    if (now.substr(at, end - at).starts_with(name)) return std::nullopt;
    at = end + 1;
  }
  if (now.empty()) return std::string(kAllocatorTunable);
  return std::string(now) + ":" + std::string(kAllocatorTunable);
}

void RestartForAllocator(char** argv) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::string before = current != nullptr ? current : "";
  const bool was_set = current != nullptr;
  const auto wanted = AllocatorTunables(current);
  if (!wanted || ::setenv("GLIBC_TUNABLES", wanted->c_str(), 1) != 0) return;
  // By the file's own path, not /proc/self/exe: the process name is taken from it, and tools
  // find the program by its name.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  ::execv(!ec && std::filesystem::exists(self, ec) ? self.c_str() : "/proc/self/exe", argv);
  // No new start: go on as this one, with the environment as it was.
  if (was_set) {
    ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
#else
  (void)argv;
#endif
}

int Run(int argc, char** argv) {
  // Signals go to the signal task alone: block them before any thread exists, so that every
  // thread start-up makes inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Step 1.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  config::Flags_t flags = config::ParseFlags(argc > 0 ? std::string_view(argv[0]) : "ulvo-api", words);
  if (flags.exit) {
    std::fwrite(flags.output.data(), 1, flags.output.size(), stderr);
    return *flags.exit;
  }
  const std::string config_flag = flags.args.Config;
  flags.args.LookupEnv();
  const base::Time start = base::Time::Now();

  // Steps 2 and 3.
  auto paths = config::ResolvePaths(flags.args);
  if (!paths) {
    PrintErr("path: %v", logger::MakeArgs(paths.error()));
    return kExitFailure;
  }
  const std::string folder = paths->Folder;
  // Before anything of the folder is changed: a second copy must leave the running copy's
  // logs and database alone.
  if (auto st = TakeInstanceLock(folder); !st) {
    PrintErr(kAlreadyRunning, logger::MakeArgs(st.error()));
    return kExitFailure;
  }

  // Step 4. The configuration lives as long as the process: pools, clients and handlers
  // point into it.
  static config::Config_t cfg;
  if (auto st = config::Open(paths->Secret, paths->Config, cfg); !st) {
    logger::Error("CONFIG: %v", st.error());
    logger::Shutdown();
    return kExitFailure;
  }

  // Steps 5 to 7.
  if (cfg.Offline) RemoveOldLogs(folder, cfg.Logs);
  for (logger::Args_t& entry : cfg.Logs) {
    if (!entry.LogFile.empty()) entry.LogFile = config::JoinPath(folder, entry.LogFile);
  }
  logger::SetupLogger(start, cfg.Logs, logger::LogStderr);
  if (!config::ConfigText().empty() && !config_flag.empty()) {
    logger::Warn("CONFIG: built-in configuration in use, -config %q ignored", config_flag);
  }
  InstallModelSettings(cfg);
  qxcode::WarnMissingConstants(handout::CodeScheme(cfg.QxCodeScheme));
  sql::RegisterPostgres();
  nodb::Register();
  nodb::SetLog(logger::DebugFunc);
  messages::Set(cfg.Messages);
  if (auto hiring = cfg.HttpService.find("MANAGER_HIRING"); hiring != cfg.HttpService.end() && !hiring->second.Urls.empty()) {
    logs::Compile(hiring->second.Urls.front());
  }

  // Steps 8 to 11. The root context is made before the databases so that the signal task can
  // end a start that waits.
  auto [root, cancel_root] = base::Context::Background().WithCancel();
  SignalTask_t signal_task(signals, cancel_root);
  Serving_t& serving = signal_task.serving();
  OpenDatabases(cfg, folder, root);
  MakeRedisClients(cfg);

  // Steps 12 to 16.
  Stats_t stats = NewStats();
  const std::vector<auth::Key_t> hmac_keys = MakeSigners(cfg, folder);
  auto auth_args = NewAuthArgs(cfg, folder, hmac_keys);
  if (!auth_args) {
    logger::Error("%v", auth_args.error());
    logger::Shutdown();
    return kExitFailure;
  }

  // Step 17: online the table comes from "rw-velmar"; the start waits until one read succeeds.
  std::shared_ptr<shards::ReadShards> reader = std::make_shared<shards::NoReadShards_t>();
  if (auto velmar = cfg.DbGet("rw-velmar"); velmar && velmar->DB) {
    reader = std::make_shared<shards::GetShardsDb_t>(velmar->DB, velmar->Redacted());
  }
  static std::unique_ptr<shards::Shards_t> table;
  table = std::make_unique<shards::Shards_t>(reader);
  if (!shards::FirstRead(root, *table)) {
    logger::Shutdown();
    return 0;  // a signal ended the wait
  }

  // Step 18.
  auto made = frame::New(cfg, *stats.Http, *table);
  if (!made) {
    logger::Error("API: %v", made.error());
    logger::Shutdown();
    return kExitFailure;
  }
  std::unique_ptr<frame::Frame_t> h = std::move(*made);

  // Steps 19 and 20.
  storage::SetSuccessHook(logger::DebugCtxFunc);
  storage::SetFailureHook(logger::DebugCtxFunc);
  storage::SetShortDescription(cfg.Offline);

  // Step 21.
  Running_t running;
  running.cancel_root = cancel_root;
  if (!cfg.NoCron) running.jobs = offline::StartJobs(root, *h, *table);

  // Steps 22 and 23.
  http::Router router;
  RegisterMetrics(router, stats);
  handlers::SetupRoutes(router, *h);
  ChainArgs_t chain_args;
  chain_args.root = root;
  chain_args.cfg = &cfg;
  chain_args.router = &router;
  chain_args.stats = stats;
  chain_args.auth = std::move(*auth_args);
  http::Handler api_handler = NewChain(std::move(chain_args));

  http::ServerOptions api_options;
  api_options.handler = api_handler;
  api_options.read_timeout = cfg.ReadTimeout;
  api_options.base_context = root;
  http::Server api(api_options);
  std::unique_ptr<http::Server>& statics = running.statics;
  if (!cfg.StaticAddr.empty()) {
    http::ServerOptions o;
    o.handler = gzipper::NewFileSystem(folder, cfg.StaticPath).Handler();
    o.read_timeout = cfg.ReadTimeout;
    statics = std::make_unique<http::Server>(o);
  }

  // Steps 25 to 27.
  if (auto st = api.Listen(cfg.ListenAddr); !st) {
    PrintErr(kAlreadyRunning, logger::MakeArgs(st.error()));
    logger::Error("LISTEN SERVICE: %v", st.error());
    return kExitFailure;
  }
  logger::Debug("LISTEN SERVICE: %v", api.Addr());
  if (statics) {
    if (auto st = statics->Listen(cfg.StaticAddr); !st) {
      PrintErr(kAlreadyRunning, logger::MakeArgs(st.error()));
      logger::Error("LISTEN STATIC: %v", st.error());
      return kExitFailure;
    }
    logger::Debug("LISTEN STATIC: %v %v", statics->Addr(), config::JoinPath(folder, cfg.StaticPath));
    config::Welcome();
    running.static_task = std::thread([server = statics.get()] { (void)server->Serve(); });
  }
  if (cfg.TlsOn) {
    // The client CA pool belongs to the TLS settings, so the certificate comes first.
    if (auto st = api.UseTls(config::JoinPath(folder, cfg.TlsCertPath), config::JoinPath(folder, cfg.TlsKeyPath));
        !st) {
      logger::Error("X509: %v", st.error());
      return kExitFailure;
    }
    if (!cfg.TlsCAPath.empty()) {
      auto added = api.UseClientCAs(config::JoinPath(folder, cfg.TlsCAPath));
      if (!added) {
        logger::Error("TlsCA: %v", added.error());
      } else if (*added == 0) {
        logger::Error("TlsCA append failed");
      }
    }
  }

  // Step 28. A signal that came while the ports opened is taken now.
  bool signalled = false;
  {
    std::lock_guard lock(serving.mu);
    serving.api = &api;
    serving.statics = statics.get();
    signalled = serving.signalled;
  }
  base::Status served = signalled ? base::Fail(http::ErrServerClosed()) : api.Serve();
  logger::Error("Serve: %v", served ? std::string() : served.error().Text());

  // No signal task touches the servers any more; `running` ends the rest.
  {
    std::lock_guard lock(serving.mu);
    serving.api = nullptr;
    serving.statics = nullptr;
  }
  return 0;
}

}  // namespace ulvo_api
