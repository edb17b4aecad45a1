#pragma once
// The program update's state for the whole process and its start: the version that was
// downloaded and checked and now waits for the staff to start it, and the start of the
// installer that replaces the running program.
//
// Threads: the update job writes the pending version while request threads read it; Updater_t
// locks for itself. SetLauncher and SetEnder are for tests, called before any update starts.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace config {

// An update that passed its check: the server's version text and the MD5 digest of the
// package (32 lower-case hexadecimal digits) at the moment it was checked.
struct PendingUpdate_t {
  std::string Version;
  std::string Md5;
};

// The pending update, in memory only: nothing is pending after a start of the program.
class Updater_t {
 public:
  constexpr Updater_t() = default;
  Updater_t(const Updater_t&) = delete;
  Updater_t& operator=(const Updater_t&) = delete;

  // The pending version's text and whether one is pending.
  std::pair<std::string, bool> GetUpdateVer() const;
  // Makes `version` pending with its package's digest, or (with `pending` false) clears it.
  void SetUpdateVer(std::string version, bool pending, std::string md5 = {});
  // The pending update with its digest; nullopt while none is pending.
  std::optional<PendingUpdate_t> Pending() const;

 private:
  mutable std::mutex mu_;
  std::optional<PendingUpdate_t> pending_;
};
extern constinit Updater_t UPDATER;

// Starts argv[0] (looked up on PATH) with the rest as its arguments and does not wait for it.
// The error when it cannot be started.
using Launcher_t = std::function<base::Status(const std::vector<std::string>& argv)>;
// Ends the process once the update's answer has gone out.
using Ender_t = std::function<void()>;

// The launcher of ExecuteUpdate: the platform's process start unless replaced; an empty
// function puts the platform's back.
void SetLauncher(Launcher_t launcher);
// The end of ExecuteUpdate: by default the terminate signal to the process itself, which the
// start-up's signal task turns into the API server's shutdown (at most 10 s for the requests in
// progress) and exit status 0, the jobs and logs ending in order. An empty function puts the
// default back.
void SetEnder(Ender_t ender);

// The command that installs a package: the Windows command interpreter running the installer.
std::vector<std::string> InstallerCommand(std::string_view package);

// Starts the installer on `package` without waiting for it, answers status 200 with no body
// and flushes it, then ends the process. Returns the error, with nothing written, when the
// installer cannot be started; on success the process's end has begun when it returns.
base::Status ExecuteUpdate(const base::Context& ctx, const std::string& package, http::ResponseWriter& w);

}  // namespace config
