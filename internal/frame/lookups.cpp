// The cached lookups behind the office state page, the review page, the dashboard and the
// transfer-box lists: per-office store counters, and per-office or per-employee answers of the
// relay. Each key is loaded once per time to live however many requests ask at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/frame/detached.h"
#include "internal/frame/frame.h"
#include "internal/frame/lookups.h"
#include "internal/frame/remote_call.h"
#include "internal/models/rating.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"
#include "lib/base/json.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/ttlcache/load.h"

namespace frame {
namespace {

// An id that is not valid is still a key: its numeric value, normally 0.
std::int64_t Key(const null::Int64& id) { return id.Data; }

template <class T>
db_qxrbo::Out_t<T> Result(const std::shared_ptr<const ttlcache::Load_t<T>>& rec) {
  return {rec->Data(), rec->Err()};
}

// The load runs on the request's values without its cancellation: the callers waiting for it
// must not fail because the first of them went away. Each attempt keeps its own limit.
template <class T>
db_qxrbo::Out_t<std::vector<T>> RemoteLookup(Frame_t& h, const base::Context& ctx, const base::Time& now,
                                             Cache<std::int64_t, ttlcache::LoadRef_t<std::vector<T>>>& cache,
                                             const null::Int64& id, std::string_view path) {
  auto rec = ttlcache::LoadOnce(cache, now, Key(id), [&] {
    ttlcache::LoadResult_t<std::vector<T>> out;
    const base::Context detached = ctx.WithoutCancel();
    // An id that is not valid goes as the text "null", not as a JSON null.
    base::JsonWriter body;
    body.BeginArray();
    body.String(IdText(id));
    body.EndArray();
    httpstatus::Status_t st;
    auto err = remote::HttpRequest(st, remote::Timeout(detached), *h.client, "POST", path, remote::Decode(out.data),
                                   h.EXPRESS_API, body.Text(), Bearer(detached, "X-Auth"));
    // A refused or unreadable answer is no error, but it is not kept either: the next request
    // asks again.
    if (!err) {
      out.err = err.error();
      out.failed = true;
    } else if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
      out.failed = true;
    }
    return out;
  });
  return Result(rec);
}

// A store read under a limit of its own, on the request's values without its cancellation.
template <class T, class Read>
db_qxrbo::Out_t<T> StoreLookup(const base::Context& ctx, const base::Time& now,
                               Cache<std::int64_t, ttlcache::LoadRef_t<T>>& cache, std::int64_t key, Read&& read) {
  auto rec = ttlcache::LoadOnce(cache, now, key, [&] {
    const Detached_t detached(ctx);
    db_qxrbo::Out_t<T> got = detached.Store(read);
    ttlcache::LoadResult_t<T> out;
    out.data = std::move(got.value);
    out.failed = got.err.has_value();
    out.err = std::move(got.err);
    return out;
  });
  return Result(rec);
}

}  // namespace

db_qxrbo::Out_t<std::vector<models::ShkInOfficeReport>> Sio_get_all_agg_cache(Frame_t& h, const base::Context& ctx,
                                                                              const base::Time& now,
                                                                              const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  return StoreLookup<std::vector<models::ShkInOfficeReport>>(
      ctx, now, *h.caches->sio_get_all_agg_cache, Key(office), [&](const base::Context& c) {
        auto got = db_retry::Out2In1<&db_qxrbo::QXRBO::RO_sio_get_all_agg>(h.GetRO(office), c, office);
        return db_qxrbo::Out_t<std::vector<models::ShkInOfficeReport>>{
            std::move(got.value).value_or(std::vector<models::ShkInOfficeReport>{}), std::move(got.err)};
      });
}

db_qxrbo::Out_t<null::Int64> GetExpectedInOffice(Frame_t& h, const base::Context& ctx, const base::Time& now,
                                                 const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  return StoreLookup<null::Int64>(
      ctx, now, *h.caches->expected_in_office_cache, Key(office), [&](const base::Context& c) {
        return db_retry::Out2In1<&db_qxrbo::QXRBO::RO_shk_get_expected_in_office>(h.GetRO(office), c, office);
      });
}

db_qxrbo::Out_t<std::vector<models::OfficeRating_t>> OfficeRating(Frame_t& h, const base::Context& ctx,
                                                                  const base::Time& now, const models::WebUser& user) {
  return RemoteLookup(h, ctx, now, *h.caches->office_rating_cache, user.OfficeId(), "/api/v1/motiv/office_rating");
}

db_qxrbo::Out_t<std::vector<base::RawJson>> OfficeReview(Frame_t& h, const base::Context& ctx, const base::Time& now,
                                                         const models::WebUser& user) {
  return RemoteLookup(h, ctx, now, *h.caches->office_review_cache, user.OfficeId(), "/api/v1/tolbrin/office_review");
}

db_qxrbo::Out_t<std::vector<models::EmployeeRating_t>> EmployeeRating(Frame_t& h, const base::Context& ctx,
                                                                      const base::Time& now, null::Int64 employee_id) {
  return RemoteLookup(h, ctx, now, *h.caches->employee_rating_cache, employee_id, "/api/v1/motiv/employee_rating");
}

db_qxrbo::Out_t<std::vector<models::DeliveryPartners_t>> DeliveryPartners(Frame_t& h, const base::Context& ctx,
                                                                          const base::Time& now,
                                                                          const models::WebUser& user) {
  return RemoteLookup(h, ctx, now, *h.caches->delivery_partners_cache, user.OfficeId(), "/api/v1/delivery/partners");
}

db_qxrbo::Out_t<std::vector<models::EmployeeInfo_t>> EmployeeInfo(Frame_t& h, const base::Context& ctx,
                                                                  const base::Time& now, null::Int64 employee_id,
                                                                  const models::WebUser& user) {
  if (user.HideNames()) {
    models::EmployeeInfo_t shown;
    shown.Employee_id = employee_id;
    if (employee_id.Valid) shown.Employee_name = {std::to_string(employee_id.Data), true};
    return {{shown}, {}};
  }
  return RemoteLookup(h, ctx, now, *h.caches->employee_info_cache, employee_id, "/api/v1/motiv/employee_get_all");
}

}  // namespace frame
