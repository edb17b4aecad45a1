/*
 * Builds and tears down the set of caches that handlers and jobs share through one object. The
 * constructor allocates each cache up front with the same entry limit and the same ttlcache::Drop
 * argument, and picks the time to live per cache, from 60 seconds for the light courier tasks to
 * 24 hours for employee information and offline settings. The model headers are included here
 * because the cache header merely declares the records, while creating and destroying entries
 * needs their full definitions.
 */
#include "internal/frame/caches.h"

#include "internal/models/courier.h"
#include "internal/models/employee_office.h"
#include "internal/models/notification.h"
#include "internal/models/office.h"
#include "internal/models/rating.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/models/views.h"

namespace frame {

// No pointer is null once construction succeeds, which is why the diagnostic pages dereference
// them unchecked. Initialisers run in the header's declaration order, so keep this list in that
// order when adding a cache. The two by_subject caches start without inner sets.
Caches_t::Caches_t()
    : office_shk_cache(std::make_unique<Cache<std::string, models::Office>>(kCacheLimit, kTtl3h, ttlcache::Drop)),
      office_rating_cache(std::make_unique<Cache<std::int64_t, OfficeRatingCache_t>>(kCacheLimit, kTtl1h, ttlcache::Drop)),
      office_review_cache(std::make_unique<Cache<std::int64_t, OfficeReviewCache_t>>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      employee_rating_cache(std::make_unique<Cache<std::int64_t, EmployeeRatingCache_t>>(kCacheLimit, kTtl1h, ttlcache::Drop)),
      employee_info_cache(std::make_unique<Cache<std::int64_t, EmployeeInfoCache_t>>(kCacheLimit, kTtl24h, ttlcache::Drop)),
      delivery_partners_cache(std::make_unique<Cache<std::int64_t, DeliveryPartnersCache_t>>(kCacheLimit, kTtl1h, ttlcache::Drop)),
      notification_cache(std::make_unique<Cache<std::string, models::MsgHeaderV2_t>>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      offline_settings_cache(std::make_unique<Cache<std::int64_t, models::OfflineSettings_t>>(kCacheLimit, kTtl24h, ttlcache::Drop)),
      expected_in_office_cache(std::make_unique<Cache<std::int64_t, ExpectedInOfficeCache_t>>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      courier_task_lite_cache(std::make_unique<Cache<std::int64_t, CourierTaskLiteCache_t>>(kCacheLimit, kTtl60s, ttlcache::Drop)),
      courier_task_details_cache(std::make_unique<Cache<std::int64_t, CourierTaskDetailsCache_t>>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      courier_task_raw_cache(std::make_unique<Cache<std::int64_t, CourierTaskDtoCache_t>>(kCacheLimit, kTtl10m, ttlcache::Drop)),
      franchise_employee_cache(std::make_unique<PairSet_t>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      brand_employee_cache(std::make_unique<PairSet_t>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      sio_get_all_agg_cache(std::make_unique<Cache<std::int64_t, ShkInOfficeReportCache_t>>(kCacheLimit, kTtl15m, ttlcache::Drop)),
      defect_by_reason_cache(std::make_unique<Cache<std::int64_t, models::DefectReason_t>>(kCacheLimit, kTtl1h, ttlcache::Drop)),
      defect_by_subject_cache(std::make_unique<Cache<std::int64_t, std::shared_ptr<ReasonSet_t>>>(kCacheLimit, kTtl1h, ttlcache::Drop)),
      substitution_by_reason_cache(std::make_unique<Cache<std::int64_t, models::SubstitutionReason_t>>(kCacheLimit, kTtl1h, ttlcache::Drop)),
      substitution_by_subject_cache(std::make_unique<Cache<std::int64_t, std::shared_ptr<ReasonSet_t>>>(kCacheLimit, kTtl1h, ttlcache::Drop)) {}

// Defaulted here and not in the header: destroying a unique_ptr instantiates the cache's
// destructor, which must see the complete records included above.
Caches_t::~Caches_t() = default;

}  // namespace frame
