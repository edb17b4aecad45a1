// The scanning screen at the wavebreaker. The staff scan whatever passes their hands and the
// put tells what it was: a transfer box (accept it, or finish its unpacking), a cell label
// (make it current, or move the current cell's contents there), a shelf label (move the
// current cell's contents onto it), a safe pack, or an item, which goes onto its customer's
// cell. The screen keeps the current cell and sends it with every scan; nothing is kept here
// between scans.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/office_lock.h"
#include "internal/frame/reply.h"
#include "internal/frame/scan_refusal.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/customer.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/log/log.h"

namespace goods {
namespace {

using Q = db_qxrbo::QXRBO;
using models::WavebreakerScanResult;

// The highest wavebreaker cell a move may fill: the racks have no more.
constexpr std::int64_t kMaxCellId = 2000;
// The longest text that is looked up as an item; anything longer is no code of ours.
constexpr std::size_t kMaxScanBytes = 100;
// Item and safe-pack stickers hold ids of 40 bits.
constexpr std::int64_t kMaxStickerId = (std::int64_t{1} << 40) - 1;
// The customer of an item that no store knows yet.
constexpr std::string_view kUnknownCustomer = "-1";

constexpr std::string_view kHouseholdText = "ТМЦ товар, на полку класть не надо";
constexpr std::string_view kNotRecognised = "ШК не распознан";
constexpr std::string_view kSafePackNotFound = "Сейфпакет не найден, попробуйте принять по ШК";

bool Matches(const null::Int64& field, std::int64_t number) { return field.Valid && field.Data == number; }

// The number of a goods-sticker text: FNV-1a (64 bits) of its bytes, as a signed number made
// negative, so that it never meets the positive ids of real items and one text always gives
// one number.
std::int64_t GoodsTextNumber(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const auto v = static_cast<std::int64_t>(h);
  // The one value without a positive twin is already negative.
  return v > 0 ? -v : v;
}

}  // namespace

void QxPutItemV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) { QxPutItemV0(h, w, r, false); }
void QxPutItemV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) { QxPutItemV0(h, w, r, true); }

void QxPutItemV0(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, bool v2) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  null::String shk;
  null::Int64 current_cell;
  (void)null::ScanQuery(shk, "shk", r.Query());
  (void)null::ScanQuery(current_cell, "currentCell", r.Query());
  if (!shk.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  auto result = QxPutAny(h, ctx, *user, shk, v2, current_cell);
  if (!result) {
    frame::WriteError(w, r, result.error(), 400);
    return;
  }

  // What the customer still waits for and whether they are here only add to the answer: a
  // failed read leaves the counts as they are.
  const null::Int64 office = user->OfficeId();
  const std::optional<std::vector<std::string>> customers = std::vector<std::string>{result->UserId.Data};
  auto expected = db_retry::Out2In2<&Q::RO_stb_get_shk_count_by_user_v1>(h.GetRW(office), ctx, office, customers);
  std::int64_t waiting = 0;
  if (!expected.err) {
    if (auto e = expected.value.find(result->UserId.Data); e != expected.value.end()) {
      const null::Int64& n =
          models::IsCourierShipmentKind(result->Sm_id) ? e->second.ExpectedCourier : e->second.ExpectedPvz;
      if (n.Valid && n.Data > 0) waiting = n.Data;
    }
  }
  result->ExpectedCount = result->AcceptedCount + waiting;
  auto present = db_retry::Out2In1<&Q::RO_uio_get>(h.GetRO(office), ctx, office);
  if (!present.err && present.value.contains(result->UserId.Data)) result->ClientInOffice = {true, true};
  frame::WriteJson(w, r, *result);
}

base::Result<WavebreakerScanResult> QxPutAny(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                             const null::String& shk, bool v2, const null::Int64& current_cell) {
  logger::DebugCtx(ctx, "QxPutAny: office=%v, emp=%v, in=%v, currentCell=%v", user.OfficeId(), user.EmployeeId(), shk,
                   current_cell);
  const std::int64_t current = current_cell.Valid ? current_cell.Data : 0;

  // A box label of any length is a box.
  null::Int64 box;
  if (const qxdecode::Id_t trbx = qxdecode::DecodeBoxTrbx(shk); trbx.id >= 1) {
    box = {trbx.id, trbx.ok};
  } else {
    const qxdecode::BoxQr_t qr = qxdecode::DecodeBoxQr(shk);
    box = {qr.box_id, qr.box_ok};
  }
  if (box.Data >= 1) {
    WavebreakerScanResult result;
    auto st = v2 ? BoxAcceptOrFinishUnpackingV2(h, ctx, user, box, shk, result)
                 : BoxAcceptOrFinishUnpackingV1(h, ctx, user, box, shk, result);
    if (!st) return std::unexpected(st.error());
    return result;
  }

  if (const qxdecode::Id_t cell = qxdecode::DecodeWavebreakerBarcode(shk); cell.id >= 1) {
    const null::Int64 scanned{cell.id, cell.ok};
    if (current_cell == scanned || current < 1) {
      models::QxCellChoice_t only_cell;
      only_cell.CellId = scanned;
      return models::NewWavebreakerScanResult3(models::ScanCellChosen, {}, {}, std::vector<models::Sio_set_v1_t>{},
                                               only_cell);
    }
    return QxMoveToCell(h, ctx, user, current_cell, scanned);
  }

  if (const qxdecode::Id_t place = qxdecode::DecodePlaceBarcode(shk); place.id >= 1) {
    if (current < 1) return models::NewWavebreakerScanResult2(models::ScanPlaceNoCell, {});
    return QxMoveToPlace(h, ctx, user, current_cell, {place.id, place.ok});
  }

  const qxdecode::SafePack_t pack = qxdecode::DecodeSafepackBarcode(shk);
  logger::DebugCtx(ctx, "SAFE_PACK: %v %v %v", pack.id, pack.ok, pack.error ? pack.error->Text() : "<nil>");
  if (pack.id >= 1) return QxPutSafePacket(h, ctx, user, {pack.id, pack.ok}, shk);

  if (shk.Data.size() > kMaxScanBytes) return frame::Refused(messages::Get("StringTooLong"));

  const qxdecode::Shk_t code = qxdecode::DecodeShk(shk.Data);
  if (code.decoded && (code.number < 1 || code.number > kMaxStickerId))
    return frame::Refused(messages::Get("UnknownShk"));
  const bool goods_text = qxdecode::IsQxItem(shk);
  logger::DebugCtx(ctx, "QxPutItemShk: OfficeId=%v, EmpId=%v, in=%v, shk_id=%v, decoded=%v, qxitem=%v", user.OfficeId(),
                   user.EmployeeId(), shk, code.number, code.decoded, goods_text);

  const null::Int64 office = user.OfficeId();
  const null::Int64 number{code.number, code.number != 0};
  const null::String text{shk.Data, goods_text};
  auto owned = db_retry::Out2In4<&Q::RO_sio_get_user_shk>(h.GetRO(office), ctx, office, number, null::Int64{}, text);
  if (owned.err) return std::unexpected(*owned.err);
  logger::DebugCtx(ctx, "Dict_sio_get_user_shk: shk=%v, count=%v", code.number, owned.value.size());

  // The scanned item among the customer's items; else what the boxes and the item repository
  // know of it.
  models::ShkInOfficeList candidates;
  for (const models::ShkInOffice& row : owned.value) {
    const bool by_number = code.number != 0 && (Matches(row.ShkId, code.number) || Matches(row.StickerId, code.number));
    const bool by_text = goods_text && row.QxItem.Valid && row.QxItem.Data == shk.Data;
    if (by_number || by_text) {
      candidates.push_back(row);
      break;
    }
  }
  if (candidates.empty()) {
    auto known = db_retry::Out2In4<&Q::RO_shk_get>(h.GetRO(office), ctx, office, number, null::Int64{}, text);
    if (known.err) return std::unexpected(*known.err);
    logger::DebugCtx(ctx, "Dict_shk_get shk_id=%v, count=%v", code.number, known.value.size());
    candidates = std::move(known.value);
  }
  // An item keeps the goods sticker it has; only one without takes the scanned text.
  if (!candidates.empty() && code.decoded && !candidates.front().Goods_sticker_ro.Valid) {
    candidates.front().SetGoodsSticker(shk);
  }

  // A household item of the office stays on shelf 1 and goes on no cell.
  for (models::ShkInOffice& c : candidates) {
    if (!(c.Is_household.Valid && c.Is_household.Data)) continue;
    c.Location_id = {1, true};
    c.LocationTypeId = models::LocShelf;
    const models::ShkInOfficeList one{c};
    if (auto st = db_retry::Out1In3<&Q::RW_sio_set>(h.GetRW(office), ctx, office, user.EmployeeId(), one); !st) {
      return std::unexpected(st.error());
    }
    return models::NewWavebreakerScanResult2(models::ScanHousehold, {std::string(kHouseholdText), true});
  }

  if (candidates.empty()) {
    std::int64_t id = code.number;
    if (goods_text) {
      id = GoodsTextNumber(shk.Data);
    } else if (!code.decoded) {
      return frame::Refused(std::string(kNotRecognised));
    }
    models::ShkInOffice item;
    item.ShkId = {id, true};
    item.QxItem = text;
    item.UserId = {std::string(kUnknownCustomer), true};
    item.CancelDt = {base::Time::Now(), true};
    candidates.push_back(std::move(item));
  }

  const models::ShkInOffice& first = candidates.front();
  logger::DebugCtx(ctx, "user_sio_found shk=%v, user_id=%v, location=%v, location_type=%v", first.ShkId, first.UserId,
                   first.Location_id, first.LocationTypeId);
  if (models::IsStockCellUser(first.UserId)) return QxPutStockCell(h, ctx, user, owned.value, first);
  return QxPutQxCell(h, ctx, user, owned.value, first);
}

base::Result<WavebreakerScanResult> QxPutSafePacket(frame::Frame_t& h, const base::Context& ctx,
                                                    const models::WebUser& user, const null::Int64& pack,
                                                    const null::String& shk) {
  logger::DebugCtx(ctx, "PutSafePacket: office=%v, emp=%v, pack=%v, in=%v", user.OfficeId(), user.EmployeeId(), pack,
                   shk);
  const null::Int64 office = user.OfficeId();
  auto owned =
      db_retry::Out2In4<&Q::RO_sio_get_user_shk>(h.GetRO(office), ctx, office, null::Int64{}, pack, null::String{});
  if (owned.err) return std::unexpected(*owned.err);
  models::ShkInOfficeList candidates;
  for (const models::ShkInOffice& row : owned.value) {
    if (row.SafePackId == pack) {
      candidates.push_back(row);
      break;
    }
  }
  if (candidates.empty()) {
    auto known = db_retry::Out2In4<&Q::RO_shk_get>(h.GetRO(office), ctx, office, null::Int64{}, pack, null::String{});
    if (known.err) return std::unexpected(*known.err);
    candidates = std::move(known.value);
  }
  if (candidates.empty()) return frame::Refused(std::string(kSafePackNotFound));
  if (!candidates.front().Goods_sticker_ro.Valid) candidates.front().SetGoodsSticker(shk);
  // A safe pack always goes onto a wavebreaker cell.
  return QxPutQxCell(h, ctx, user, owned.value, candidates.front());
}

base::Result<WavebreakerScanResult> QxMoveToCell(frame::Frame_t& h, const base::Context& ctx,
                                                 const models::WebUser& user, const null::Int64& current_cell,
                                                 const null::Int64& new_cell) {
  logger::DebugCtx(ctx, "MoveToNewCell: office=%v, emp=%v, old=%v, new=%v", user.OfficeId(), user.EmployeeId(),
                   current_cell, new_cell);
  if (new_cell.Data > kMaxCellId) return frame::Refused(messages::Get("CellIdTooBig"));
  const null::Int64 office = user.OfficeId();
  // The cell's contents are read and written under the office's cell lock, so a put or another
  // move cannot slip a second customer into the new cell between the two.
  std::lock_guard<std::mutex> hold(frame::OfficeLock(office.Data));
  auto items = db_retry::Out2In3<&Q::RO_sio_get_by_location>(h.GetRO(office), ctx, office, current_cell,
                                                             models::LocWavebreakerCell);
  if (items.err) return std::unexpected(*items.err);
  if (items.value.empty()) return frame::Refused(messages::Get("NoItemsOnWavebreaker"));
  if (auto st = StorageMoveItems(h, ctx, user, models::LocWavebreakerCell, new_cell, items.value); !st) {
    return std::unexpected(st.error());
  }
  return models::NewWavebreakerScanResult2(models::ScanMovedToCell, {});
}

base::Result<WavebreakerScanResult> QxMoveToPlace(frame::Frame_t& h, const base::Context& ctx,
                                                  const models::WebUser& user, const null::Int64& current_cell,
                                                  const null::Int64& place) {
  logger::DebugCtx(ctx, "MoveToPlace: office=%v, emp=%v, old=%v, place=%v", user.OfficeId(), user.EmployeeId(),
                   current_cell, place);
  const null::Int64 office = user.OfficeId();
  auto items = db_retry::Out2In3<&Q::RO_sio_get_by_location>(h.GetRO(office), ctx, office, current_cell,
                                                             models::LocWavebreakerCell);
  if (items.err) return std::unexpected(*items.err);
  if (items.value.empty()) return frame::Refused(messages::Get("NoItemsOnWavebreaker"));
  if (auto st = StorageMoveItems(h, ctx, user, models::LocShelf, place, items.value); !st) {
    return std::unexpected(st.error());
  }
  return models::NewWavebreakerScanResult2(models::ScanMoved, {});
}

}  // namespace goods
