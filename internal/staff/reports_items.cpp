// Looking at one item: the scanned text as an item number, the item id the operator's item
// repository knows for it, a customer's items from the fitting room, and the item report with
// its four parts (information, returns, status history, shipping) merged or one at a time.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/query.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/messages/messages.h"
#include "internal/models/reports.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/shk_report.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"
#include "internal/staff/staff.h"
#include "lib/base/json.h"
#include "lib/httpstatus/httpstatus.h"

namespace staff {
namespace {

using db_qxrbo::QXRBO;

constexpr std::string_view kShkNotFound = "Shk not found";
constexpr std::string_view kReportBase = "/api/1.0/info";

// The integer item id of the report routes; 0 when missing or not a number.
std::int64_t ShkIdParam(const http::Request& r) {
  const auto id = frame::Query<null::Int64>(r, "shkId");
  return id.Valid ? id.Data : 0;
}

// The item repository's answer for one scanned text; empty whatever went wrong, since every
// caller treats a failure as "no item".
models::GoodsRepoResp_t AskRepository(frame::Frame_t& h, const base::Context& ctx, std::string_view scanned) {
  base::JsonWriter body;
  body.BeginArray();
  body.String(scanned);
  body.EndArray();
  models::GoodsRepoResp_t out;
  httpstatus::Status_t st;
  (void)remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "", remote::Decode(out), h.SHKREPO,
                            body.Text(), frame::Bearer(ctx, "X-Auth"));
  return out;
}

// One call to the item report service. False when it failed: the failure is answered then, a
// transport error with code 400 and an error status with its own code.
template <class T>
bool ReportCall(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, const std::string& path, T& out) {
  httpstatus::Status_t st;
  return frame::CallAnswered(*h.client, w, r, h.SHK_REPORT, "X-Auth", "GET", path, remote::Decode(out), "", st);
}

std::string ReportPath(std::int64_t shk, std::string_view part) {
  return std::string(kReportBase) + "/" + std::to_string(shk) + "/" + std::string(part);
}

// One part of the report relayed as its record; `shape` may change it before it goes out.
template <class T, class Shape>
void RelayPart(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view part,
               Shape&& shape) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const std::int64_t shk = ShkIdParam(r);
  if (shk < 1) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  T out;
  if (!ReportCall(h, w, r, ReportPath(shk, part), out)) return;
  shape(*user, out);
  frame::WriteJsonDirect(w, out);
}

}  // namespace

void ShkDecode(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  const auto shk = frame::Query<null::String>(r, "shk");
  if (!shk.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  models::HandleShkDecodeOut_t out;
  out.Shk = {std::to_string(qxdecode::DecodeShk(shk.Data).number), true};
  frame::WriteJson(w, r, out);
}

void ShkId(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const auto shk = frame::Query<null::String>(r, "shk");
  if (!shk.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  if (qxdecode::DecodeShk(shk.Data).number <= 0) {
    frame::WriteError(w, r, kShkNotFound, 400);
    return;
  }
  // The repository reads stickers itself: it gets the text as scanned, not our number.
  const models::GoodsRepoResp_t repo = AskRepository(h, r.Context(), shk.Data);
  const auto& info = repo.Data.Goods_info;
  if (info.empty() || !info.front().Shk_id.Valid) {
    frame::WriteError(w, r, kShkNotFound, 400);
    return;
  }
  models::HandleShkIdDecodeOut_t out;
  out.Shk = {std::to_string(info.front().Shk_id.Data), true};
  frame::WriteJson(w, r, out);
}

void ShkDressingsByUser(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto customer = frame::Query<null::String>(r, "userId");
  if (!customer.Valid || customer.Data.empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  const null::Int64 office = user->OfficeId();
  auto dressing = db_retry::Out2In2<&QXRBO::RO_uio_get_by_user>(h.GetRO(office), r.Context(), office, customer);
  if (dressing.err) {
    frame::WriteError(w, r, *dressing.err, 400);
    return;
  }
  if (dressing.value.Shks.empty()) {
    frame::WriteJsonText(w, base::Result<std::string>("null"));
    return;
  }
  const null::String no_search;
  const std::optional<std::vector<std::int64_t>> all_types;
  auto items =
      db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), r.Context(), office, customer, all_types, no_search);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  std::vector<models::ShkInOfficeViewModel> views;
  for (const models::ShkInOffice& item : dressing.value.InOffice(items.value)) {
    views.push_back(models::NewShkInOfficeViewModel1(*user, item));
  }
  frame::WriteJson(w, r, views);
}

void ShkReportV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const std::int64_t shk = ShkIdParam(r);
  if (shk < 1) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  // One after another: a failed part ends the report, and the later parts are not asked for.
  models::ShkReportInfoResp_t info;
  models::ShkReportReturnResp_t ret;
  models::ShkReportStatusHistoryResp_t history;
  models::ShkReportShippingResp_t shipping;
  if (!ReportCall(h, w, r, ReportPath(shk, "information"), info)) return;
  if (!ReportCall(h, w, r, ReportPath(shk, "return"), ret)) return;
  if (!ReportCall(h, w, r, ReportPath(shk, "status_history"), history)) return;
  if (!ReportCall(h, w, r, ReportPath(shk, "shipping"), shipping)) return;
  models::VerticaReportSummary_t summary;
  summary.ShkInfo = info.Convert();
  summary.ReturnInfo = ret.Convert();
  summary.ShippingInfo = shipping.Convert();
  summary.ShkHistory = history.Convert();
  frame::WriteJsonDirect(w, summary);
}

void ShkReportInfoV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto shk = frame::Query<null::String>(r, "shkId");
  if (!shk.Valid || shk.Data.empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  const base::Context& ctx = r.Context();
  const models::GoodsRepoResp_t repo = AskRepository(h, ctx, shk.Data);
  models::ShkReportInfoResp_t out;
  // The id is the caller's text: as one path segment it cannot reach another path of the service.
  const std::string path = remote::Path_t(kReportBase).Seg(shk.Data).Add("/information").String();
  if (!ReportCall(h, w, r, path, out)) return;

  if (!repo.Data.Goods_info.empty()) {
    const models::Goods_info_t& goods = repo.Data.Goods_info.front();
    const std::string body =
        "[" + (goods.Chrt_id.Valid ? std::to_string(goods.Chrt_id.Data) : std::string("null")) + "]";
    models::ContentList_t cards;
    httpstatus::Status_t st;
    (void)remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "", remote::Decode(cards), h.CONTENT, body,
                              frame::Bearer(ctx, "Authorization"));
    if (!cards.empty()) {
      const models::Content_t& card = cards.front();
      out.Data.Is_adult = card.Is_adult;
      out.Data.Weight_brutto = card.Weight_brutto;
      out.Data.Contents = card.Contents;
      out.Data.Color = card.Color;
      out.Data.Photo_count = card.Photo_count;
      // The card's photos follow those the report named; the count is the service's, so the
      // addresses are bounded as in every item view.
      const std::int64_t photos = card.Photo_count.Valid ? card.Photo_count.Data : 0;
      const std::int64_t nm = goods.Nm_id.Valid ? goods.Nm_id.Data : 0;
      std::vector<std::string> urls = models::NewSiteProductImageURLs(nm, photos);
      if (!urls.empty()) {
        if (!out.Data.Img_urls) out.Data.Img_urls.emplace();
        for (std::string& u : urls) out.Data.Img_urls->push_back(std::move(u));
      }
    }
  }
  if (out.Data.Barcode.Valid) out.Data.Barcode.Data.clear();
  frame::WriteJsonDirect(w, out);
}

void ShkReportReturnV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  RelayPart<models::ShkReportReturnResp_t>(h, w, r, "return", [](const models::WebUser&, auto&) {});
}

void ShkReportShippingV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  RelayPart<models::ShkReportShippingResp_t>(h, w, r, "shipping", [](const models::WebUser&, auto&) {});
}

void ShkReportHistoryV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  RelayPart<models::ShkReportStatusHistoryResp_t>(
      h, w, r, "status_history", [](const models::WebUser& user, models::ShkReportStatusHistoryResp_t& out) {
        if (!user.HideNames() || !out.Data) return;
        for (auto& row : *out.Data) row.State_employee_name = null::String{};
      });
}

void ShkReportTracker(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  RelayPart<models::ShkReportStatusHistoryResp_t>(h, w, r, "tracker", [](const models::WebUser&, auto&) {});
}

}  // namespace staff
