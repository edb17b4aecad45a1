#include "internal/config/update.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "lib/base/format.h"

extern char** environ;

namespace config {
namespace {

std::mutex g_hooks_mu;
Launcher_t g_launcher;
Ender_t g_ender;

base::Status Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return base::Fail("no program to start");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawnattr_init(&attr);
  // The installer must not hold the program's sockets and files: it replaces the program, and
  // the next start has to open the API port again.
  ::posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // The program blocks the stop signals for its signal task; the installer gets them back.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(base::Errorf("exec: %q: %v", argv[0], std::string(std::strerror(rc))));
  return {};
}

void TerminateSelf() { (void)::kill(::getpid(), SIGTERM); }

}  // namespace

constinit Updater_t UPDATER;

std::pair<std::string, bool> Updater_t::GetUpdateVer() const {
  std::lock_guard lock(mu_);
  if (!pending_) return {std::string(), false};
  return {pending_->Version, true};
}

void Updater_t::SetUpdateVer(std::string version, bool pending, std::string md5) {
  std::lock_guard lock(mu_);
  if (pending) {
    pending_ = PendingUpdate_t{std::move(version), std::move(md5)};
  } else {
    pending_.reset();
  }
}

std::optional<PendingUpdate_t> Updater_t::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void SetLauncher(Launcher_t launcher) {
  std::lock_guard lock(g_hooks_mu);
  g_launcher = std::move(launcher);
}

void SetEnder(Ender_t ender) {
  std::lock_guard lock(g_hooks_mu);
  g_ender = std::move(ender);
}

std::vector<std::string> InstallerCommand(std::string_view package) {
  return {"cmd", "/C", "msiexec.exe", "/i", std::string(package)};
}

base::Status ExecuteUpdate(const base::Context&, const std::string& package, http::ResponseWriter& w) {
  Launcher_t launch;
  Ender_t end;
  {
    std::lock_guard lock(g_hooks_mu);
    launch = g_launcher ? g_launcher : Launcher_t(Spawn);
    end = g_ender ? g_ender : Ender_t(TerminateSelf);
  }
  if (auto st = launch(InstallerCommand(package)); !st) return st;
  // The browser must have its answer before the server stops taking requests.
  w.WriteHeader(200);
  (void)w.Flush();
  end();
  return {};
}

}  // namespace config
