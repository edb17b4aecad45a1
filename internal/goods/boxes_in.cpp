// Incoming transfer boxes: the office's boxes in work, accepting a box by its label, ending
// the acceptance, finishing the unpacking of one or all accepted boxes, rating the driver, the
// items still expected in a box, and the box scan of the wavebreaker (the first scan accepts,
// the next finishes the unpacking). The sticker page prints both sticker forms of an item id.
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/lookups.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/frame/scan_refusal.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"
#include "internal/qxshk/qxshk.h"
#include "lib/base/record.h"

namespace goods {
namespace {

using Q = db_qxrbo::QXRBO;

// Accepted boxes waiting for their unpacking that block the next acceptance: items from that
// many boxes must go onto the cells first.
constexpr std::size_t kAcceptedBoxesLimit = 10;
// The shipment kind of a return to the supplier.
constexpr std::int64_t kSupplierShipmentKind = 30;

constexpr std::string_view kTooManyAccepted = "Необходимо разложить товар из принятых коробок!";
constexpr std::string_view kBoxIdEmpty = "boxId empty";

// The request body of the box's item list.
struct Stb_get_shk_t {
  null::Int64 Box_id;
  null::String Box;
  null::String Search;

  ULVO_RECORD(Stb_get_shk_t, ULVO_FIELD(Box_id, "box_id"), ULVO_FIELD(Box, "box"), ULVO_FIELD(Search, "search"));
};

// The box number of a scanned label: the "TRBX" number when it reads as one, else the box
// number of the box QR code; each with its decoder's presence flag. Zero when neither reads.
null::Int64 ScannedBox(const null::String& text) {
  const qxdecode::Id_t trbx = qxdecode::DecodeBoxTrbx(text);
  if (trbx.id >= 1) return {trbx.id, trbx.ok};
  const qxdecode::BoxQr_t qr = qxdecode::DecodeBoxQr(text);
  return {qr.box_id, qr.box_ok};
}

std::string RowText(const models::TransferBox* row) {
  if (row == nullptr) return "null";
  auto json = base::ToJson(*row);
  return json ? *json : std::string("?");
}

std::vector<models::TransferBox> Rows(db_qxrbo::List<models::TransferBox> list) {
  return list ? std::move(*list) : std::vector<models::TransferBox>{};
}

// The office's boxes in work with their display fields.
db_qxrbo::Out_t<std::vector<models::TransferBox>> InWorkBoxes(frame::Frame_t& h, const base::Context& ctx,
                                                              const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  auto out = db_retry::Out2In1<&Q::RO_tb_in_in_work_get>(h.GetRO(office), ctx, office);
  std::vector<models::TransferBox> rows = Rows(std::move(out.value));
  if (out.err) return {std::move(rows), out.err};
  RO_tb_in_in_work_get_flags(h, ctx, rows, user);
  return {std::move(rows), {}};
}

// The box scan at the wavebreaker. With one box per employee (the first version) an employee
// who has another accepted box must finish its unpacking before taking the next one.
base::Status BoxAcceptOrFinishUnpacking(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                        const null::Int64& box, const null::String& scanned, bool one_box_per_employee,
                                        models::WavebreakerScanResult& result) {
  auto boxes = InWorkBoxes(h, ctx, user);
  if (boxes.err) {
    result = frame::Refused(boxes.err->Text());
    return std::unexpected(*boxes.err);
  }
  logger::DebugCtx(ctx, "ACCEPT BOXES all=%v", boxes.value.size());

  const models::TransferBox* this_box = nullptr;
  std::vector<const models::TransferBox*> others;
  for (const models::TransferBox& b : boxes.value) {
    if (b.BoxId == box) this_box = &b;
    if (one_box_per_employee && b.AcceptDt.Valid && b.EmployeeId == user.EmployeeId() && !(b.BoxId == box)) {
      others.push_back(&b);
    }
  }
  if (one_box_per_employee) {
    logger::DebugCtx(ctx, "ACCEPT BOXES in_work=%v, this_box=%+v", others.size(), RowText(this_box));
  } else {
    logger::DebugCtx(ctx, "ACCEPT BOXES this_box=%+v", RowText(this_box));
  }

  if (this_box == nullptr) {
    result = frame::Refused("Коробка не найдена " + frame::IdText(box));
    return {};
  }
  if (!others.empty()) {
    result = frame::Refused(messages::Get("OnlyTheOneTareInWork", frame::IdText(others.front()->BoxId)));
    return {};
  }
  const null::Int64 office = user.OfficeId();
  if (this_box->AcceptDt.Valid) {
    auto st = db_retry::Out1In3<&Q::RW_tb_in_finish_unpacking>(h.GetRW(office), ctx, office, user.EmployeeId(), box);
    if (!st) {
      result = frame::Refused(st.error().Text());
      return st;
    }
    result = models::NewWavebreakerScanResult2(models::ScanBoxUnpacked, {});
    return {};
  }
  auto st = db_retry::Out1In4<&Q::RW_tbio_set>(h.GetRW(office), ctx, office, user.EmployeeId(), box, scanned);
  if (!st) {
    result = frame::Refused(st.error().Text());
    return st;
  }
  result = models::NewWavebreakerScanResult2(models::ScanBoxAccepted, {});
  return {};
}

}  // namespace

void RO_tb_in_in_work_get_flags(frame::Frame_t& h, const base::Context& ctx, std::vector<models::TransferBox>& rows,
                                const models::WebUser& user) {
  const base::Time now = base::Time::Now();
  for (models::TransferBox& row : rows) {
    row.BoxName = row.BoxId.Valid ? null::String{std::to_string(row.BoxId.Data), true} : null::String{};
    row.IsForSupplier = row.SmId.Valid ? null::Bool{row.SmId.Data == kSupplierShipmentKind, true} : null::Bool{};
    row.IsAccepted = row.AcceptDt.Valid ? null::Bool{true, true} : null::Bool{};
    // A failed lookup only leaves the name out.
    auto info = frame::EmployeeInfo(h, ctx, now, row.EmployeeId, user);
    if (!info.value.empty()) row.EmployeeName = info.value.front().Employee_name;
  }
}

db_qxrbo::Out_t<std::vector<models::TransferBox>> AcceptBox(frame::Frame_t& h, const base::Context& ctx,
                                                            const models::WebUser& user, const null::String& scanned) {
  auto boxes = InWorkBoxes(h, ctx, user);
  if (boxes.err) return boxes;
  std::size_t accepted = 0;
  for (const models::TransferBox& b : boxes.value) accepted += b.AcceptDt.Valid ? 1 : 0;
  if (accepted >= kAcceptedBoxesLimit) return {{}, base::Error(std::string(kTooManyAccepted))};

  const null::Int64 box = ScannedBox(scanned);
  if (box.Data < 1) return {{}, base::Error(messages::Get("InvalidBoxShk"))};
  const null::Int64 office = user.OfficeId();
  if (auto st = db_retry::Out1In4<&Q::RW_tbio_set>(h.GetRW(office), ctx, office, user.EmployeeId(), box, scanned);
      !st) {
    return {{}, st.error()};
  }
  return InWorkBoxes(h, ctx, user);
}

base::Status BoxAcceptOrFinishUnpackingV1(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                          const null::Int64& box, const null::String& scanned,
                                          models::WavebreakerScanResult& result) {
  return BoxAcceptOrFinishUnpacking(h, ctx, user, box, scanned, true, result);
}

base::Status BoxAcceptOrFinishUnpackingV2(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                          const null::Int64& box, const null::String& scanned,
                                          models::WavebreakerScanResult& result) {
  return BoxAcceptOrFinishUnpacking(h, ctx, user, box, scanned, false, result);
}

void BoxesAccepted(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto boxes = InWorkBoxes(h, r.Context(), *user);
  if (boxes.err) {
    frame::WriteError(w, r, *boxes.err, 400);
    return;
  }
  frame::WriteJson(w, r, boxes.value);
}

void BoxesAccept(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String scanned;
  (void)null::ScanQuery(scanned, "boxShk", r.Query());
  auto boxes = AcceptBox(h, r.Context(), *user, scanned);
  if (boxes.err) {
    frame::WriteError(w, r, *boxes.err, 400);
    return;
  }
  frame::WriteJson(w, r, boxes.value);
}

void BoxesFinishAcceptance(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto st = db_retry::Out1In2<&Q::RW_tb_in_in_work_del>(h.GetRW(office), r.Context(), office, user->EmployeeId());
  if (!st) frame::WriteError(w, r, st.error(), 400);
}

void BoxesFinishUnpacking(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 box;
  (void)null::ScanQuery(box, "boxId", r.Query());
  if (!box.Valid || box.Data < 1) {
    frame::WriteError(w, r, kBoxIdEmpty, 400);
    return;
  }
  const null::Int64 office = user->OfficeId();
  auto st =
      db_retry::Out1In3<&Q::RW_tb_in_finish_unpacking>(h.GetRW(office), r.Context(), office, user->EmployeeId(), box);
  if (!st) frame::WriteError(w, r, st.error(), 400);
}

void BoxesFinishUnpackingAll(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto st =
      db_retry::Out1In2<&Q::RW_tb_in_finish_unpacking_all>(h.GetRW(office), r.Context(), office, user->EmployeeId());
  if (!st) frame::WriteError(w, r, st.error(), 400);
}

void BoxesSetScore(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::DriverScore_t score;
  if (auto st = base::FromJson(r.body, score); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  const null::Int64 office = user->OfficeId();
  auto st =
      db_retry::Out1In3<&Q::RW_drivers_arrival_score>(h.GetRW(office), r.Context(), office, user->EmployeeId(), score);
  if (!st) frame::WriteError(w, r, st.error(), 400);
}

void BoxesGetShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  Stb_get_shk_t req;
  if (auto st = base::FromJson(r.body, req); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  // A box named only by its label counts as given, whatever its number.
  if (!req.Box_id.Valid) req.Box_id = {ScannedBox(req.Box).Data, true};
  const null::Int64 office = user->OfficeId();
  auto items = db_retry::Out2In3<&Q::RO_stb_get_shk_by_transfer_box>(h.GetRO(office), r.Context(), office, req.Box_id,
                                                                     req.Search);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  if (items.value) {
    for (auto& item : *items.value) {
      item.Encoded_shk_id = item.Shk_id.Valid && item.Shk_id.Data >= 0
                                ? null::String{qxshk::EncodeFullV2(static_cast<std::uint64_t>(item.Shk_id.Data)), true}
                            : item.Shk_id.Valid ? null::String{"", true}
                                                : null::String{};
    }
  }
  frame::WriteJsonDirect(w, items.value);
}

void EncodeShk(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 shk;
  (void)null::ScanQuery(shk, "shk", r.Query());
  const std::int64_t id = shk.Valid ? shk.Data : 0;
  models::EncodedShk_t out;
  // A negative id has no sticker; each form answers "" beyond its own range.
  if (id >= 0) {
    out.Shk_v1 = qxshk::EncodeFullV1(static_cast<std::uint64_t>(id));
    out.Shk_v2 = qxshk::EncodeFullV2(static_cast<std::uint64_t>(id));
  }
  frame::WriteJsonDirect(w, out);
}

}  // namespace goods
