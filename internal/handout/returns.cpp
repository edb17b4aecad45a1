// Returns through the refund service: the purchase lookup and the return request of the first
// screens, the refund service's lists, claims and create of the later ones, and the goods of a
// customer's return QR.
#include "internal/handout/returns.h"
#include "internal/frame/remote_call.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/messages/messages.h"
#include "internal/models/return.h"
#include "internal/models/staff.h"
#include "internal/qxcode/qxcode.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/log/log.h"

namespace handout {
namespace {

// A return code is valid for a day around the moment it was shown, as the sale's codes are:
// the customer's phone and the office need not agree on the date.
constexpr std::chrono::hours kCodeDay{24};

// The kind of the codes configured for every customer.
constexpr std::string_view kKindConfigured = "debug";

std::string Date(const base::Time& t) { return t.Format("2006-01-02"); }

// One call of the refund service answered by a list of its records. A failure is answered
// here (transport: its text with 400; a status: its short text with the status) and gives
// nullopt.
template <class Dto>
std::optional<std::vector<Dto>> FetchList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r,
                                          std::string_view method, const std::string& path, std::string_view body) {
  std::vector<Dto> list;
  httpstatus::Status_t st;
  if (!frame::CallAnswered(*h.client, w, r, h.REFUND, "Authorization", method, path, remote::Decode(list), body, st)) {
    return std::nullopt;
  }
  return list;
}

// The screen records of the service's records, in the service's order, as JSON and a line end
// without a content type.
template <class Dto, class Screen>
void WriteScreens(http::ResponseWriter& w, const models::WebUser& user, const std::vector<Dto>& list,
                  Screen (*make)(const models::WebUser&, const Dto&)) {
  std::vector<Screen> out;
  out.reserve(list.size());
  for (const Dto& dto : list) out.push_back(make(user, dto));
  frame::WriteJsonDirect(w, out);
}

// The customer of the list routes; an empty one is answered here and gives nullopt.
std::optional<null::String> CustomerOf(http::ResponseWriter& w, const http::Request& r) {
  null::String id;
  (void)null::ScanQuery(id, "userId", r.Query());
  if (!id.Valid || id.Data.empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::string ReturnCountry(std::string_view currency) {
  if (currency == "51" || currency == "051") return "AM";
  if (currency == "112" || currency == "933") return "BY";
  if (currency == "985") return "PL";
  if (currency == "398") return "KZ";
  if (currency == "417") return "KG";
  return "RU";
}

std::string ReturnPathId(const null::String& id) {
  if (!id.Valid) return "null";
  if (id.Data == ".") return "%2E";
  if (id.Data == "..") return "%2E%2E";
  return http::QueryEscape(id.Data);
}

// ---- First generation -------------------------------------------------------------------------

ReturnGoodsOut_t GetReturnGoods(frame::Frame_t& h, const base::Context& ctx, const null::String& customer,
                                const null::Time& date_from, const null::Time& date_to) {
  ReturnGoodsOut_t out;
  // An absent date is the zero time: only the values count.
  const base::Time from = date_from.Data;
  const base::Time to = date_to.Data;
  if (from > to) {
    out.err = base::Error(messages::Get("WrongTimePeriod"));
    return out;
  }
  if (to.Sub(from) > std::chrono::seconds(kReturnRangeSeconds)) {
    out.err = base::Error(messages::Get("RangeTooBig"));
    return out;
  }
  auto remote_failed = [&out](const httpstatus::Status_t& st) {
    out.err = base::Error(st.StringFull());
    out.remote_status = st.StatusCode;
    out.remote_text = st.StringLite();
  };

  const remote::Timeout timeout(ctx);
  const std::string sales_path =
      "/api/v1/bo_source/qxuser_id/" + ReturnPathId(customer) + "?start-date=" + Date(from) + "&end-date=" + Date(to);
  std::vector<models::SaleDto> sales;
  httpstatus::Status_t st;
  if (auto err = remote::HttpRequest(st, timeout, *h.client, "GET", sales_path, remote::Decode(sales), h.BOSOURCE, "",
                                     frame::Bearer(ctx, "Authorization"));
      !err) {
    out.err = err.error();
    return out;
  }
  if (!frame::Answered(st)) {
    remote_failed(st);
    return out;
  }
  if (sales.empty()) return out;

  // Reversed sales are asked about too: the catalogue call lists every item the customer had.
  std::vector<std::int64_t> chrt_ids;
  for (const models::SaleDto& sale : sales) {
    if (!sale.SaleItems) continue;
    for (const models::SaleItemDto& item : *sale.SaleItems)
      chrt_ids.push_back(item.ChrtId.Valid ? item.ChrtId.Data : 0);
  }
  auto body = base::ToJson(chrt_ids);
  if (!body) {
    out.err = body.error();
    return out;
  }
  std::vector<models::ProductDto> products;
  httpstatus::Status_t cst;
  if (auto err = remote::HttpRequest(cst, timeout, *h.client, "POST", "", remote::Decode(products), h.CONTENT, *body,
                                     frame::Bearer(ctx, "Authorization"));
      !err) {
    out.err = err.error();
    return out;
  }
  if (!frame::Answered(cst)) {
    remote_failed(cst);
    return out;
  }
  if (products.empty()) {
    const std::string text = messages::Get("CannotGetProductsData");
    if (!chrt_ids.empty()) {
      logger::ErrorCtx(ctx, "Can't get producs data: err=%v, dateFrom=%v, dateTo=%v, qxUserId=%v, chrtIds=%v", text,
                       from, to, customer, chrt_ids);
    }
    out.err = base::Error(text);
    return out;
  }

  const models::ProductDto none;
  for (const models::SaleDto& sale : sales) {
    if (sale.Storned_uid.Valid || !sale.SaleItems) continue;
    const null::String country{ReturnCountry(sale.CurrencyCode.Data), true};
    for (const models::SaleItemDto& item : *sale.SaleItems) {
      // The first card of a chrt_id wins when the catalogue sends several.
      const models::ProductDto* card = &none;
      for (const models::ProductDto& p : products) {
        if (p.Chrt_id.Valid && p.Chrt_id.Data == item.ChrtId.Data) {
          card = &p;
          break;
        }
      }
      out.goods.push_back(models::NewReturnGood(sale.Uid, sale.Dt, item, *card, country));
    }
  }
  return out;
}

base::Result<CreateReturnOut_t> CreateReturn(frame::Frame_t& h, const base::Context& ctx, const null::String& customer,
                                             const std::vector<models::ReturnRequest>& requests,
                                             const models::WebUser& user) {
  std::vector<models::CreateReturnInput> inputs;
  inputs.reserve(requests.size());
  for (const models::ReturnRequest& request : requests) inputs.push_back(models::NewCreateReturnInput(request));
  // Every request is checked before anything goes out: the service must never get half a return.
  for (const models::CreateReturnInput& in : inputs) {
    if (in.Items.empty()) return base::Fail(messages::Get("NothingToReturn"));
    if (in.Payments.empty()) return base::Fail(messages::Get("NoReturnPayments"));
  }
  auto body = base::ToJson(inputs);
  if (!body) return std::unexpected(body.error());

  // An empty body and the JSON null both mean the service made no request.
  std::optional<models::CreateReturnResultDto> result;
  const remote::Decode_t decode = [&result](const remote::Reply_t& reply) -> remote::Receiver_t {
    if (!httpstatus::OkContent(reply.StatusCode)) return {};
    return remote::Whole([&result](std::string&& text) -> base::Status {
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
      return base::FromJson(text, result);
    });
  };
  const std::string path = "/api/v1/refund/create/" + user.OfficeId().String() + "/" + ReturnPathId(customer);
  const remote::Timeout timeout(ctx);
  httpstatus::Status_t st;
  if (auto err = remote::HttpRequest(st, timeout, *h.client, "POST", path, decode, h.REFUND, *body,
                                     frame::Bearer(ctx, "Authorization"));
      !err) {
    return std::unexpected(err.error());
  }
  if (!frame::Answered(st)) return CreateReturnOut_t{0, st.StatusCode};
  if (!result) return base::Fail(messages::Get("NoCreateReturnResult"));
  if (!result->RequestId.Valid || result->RequestId.Data <= 0) return base::Fail(messages::Get("CreatingReturn"));
  return CreateReturnOut_t{result->RequestId.Data, 0};
}

void ReturnGetGoods(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  // The criteria may come in the body, the query or both; an unreadable body counts as none.
  models::ReturnGoodsInput in;
  if (models::ReturnGoodsInput body; remote::DecodeJson(r.body, body)) in = std::move(body);
  const http::Values& query = r.Query();
  if (query.find("qxuserId") != query.end()) (void)null::ScanQuery(in.QxUserId, "qxuserId", query);
  if (query.find("dateFrom") != query.end()) (void)null::ScanQuery(in.DateFrom, "dateFrom", query);
  if (query.find("dateTo") != query.end()) (void)null::ScanQuery(in.DateTo, "dateTo", query);
  if (!in.QxUserId.Valid || in.QxUserId.Data.empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }

  ReturnGoodsOut_t out = GetReturnGoods(h, r.Context(), in.QxUserId, in.DateFrom, in.DateTo);
  // A failed lookup is said as such: an empty list would tell the staff the customer bought nothing.
  if (out.err) {
    if (out.remote_status) {
      frame::WriteError(w, r, out.remote_text, *out.remote_status);
    } else {
      frame::WriteError(w, r, *out.err, 400);
    }
    return;
  }
  frame::WriteJson(w, r, out.goods);
}

void ReturnCreate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::CreateReturnModel in;
  if (auto st = remote::DecodeJson(r.body, in); !st) {
    logger::ErrorCtx(r.Context(), "DECODE: %v", st.error());
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  if (!in.ReturnRequests || in.ReturnRequests->empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  auto out = CreateReturn(h, r.Context(), in.QxUserId, *in.ReturnRequests, *user);
  if (!out) {
    frame::WriteError(w, r, out.error(), 400);
    return;
  }
  if (out->request_id > 0) {
    models::ReturnCreateOut_t reply;
    reply.RequestShk = std::string(kReturnRequestPrefix) + std::to_string(out->request_id);
    reply.RequestID = out->request_id;
    frame::WriteJson(w, r, reply);
    return;
  }
  // The browser signs in again on a bare 401.
  if (out->remote_status == 401) {
    w.WriteHeader(401);
    return;
  }
  frame::WriteError(w, r, "REMOTE STATUS", out->remote_status);
}

// ---- Second and third generation ----------------------------------------------------------------

void ReturnGoodsGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto customer = CustomerOf(w, r);
  if (!customer) return;
  const std::string path = "/api/v2/goods/" + ReturnPathId(*customer) + "?office=" + user->OfficeId().String();
  auto list = FetchList<models::ReturnGoodDto>(h, w, r, "GET", path, "");
  if (list) WriteScreens(w, *user, *list, &models::NewReturnGoodV2);
}

void ReturnGoodsGetV3(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto customer = CustomerOf(w, r);
  if (!customer) return;
  auto list = FetchList<models::ReturnGoodDtoV2>(h, w, r, "GET", "/api/v2/items/" + ReturnPathId(*customer), "");
  if (list) WriteScreens(w, *user, *list, &models::NewReturnGoodV3);
}

void ReturnGoodsClaimsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto customer = CustomerOf(w, r);
  if (!customer) return;
  auto list = FetchList<models::ReturnClaimDto>(h, w, r, "GET", "/api/v2/claims/" + ReturnPathId(*customer), "");
  if (list) WriteScreens(w, *user, *list, &models::NewReturnClaim);
}

void ReturnGoodsCreateV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::CreateReturnModelInV2 in;
  if (auto st = remote::DecodeJson(r.body, in); !st) {
    logger::ErrorCtx(r.Context(), "DECODE: %v", st.error());
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  // An empty or mistyped body decodes to nothing; the refund service would take a return of no
  // customer and no goods and the staff would see it filed.
  if (!in.UserId.Valid || in.UserId.Data.empty() || !in.Rids || in.Rids->empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  models::CreateReturnModelOutV2 out;
  out.UserId = in.UserId;
  out.OfficeId = user->OfficeId();
  out.NeedToPlaceGoods = {true, true};
  out.Rids.emplace();
  if (in.Rids) out.Rids = std::move(*in.Rids);
  // The reason is this system's to say, whatever the browser sent.
  for (models::ReturnRid& line : *out.Rids) {
    if (line.PretentionId.Valid) {
      line.ReasonId = {kReturnReasonClaim, true};
      line.Comment = {std::string(kReturnClaimComment) + std::to_string(line.PretentionId.Data), true};
    } else {
      line.ReasonId = {kReturnReasonDidNotFit, true};
      line.Comment = {std::string(kReturnDidNotFitComment), true};
    }
  }
  auto body = base::ToJson(out);
  if (!body) {
    frame::WriteError(w, r, body.error(), 400);
    return;
  }

  // Only a refusal (400) says why in its body.
  models::CreateReturnError_t refusal;
  const remote::Decode_t decode = [&refusal](const remote::Reply_t& reply) -> remote::Receiver_t {
    if (reply.StatusCode != 400) return {};
    return remote::Whole([&refusal](std::string&& text) { return remote::DecodeJson(text, refusal); });
  };
  const base::Context& ctx = r.Context();
  const remote::Timeout timeout(ctx);
  httpstatus::Status_t st;
  if (auto err = remote::HttpRequest(st, timeout, *h.client, "POST", "/api/v2/return/create", decode, h.REFUND, *body,
                                     frame::Bearer(ctx, "Authorization"));
      !err) {
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  if (st.StatusCode == 400 && refusal.Error.Valid && !refusal.Error.Data.empty()) {
    frame::WriteError(w, r, refusal.Error.Data, 400);
    return;
  }
  if (!frame::Answered(st)) frame::WriteError(w, r, st.StringLite(), st.StatusCode);
}

void ReturnGoodsByQrV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  ReturnQr_t in;
  if (auto st = remote::DecodeJson(r.body, in); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  const qxdecode::UserReturn_t qr = qxdecode::DecodeUserReturn(in.ReturnQr.Valid ? in.ReturnQr.Data : std::string());
  if (qr.error) {
    frame::WriteError(w, r, *qr.error, 400);
    return;
  }

  const base::Time now = base::Time::Now();
  const std::vector<base::Time> times{now, now.Add(-kCodeDay), now.Add(kCodeDay)};
  qxcode::Codes codes;
  for (const std::string& code : h.cfg.QxReturnAppend) codes[code] = kKindConfigured;
  const std::vector<std::string> ids{qr.customer_id, qr.second_id};
  if (auto st = qxcode::AppendCodes(codes, h.cfg.QxReturn, times, ids, CodeScheme(h.cfg.QxCodeScheme)); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  qxcode::CodeCheckList_t typed(1);
  typed[0].Code = qr.code;
  if (!typed.Validate(codes).Valid) {
    frame::WriteError(w, r, kWrongReturnCode, 400);
    return;
  }

  const null::String customer{qr.customer_id, true};
  auto list = FetchList<models::ReturnGoodDtoV2>(h, w, r, "GET", "/api/v2/items/" + ReturnPathId(customer), "");
  if (!list) return;
  std::vector<models::ReturnGoodDtoV2> kept;
  for (models::ReturnGoodDtoV2& dto : *list) {
    const null::String& srid = dto.ReturnGoodDto.Srid;
    if (srid.Valid && srid.Data == qr.second_id) kept.push_back(std::move(dto));
  }
  WriteScreens(w, *user, kept, &models::NewReturnGoodV3);
}

void ReturnGoodsByQrV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  // The refund service judges the QR itself: the body goes on as it came.
  auto list = FetchList<models::ReturnGoodDtoV2>(h, w, r, "POST", "/api/v2/goods_by_qr", r.body);
  if (list) WriteScreens(w, *user, *list, &models::NewReturnGoodV3);
}

}  // namespace handout
