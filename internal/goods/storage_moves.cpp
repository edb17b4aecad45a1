// Putting items away by scanning. The browser keeps the selected shelf place or wavebreaker
// cell and sends it with every scan; a label scan selects, any other scan moves goods to the
// selection. Three direct routes move a whole cell, or every item of one code, without one.
//
// Outcomes the scanning screen shows travel in the result record; store failures and store
// refusals are errors answered with WriteError.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/office_lock.h"
#include "internal/frame/query.h"
#include "internal/frame/reply.h"
#include "internal/frame/scan_refusal.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/log/log.h"

namespace goods {
namespace {

// Cell labels a scan can select.
constexpr std::int64_t kMaxLabelCell = 2000;

// A null `v` matches nothing. Only the number of `want` is compared and its Valid flag is not
// looked at, so callers have to pass a set value.
bool Is(const null::Int64& v, const null::Int64& want) { return v.Valid && v.Data == want.Data; }
// Null, zero and negative ids all count as nothing selected, so a scan sent with currentPlaceId=0
// and currentQxCellId=-3 is answered as if neither had been sent.
bool Above0(const null::Int64& v) { return v.Valid && v.Data > 0; }

null::String Text(std::string s) { return null::String{std::move(s), true}; }

models::StorageScanResult ResultOnly(const null::Int64& code) {
  models::StorageScanResult r;
  r.Result = code;
  return r;
}

// A refusal goes out as a result record with result 1 and the text in msg, not as the error object
// WriteError produces, so the screen reads it the same way as a successful move.
void Refuse(http::ResponseWriter& w, const http::Request& r, std::string text) {
  frame::WriteJson(w, r, frame::Refused(std::move(text)));
}

// The answer of a direct move: the target and the ids of the first row the write returned.
void WriteMoved(http::ResponseWriter& w, const http::Request& r, const null::Int64& target,
                const db_qxrbo::List<models::Sio_set_v1_t>& written) {
  // The target travels in the cell field even when it is a shelf: moving cell 3 to place 40
  // answers cellId 40.
  models::QxCellChoice_t choice;
  choice.CellId = target;
  frame::WriteJson(w, r,
                   models::NewWavebreakerScanResult3(models::ScanMoved, null::Int64{}, null::Int64{},
                                                     written.value_or(std::vector<models::Sio_set_v1_t>{}), choice));
}

}  // namespace

// Overwrites the location in the caller's own list, so the old locations are gone afterwards, and
// sends the whole list in one write. It neither checks for an empty list nor takes the office's
// cell lock; callers do the first, and a caller that writes into a wavebreaker cell must already
// hold the second.
base::Status StorageMoveItems(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                              null::Int64 location_type, null::Int64 location_id, models::ShkInOfficeList& items) {
  for (models::ShkInOffice& it : items) {
    it.LocationTypeId = location_type;
    it.Location_id = location_id;
  }
  const null::Int64 office = user.OfficeId();
  return db_retry::Out1In3<&db_qxrbo::QXRBO::RW_sio_set>(h.GetRW(office), ctx, office, user.EmployeeId(), items);
}

void StorageMove(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String shk = frame::Query<null::String>(r, "shk");
  // A scan without a code is an error reply, unlike an unknown code, which DoStorageMove answers
  // with a result record.
  if (!shk.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  // The selection comes from the query each time and nothing is remembered here between scans. A
  // missing or unreadable id arrives as null and counts as not selected.
  auto result = DoStorageMove(h, r.Context(), *user, shk.Data, frame::Query<null::Int64>(r, "currentPlaceId"),
                              frame::Query<null::Int64>(r, "currentQxCellId"));
  if (!result) {
    frame::WriteError(w, r, result.error(), 400);
    return;
  }
  // The screen reads the place's fields whatever the result, so an unset place is an object of
  // nulls rather than null.
  if (!result->Place) result->Place = models::StoragePlace{};
  frame::WriteJson(w, r, *result);
}

// Labels are tried before the selection is looked at, so a label scan changes the selection and
// moves nothing even while something is selected: WVBR2000 with currentPlaceId=5 answers result 4
// and cell 2000. Any other code goes to the selected place, else to the selected cell, else is
// refused.
base::Result<models::StorageScanResult> DoStorageMove(frame::Frame_t& h, const base::Context& ctx,
                                                      const models::WebUser& user, const std::string& shk,
                                                      null::Int64 current_place, null::Int64 current_cell) {
  const qxdecode::Id_t place = qxdecode::DecodePlaceBarcode(shk);
  const qxdecode::Id_t cell = qxdecode::DecodeWavebreakerBarcode(shk);
  logger::DebugCtx(ctx, "StorageMove: office=%v, emp=%v, shk=%v, decode_place=%v, decode_cell=%v, place=%v, cell=%v",
                   user.OfficeId(), user.EmployeeId(), shk, place.id, cell.id, current_place, current_cell);
  // OPLC12 decodes to 12 and answers result 3 with the place filled in. An id of 0 or less is no
  // place label and the scan goes on to the next check.
  if (place.id > 0) {
    models::StoragePlace p;
    p.SetPlaceId(null::Int64{place.id, true});
    return models::NewStorageScanResult2(null::Int64{3, true}, p);
  }
  // WVBR0 fails this test and is then treated as an item scan, not as a bad label.
  if (cell.id > 0) {
    // Cell 2000 is accepted and 2001 is refused. The limit holds for labels only; the cell-to-cell
    // route takes larger numbers such as 2500.
    if (cell.id > kMaxLabelCell) return models::NewStorageScanResult1(models::ScanError, "CellIdTooBig");
    return models::NewStorageScanResult3(null::Int64{4, true}, null::Int64{cell.id, true});
  }
  // A place wins when both are selected, and the cell is then ignored.
  if (Above0(current_place)) return StorageMoveToPlace(h, ctx, user, shk, current_place);
  if (Above0(current_cell)) return StorageMoveToQxCell(h, ctx, user, shk, current_cell);
  return models::NewStorageScanResult1(null::Int64{2, true}, "PlaceNotSelected");
}

// Moves exactly one item, and only one that already lies in a wavebreaker cell; an item on a shelf
// or in a box is answered as not found. Scanning an item onto the cell it is in writes it again
// and still answers 5.
base::Result<models::StorageScanResult> StorageMoveToQxCell(frame::Frame_t& h, const base::Context& ctx,
                                                            const models::WebUser& user, const std::string& shk,
                                                            null::Int64 cell) {
  const null::Int64 office = user.OfficeId();
  logger::DebugCtx(ctx, "StorageMoveToQxCell: office=%v, emp=%v, shk=%v, cell=%v", office, user.EmployeeId(), shk,
                   cell);
  // The search text: whichever code the scan turns out to be.
  std::string search;
  // The decoders run one after another and each success overwrites the search text, so the order
  // sets the priority: goods text over safe-pack number over item number. A code none of them
  // knows, such as a plain barcode, is searched for as it was scanned.
  const qxdecode::Shk_t decoded = qxdecode::DecodeShk(shk);
  if (decoded.decoded) search = std::to_string(decoded.number);
  const qxdecode::SafePack_t pack = qxdecode::DecodeSafepackBarcode(shk);
  if (pack.ok) search = std::to_string(pack.id);
  const bool goods_text = qxdecode::IsQxItem(shk);
  if (goods_text) search = shk;
  if (search.empty()) search = shk;

  // The item's cell is found and the item written under the office's cell lock, like every
  // write into a wavebreaker cell.
  std::lock_guard<std::mutex> hold(frame::OfficeLock(office.Data));
  // Neither a customer nor location types are given, so rows from anywhere in the office can come
  // back; the loop below narrows them to wavebreaker cells.
  auto found = db_retry::Out2In4<&db_qxrbo::QXRBO::RO_sio_get_all>(
      h.GetRO(office), ctx, office, null::String{}, std::optional<std::vector<std::int64_t>>{}, Text(search));
  if (found.err) return std::unexpected(*found.err);
  const std::int64_t n = decoded.number;
  const std::int64_t pack_id = pack.id;
  logger::DebugCtx(ctx, "moveToQXCell: safePackID=%v, decshk=%v", pack_id, n);

  models::ShkInOfficeList matched;
  for (const models::ShkInOffice& row : found.value) {
    if (!Is(row.LocationTypeId, models::LocWavebreakerCell)) continue;
    // The number may be an item's own or its sticker's, so one code can match two items: 2004 as
    // one item's number and another's sticker. Zero means no number and must not match.
    const bool by_number = n != 0 && (Is(row.ShkId, null::Int64{n, true}) || Is(row.StickerId, null::Int64{n, true}));
    const bool by_pack = pack_id > 0 && Is(row.SafePackId, null::Int64{pack_id, true});
    const bool by_text = goods_text && row.QxItem.Valid && models::EqualFold(row.QxItem.Data, shk);
    const bool by_barcode = !shk.empty() && row.Barcode.Valid && models::EqualFold(row.Barcode.Data, shk);
    // A row that matches in several ways is added once, so the size of the list counts items and
    // not matches.
    if (by_number || by_pack || by_text || by_barcode) matched.push_back(row);
  }
  if (matched.empty()) return models::NewStorageScanResult1(models::ScanError, "ItemNotFoundOnWavebreaker");
  // With several candidates the scan does not say which item is in hand, so none is moved.
  if (matched.size() > 1) return models::NewStorageScanResult1(models::ScanError, "TooMuchSimilarBarcodes");
  if (auto st = StorageMoveItems(h, ctx, user, models::LocWavebreakerCell, cell, matched); !st) {
    return std::unexpected(st.error());
  }
  return ResultOnly(null::Int64{5, true});
}

// A shelf place takes a customer's goods as a group, so only courier and customer codes count here
// and an item barcode is refused. The courier form is tried first because it moves fewer items:
// only those with the courier flag.
base::Result<models::StorageScanResult> StorageMoveToPlace(frame::Frame_t& h, const base::Context& ctx,
                                                           const models::WebUser& user, const std::string& shk,
                                                           null::Int64 place) {
  logger::DebugCtx(ctx, "StorageMoveToPlace: office=%v, emp=%v, shk=%v, place=%v", user.OfficeId(), user.EmployeeId(),
                   shk, place);
  const qxdecode::CourierCell_t courier = qxdecode::DecodeCourierBarcode(shk);
  // Both parts are needed. WA700002_0 has number 0, so it falls through to the customer decoder
  // and ends as UnknownClientShk.
  if (!courier.customer_id.empty() && courier.number > 0) {
    if (auto st = MoveCourierToPlace(h, ctx, user, courier.customer_id, true, place); !st) {
      return std::unexpected(st.error());
    }
    return ResultOnly(null::Int64{0, true});
  }
  const qxdecode::ClientCell_t client = qxdecode::DecodeClientBarcode(shk);
  if (!client.ok) return models::NewStorageScanResult1(models::ScanError, "UnknownClientShk");
  logger::DebugCtx(ctx, "StorageMoveToPlace DecodeClientBarcode: %v", client.customer_id);
  return MoveClientToPlace(h, ctx, user, client.customer_id, place);
}

namespace {

// The customer's items on shelf places and wavebreaker cells, optionally only those with the
// courier flag `courier`.
base::Result<models::ShkInOfficeList> OnShelvesAndCells(frame::Frame_t& h, const base::Context& ctx,
                                                        const models::WebUser& user, const std::string& customer,
                                                        std::optional<bool> courier) {
  const null::Int64 office = user.OfficeId();
  // The types 6 and 3 ask for wavebreaker cells and shelves only. Customer and type are checked
  // again on each row below, so a wider answer from the store cannot move another customer's goods
  // or boxed items.
  auto found = db_retry::Out2In4<&db_qxrbo::QXRBO::RO_sio_get_all>(
      h.GetRO(office), ctx, office, Text(customer),
      std::optional<std::vector<std::int64_t>>{std::vector<std::int64_t>{6, 3}}, null::String{});
  if (found.err) return std::unexpected(*found.err);
  models::ShkInOfficeList kept;
  for (const models::ShkInOffice& row : found.value) {
    if (!row.UserId.Valid || row.UserId.Data != customer) continue;
    if (!Is(row.LocationTypeId, models::LocWavebreakerCell) && !Is(row.LocationTypeId, models::LocShelf)) continue;
    // An item whose courier flag is null matches neither true nor false; it is kept only when no
    // flag is asked for.
    if (courier && !(row.IsCourier.Valid && row.IsCourier.Data == *courier)) continue;
    kept.push_back(row);
  }
  return kept;
}

// The write of every direct move: the rows go to one location in one write.
auto MoveRows(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user, models::ShkInOfficeList& rows,
              const null::Int64& target, const null::Int64& type) {
  // The target id comes before its type in this function's parameters, the reverse of
  // StorageMoveItems. Both are null::Int64, so swapped arguments would still compile.
  for (models::ShkInOffice& it : rows) {
    it.Location_id = target;
    it.LocationTypeId = type;
  }
  const null::Int64 office = user.OfficeId();
  // This write returns the written rows, which the direct routes need for the ids in their answer;
  // the write in StorageMoveItems gives back only a status.
  return db_retry::Out2In3<&db_qxrbo::QXRBO::RW_sio_set_v1>(h.GetRW(office), ctx, office, user.EmployeeId(), rows);
}

// The end of every direct move: the answer names the target with what the write returned.
void AnswerMoved(http::ResponseWriter& w, const http::Request& r, const null::Int64& target, const auto& written) {
  if (written.err) return frame::WriteError(w, r, *written.err, 400);
  WriteMoved(w, r, target, written.value);
}

// Takes no lock, so it suits moves to a shelf. A move into a cell calls the two halves itself, to
// hold the lock over the write but not over the reply.
void MoveAndAnswer(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, const models::WebUser& user,
                   models::ShkInOfficeList& rows, const null::Int64& target, const null::Int64& type) {
  AnswerMoved(w, r, target, MoveRows(h, r.Context(), user, rows, target, type));
}

}  // namespace

// Takes courier and other items alike, but leaves those outside shelves and cells: of customer
// 700001's items, 2001 and 2002 move while 2003 stays in its box.
base::Result<models::StorageScanResult> MoveClientToPlace(frame::Frame_t& h, const base::Context& ctx,
                                                          const models::WebUser& user, const std::string& customer,
                                                          null::Int64 place) {
  logger::DebugCtx(ctx, "MoveClientToPlace: office=%v, emp=%v, client=%v, place=%v", user.OfficeId(), user.EmployeeId(),
                   customer, place);
  auto items = OnShelvesAndCells(h, ctx, user, customer, std::nullopt);
  if (!items) return std::unexpected(items.error());
  logger::DebugCtx(ctx, "MoveClientToPlace: clientShks=%v", items->size());
  if (items->empty()) return models::NewStorageScanResult1(models::ScanError, "NoCustomerItemsFound");
  if (auto st = StorageMoveItems(h, ctx, user, models::LocShelf, place, *items); !st)
    return std::unexpected(st.error());
  return ResultOnly(null::Int64{0, true});
}

base::Status MoveCourierToPlace(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
                                const std::string& customer, bool is_courier, null::Int64 place) {
  logger::DebugCtx(ctx, "MoveCourierToPlace: office=%v, emp=%v, user=%v, is_courier=%v, place=%v", user.OfficeId(),
                   user.EmployeeId(), customer, is_courier, place);
  auto items = OnShelvesAndCells(h, ctx, user, customer, is_courier);
  if (!items) return std::unexpected(items.error());
  // A courier label with nothing to move is a failure and reaches the screen as an error reply,
  // while MoveClientToPlace answers the same situation with a result record.
  if (items->empty()) return base::Fail("По накладной нет вещей на полке или волнорезе");
  return StorageMoveItems(h, ctx, user, models::LocShelf, place, *items);
}

// ---- The direct routes ----

void StorageMoveCellToPlace(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 cell = frame::Query<null::Int64>(r, "cell_id");
  const null::Int64 place = frame::Query<null::Int64>(r, "place_id");
  // Missing ids are refused before their range is checked, so each gets its own text. An
  // unreadable value such as place_id=x reads as null and is reported as not given.
  if (!cell.Valid) return Refuse(w, r, "не указана ячейка");
  if (!place.Valid) return Refuse(w, r, "не указана полка");
  // No shelf or cell has a number below 1; such an id would write items nowhere.
  if (cell.Data < 1 || place.Data < 1) return Refuse(w, r, messages::Get("InvalidData"));
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  auto rows = db_retry::Out2In3<&db_qxrbo::QXRBO::RO_sio_get_by_location>(h.GetRO(office), ctx, office, cell,
                                                                          models::LocWavebreakerCell);
  if (rows.err) return frame::WriteError(w, r, *rows.err, 400);
  if (rows.value.empty()) return Refuse(w, r, "пустая ячейка");
  MoveAndAnswer(h, w, r, *user, rows.value, place, models::LocShelf);
}

// Moves every row the search returns, from any kind of location, boxes included. There is no check
// for a single match as in StorageMoveToQxCell, and the answer names only the first written item.
void StorageMoveShkToPlace(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String shk = frame::Query<null::String>(r, "shk_id");
  const null::Int64 place = frame::Query<null::Int64>(r, "place_id");
  if (!shk.Valid) return Refuse(w, r, "не указана ШК");
  if (!place.Valid) return Refuse(w, r, "не указана полка");
  if (place.Data < 1) return Refuse(w, r, messages::Get("InvalidData"));
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  // The text goes to the search as it was sent: a sticker finds only rows with that very code.
  auto rows = db_retry::Out2In4<&db_qxrbo::QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, null::String{},
                                                                  std::optional<std::vector<std::int64_t>>{}, shk);
  if (rows.err) return frame::WriteError(w, r, *rows.err, 400);
  if (rows.value.empty()) return Refuse(w, r, "ШК не найдена");
  MoveAndAnswer(h, w, r, *user, rows.value, place, models::LocShelf);
}

void StorageMoveCellToCell(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 from = frame::Query<null::Int64>(r, "oldCellId");
  const null::Int64 to = frame::Query<null::Int64>(r, "newCellId");
  if (!from.Valid) return Refuse(w, r, "не указана ячейка источник");
  if (!to.Valid) return Refuse(w, r, "не указана ячейка назначение");
  if (from.Data < 1 || to.Data < 1) return Refuse(w, r, messages::Get("InvalidData"));
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  // The empty target is checked and filled under the office's cell lock: two moves, or a move
  // and a put, into one empty cell would otherwise both find it empty.
  std::unique_lock<std::mutex> hold(frame::OfficeLock(office.Data));
  // The source is read under the same lock as the target, so another move that takes the lock
  // cannot empty it between this read and the write.
  auto rows = db_retry::Out2In3<&db_qxrbo::QXRBO::RO_sio_get_by_location>(h.GetRO(office), ctx, office, from,
                                                                          models::LocWavebreakerCell);
  if (rows.err) return frame::WriteError(w, r, *rows.err, 400);
  if (rows.value.empty()) return Refuse(w, r, "пустая ячейка");
  auto target = db_retry::Out2In3<&db_qxrbo::QXRBO::RO_sio_get_by_location>(h.GetRO(office), ctx, office, to,
                                                                            models::LocWavebreakerCell);
  if (target.err) return frame::WriteError(w, r, *target.err, 400);
  // A move of a filled cell onto itself, 3 to 3, ends here too, because the cell finds its own
  // items in the target.
  if (!target.value.empty()) return Refuse(w, r, "ячейка занята");
  auto written = MoveRows(h, ctx, *user, rows.value, to, models::LocWavebreakerCell);
  // The lock is released once the write is done, so sending the reply does not hold up other cell
  // writes in the office. The early returns above release it through the destructor.
  hold.unlock();
  AnswerMoved(w, r, to, written);
}

}  // namespace goods
