// The customers' ratings of an employee and the scores an employee submits. The feedback and
// tickets services know staff by their marketplace site user, so both routes find that user
// first; neither touches a store.
#include <string>

#include "internal/handlers/handlers.h"
#include "internal/handlers/remote_call.h"
#include "internal/handlers/reply.h"
#include "internal/models/point_rating.h"
#include "internal/models/point_score.h"

namespace handlers {
namespace {


}  // namespace

base::Result<models::PointRatingResp_t> Handlers_t::GetEmployeeRatingByUserId(const base::Context& ctx,
                                                                             null::Int64 qx_user_id,
                                                                             httpstatus::Status_t& st) {
  models::PointRatingResp_t resp;
  const std::string path =
      remote::Path_t("/api/v1/feedbacks/employee").Query("employee_id", IdText(qx_user_id)).String();
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *client, "GET", path, remote::Decode(resp), POINT_RATING,
                                 "", Bearer(ctx, "Authorization"));
  if (!err) return std::unexpected(err.error());
  return resp;
}

void Handlers_t::PointRatingEmployee(http::ResponseWriter& w, const http::Request& r) {
  auto user = GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  auto site_user = GetQxUserByEmployeeId(ctx, user->EmployeeId());
  if (!site_user) return WriteError(w, r, site_user.error(), 400);
  httpstatus::Status_t st;
  auto resp = GetEmployeeRatingByUserId(ctx, *site_user, st);
  if (!resp) return WriteText(w, resp.error().Text(), 400);
  // A refused or unreadable answer is no rating of zero feedbacks: say that the service failed.
  if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
    return WriteError(w, r, st.StringLite(), st.StatusCode > 0 ? st.StatusCode : 400);
  }
  // Who gave the feedback and whom it names stay with the service.
  if (resp->Data) {
    for (auto& d : *resp->Data) {
      d.User_id = {};
      d.Employee_id = {};
    }
  }
  WriteJsonDirect(w, *resp);
}

void Handlers_t::PointCreateScore(http::ResponseWriter& w, const http::Request& r) {
  auto user = GetUserAndOffice(w, r);
  if (!user) return;
  models::PointRatingCreateScore_t score;
  if (auto st = base::FromJson(r.body, score); !st) return WriteError(w, r, st.error(), 400);
  const base::Context& ctx = r.Context();
  auto site_user = GetQxUserByEmployeeId(ctx, user->EmployeeId());
  if (!site_user) return WriteError(w, r, site_user.error(), 400);
  // The score is always the caller's own, whatever the body named.
  score.User_id = *site_user;
  auto body = base::ToJson(score);
  if (!body) return WriteError(w, r, body.error(), 400);
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *client, "POST", "/v1/external/tickets/create-score",
                                 remote::Copy(w), POINT_TICKETS, *body, Bearer(ctx, "Authorization"));
  if (!err) WriteError(w, r, err.error(), 400);
}

}  // namespace handlers
