// A marketplace seller's box handed in for shipment: the marketplace order service says which
// items belong to the box; the scanned items it knows are booked into the box, which the store
// records as an outgoing box closed at once. The check route answers for one scanned item
// whether it belongs to the box.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/boxes_out.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/log/log.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// The check route's answer.
struct Ok_t {
  bool Ok = false;
  ULVO_RECORD(Ok_t, ULVO_FIELD(Ok, "ok"));
};

std::int64_t ShkNumber(const models::MarketplaceItem_t& item) { return item.Shk_id.Valid ? item.Shk_id.Data : 0; }

models::MarketplaceBox_t BoxItem(const models::MarketplaceItem_t& item) {
  models::MarketplaceBox_t b;
  b.User_shard_id = item.User_shard_id;
  b.Rid = item.Srid;
  b.Barcode = item.Barcode;
  b.Price = item.Price;
  b.Chrt_id = item.Chrt_id;
  b.Nm_id = item.Nm_id;
  b.Shk_id = item.Shk_id;
  b.Qxsticker_id = item.Qxsticker_id;
  b.Sm_id = item.Sm_id;
  b.Currency = item.Currency;
  b.No_qx_sticker = item.No_qx_sticker;
  return b;
}

// The items the order service lists for the box sticker `sticker`, or its refusal in `refusal`;
// the status is in `st`. A call that got no answer is the error.
base::Status AskOrders(frame::Frame_t& h, const base::Context& ctx, const null::String& sticker,
                       httpstatus::Status_t& st, models::MarketplaceItems_t& items,
                       models::MarketplaceError_t& refusal) {
  auto body = base::ToJson(models::MarketplaceTrbxReq_t{sticker});
  if (!body) return std::unexpected(body.error());
  const remote::Timeout timeout(ctx);
  return remote::HttpRequest(st, timeout, *h.client, "POST", "", remote::Decode2(items, refusal), h.MARKETPLACE_ORDER,
                             *body, frame::Bearer(ctx, "X-Auth"));
}

bool Succeeded(const httpstatus::Status_t& st) { return httpstatus::Ok(st.StatusCode); }

}  // namespace

void AcceptanceTtnWithShkV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::Ttn_with_shk_t in;
  if (auto st = remote::DecodeJson(r.body, in); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  const qxdecode::Id_t box = qxdecode::DecodeMarketplaceBox(in.Sticker.Valid ? in.Sticker.Data : std::string());
  if (!box.ok || box.id == 0) {
    frame::WriteError(w, r, "INVALID STICKER", 400);
    return;
  }
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  models::MarketplaceItems_t answer;
  models::MarketplaceError_t refusal;
  if (auto err = AskOrders(h, ctx, in.Sticker, st, answer, refusal); !err) {
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  if (!Succeeded(st)) {
    frame::WriteError(w, r, "MP: " + refusal.Message, st.StatusCode);
    return;
  }

  // A code that reads as no number (0) would match every listed item without a number, and a
  // code scanned twice would book its items twice: each number counts once, from its first scan.
  models::MarketplaceBoxList_t list;
  std::set<std::int64_t> seen;
  for (const std::string& code : in.Shks) {
    const std::int64_t n = qxdecode::DecodeShk(code).number;
    if (n <= 0 || !seen.insert(n).second) continue;
    for (const models::MarketplaceItem_t& item : answer.Items) {
      if (ShkNumber(item) != n) continue;
      in.ShkIds.push_back(n);
      list.push_back(BoxItem(item));
    }
  }
  const null::Int64 office = user->OfficeId();
  auto listed = base::ToJson(list);
  logger::DebugCtx(ctx, "MARKETPLACE_SET: office_id=%v, sticker=%+v, items=%+v, out=%+v", office, in.Sticker, in.ShkIds,
                   base::Arg::Custom("models.MarketplaceBoxList_t", listed ? *listed : std::string()));
  if (list.empty()) {
    frame::WriteError(w, r, "не переданны ШК", 400);
    return;
  }
  if (auto stored = db_retry::Out1In5<&QXRBO::RW_ulvo_suppliers_tb_io_set>(
          h.GetRW(office), ctx, office, user->EmployeeId(), null::Int64{box.id, true}, in.Sticker, list);
      !stored) {
    frame::WriteError(w, r, stored.error(), 400);
  }
}

void AcceptanceTtnCheck(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String box_shk;
  null::String item_shk;
  (void)null::ScanQuery(box_shk, "box_shk", r.Query());
  (void)null::ScanQuery(item_shk, "item_shk", r.Query());
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  models::MarketplaceItems_t answer;
  models::MarketplaceError_t refusal;
  auto err = AskOrders(h, ctx, box_shk, st, answer, refusal);
  auto body = base::ToJson(models::MarketplaceTrbxReq_t{box_shk});
  logger::DebugCtx(ctx, "MARKETPLACE_CHECK: office_id=%v, '%s' %v %v %v", user->OfficeId(),
                   body ? *body : std::string(), err ? base::Arg() : base::Arg(err.error()), st.StringFull(),
                   answer.Items.size());
  if (!err) {
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  if (!Succeeded(st)) {
    frame::WriteError(w, r, "MP: " + refusal.Message, st.StatusCode);
    return;
  }
  // A number of 0 or below is no item, also not one the service lists without a number.
  const std::int64_t n = qxdecode::DecodeShk(item_shk.Valid ? item_shk.Data : "null").number;
  Ok_t ok;
  for (const models::MarketplaceItem_t& item : answer.Items) {
    if (n > 0 && ShkNumber(item) == n) ok.Ok = true;
  }
  frame::WriteJsonDirect(w, ok);
}

}  // namespace goods
