#pragma once
// Request limits and small per-key sets for the login, office-choice and sale-code handlers.
//
// `Rps` counts the requests of one key in a window that starts with its first request and bans
// the key for a while once the count passes the limit; `Map` keeps, per id, a set of members
// that may hold at most `limit` members for `ttl` seconds from its first member. Every operation
// answers true for allowed and false for refused; the caller chooses the refusal reply.
//
// Two implementations give the same answers for the same calls: the in-process table
// (`NewBanLocal`, one process's view) and the Redis Cluster one (`NewBanRedis`, shared by every
// instance of the service). A Redis failure or time limit allows the call and logs a warning:
// the limits are then off rather than the logins.
//
// Both are safe for concurrent use from any thread; callers run in their request tasks.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/time.h"
#include "lib/null/null.h"
#include "lib/ttlcache/cache_ttl_var.h"

namespace rediscluster {
class Client;
}

namespace rps {

// The bound of the in-process table the frame makes.
inline constexpr std::int64_t kLocalBound = 1'048'576;

// The keys. The braces are a Redis Cluster hash tag: callers pass one value as ban id and
// request id, so both keys of one call lie in one slot and one script can touch both.
std::string BanKey(std::string_view prefix, std::string_view ban_id);  // prefix:ban:{id}
std::string ReqKey(std::string_view prefix, std::string_view req_id);  // prefix:req:{id}
std::string SetKey(std::string_view prefix, const null::Int64& id);    // prefix:{id}, {null} when null

class Ban {
 public:
  virtual ~Ban() = default;

  // The set of `id`: a member already in it is allowed; a new member is refused when the set
  // holds `limit` members, else added (the set lives `ttl` seconds from its first member).
  virtual bool Map(const base::Context& ctx, base::Time now, std::string_view prefix, const null::Int64& id,
                   std::string_view member, std::int64_t ttl, std::int64_t limit) = 0;

  // Refuses while `ban_id` is banned. Otherwise a check-only call allows without counting; any
  // other call counts one request of `req_id` in its window of `window` seconds (which runs
  // from the window's first request) and, when the count passes `limit`, bans `ban_id` for
  // `ban_time` seconds and refuses. With limit 10 the first ten requests of a window pass.
  virtual bool Rps(const base::Context& ctx, base::Time now, std::string_view prefix, std::string_view ban_id,
                   std::string_view req_id, std::int64_t ban_time, std::int64_t window, std::int64_t limit,
                   bool check_only) = 0;
};

// One entry of the in-process table: a request counter, a ban, or a set's members.
struct BanMapped_t {
  std::int64_t count = 0;
  std::vector<std::string> members;
};

// The in-process table: counters, bans and sets share one table with expiries, bounded by
// `bound` entries (negative: no bound). Expired entries go first; when the table is still
// over its bound, the entries that expire soonest go, which under heavy load can end a ban
// early. Uses `now` as given, never the clock. All operations are serialised on one mutex.
class BanLocal_t final : public Ban {
 public:
  explicit BanLocal_t(std::int64_t bound);
  bool Map(const base::Context& ctx, base::Time now, std::string_view prefix, const null::Int64& id,
           std::string_view member, std::int64_t ttl, std::int64_t limit) override;
  bool Rps(const base::Context& ctx, base::Time now, std::string_view prefix, std::string_view ban_id,
           std::string_view req_id, std::int64_t ban_time, std::int64_t window, std::int64_t limit,
           bool check_only) override;

 private:
  std::mutex mx;
  ttlcache::CacheVar_t<std::string, BanMapped_t> cx;
};

// Over a Redis Cluster: each operation is one script run atomically by the node owning its
// keys, so every instance counts the same requests; the keys expire in the cluster, and `now`
// is not used. No lock of its own.
class BanRedis_t final : public Ban {
 public:
  explicit BanRedis_t(std::shared_ptr<rediscluster::Client> rdb);
  bool Map(const base::Context& ctx, base::Time now, std::string_view prefix, const null::Int64& id,
           std::string_view member, std::int64_t ttl, std::int64_t limit) override;
  bool Rps(const base::Context& ctx, base::Time now, std::string_view prefix, std::string_view ban_id,
           std::string_view req_id, std::int64_t ban_time, std::int64_t window, std::int64_t limit,
           bool check_only) override;

 private:
  std::shared_ptr<rediscluster::Client> rdb;
};

std::shared_ptr<Ban> NewBanLocal(std::int64_t bound);
std::shared_ptr<Ban> NewBanRedis(std::shared_ptr<rediscluster::Client> rdb);
// The table the frame holds: over the cluster client when there is one, else the
// in-process table bounded by kLocalBound.
std::shared_ptr<Ban> NewBan(std::shared_ptr<rediscluster::Client> rdb);

// The address the login limits count a request under: the peer's IP (from "ip:port" or
// "[ip]:port"), or, when the peer is one of `trusted_proxies` (addresses or CIDR ranges; entries
// that are neither match nothing), the right-most "X-Forwarded-For" address that is not itself
// a trusted proxy; the left-most one when all are. `forwarded_for` holds the header's values
// in the order received, each possibly a comma-separated list. IPv4 addresses written in IPv6
// form count as IPv4. A pure function, safe from any thread.
std::string ClientAddr(std::string_view remote_addr, const std::vector<std::string>& forwarded_for,
                       const std::vector<std::string>& trusted_proxies);

}  // namespace rps
