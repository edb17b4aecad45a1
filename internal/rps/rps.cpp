/*
 * Decides whether a call is allowed, either from an in-process cache or through Lua scripts run in
 * Redis. Both paths take the same steps in the same order: Rps looks for a ban, returns early for
 * check-only calls, counts, then bans; Map looks for the member, checks the size, then adds. The
 * key builders give both paths the same key names. The local table makes its steps atomic by
 * holding its mutex over them, while Redis runs a script as one unit.
 */
#include "internal/rps/rps.h"

#include <algorithm>
#include <chrono>

#include "lib/log/log.h"
#include "lib/rediscluster/client.h"

namespace rps {
namespace {

ttlcache::Span Seconds(std::int64_t s) {
  // Clamped so that a mistaken huge setting cannot overflow the nanosecond span.
  constexpr std::int64_t kMax = std::chrono::duration_cast<std::chrono::seconds>(ttlcache::Span::max()).count();
  return std::chrono::seconds(std::clamp<std::int64_t>(s, -kMax, kMax));
}

// Both scripts answer a text: "ERROR ..." refuses, anything else allows.
const rediscluster::Script& RpsScript() {
  // Only the first INCR sets the expiry, so later requests cannot stretch the window. With a limit
  // of 10 the eleventh call gets 11, writes the ban and answers "ERROR 11"; calls during the ban
  // stop at the GET and are not counted. A ban shorter than the window leaves the counter in
  // place, so the next counted call is over the limit again and starts a new ban.
  static const rediscluster::Script s(R"(
if redis.call('GET', KEYS[1]) then
  return 'ERROR BANNED'
end
if ARGV[4] == '1' then
  return 'OK NO BAN'
end
local count = redis.call('INCR', KEYS[2])
if count == 1 then
  redis.call('EXPIRE', KEYS[2], ARGV[2])
end
if count > tonumber(ARGV[3]) then
  redis.call('SETEX', KEYS[1], ARGV[1], '1')
  return 'ERROR ' .. count
end
return 'OK ' .. count
)");
  return s;
}

const rediscluster::Script& MapScript() {
  // The replies carry the size before the add: with a limit of 2, new members a, b and c get "OK
  // 0", "OK 1" and "ERROR 2". Membership is tested first, so a full set still admits those it
  // holds.
  static const rediscluster::Script s(R"(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 1 then
  return 'OK EXISTS'
end
local count = redis.call('HLEN', KEYS[1])
if count >= tonumber(ARGV[3]) then
  return 'ERROR ' .. count
end
redis.call('HSET', KEYS[1], ARGV[1], 1)
if count == 0 then
  redis.call('EXPIRE', KEYS[1], ARGV[2])
end
return 'OK ' .. count
)");
  return s;
}

bool Refused(std::string_view reply) { return reply.size() >= 5 && reply.substr(0, 5) == "ERROR"; }

}  // namespace

std::string BanKey(std::string_view prefix, std::string_view ban_id) {
  return std::string(prefix) + ":ban:{" + std::string(ban_id) + "}";
}

std::string ReqKey(std::string_view prefix, std::string_view req_id) {
  return std::string(prefix) + ":req:{" + std::string(req_id) + "}";
}

std::string SetKey(std::string_view prefix, const null::Int64& id) {
  return std::string(prefix) + ":{" + (id.Valid ? std::to_string(id.Data) : std::string("null")) + "}";
}

BanLocal_t::BanLocal_t(std::int64_t bound) : cx(bound, [](const std::string&, const BanMapped_t&) {}) {}

bool BanLocal_t::Map(const base::Context&, base::Time now, std::string_view prefix, const null::Int64& id,
                     std::string_view member, std::int64_t ttl, std::int64_t limit) {
  const std::string key = SetKey(prefix, id);
  // Held from the lookup to the write, so two threads cannot both see one free place and add past
  // the limit.
  std::lock_guard lock(mx);
  auto [elem, found] = cx.Find(now, key);
  std::int64_t count = 0;
  if (found) {
    auto& members = elem->Value.Value.members;
    if (std::find(members.begin(), members.end(), member) != members.end()) return true;
    count = static_cast<std::int64_t>(members.size());
  }
  // Runs for an absent key too, with count 0, so a limit of zero refuses without creating an
  // entry.
  if (count >= limit) return false;
  // The set's life runs from its first member: a new entry gets it, later members keep it.
  cx.Create(
      now, Seconds(ttl), key, [&](BanMapped_t& v) { v.members.emplace_back(member); },
      [&](BanMapped_t& v) { v.members.emplace_back(member); });
  return true;
}

bool BanLocal_t::Rps(const base::Context& ctx, base::Time now, std::string_view prefix, std::string_view ban_id,
                     std::string_view req_id, std::int64_t ban_time, std::int64_t window, std::int64_t limit,
                     bool check_only) {
  const std::string ban_key = BanKey(prefix, ban_id);
  const std::string req_key = ReqKey(prefix, req_id);
  std::lock_guard lock(mx);
  const bool banned = cx.Find(now, ban_key).second;
  logger::DebugCtx(ctx, "BAN: %v %v", ban_key, banned);
  if (banned) return false;
  if (check_only) return true;
  std::int64_t count = 0;
  cx.Create(
      now, Seconds(window), req_key, [&](BanMapped_t& v) { count = v.count = 1; },
      [&](BanMapped_t& v) { count = ++v.count; });
  logger::DebugCtx(ctx, "RPS: %v %v", req_key, count);
  // Passing the limit refuses, as the cluster's script does, so that a limit of 10 lets ten
  // requests through whichever table is configured.
  if (count > limit) {
    // The ban's span runs from now, whatever is left of the window.
    cx.Push(
        now, Seconds(ban_time), ban_key, [](BanMapped_t& v) { v.count = 1; }, [](BanMapped_t& v) { v.count = 1; });
    return false;
  }
  return true;
}

BanRedis_t::BanRedis_t(std::shared_ptr<rediscluster::Client> rdb) : rdb(std::move(rdb)) {}

bool BanRedis_t::Map(const base::Context& ctx, base::Time, std::string_view prefix, const null::Int64& id,
                     std::string_view member, std::int64_t ttl, std::int64_t limit) {
  auto r = rdb->Eval(ctx, MapScript(), {SetKey(prefix, id)},
                     {std::string(member), std::to_string(ttl), std::to_string(limit)});
  if (!r) {
    logger::WarnCtx(ctx, "HSETBAN: %v %v", prefix, r.error().Text());
    return true;
  }
  // A reply that is not text becomes an empty string, which Refused does not match, so the call is
  // allowed.
  const std::string reply = r->IsText() ? r->str : std::string();
  logger::DebugCtx(ctx, "HSETBAN: %v %q", prefix, reply);
  return !Refused(reply);
}

bool BanRedis_t::Rps(const base::Context& ctx, base::Time, std::string_view prefix, std::string_view ban_id,
                     std::string_view req_id, std::int64_t ban_time, std::int64_t window, std::int64_t limit,
                     bool check_only) {
  // Order matters: the script reads the ban as KEYS[1] and the counter as KEYS[2], and its
  // arguments as ban time, window, limit and check flag.
  auto r = rdb->Eval(ctx, RpsScript(), {BanKey(prefix, ban_id), ReqKey(prefix, req_id)},
                     {std::to_string(ban_time), std::to_string(window), std::to_string(limit), check_only ? "1" : "0"});
  if (!r) {
    logger::WarnCtx(ctx, "RPSBAN: %v %v", prefix, r.error().Text());
    return true;
  }
  const std::string reply = r->IsText() ? r->str : std::string();
  logger::DebugCtx(ctx, "RPSBAN: %v %q", prefix, reply);
  return !Refused(reply);
}

std::shared_ptr<Ban> NewBanLocal(std::int64_t bound) { return std::make_shared<BanLocal_t>(bound); }

std::shared_ptr<Ban> NewBanRedis(std::shared_ptr<rediscluster::Client> rdb) {
  return std::make_shared<BanRedis_t>(std::move(rdb));
}

std::shared_ptr<Ban> NewBan(std::shared_ptr<rediscluster::Client> rdb) {
  if (rdb) return NewBanRedis(std::move(rdb));
  return NewBanLocal(kLocalBound);
}

}  // namespace rps
