// Support requests of the staff, kept by the operator's communication service. There a staff
// member is known by the site account that the user directory holds for the staff member's
// phone; every call carries a client-credentials service token beside the caller's own bearer
// token, and names its source with "source_id=2".
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/models/communication.h"
#include "internal/models/customer.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

// The source the requests of this application are filed under.
constexpr std::string_view kSourceId = "2";
// The page size of the first version, and of the second without a usable "limit".
constexpr std::int64_t kPageSize = 100;

constexpr std::string_view kNoPhone = "Зарегистрируйтесь на сайте Morvanta";

// A refusal to answer: the text and the code for WriteError.
struct Refusal_t {
  std::string text;
  std::int64_t code = 400;
};

template <class T>
using Out = std::expected<T, Refusal_t>;

// The outcome of one call: a refusal for no answer (400) or an unsuccessful status (its code).
Out<void> Outcome(const base::Status& err, const httpstatus::Status_t& st) {
  if (!err) return std::unexpected(Refusal_t{err.error().Text(), 400});
  if (!frame::Answered(st)) return std::unexpected(Refusal_t{st.StringLite(), st.StatusCode});
  return {};
}

// The service token; fetching a new one forwards the caller's bearer token as "X-Auth".
Out<std::shared_ptr<const remote::TokenBody>> ServiceToken(frame::Frame_t& h, const base::Context& ctx) {
  auto token = h.auth_gb->TokenGet(ctx, base::Time::Now(), frame::Bearer(ctx, "X-Auth"));
  if (!token) return std::unexpected(Refusal_t{token.error().Text(), 400});
  return *token;
}

// The service token as "Authorization", then the caller's bearer token as "X-Auth".
remote::HeaderFunc_t CommunicationHeaders(const base::Context& ctx, std::shared_ptr<const remote::TokenBody> token) {
  return [ctx, token = std::move(token)](remote::Request_t& req) -> base::Status {
    req.Header.Set("Authorization", remote::AuthValue(*token));
    return remote::SetBearerToken(ctx, req, "X-Auth");
  };
}

// One call to the communication service with a fresh (or cached) service token.
Out<void> Communication(frame::Frame_t& h, const base::Context& ctx, std::string_view method, const std::string& path,
                        const remote::Decode_t& decode, std::string_view body) {
  auto token = ServiceToken(h, ctx);
  if (!token) return std::unexpected(token.error());
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, method, path, decode, h.COMMUNICATION, body,
                                 CommunicationHeaders(ctx, *token));
  return Outcome(err, st);
}

// The site account of the caller's phone: the first account the directory lists, in decimal.
Out<std::string> SiteAccount(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user) {
  std::vector<models::QxUserResp_t> users;
  httpstatus::Status_t st;
  auto err =
      remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET",
                          remote::Path_t("/api/v1/users/find").Query("phone", user.EmployeePhone().Data).String(),
                          remote::Decode(users), h.USERINFO, "", frame::Bearer(ctx, "X-Auth"));
  if (auto out = Outcome(err, st); !out) return std::unexpected(out.error());
  if (users.empty()) return std::unexpected(Refusal_t{"QxUserId not found", 400});
  return frame::IdText(users.front().QxUserId);
}

// The page path of the account's requests.
std::string PagePath(const std::string& account, std::int64_t limit, std::int64_t offset) {
  return remote::Path_t("/v1/users")
      .Seg(account)
      .Add("/communications")
      .Query("source_id", kSourceId)
      .Query("limit", std::to_string(limit))
      .Query("offset", std::to_string(offset))
      .String();
}

bool HasPhone(const models::WebUser& user) {
  const null::String phone = user.EmployeePhone();
  return phone.Valid && !phone.Data.empty();
}

// Identity, phone, site account and one page of requests; nullopt once a failure is answered.
// The first version always asks for the first kPageSize requests; the second (`from_query`)
// takes the page from "limit" and "offset".
std::optional<models::CommunicationGetResp_t> Page(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r,
                                                   bool from_query) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return std::nullopt;
  if (!HasPhone(*user)) {
    frame::WriteError(w, r, kNoPhone, 400);
    return std::nullopt;
  }
  std::int64_t limit = kPageSize, offset = 0;
  if (from_query) {
    null::Int64 l, o;
    (void)null::ScanQuery(l, "limit", r.Query());
    (void)null::ScanQuery(o, "offset", r.Query());
    if (l.Valid && l.Data > 0) limit = l.Data;
    if (o.Valid) offset = o.Data;
  }
  const base::Context& ctx = r.Context();
  auto account = SiteAccount(h, ctx, *user);
  if (!account) {
    frame::WriteError(w, r, account.error().text, account.error().code);
    return std::nullopt;
  }
  models::CommunicationGetResp_t page;
  auto out = Communication(h, ctx, "GET", PagePath(*account, limit, offset), remote::Decode(page), "");
  if (!out) {
    frame::WriteError(w, r, out.error().text, out.error().code);
    return std::nullopt;
  }
  return page;
}

}  // namespace

void CommunicationGetThemes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  std::vector<models::CommunicationTheme_t> themes;
  const std::string path = remote::Path_t("/v1/communications/themes").Query("source_id", kSourceId).String();
  auto out = Communication(h, r.Context(), "GET", path, remote::Decode(themes), "");
  if (!out) {
    frame::WriteError(w, r, out.error().text, out.error().code);
    return;
  }
  std::optional<std::vector<models::CommunicationId_t>> choosable;
  for (const auto& t : themes) {
    if (t.Pid.empty()) continue;
    if (!choosable) choosable.emplace();
    choosable->push_back({t.Id, t.Name, t.Parent_theme_name});
  }
  frame::WriteJson(w, r, choosable);
}

void CommunicationGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto page = Page(h, w, r, false);
  if (!page) return;
  // The first version's reply is a bare list; the total is not passed on.
  std::string out = "[";
  bool first = true;
  for (const auto& c : page->Communications.value_or(std::vector<models::Communication_t>{})) {
    auto json = base::ToJson(models::MapCommunication(c));
    if (!json) continue;
    if (!first) out += ',';
    first = false;
    out += *json;
  }
  out += ']';
  w.WriteHeader(200);
  (void)w.Write(out);
}

void CommunicationGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto page = Page(h, w, r, true);
  if (!page) return;
  models::CommunicationGetMapped_t out;
  out.TotalCount = page->Total_count;
  for (const auto& c : page->Communications.value_or(std::vector<models::Communication_t>{})) {
    if (!out.Communications) out.Communications.emplace();
    out.Communications->push_back(models::MapCommunication(c));
  }
  frame::WriteJson(w, r, out);
}

void CommunicationCreate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  if (!HasPhone(*user)) {
    frame::WriteError(w, r, kNoPhone, 400);
    return;
  }
  models::CommunicationCreateIn_t in;
  if (auto st = remote::DecodeJson(r.body, in); !st) {
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  const base::Context& ctx = r.Context();
  auto account = SiteAccount(h, ctx, *user);
  if (!account) {
    frame::WriteError(w, r, account.error().text, account.error().code);
    return;
  }
  models::CommunicationCreateReq_t req;
  for (const auto& a : in.Attr.value_or(std::vector<models::CommunicationInAttr_t>{})) {
    req.Attr.push_back({a.Name, a.Value});
  }
  // The office the request comes from, so support sees it without asking.
  req.Attr.push_back({{"office_id", true}, {frame::IdText(user->OfficeId()), true}});
  req.Country = user->OfficeCountry();
  req.Text = in.Text;
  req.Theme_id = in.ThemeId;
  auto body = base::ToJson(req);
  if (!body) {
    frame::WriteError(w, r, body.error(), 400);
    return;
  }
  const std::string path =
      remote::Path_t("/v1/users").Seg(*account).Add("/communications").Query("source_id", kSourceId).String();
  auto out = Communication(h, ctx, "POST", path, remote::Skip(), *body);
  if (!out) frame::WriteError(w, r, out.error().text, out.error().code);
}

}  // namespace staff
