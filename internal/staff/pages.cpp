// The small pages the application reads often: the reason lists, the header state, the
// office's reviews and its point rating. They are served from caches that jobs refill or that
// the cached lookups keep, so a page reload costs no remote call while those are warm.
#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/lookups.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/models/customer.h"
#include "internal/models/point_rating.h"
#include "internal/models/rating.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

// The live reasons of a cache in its order, their subject lists left out.
template <class Cache, class Record>
std::vector<Record> Reasons(Cache& cache) {
  std::vector<Record> out;
  cache.Range(base::Time::Now(), [&](const std::int64_t&, const Record& reason) {
    out.push_back(reason);
    out.back().Subject_ids = {};
    return true;
  });
  return out;
}

}  // namespace

void DefectReasonsV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  if (!h.GetUserAndOffice(w, r)) return;
  frame::WriteJson(
      w, r,
      Reasons<decltype(*h.caches->defect_by_reason_cache), models::DefectReason_t>(*h.caches->defect_by_reason_cache));
}

void SubstitutionReasonsV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  if (!h.GetUserAndOffice(w, r)) return;
  frame::WriteJson(w, r,
                   Reasons<decltype(*h.caches->substitution_by_reason_cache), models::SubstitutionReason_t>(
                       *h.caches->substitution_by_reason_cache));
}

void State(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  const base::Time now = base::Time::Now();
  auto expected = frame::GetExpectedInOffice(h, ctx, now, *user);
  if (expected.err) {
    frame::WriteError(w, r, *expected.err, 400);
    return;
  }
  // Each of these only adds to the header; a failure leaves its part null.
  auto partners = frame::DeliveryPartners(h, ctx, now, *user);
  auto office_rating = frame::OfficeRating(h, ctx, now, *user);
  auto employee_rating = frame::EmployeeRating(h, ctx, now, user->EmployeeId());
  auto info = frame::EmployeeInfo(h, ctx, now, user->EmployeeId(), *user);

  models::ApiState_t state;
  state.ShksInWay = expected.value;
  if (!info.value.empty()) state.Employee_id = info.value.front().Employee_id;
  if (!employee_rating.value.empty()) state.EmployeeRating = employee_rating.value.front().Rating;
  if (!office_rating.value.empty()) state.OfficeRating = office_rating.value.front().Rating;
  if (!partners.value.empty()) {
    const auto& p = partners.value.front();
    state.Workload.Workload = p.Workload;
    state.Workload.IsActive = p.Active;
    state.Workload.DeliveryLimit = p.Limit_delivery;
    state.Workload.Price = p.Price;
  }
  frame::WriteJson(w, r, state);
}

void OfficeReviewV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto review = frame::OfficeReview(h, r.Context(), base::Time::Now(), *user);
  if (review.err) {
    frame::WriteError(w, r, *review.err, 400);
    return;
  }
  if (review.value.empty()) {
    (void)w.Write("[]");
    return;
  }
  frame::WriteJsonDirect(w, review.value.front());
}

base::Result<null::Int64> GetQxUserByEmployeeId(frame::Frame_t& h, const base::Context& ctx, null::Int64 employee_id) {
  std::vector<models::QxUserResp_t> users;
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  auto err = remote::HttpRequest(st, timeout, *h.client, "GET",
                                 remote::Path_t("/api/v1/users/find").Query("eid", frame::IdText(employee_id)).String(),
                                 remote::Decode(users), h.USERINFO, "", frame::Bearer(ctx, "Authorization"));
  for (const auto& u : users) {
    if (u.IsActive.Valid && u.IsActive.Data) return u.QxUserId;
  }
  if (!err) return std::unexpected(err.error());
  return base::Fail("qxuser_id not found");
}

void OfficePointRatingV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  auto site_user = GetQxUserByEmployeeId(h, ctx, user->EmployeeId());
  if (!site_user) {
    frame::WriteError(w, r, site_user.error(), 400);
    return;
  }
  models::PointRatingResp_t resp;
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  const std::string path = remote::Path_t("/api/v1/feedbacks/pickpoint")
                               .Query("pickpoint_id", frame::IdText(user->OfficeId()))
                               .Query("filter.employee_id", frame::IdText(*site_user))
                               .String();
  // The status is not looked at: a refused answer leaves the record empty.
  auto err = remote::HttpRequest(st, timeout, *h.client, "GET", path, remote::Decode(resp), h.POINT_RATING, "",
                                 frame::Bearer(ctx, "X-Auth"));
  if (!err) {
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  // Who gave the feedback and whom it names stay with the service.
  if (resp.Data) {
    for (auto& d : *resp.Data) {
      d.User_id = {};
      d.Employee_id = {};
    }
  }
  frame::WriteJsonDirect(w, resp);
}

}  // namespace staff
