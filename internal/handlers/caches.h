#pragma once
// The caches of the handlers object: their value types and sizes. Every cache holds at most
// kCacheLimit entries and drops expired ones lazily; the loaded ones hold a load record
// (ttlcache::LoadRef_t) so that the first request of a key loads it while the others wait for
// that load and share its data and error (see lib/ttlcache/load.h).
//
// The data records of the lookups that later areas add (ratings, reviews, delivery partners)
// are only declared here; each lookup's file defines its record in models and is the only place
// that makes or reads a load record of it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/courier.h"
#include "internal/models/employee_office.h"
#include "internal/models/notification.h"
#include "internal/models/office.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/models/views.h"
#include "lib/base/json.h"
#include "lib/null/null.h"
#include "lib/ttlcache/load.h"
#include "lib/ttlcache/sync_ttl_fix.h"

namespace models {
struct OfficeRating_t;
struct EmployeeRating_t;
struct DeliveryPartners_t;
}  // namespace models

namespace handlers {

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

}  // namespace handlers
