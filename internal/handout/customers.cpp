// Marketplace customers as the site knows them: the site users that belong to the calling staff
// member, the users a typed text or a scanned item leads to, a staff member's rating of a
// customer and a customer's anti-fraud rating. Everything comes from the operator's services
// under the caller's own token ("X-Auth"); nothing here reads or writes a store.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/messages/messages.h"
#include "internal/models/customer.h"
#include "internal/models/return.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/base/json_stream.h"
#include "lib/base/strconv.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace handout {
namespace {

// The user service lists every user its criteria match; the staff screen shows no more than
// this many, and reading stops there so a broad search costs no more than a narrow one.
constexpr std::size_t kFindLimit = 30;

// A text read as a signed 64-bit number with its base from its prefix ("0x", "0o", "0b", "0");
// 0 when it is none.
std::int64_t Positive(std::string_view text) {
  auto n = base::ParseInt(text, 0, 64);
  return n && *n > 0 ? *n : 0;
}

// For 200-202: the users of a JSON list, one at a time, until the list ends or `limit` have
// been read; the rest of the answer is not read. A user that does not decode ends the reading
// with its error, the users before it kept. Other statuses (404 among them): nothing.
remote::Decode_t DecodeUsers(std::vector<models::QxUserResp_t>& out, std::size_t limit) {
  return [&out, limit](const remote::Reply_t& r) -> remote::Receiver_t {
    if (!httpstatus::OkContent(r.StatusCode)) return {};
    auto full = std::make_shared<bool>(false);
    auto in = std::make_shared<base::JsonElements_t>([&out, limit, full](std::string_view element) -> base::Status {
      models::QxUserResp_t user;
      if (auto st = base::FromJson(element, user); !st) return st;
      out.push_back(std::move(user));
      if (out.size() < limit) return {};
      *full = true;
      // Stops the transfer; End turns it back into success.
      return base::Fail("enough users");
    });
    remote::Receiver_t rx;
    rx.Write = [in](std::string_view piece) { return in->Write(piece); };
    rx.End = [in, full](const base::Error* body_err) -> base::Status {
      if (*full) return {};
      if (body_err) return std::unexpected(*body_err);
      return in->End();
    };
    return rx;
  };
}

// The by-id call of the user service; the user is read into `target` for 200-202 (a 404 reads
// nothing). The error is the transport failure.
base::Status HttpGetUserByID(frame::Frame_t& h, const base::Context& ctx, std::string_view id,
                             models::QxUserResp_t& target) {
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  const std::string path = remote::Path_t("/api/v1/users").Seg(id).Query("mode", "all").String();
  auto err = remote::HttpRequest(st, timeout, *h.client, "GET", path, remote::Decode(target), h.USERINFO, "",
                                 frame::Bearer(ctx, "X-Auth"));
  if (!err) logger::ErrorCtx(ctx, "HttpGetUserByID: %v", err.error());
  return err;
}

}  // namespace

void UserSearchByArgs(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  models::QxUserSearchModel criteria;
  criteria.Eid = {base::FormatInt(user->EmployeeId().Data), true};
  std::vector<models::QxUserRespIdOnly_t> users;
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  auto err = remote::HttpRequest(st, timeout, *h.client, "GET", "/api/v1/users/find?" + criteria.QueryArgs(),
                                 remote::Decode(users), h.USERINFO, "", frame::Bearer(ctx, "X-Auth"));
  if (!err) return frame::WriteError(w, r, err.error(), 400);
  if (!httpstatus::Ok(st.StatusCode)) return frame::WriteError(w, r, st.StringLite(), 400);
  for (auto& u : users) u.UserID = u.ID;
  frame::WriteJsonDirect(w, users);
}

void UserSearch(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String search;
  (void)null::ScanVars(search, "search", r.vars);
  if (search.Data.empty()) return frame::WriteError(w, r, messages::Get("SearchNotSpecified"), 400);
  auto found = FindUsers(h, r.Context(), search, *user);
  if (!found) return frame::WriteError(w, r, found.error(), 400);
  std::vector<models::QxUserViewModel> views;
  views.reserve(found->size());
  for (const models::QxUserResp_t& u : *found) views.push_back(models::NewQxUserViewModel(*user, u));
  frame::WriteJson(w, r, views);
}

base::Result<std::vector<models::QxUserResp_t>> FindUsers(frame::Frame_t& h, const base::Context& ctx,
                                                          const null::String& search, const models::WebUser& user) {
  const std::string& text = search.Data;
  std::vector<models::QxUserResp_t> out;

  const qxdecode::Shk_t shk = qxdecode::DecodeShk(text);
  const bool goods = qxdecode::IsQxItem(search);
  if (shk.decoded || goods) {
    models::QxUserResp_t buyer;
    // The item's customer only adds to the answer; without one the search goes on.
    (void)FindUserByShk(h, ctx, shk.number, shk.decoded, text, goods, buyer);
    if (buyer.QxUserId.Valid || buyer.QxSuserId.Valid) out.push_back(std::move(buyer));
  }

  const auto [criteria, count] = models::NewQxUserSearchModel(text, user);
  if (count == 0) return out;

  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  std::vector<models::QxUserResp_t> found;
  auto find_err = remote::HttpRequest(st, timeout, *h.client, "GET", "/api/v1/users/find?" + criteria.QueryArgs(),
                                      DecodeUsers(found, kFindLimit), h.USERINFO, "", frame::Bearer(ctx, "X-Auth"));
  for (auto& u : found) out.push_back(std::move(u));

  if (Positive(text) > 0) {
    models::QxUserResp_t by_id;
    auto err = HttpGetUserByID(h, ctx, text, by_id);
    if (by_id.QxUserId.Valid) out.push_back(std::move(by_id));
    if (!err) return std::unexpected(err.error());
    return out;
  }
  if (!find_err) return std::unexpected(find_err.error());
  return out;
}

base::Status FindUserByShk(frame::Frame_t& h, const base::Context& ctx, std::int64_t shk, bool decoded,
                           const std::string& search, bool goods, models::QxUserResp_t& target) {
  std::string path;
  if (goods) {
    path = "/api/v1/bo_source/qxitem/" + http::QueryEscape(search);
  } else if (decoded) {
    path = "/api/v1/bo_source/shk/" + base::FormatInt(shk);
  } else {
    return {};
  }
  std::vector<models::SaleDto> sales;
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  auto err = remote::HttpRequest(st, timeout, *h.client, "GET", path, remote::Decode(sales), h.BOSOURCE, "",
                                 frame::Bearer(ctx, "X-Auth"));
  // The sale source only adds a customer; its failures are not the search's.
  if (!err || !httpstatus::Ok(st.StatusCode)) sales.clear();

  struct Buyer_t {
    std::string id;
    null::Time dt;
  };
  std::vector<Buyer_t> buyers;
  for (const models::SaleDto& s : sales) {
    if (s.UserId.Valid) buyers.push_back({s.UserId.Data, s.Dt});
  }
  if (buyers.empty()) return {};
  // Newest sale first; a sale without a time counts as the oldest.
  const auto newest = std::max_element(buyers.begin(), buyers.end(), [](const Buyer_t& a, const Buyer_t& b) {
    if (!a.dt.Valid) return b.dt.Valid;
    return b.dt.Valid && a.dt.Data < b.dt.Data;
  });
  if (Positive(newest->id) > 0) return HttpGetUserByID(h, ctx, newest->id, target);
  // A customer id the user service cannot be asked about is shown as it is.
  target.QxSuserId = {newest->id, true};
  target.LastName = {"Покупатель", true};
  return {};
}

void RateUser(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  // Every answer of the rating service, refusals included, goes to the staff as it came.
  auto err = remote::HttpRequest(st, timeout, *h.client, "POST", "", remote::Copy(w), h.CLIENT_RATE, r.body,
                                 frame::Bearer(ctx, "X-Auth"));
  if (!err) frame::WriteError(w, r, err.error(), 400);
}

void GetAntifraudRating(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 id;
  (void)null::ScanQuery(id, "userId", r.Query());
  models::AntifraudRatingDto rating;
  if (id.Valid && id.Data > 0) {
    const base::Context& ctx = r.Context();
    httpstatus::Status_t st;
    const remote::Timeout timeout(ctx);
    auto err = remote::HttpRequest(st, timeout, *h.client, "GET", "?id=" + base::FormatInt(id.Data),
                                   remote::Decode(rating), h.ANTIFRAUD, "", frame::Bearer(ctx, "X-Auth"));
    // Whatever goes wrong, the staff see the empty rating rather than an error.
    if (!err || !httpstatus::Ok(st.StatusCode)) rating = {};
  }
  frame::WriteJson(w, r, rating.ToView());
}

}  // namespace handout
