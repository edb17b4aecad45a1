#pragma once
// The end-to-end harness: the real program, started as a child process in a program folder of
// its own, spoken to over HTTP on loopback. Tests only.
//
// A test makes a Program with the configuration text it wants (usually built from
// OfflineConfig or OnlineConfig), optional extra files for the folder, and starts it. The folder
// holds a copy of the built binary, so that everything the program joins onto its own folder
// (configuration, database, logs, update files) lands there and nowhere else. The folder is
// removed when the Program goes, unless the running test has failed: then its path and the
// tail of the program's output are printed, and the folder stays for a look.
//
// A Program belongs to the test's thread; Call may be used from several threads at once.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "internal/models/office_activate.h"
#include "lib/http/http.h"

namespace e2e {

// How long Start waits for the API port before it gives up.
inline constexpr std::chrono::seconds kStartLimit{60};
// How long a stop waits for the process to end after its signal before it kills it.
inline constexpr std::chrono::seconds kStopLimit{20};

// The program to start: $ULVO_API_BINARY when set, else the program built beside the tests
// (the form that reads its configuration from a file).
std::string ProgramPath();

// A loopback port that was free a moment ago and that no other caller in any test process is
// handed while this process runs (0 when none could be found).
int FreePort();

// Asks `done` every 50 ms until it is true or `limit` has passed; its last answer. For waiting
// on what the program does on its own (jobs, exchanges) without a fixed sleep.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The test's token signer: one RSA key pair per test binary. Its public half goes into the
// configuration's bearer keys; tokens it signs pass the program's bearer check.
const std::string& TestPublicKeyPem();
// A signed RS256 token over `claims_json` (the payload object as JSON text).
std::string SignToken(std::string_view claims_json);

// The claims of a staff member's bearer token as the workplace application receives them.
struct Staff_t {
  std::int64_t employee_id = 1001;
  std::string client_id = "ulvo";
  std::string name = "Test Employee";
  std::string phone = "79990000000";
  std::int64_t office_id = 0;        // online: the office the token was issued for (0: none)
  std::int64_t expires_in_s = 3600;  // from now; negative: already expired
  std::string extra_json;            // more members, written as they are: "\"a\":1,\"b\":2"
};
std::string StaffToken(const Staff_t& staff = {});

struct Reply_t {
  int status = 0;
  http::Header header;
  std::string body;
};

// One request to a loopback port (the static port, a second program): as Program::Call.
base::Result<Reply_t> CallPort(int port, std::string_view method, std::string_view path_and_query,
                               std::string_view body = {}, const http::Header& header = {});

struct Options_t {
  std::string config;                         // the configuration file's text (configs/config.conf)
  std::map<std::string, std::string> files;   // more files, by path below the folder
  std::vector<std::string> args;              // command-line words after the program's name
  std::map<std::string, std::string> env;     // environment added to the test's own
  int api_port = 0;                           // the port the configuration listens on (0: none known)
};

class Program {
 public:
  explicit Program(Options_t options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& folder() const { return folder_; }
  int api_port() const { return options_.api_port; }
  // The running process (-1 before the first start).
  pid_t pid() const { return pid_; }

  // Starts the program and waits until its API port accepts connections (when a port is
  // known) or the process ends. A program that has ended may be started again in its folder. Fails with the output's tail when the process ended first or
  // the port stayed closed past kStartLimit.
  base::Status Start(std::chrono::seconds limit = kStartLimit);
  // Starts without waiting for anything.
  base::Status Spawn();

  bool Running();
  // Sends `sig` to the process.
  void Signal(int sig);
  // Waits for the process to end; its exit status (128 + signal when a signal ended it), or
  // nullopt when it is still running after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // SIGTERM, then waits up to kStopLimit, then SIGKILL. The exit status.
  int Stop();
  // SIGKILL and wait.
  void Kill();

  // Standard output and standard error so far.
  std::string Output() const;
  // A file of the folder ("" when missing).
  std::string ReadFile(std::string_view path) const;
  void WriteFile(std::string_view path, std::string_view content) const;

  // One request to the API port. A transport failure is an error; any answer is a Reply_t.
  base::Result<Reply_t> Call(std::string_view method, std::string_view path_and_query, std::string_view body = {},
                             const http::Header& header = {}) const;
  // The same with "Authorization: Bearer <token>".
  base::Result<Reply_t> CallAs(std::string_view token, std::string_view method, std::string_view path_and_query,
                               std::string_view body = {}) const;

 private:
  Options_t options_;
  std::string folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Binds the local store in `folder` to an office, as activation does: the database
// "database.sqlite" is made and migrated when it does not exist yet. Call it before Start (the
// program then finds its office bound) or while the program runs.
base::Status BindOffice(const std::string& folder, const models::OfficeActivateOut_t& office);
// A test office: id 7001 "Тестовый ПВЗ", country "ru", database id 9001.
models::OfficeActivateOut_t TestOffice();

// Arguments of the test configurations below.
struct ConfigArgs_t {
  int api_port = 0;
  int static_port = 0;                  // 0: no static server
  std::string services_url;             // base address of the fake services; every entry gets <url>/<KEY>
  bool use_proxy = false;               // reach services through the relay entry
  bool no_cron = true;                  // jobs are opt-in for a test
  std::string log_level = "1";          // lowest level of the file writers
  std::map<std::string, std::string> dbs;  // online: more DB entries, name -> YAML mapping text
  std::string extra;                    // more top-level YAML, appended as it is
};

// The offline edition's configuration for tests: the repository's built-in configuration text
// with the ports, the service addresses and the bearer key replaced by the test's own.
std::string OfflineConfig(const ConfigArgs_t& args);

}  // namespace e2e
