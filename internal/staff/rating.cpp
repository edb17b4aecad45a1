// The customers' ratings of an employee and the scores an employee submits. The feedback and
// tickets services know staff by their marketplace site user, so both routes find that user
// first; neither touches a store.
#include <string>

#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/models/point_rating.h"
#include "internal/models/point_score.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {}  // namespace

base::Result<models::PointRatingResp_t> GetEmployeeRatingByUserId(frame::Frame_t& h, const base::Context& ctx,
                                                                  null::Int64 qx_user_id, httpstatus::Status_t& st) {
  models::PointRatingResp_t resp;
  const std::string path =
      remote::Path_t("/api/v1/feedbacks/employee").Query("employee_id", frame::IdText(qx_user_id)).String();
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path, remote::Decode(resp), h.POINT_RATING,
                                 "", frame::Bearer(ctx, "Authorization"));
  if (!err) return std::unexpected(err.error());
  return resp;
}

void PointRatingEmployee(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  auto site_user = GetQxUserByEmployeeId(h, ctx, user->EmployeeId());
  if (!site_user) return frame::WriteError(w, r, site_user.error(), 400);
  httpstatus::Status_t st;
  auto resp = GetEmployeeRatingByUserId(h, ctx, *site_user, st);
  if (!resp) return frame::WriteText(w, resp.error().Text(), 400);
  // A refused or unreadable answer is no rating of zero feedbacks: say that the service failed.
  if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
    return frame::WriteError(w, r, st.StringLite(), st.StatusCode > 0 ? st.StatusCode : 400);
  }
  // Who gave the feedback and whom it names stay with the service.
  if (resp->Data) {
    for (auto& d : *resp->Data) {
      d.User_id = {};
      d.Employee_id = {};
    }
  }
  frame::WriteJsonDirect(w, *resp);
}

void PointCreateScore(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::PointRatingCreateScore_t score;
  if (auto st = base::FromJson(r.body, score); !st) return frame::WriteError(w, r, st.error(), 400);
  const base::Context& ctx = r.Context();
  auto site_user = GetQxUserByEmployeeId(h, ctx, user->EmployeeId());
  if (!site_user) return frame::WriteError(w, r, site_user.error(), 400);
  // The score is always the caller's own, whatever the body named.
  score.User_id = *site_user;
  auto body = base::ToJson(score);
  if (!body) return frame::WriteError(w, r, body.error(), 400);
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/v1/external/tickets/create-score",
                                 remote::Copy(w), h.POINT_TICKETS, *body, frame::Bearer(ctx, "Authorization"));
  if (!err) frame::WriteError(w, r, err.error(), 400);
}

}  // namespace staff
