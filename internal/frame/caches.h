#pragma once
// The caches of the frame: their value types and sizes. Every cache holds at most
// kCacheLimit entries and drops expired ones lazily; the loaded ones hold a load record
// (ttlcache::LoadRef_t) so that the first request of a key loads it while the others wait for
// that load and share its data and error (see lib/ttlcache/load.h).
//
// The cached records are only declared here (models/fwd.h and below); a source that reads a
// cache includes the header of its records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/fwd.h"
#include "lib/base/json.h"
#include "lib/null/null.h"
#include "lib/ttlcache/load.h"
#include "lib/ttlcache/sync_ttl_fix.h"

namespace models {
struct EmployeeOfficeHash;
struct EmployeeOffice_t;
struct MsgHeaderV2_t;
struct OfflineSettings_t;
}  // namespace models

namespace frame {

// Entries of every cache at most.
inline constexpr std::int64_t kCacheLimit = 1'048'576;

// The empty value of the pair sets.
struct Empty_t {};

using OfficeRatingCache_t = ttlcache::LoadRef_t<std::vector<models::OfficeRating_t>>;
using OfficeReviewCache_t = ttlcache::LoadRef_t<std::vector<base::RawJson>>;  // reply elements, unchanged
using EmployeeRatingCache_t = ttlcache::LoadRef_t<std::vector<models::EmployeeRating_t>>;
using EmployeeInfoCache_t = ttlcache::LoadRef_t<std::vector<models::EmployeeInfo_t>>;
using DeliveryPartnersCache_t = ttlcache::LoadRef_t<std::vector<models::DeliveryPartners_t>>;
using ExpectedInOfficeCache_t = ttlcache::LoadRef_t<null::Int64>;
using CourierTaskLiteCache_t = ttlcache::LoadRef_t<std::vector<models::CourierDeliveryTaskLiteDto>>;
using CourierTaskDetailsCache_t = ttlcache::LoadRef_t<std::vector<models::CourierTaskDetails>>;
using CourierTaskDtoCache_t = ttlcache::LoadRef_t<std::vector<models::CourierTaskDto>>;
using ShkInOfficeReportCache_t = ttlcache::LoadRef_t<std::vector<models::ShkInOfficeReport>>;

template <class K, class V>
using Cache = ttlcache::SyncCache_t<K, V>;
using PairSet_t = ttlcache::SyncCache_t<models::EmployeeOffice_t, Empty_t, models::EmployeeOfficeHash>;
// The inner set of reason ids of one subject; the reason jobs make them.
using ReasonSet_t = ttlcache::SyncCache_t<std::int64_t, Empty_t>;

// The times to live.
inline constexpr ttlcache::Span kTtl60s = std::chrono::seconds(60);
inline constexpr ttlcache::Span kTtl10m = std::chrono::minutes(10);
inline constexpr ttlcache::Span kTtl15m = std::chrono::minutes(15);
inline constexpr ttlcache::Span kTtl1h = std::chrono::hours(1);
inline constexpr ttlcache::Span kTtl3h = std::chrono::hours(3);
inline constexpr ttlcache::Span kTtl24h = std::chrono::hours(24);

// The caches the handlers and jobs share; each locks itself. Each is held by pointer so that
// this header names the cached records without compiling them: a source that reads a cache
// includes the records of that cache.
struct Caches_t {
  Caches_t();
  ~Caches_t();
  Caches_t(const Caches_t&) = delete;
  Caches_t& operator=(const Caches_t&) = delete;

  std::unique_ptr<Cache<std::string, models::Office>> office_shk_cache;
  std::unique_ptr<Cache<std::int64_t, OfficeRatingCache_t>> office_rating_cache;
  std::unique_ptr<Cache<std::int64_t, OfficeReviewCache_t>> office_review_cache;
  std::unique_ptr<Cache<std::int64_t, EmployeeRatingCache_t>> employee_rating_cache;
  std::unique_ptr<Cache<std::int64_t, EmployeeInfoCache_t>> employee_info_cache;
  std::unique_ptr<Cache<std::int64_t, DeliveryPartnersCache_t>> delivery_partners_cache;
  std::unique_ptr<Cache<std::string, models::MsgHeaderV2_t>> notification_cache;
  std::unique_ptr<Cache<std::int64_t, models::OfflineSettings_t>> offline_settings_cache;
  std::unique_ptr<Cache<std::int64_t, ExpectedInOfficeCache_t>> expected_in_office_cache;
  std::unique_ptr<Cache<std::int64_t, CourierTaskLiteCache_t>> courier_task_lite_cache;
  std::unique_ptr<Cache<std::int64_t, CourierTaskDetailsCache_t>> courier_task_details_cache;
  std::unique_ptr<Cache<std::int64_t, CourierTaskDtoCache_t>> courier_task_raw_cache;
  std::unique_ptr<PairSet_t> franchise_employee_cache;
  std::unique_ptr<PairSet_t> brand_employee_cache;
  std::unique_ptr<Cache<std::int64_t, ShkInOfficeReportCache_t>> sio_get_all_agg_cache;
  std::unique_ptr<Cache<std::int64_t, models::DefectReason_t>> defect_by_reason_cache;
  std::unique_ptr<Cache<std::int64_t, std::shared_ptr<ReasonSet_t>>> defect_by_subject_cache;
  std::unique_ptr<Cache<std::int64_t, models::SubstitutionReason_t>> substitution_by_reason_cache;
  std::unique_ptr<Cache<std::int64_t, std::shared_ptr<ReasonSet_t>>> substitution_by_subject_cache;
};

}  // namespace frame
