// The reference-data jobs of both editions: the per-country switches from the relay, and the
// defect and substitution reason catalogues from a store.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/offline/cron_common.h"
#include "internal/offline/offline.h"
#include "lib/base/strconv.h"
#include "lib/log/log.h"

namespace offline {
namespace {

// One setting of the relay's reply.
struct OfflineSettingsDto_t {
  null::String Key;
  null::String Value;
  null::String Country;

  ULVO_RECORD(OfflineSettingsDto_t, ULVO_FIELD(Key, "key"), ULVO_FIELD(Value, "value"), ULVO_FIELD(Country, "country"));
};

// A switch is on only for the texts that mean true; anything else, an unreadable text
// included, is a present false.
bool Switch(const null::String& v) {
  const std::string& t = v.Data;
  return t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True";
}

// A limit that is no integer counts as 0; one beyond the range as the nearest bound.
std::int64_t Limit(const null::String& v) {
  const auto parsed = base::ParseIntFull(v.Data, 0, 64);
  if (parsed.error && !parsed.out_of_range) return 0;
  return parsed.value;
}

void PutSetting(models::OfflineSettings_t& s, const OfflineSettingsDto_t& e) {
  if (!e.Key.Valid) return;
  const std::string_view key = e.Key.Data;
  const std::string& country = e.Country.Data;  // a null country is the empty text
  if (key == "SALE22LIMIT") {
    s.Sale22Limit[country] = Limit(e.Value);
    return;
  }
  std::map<std::string, bool>* m = nullptr;
  if (key == "SALE22")
    m = &s.Sale22;
  else if (key == "SALE22UNREFUSABLE")
    m = &s.Sale22Unrefusable;
  else if (key == "SALEBYCODE")
    m = &s.SaleByCode;
  else if (key == "BAGSALE")
    m = &s.BagSale;
  else if (key == "OFFICECHECK")
    m = &s.OfficeCheck;
  else if (key == "HIDE_NAMES")
    m = &s.HideNames;
  else if (key == "TOKEN_NO_EXP")
    m = &s.TokenNoExp;
  if (m) (*m)[country] = Switch(e.Value);
}

// Online the catalogue is the same on every shard, so each run reads a random one and a shard
// that is down costs one run, not every run.
constexpr std::int64_t kShards = 35;

std::int64_t RandomShard() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(1, kShards)(gen);
}

template <class R>
struct Catalogue_t;
template <>
struct Catalogue_t<models::DefectReason_t> {
  static constexpr auto kOp = &db_qxrbo::QXRBO::RO_defect_reason_get_all;
  static constexpr std::string_view kTag = "CRON defect_reason: %v";
  static const null::Int64& Id(const models::DefectReason_t& r) { return r.Defect_reason_id; }
};
template <>
struct Catalogue_t<models::SubstitutionReason_t> {
  static constexpr auto kOp = &db_qxrbo::QXRBO::RO_substitution_reason_get_all;
  static constexpr std::string_view kTag = "CRON substitution_reason: %v";
  static const null::Int64& Id(const models::SubstitutionReason_t& r) { return r.Substitution_reason_id; }
};

// One run of a reason job: the whole catalogue into the by-reason cache and each reason's id
// into the set of every subject it lists. Nothing is taken out: what a run no longer lists
// ages out with its entry.
template <class R>
CronOut_t ReasonRun(frame::Frame_t& h, const base::Context& ctx, const base::Time& now,
                    frame::Cache<std::int64_t, R>& by_reason,
                    frame::Cache<std::int64_t, std::shared_ptr<frame::ReasonSet_t>>& by_subject) {
  using C = Catalogue_t<R>;
  std::optional<config::DB_t> entry = h.cfg.DbGet("sqlite");
  if (!entry) {
    null::Int64 shard;
    if (!h.cfg.Origin.NoShards) shard = {RandomShard(), true};
    auto got = h.GetShardConn(h.cfg.Origin.RW, shard);
    if (!got) return JobFail(C::kTag, got.error());
    entry = std::move(*got);
  }
  auto out = db_retry::Out2In0<C::kOp>(frame::Frame_t::StoreOf(*entry), ctx);
  if (out.err) return JobFail(C::kTag, *out.err);
  const std::vector<R> rows = out.value.value_or(std::vector<R>{});
  for (const R& row : rows) {
    const std::int64_t id = C::Id(row).Valid ? C::Id(row).Data : 0;
    auto replace = [&](R& v) { v = row; };
    by_reason.Push(now, id, replace, replace);
    if (!row.Subject_ids.Ids) continue;
    for (const std::int64_t subject : *row.Subject_ids.Ids) {
      auto join = [&](std::shared_ptr<frame::ReasonSet_t>& set) {
        if (!set)
          set = ttlcache::NewSync<std::int64_t, frame::Empty_t>(frame::kCacheLimit, frame::kTtl1h, ttlcache::Drop);
        set->Push(
            now, id, [](frame::Empty_t&) {}, [](frame::Empty_t&) {});
      };
      by_subject.Push(now, subject, join, join);
    }
  }
  logger::Debug(C::kTag, rows.size());
  return {};
}

}  // namespace

CronOut_t CRON_http_offline_settings(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  static constexpr std::string_view kTag = "CRON offline_settings: %v";
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(kTag, token.error());

  // Built apart and stored whole, so a reply that breaks off never replaces the settings in force.
  models::OfflineSettings_t settings;
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", "/api/v1/velmar/offline_settings",
                                 DecodeEach<OfflineSettingsDto_t>([&](OfflineSettingsDto_t& e) -> base::Status {
                                   PutSetting(settings, e);
                                   return {};
                                 }),
                                 h.EXPRESS_API, {}, ServiceAuth(*token));
  if (!err) return JobFail(kTag, err.error());
  if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
    return JobFail(kTag, base::Error(st.StringFull()));
  }
  auto replace = [&](models::OfflineSettings_t& v) { v = settings; };
  h.caches->offline_settings_cache->Push(now, 1, replace, replace);
  logger::Debug(kTag, h.caches->offline_settings_cache->Size(now));
  return {};
}

CronOut_t CRON_defect_reason(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  return ReasonRun<models::DefectReason_t>(h, ctx, now, *h.caches->defect_by_reason_cache,
                                           *h.caches->defect_by_subject_cache);
}

CronOut_t CRON_substitution_reason(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  return ReasonRun<models::SubstitutionReason_t>(h, ctx, now, *h.caches->substitution_by_reason_cache,
                                                 *h.caches->substitution_by_subject_cache);
}

}  // namespace offline
