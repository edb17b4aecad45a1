#pragma once
// The frame: the one object every handler area and every background job stands on. Start-up
// builds it once with New, after the databases are open and the shard table has been read,
// then registers the route table (internal/handlers) and starts the jobs (internal/offline)
// with it.
//
// It holds the configuration, the 30 remote-service entries, the client every remote call goes
// through, the service-token getters, the rate limiter, the database entries "nodb" and
// "sqlite", the shard table, the shared caches (caches.h) and the log shippers of the `Kibana`
// and `Telegram` entries; its methods are the identity of a request and the store selection.
// A handler is a function of the frame and the request (Handler_t); the areas (goods, handout,
// offline, staff) write theirs in packages of their own, and none of them includes a network
// library's headers.
//
// Threads: shared by every request task, job thread, the shard refresher and the shipper
// threads. After New returns no field is replaced, so the fields are read without a lock;
// `need_token` is atomic, the caches, token getters, table and limiter lock themselves.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/config/config.h"
#include "internal/db_qxrbo/list.h"
#include "internal/remote/remote.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/http/http.h"
#include "lib/null/null.h"

namespace logger {
class Queue;
class WriterCounter_t;
}  // namespace logger
namespace models {
struct WebUser_t;
}
namespace pacemeter {
class Storage_t;
}
namespace rps {
class Ban;
}
namespace shards {
class Shards_t;
}
namespace db_sqlite {
struct TokenKeyConfig_t;
}

namespace frame {

struct Caches_t;  // caches.h

class Frame_t;

// A handler: what a route calls with the frame and the request.
using Handler_t = void (*)(Frame_t& h, http::ResponseWriter& w, const http::Request& r);

class Frame_t {
 public:
  Frame_t(config::Config_t& cfg, pacemeter::Storage_t& pacemeter, shards::Shards_t& shrd);
  Frame_t(const Frame_t&) = delete;
  Frame_t& operator=(const Frame_t&) = delete;
  ~Frame_t();

  // ---- Store selection (stores.cpp) ----

  // The database entries of the origins for the office, in the order of the names. Sharded, an
  // office without a shard gets the "nodb" entry alone; an origin that cannot be resolved gets
  // the "nodb" entry in its position. Never fails; the failures are logged.
  std::vector<config::DB_t> GetDb(const std::vector<std::string>& origins, null::Int64 office_id);
  // The entry of the origin for the shard (the origin's own entry for a null shard), its pool
  // opened on first use and kept in the configuration's database map under the origin name
  // followed by the shard id. Takes the configuration's database lock for the whole call.
  base::Result<config::DB_t> GetShardConn(std::string_view origin, null::Int64 shard_id);
  // The back-ends for writes (the `RW` origin) and reads (`RO`, then `RW`) of the office.
  db_qxrbo::QXRBO_list GetRW(null::Int64 office_id);
  db_qxrbo::QXRBO_list GetRO(null::Int64 office_id);
  // The store of one database entry by its driver: PostgreSQL for "pgx", "postgres" and
  // "nodb", SQLite for "sqlite3", none (an empty list) for any other driver.
  static db_qxrbo::QXRBO_list StoreOf(const config::DB_t& entry);
  // ---- Request identity (identity.cpp) ----

  // The caller's identity. On failure the 401 is already answered (plain text).
  base::Result<models::WebUser_t> GetUser(http::ResponseWriter& w, const http::Request& r);
  // Identity, office, the office country's switches and (online) the access check. On failure
  // the 401 or 403 is already answered (plain text); the handler only returns.
  base::Result<models::WebUser_t> GetUserAndOffice(http::ResponseWriter& w, const http::Request& r);
  base::Status UserData(const base::Context& ctx, models::WebUser_t& user);
  base::Status GetOfflineOffice(const base::Context& ctx, models::WebUser_t& user);
  base::Status GetOnlineOffice(const base::Context& ctx, models::WebUser_t& user);
  base::Status CheckAccess(const base::Context& ctx, const base::Time& now, null::Int64 employee_id,
                           null::Int64 is_admin, null::Int64 office_id, null::Int64 type_point);
  bool CheckFranchiseOffice(const base::Time& now, null::Int64 employee_id, null::Int64 office_id,
                            null::Int64 type_point);
  // Stores the caller's bearer token as the offline service token (offline_token.cpp).
  base::Status OfflinePutToken(const base::Context& ctx, const base::Time& now);

  base::Time start;
  std::shared_ptr<const remote::Client> transport;
  std::atomic<bool> need_token{false};
  std::shared_ptr<remote::TokenGetter> auth_jux;
  std::shared_ptr<remote::TokenGetter> auth_gb;
  config::Config_t& cfg;
  std::shared_ptr<const remote::Client> client;
  pacemeter::Storage_t& pacemeter;
  std::shared_ptr<rps::Ban> ban;
  config::DB_t nodb;
  config::DB_t sqlite;  // the "nodb" entry when there is no usable "sqlite" entry
  shards::Shards_t& shrd;
  // Where update files go; empty: the folder "update" in the program's folder. Tests of the
  // update in process point it at a folder of their own before any job or request runs.
  std::string update_folder;

  // The shared caches (caches.h): their insides stay with the files that read them.
  std::unique_ptr<Caches_t> caches;

  // The remote services, each named after its configuration key (USERINFO: "USERINFO3").
  remote::Config_t AUTH_JUX, AUTH_CODE, AUTH_GB, BOSOURCE, PORTAL_API, CONTENT, REFUND, USERINFO, COURIERDELIVERY,
      MOTIVATOR, SHKREPO, USER_BALANCE2, COMMUNICATION, FRANCHISE, MANAGER_HIRING, LOST_SHK, SHK_REPORT, CLIENT_RATE,
      ANTIFRAUD, MPM_PAY, REORDER_SHK, MANAGER_OFFICES, MARKETPLACE_ORDER, BOX_RESERV, PVZ_AUDIT, EXPRESS_API,
      QX_BASKET, POINT_RATING, POINT_TICKETS, SCORING_API;

  std::unordered_map<std::string, std::shared_ptr<logger::Queue>> log_http;  // per `Kibana` entry
  std::unordered_map<std::string, std::shared_ptr<logger::Queue>> log_tg;    // per `Telegram` entry
  std::string hostname;
  std::shared_ptr<logger::WriterCounter_t> errors;  // counts the messages logged at ERROR
};

// The service fields in the order New checks them, with their configuration keys.
struct Service_t {
  std::string_view key;
  remote::Config_t Frame_t::*field;
};
extern const Service_t kServices[30];

// Where the sealing key of the offline service token lives: `TokenKeyPath`, by default beside
// the program.
base::Result<db_sqlite::TokenKeyConfig_t> TokenKey(const config::Config_t& cfg);

// Builds the frame from the loaded configuration (its pools open), the page
// statistics of the API routes and the shard table, all of which must outlive it. Fails, in
// this order, on an unreadable host name, a missing or unopened "nodb" entry ("nodb not
// configured"), the first service of kServices that is missing or has no address
// ("<KEY> not defined") and, with FilterTrips, `Trips` that do not compile. On success the
// shippers and the error counter are registered in the process-wide logger and WARN
// "SERVER START <version>" is logged.

base::Result<std::unique_ptr<Frame_t>> New(config::Config_t& cfg, pacemeter::Storage_t& pacemeter,
                                           shards::Shards_t& shrd);

}  // namespace frame
