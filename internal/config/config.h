#pragma once
// The program's configuration: one record read from YAML at start-up, the secrets that feed it,
// the built-in text of the offline edition, the program's folder and the guarded map of
// database entries.
//
// Start-up fills one Config_t with Open before anything else runs; from then on every request
// and job reads it without locks. The one exception is the `DB` map, which grows at run time
// (one pool per shard): it is read and changed only through DbGet, DbRange and DbFunc, which
// hold the record's mutex.
//
// Decoding is strict at every depth: a key that is not a field of the record being filled, a
// value of the wrong kind, a duration or integer that does not parse and an `Env` name that is
// neither a secret nor an environment variable all fail Open. Its error texts name the line,
// the key and the expected type, never a value (values may be resolved secrets).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/remote/config.h"
#include "lib/auth/auth.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/base/yaml.h"
#include "lib/log/setup.h"

namespace rediscluster {
class Client;
}
namespace sql {
class DB;
}
namespace httpclient {
struct Request;
}

namespace config {

// The configuration file start-up reads when neither the flag nor the environment names one,
// relative to the program's folder.
inline constexpr std::string_view kDefaultConfigPath = "configs/config.conf";
// What an empty `TokenKeyPath` means, relative to the program's folder.
inline constexpr std::string_view kDefaultTokenKeyPath = "configs/token.key";

// One value of the `Env` map: the YAML text names a secret or an environment variable, and
// reading it resolves the name. The resolved value is also written back into the YAML node, so
// every alias of that node elsewhere in the document reads the secret instead of the name.
struct Env_t {
  std::string Value;
  // Fails with `UNDEFINED ENV: "NAME"` when the name is neither in the secrets read by Open
  // (an empty secret counts) nor set in the environment (an empty variable counts).
  base::Status ReadYaml(const base::YamlNode& node);
};

// One database entry. `DB` is the open pool, set by start-up (or when a shard pool is made).
// Its printed forms (WriteJson, Redacted) show the password as "***".
struct DB_t {
  std::shared_ptr<sql::DB> DB;  // not read from YAML
  std::string User;
  std::string Pass;
  std::string Driver;  // "sqlite3", "nodb", "postgres" or "pgx"
  std::string Scheme;
  std::string Host;  // a sharded entry's host takes the shard id (see internal/shards)
  std::string Path;
  std::string RawQuery;
  std::int64_t MaxOpen = 0;
  std::int64_t MaxIdle = 0;

  // The connection URL "scheme://user:pass@host/path?query", to open a pool with; never print
  // it. The user part is "user:pass" when Pass is set, "user" when only User is, else absent.
  std::string String() const;
  // The same URL with the password shown as "***": for logs, pages and error texts.
  std::string Redacted() const;
  // JSON of the entry (without the pool), the password as "***".
  void WriteJson(base::JsonWriter& w) const;

  ULVO_RECORD_NAMED(DB_t, "config.DB_t",
                    ULVO_FIELD(User, "User"),
                    ULVO_FIELD(Pass, "Pass"),
                    ULVO_FIELD(Driver, "Driver"),
                    ULVO_FIELD(Scheme, "Scheme"),
                    ULVO_FIELD(Host, "Host"),
                    ULVO_FIELD(Path, "Path"),
                    ULVO_FIELD(RawQuery, "RawQuery"),
                    ULVO_FIELD(MaxOpen, "MaxOpen"),
                    ULVO_FIELD(MaxIdle, "MaxIdle"));
};

// One Redis Cluster entry; `RDB` is the client start-up makes (no connection is tried then).
struct Redis_t {
  std::shared_ptr<rediscluster::Client> RDB;  // not read from YAML
  std::string User;
  std::string Pass;
  std::vector<std::string> Hosts;  // "host:port"

  // JSON of the entry (without the client), the password as "***".
  void WriteJson(base::JsonWriter& w) const;

  ULVO_RECORD_NAMED(Redis_t, "config.Redis_t",
                    ULVO_FIELD(User, "User"),
                    ULVO_FIELD(Pass, "Pass"),
                    ULVO_FIELD(Hosts, "Hosts"));
};

// One signing key. Type "hmac/bytes": Value is the HMAC key itself; "hmac/rand": a random key
// is made at every start; anything else: Value names a key file (Hmac, Cert, DER say what it
// holds). Start-up fills Key and Sing; Sing is never null once it has run.
struct Sign_t {
  std::string Type;
  std::string Value;
  bool Hmac = false;
  bool Cert = false;
  bool DER = false;
  auth::Key_t Key;        // not read from YAML
  auth::SignerPtr Sing;   // not read from YAML

  ULVO_RECORD_NAMED(Sign_t, "config.Sign_t",
                    ULVO_FIELD(Type, "Type"),
                    ULVO_FIELD(Value, "Value"),
                    ULVO_FIELD(Hmac, "Hmac"),
                    ULVO_FIELD(Cert, "Cert"),
                    ULVO_FIELD(DER, "DER"));
};

// The keys of one bearer or basic route prefix.
struct AuthArgs_t {
  std::vector<std::string> Keys;   // inline keys (PEM for bearer)
  std::vector<std::string> Files;  // file-name patterns, relative to the program's folder
  std::string Approve;             // expression over the names of the token finders
  bool Hmac = false;
  bool Cert = false;
  bool DER = false;

  ULVO_RECORD_NAMED(AuthArgs_t, "config.AuthArgs_t",
                    ULVO_FIELD(Keys, "Keys"),
                    ULVO_FIELD(Files, "Files"),
                    ULVO_FIELD(Approve, "Approve"),
                    ULVO_FIELD(Hmac, "Hmac"),
                    ULVO_FIELD(Cert, "Cert"),
                    ULVO_FIELD(DER, "DER"));
};

// A set of route prefixes; YAML gives it as a sequence of texts or as a mapping whose keys are
// the prefixes (the values are ignored).
struct Routes_t : std::set<std::string> {
  using std::set<std::string>::set;
  base::Status ReadYaml(const base::YamlNode& node);
};

// One log shipping target (chat bot or bulk index).
struct HttpLog_t {
  std::string Host;  // the collector's address
  std::map<std::string, std::vector<std::string>> Headers;
  std::string AppName;
  std::string EnvName;
  std::string IndexFormat;  // index name as a date layout ("logs-2006-01-02")
  std::int64_t Level = 0;   // lowest level shipped, 0 TRACE to 4 ERROR
  std::int64_t ChatID = 0;
  std::int64_t QueueSize = 0;
  std::int64_t Writers = 0;
  bool NoOutput = false;

  // Adds every configured header value to the request, names in canonical form, after the
  // values already there. Safe from any thread.
  void Header(httpclient::Request& req) const;

  ULVO_RECORD_NAMED(HttpLog_t, "config.HttpLog_t",
                    ULVO_FIELD(Host, "Host"),
                    ULVO_FIELD(Headers, "Headers"),
                    ULVO_FIELD(AppName, "AppName"),
                    ULVO_FIELD(EnvName, "EnvName"),
                    ULVO_FIELD(IndexFormat, "IndexFormat"),
                    ULVO_FIELD(Level, "Level"),
                    ULVO_FIELD(ChatID, "ChatID"),
                    ULVO_FIELD(QueueSize, "QueueSize"),
                    ULVO_FIELD(Writers, "Writers"),
                    ULVO_FIELD(NoOutput, "NoOutput"));
};

// Which database entries serve reads and writes.
struct Origin_t {
  std::string RW;  // name of the `DB` entry for writes
  std::string RO;  // name of the `DB` entry for reads
  bool NoShards = false;  // true: the named entries as they are; false: one pool per shard

  ULVO_RECORD_NAMED(Origin_t, "config.Origin_t",
                    ULVO_FIELD(RW, "RW"),
                    ULVO_FIELD(RO, "RO"),
                    ULVO_FIELD(NoShards, "NoShards"));
};

// The constants of the customer confirmation codes, shared with the side that issues them. An
// absent constant stays unset; a kind whose constants are not all set is not computed.
struct QxCodeScheme_t {
  std::optional<std::string> Code01Epoch;  // "YYYY-MM-DD"
  std::optional<std::int64_t> Code01Divisor;
  std::optional<std::int64_t> Code01Decimals;
  std::optional<std::string> Code02DateOrder;  // "YYYYMMDD", "DDMMYYYY", "MMDDYYYY", "YYYYDDMM"
  std::optional<std::uint32_t> Code02Multiplier;
  std::optional<std::string> Code03TimeOfDay;  // "HH:MM:SS", UTC

  ULVO_RECORD_NAMED(QxCodeScheme_t, "config.QxCodeScheme_t",
                    ULVO_FIELD(Code01Epoch, "Code01Epoch"),
                    ULVO_FIELD(Code01Divisor, "Code01Divisor"),
                    ULVO_FIELD(Code01Decimals, "Code01Decimals"),
                    ULVO_FIELD(Code02DateOrder, "Code02DateOrder"),
                    ULVO_FIELD(Code02Multiplier, "Code02Multiplier"),
                    ULVO_FIELD(Code03TimeOfDay, "Code03TimeOfDay"));
};

using DbMap = std::map<std::string, DB_t>;

// The whole configuration. Not copyable (it owns the mutex of the `DB` map).
struct Config_t {
  Config_t() = default;
  Config_t(const Config_t&) = delete;
  Config_t& operator=(const Config_t&) = delete;

  std::map<std::string, Env_t> Env;
  DbMap DB;  // guarded by mx once start-up has opened the pools: use DbGet, DbRange, DbFunc
  std::map<std::string, Redis_t> Redis;
  std::map<std::string, remote::Config_t> HttpService;
  std::map<std::string, HttpLog_t> Telegram;
  std::map<std::string, HttpLog_t> Kibana;
  std::map<std::string, std::string> Messages;
  std::map<std::string, Sign_t> AuthSign;
  std::map<std::string, AuthArgs_t> AuthBearer;
  std::map<std::string, AuthArgs_t> AuthBasic;
  Routes_t AuthNone;
  Routes_t DenyRoutes;
  std::map<std::string, bool> BearerClients;
  std::map<std::string, std::chrono::nanoseconds> CtxTimeout;
  std::string ListenNet;
  std::string ListenAddr;
  std::string StaticNet;
  std::string StaticAddr;  // empty: no static server
  std::string StaticPath;
  std::string TlsKeyPath;
  std::string TlsCertPath;
  std::string TlsCAPath;
  std::string TraceName;
  std::string TraceEndpoint;
  Origin_t Origin;
  std::vector<std::string> QxSale;
  std::vector<std::string> QxReturn;
  std::vector<std::string> QxSaleAppend;
  std::vector<std::string> QxReturnAppend;
  std::vector<logger::Args_t> Logs;
  std::chrono::nanoseconds ReadTimeout{0};
  std::chrono::nanoseconds ConnectTimeout{0};
  std::chrono::nanoseconds ClientTimeout{0};  // 0: none
  std::vector<std::string> Trips;
  bool TlsOn = false;
  bool FilterTrips = false;
  bool LogRequest = false;
  bool TraceStart = false;
  bool UseProxy = false;
  bool Offline = false;
  bool NoCron = false;
  // Deployment settings beyond the frame's, all empty unless configured.
  std::vector<std::string> QxSaleExempt;    // customer ids that pass the sale-code rule
  std::vector<std::string> CorsOrigins;     // absent: localhost and 127.0.0.1 at the static port
  std::vector<std::string> TrustedProxies;  // addresses or CIDR ranges
  QxCodeScheme_t QxCodeScheme;
  std::vector<std::string> StockCellUsers;  // customer ids
  std::vector<std::int64_t> AdultSubjects;  // subject ids
  std::vector<std::string> ContentHosts;    // the content host bases, in volume order
  std::map<std::string, std::string> ProductSites;  // site key -> base address
  std::string TestCustomerId;
  std::string TokenKeyPath;  // empty: kDefaultTokenKeyPath

  // One entry of `DB`, copied under the lock, or none.
  std::optional<DB_t> DbGet(std::string_view name) const;
  // Calls `fn` for every entry, in no fixed order, holding the lock for the whole walk.
  void DbRange(const std::function<void(const std::string& name, const DB_t& entry)>& fn) const;
  // Calls `fn` once with the whole map under the lock; it may read and add entries.
  // None of the three may be called again from inside a callback (the lock is not re-entrant).
  void DbFunc(const std::function<void(DbMap& db)>& fn);

  ULVO_RECORD_NAMED(Config_t, "config.Config_t",
                    ULVO_FIELD(Env, "Env"),
                    ULVO_FIELD(DB, "DB"),
                    ULVO_FIELD(Redis, "Redis"),
                    ULVO_FIELD(HttpService, "HttpService"),
                    ULVO_FIELD(Telegram, "Telegram"),
                    ULVO_FIELD(Kibana, "Kibana"),
                    ULVO_FIELD(Messages, "Messages"),
                    ULVO_FIELD(AuthSign, "AuthSign"),
                    ULVO_FIELD(AuthBearer, "AuthBearer"),
                    ULVO_FIELD(AuthBasic, "AuthBasic"),
                    ULVO_FIELD(AuthNone, "AuthNone"),
                    ULVO_FIELD(DenyRoutes, "DenyRoutes"),
                    ULVO_FIELD(BearerClients, "BearerClients"),
                    ULVO_FIELD(CtxTimeout, "CtxTimeout"),
                    ULVO_FIELD(ListenNet, "ListenNet"),
                    ULVO_FIELD(ListenAddr, "ListenAddr"),
                    ULVO_FIELD(StaticNet, "StaticNet"),
                    ULVO_FIELD(StaticAddr, "StaticAddr"),
                    ULVO_FIELD(StaticPath, "StaticPath"),
                    ULVO_FIELD(TlsKeyPath, "TlsKeyPath"),
                    ULVO_FIELD(TlsCertPath, "TlsCertPath"),
                    ULVO_FIELD(TlsCAPath, "TlsCAPath"),
                    ULVO_FIELD(TraceName, "TraceName"),
                    ULVO_FIELD(TraceEndpoint, "TraceEndpoint"),
                    ULVO_FIELD(Origin, "Origin"),
                    ULVO_FIELD(QxSale, "QxSale"),
                    ULVO_FIELD(QxReturn, "QxReturn"),
                    ULVO_FIELD(QxSaleAppend, "QxSaleAppend"),
                    ULVO_FIELD(QxReturnAppend, "QxReturnAppend"),
                    ULVO_FIELD(Logs, "Logs"),
                    ULVO_FIELD(ReadTimeout, "ReadTimeout"),
                    ULVO_FIELD(ConnectTimeout, "ConnectTimeout"),
                    ULVO_FIELD(ClientTimeout, "ClientTimeout"),
                    ULVO_FIELD(Trips, "Trips"),
                    ULVO_FIELD(TlsOn, "TlsOn"),
                    ULVO_FIELD(FilterTrips, "FilterTrips"),
                    ULVO_FIELD(LogRequest, "LogRequest"),
                    ULVO_FIELD(TraceStart, "TraceStart"),
                    ULVO_FIELD(UseProxy, "UseProxy"),
                    ULVO_FIELD(Offline, "Offline"),
                    ULVO_FIELD(NoCron, "NoCron"),
                    ULVO_FIELD(QxSaleExempt, "QxSaleExempt"),
                    ULVO_FIELD(CorsOrigins, "CorsOrigins"),
                    ULVO_FIELD(TrustedProxies, "TrustedProxies"),
                    ULVO_FIELD(QxCodeScheme, "QxCodeScheme"),
                    ULVO_FIELD(StockCellUsers, "StockCellUsers"),
                    ULVO_FIELD(AdultSubjects, "AdultSubjects"),
                    ULVO_FIELD(ContentHosts, "ContentHosts"),
                    ULVO_FIELD(ProductSites, "ProductSites"),
                    ULVO_FIELD(TestCustomerId, "TestCustomerId"),
                    ULVO_FIELD(TokenKeyPath, "TokenKeyPath"));

 private:
  mutable std::mutex mx;
};

// ---- Reading ----------------------------------------------------------------------------------

// The built-in configuration text of this build; empty when it was built without one, and the
// configuration file is then read instead.
std::string_view ConfigText();
// The built-in text as the build made it from configs/ and the chosen deployment, whether or
// not this build uses it.
std::string_view BuiltinConfigText();

// The secrets read by the last Open (name -> value); empty before, or without a secrets file.
// Written only by Open, which start-up calls once before other threads run.
const std::map<std::string, std::string>& Secrets();

// Fills `cfg`: reads the secrets file when `secret_path` is not empty (an open failure or a
// bad document is returned), then decodes the first YAML document of ConfigText(), or of the
// file `config_path` when this build has no built-in text (an open failure is returned; a
// missing file is no error while there is a built-in text). An empty document fails with
// "EOF". Fields whose keys are absent keep their values. On failure `cfg` may be partly filled;
// start-up then stops.
base::Status Open(const std::string& secret_path, const std::string& config_path, Config_t& cfg);
// The same with the built-in text given (empty: read the file); for tests and tools.
base::Status OpenWith(const std::string& secret_path, const std::string& config_path, Config_t& cfg,
                      std::string_view builtin);

// ---- Start-up -----------------------------------------------------------------------------------
//
// The program's first steps, in order: ParseFlags over the command line (print `output` and end
// with `exit` when it is set), LookupEnv, ResolvePaths (on failure print "path: %v" and stop),
// then Open with the resolved paths (on failure log ERROR "CONFIG: %v" and stop).

// The command-line and environment arguments of the program.
struct Args_t {
  std::string Secret;  // path of the secrets file
  std::string Config;  // path of the configuration file
  // Fills what the command line left empty: Config from the environment variable "config",
  // else kDefaultConfigPath; Secret from the environment variable "secret" (empty when unset).
  void LookupEnv();
};

// The outcome of reading the command line: the arguments, or the exit status the process ends
// with (0 for a request for help, 2 for a flag that is not defined) after `output` is printed
// on standard error.
struct Flags_t {
  Args_t args;
  std::optional<int> exit;
  std::string output;
};
// Reads the flags "secret" and "config" from the words after the program's name, as the
// standard flag parser of the platform does ("-config x", "--config=x", "-h"). `program` is
// the name the usage text shows. LookupEnv is not applied.
Flags_t ParseFlags(std::string_view program, std::span<const std::string> words);

// The folder of the running program file (the directory of its absolute path).
base::Result<std::string> BinFolder();

// `path` taken as relative to `folder`, also when it is written as absolute, cleaned of "."
// and ".." lexically. An empty path gives the empty text.
std::string JoinPath(std::string_view folder, std::string_view path);

// The paths start-up opens: the secrets file joined onto the program's folder, the
// configuration file too unless it is named by an absolute path, which is used as given.
struct Paths_t {
  std::string Folder;
  std::string Secret;  // empty when no secrets file is named
  std::string Config;
};
// BinFolder, then the paths of `args` as Paths_t describes (empty ones stay empty).
base::Result<Paths_t> ResolvePaths(const Args_t& args);

// The two lines of the banner start-up prints once the static port is open.
std::string WelcomeText();
// Writes WelcomeText() to standard error.
void Welcome();

}  // namespace config
