#pragma once
// The cached look-ups several areas share: ratings, reviews, partners, staff data.
#include "internal/frame/handler.h"
#include "lib/base/json.h"

namespace frame {

// ---- Cached lookups (lookups.cpp) ----
// Each key is loaded once per time to live: the first caller loads, concurrent callers of
// the key wait for that load and get its data and its error. The load does not end with the
// first caller's request (it keeps the request's values, such as the bearer token, under a
// limit of its own), and a failed load leaves no entry, so the next caller loads again. Any
// request thread; `now` is taken once per request.

db_qxrbo::Out_t<std::vector<models::ShkInOfficeReport>> Sio_get_all_agg_cache(Frame_t& h, const base::Context& ctx,
                                                                              const base::Time& now,
                                                                              const models::WebUser& user);
db_qxrbo::Out_t<null::Int64> GetExpectedInOffice(Frame_t& h, const base::Context& ctx, const base::Time& now,
                                                 const models::WebUser& user);
db_qxrbo::Out_t<std::vector<models::OfficeRating_t>> OfficeRating(Frame_t& h, const base::Context& ctx,
                                                                  const base::Time& now, const models::WebUser& user);
db_qxrbo::Out_t<std::vector<base::RawJson>> OfficeReview(Frame_t& h, const base::Context& ctx, const base::Time& now,
                                                         const models::WebUser& user);
db_qxrbo::Out_t<std::vector<models::EmployeeRating_t>> EmployeeRating(Frame_t& h, const base::Context& ctx,
                                                                      const base::Time& now, null::Int64 employee_id);
db_qxrbo::Out_t<std::vector<models::DeliveryPartners_t>> DeliveryPartners(Frame_t& h, const base::Context& ctx,
                                                                          const base::Time& now,
                                                                          const models::WebUser& user);
// With the caller's names hidden: one entry whose name is the id's decimal text, no call.
db_qxrbo::Out_t<std::vector<models::EmployeeInfo_t>> EmployeeInfo(Frame_t& h, const base::Context& ctx,
                                                                  const base::Time& now, null::Int64 employee_id,
                                                                  const models::WebUser& user);

}  // namespace frame
