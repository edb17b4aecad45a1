// The life of an item in the office: the movements of every item on one day, the movements of
// one item found by its code, and the reorder of an item through the operator's reorder
// service.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/item_requests.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// Rows without a time sort as the earliest.
bool EarlierRow(const models::ShkHistory& a, const models::ShkHistory& b) {
  if (!b.Dt.Valid) return false;
  if (!a.Dt.Valid) return true;
  return a.Dt.Data < b.Dt.Data;
}

}  // namespace

void ShkHistoryGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Time day;
  (void)null::ScanQuery(day, "dt", r.Query());  // unreadable: no date
  const null::Int64 office = user->OfficeId();
  auto rows = db_retry::Out2In4<&QXRBO::RO_sio_get_hist>(h.GetRO(office), r.Context(), office, null::Int64{},
                                                         null::String{}, day);
  if (rows.err) {
    frame::WriteError(w, r, *rows.err, 400);
    return;
  }
  const std::vector<models::ShkHistory> all = rows.value.value_or(std::vector<models::ShkHistory>{});
  // Whether a row may still be undone depends only on the later rows of its own item.
  std::map<std::int64_t, std::vector<models::ShkHistory>> by_item;
  for (const models::ShkHistory& row : all) by_item[row.ShkId.Valid ? row.ShkId.Data : 0].push_back(row);
  std::vector<models::ShkHistoryViewModel> out;
  out.reserve(all.size());
  for (const models::ShkHistory& row : all) {
    out.push_back(models::NewShkHistoryViewModel(by_item[row.ShkId.Valid ? row.ShkId.Data : 0], false, row));
  }
  frame::WriteJson(w, r, out);
}

void ShkHistoryGetByShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String code;
  (void)null::ScanQuery(code, "shkId", r.Query());
  if (!code.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidShk"), 400);
    return;
  }
  null::Int64 shk;
  (void)shk.Scan(base::SqlValue(code.Data));  // not a number in any base: no item id, the text still counts
  const null::Int64 office = user->OfficeId();
  auto rows = db_retry::Out2In4<&QXRBO::RO_sio_get_hist>(h.GetRO(office), r.Context(), office, shk, code, null::Time{});
  if (rows.err) {
    frame::WriteError(w, r, *rows.err, 400);
    return;
  }
  std::vector<models::ShkHistory> sorted = rows.value.value_or(std::vector<models::ShkHistory>{});
  std::stable_sort(sorted.begin(), sorted.end(), EarlierRow);
  std::vector<models::ShkHistoryViewModel> out;
  out.reserve(sorted.size());
  for (const models::ShkHistory& row : sorted) out.push_back(models::NewShkHistoryViewModel(sorted, true, row));
  frame::WriteJson(w, r, out);
}

void ReorderShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::ReorderShk_t reorder;
  reorder.Employee_id = user->EmployeeId();
  reorder.Dst_office_id = user->OfficeId();
  (void)null::ScanQuery(reorder.Old_shk_id, "oldShkId", r.Query());
  (void)null::ScanQuery(reorder.New_shk_id, "newShkId", r.Query());
  auto body = base::ToJson(reorder);
  if (!body) {
    frame::WriteError(w, r, body.error(), 400);
    return;
  }
  // Whatever the service answers reaches the screen as a success with the service's body: the
  // screen reads the outcome from the body.
  remote::Decode_t copy_as_ok = [&w](const remote::Reply_t&) {
    w.WriteHeader(200);
    remote::Receiver_t rcv;
    rcv.Write = [&w](std::string_view piece) { return w.Write(piece); };
    rcv.End = [&w](const base::Error* body_err) -> base::Status {
      if (body_err == nullptr) return {};
      // The status went out already; a cut body must not pass for a whole one.
      w.Abort();
      return base::Fail(*body_err);
    };
    return rcv;
  };
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  auto err = remote::HttpRequest(st, timeout, *h.client, "POST", "", copy_as_ok, h.REORDER_SHK, *body,
                                 frame::Bearer(ctx, "Authorization"));
  if (!err) frame::WriteError(w, r, err.error(), 400);
}

}  // namespace goods
