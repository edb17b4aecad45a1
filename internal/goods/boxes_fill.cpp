// Filling an outgoing box that is in work: items and document labels scanned into it, secondary
// carton added (which closes the box), its contents listed, and a document or carton unit taken
// out again. A box holds goods or carton, never both.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/boxes_out.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"
#include "internal/remote/remote.h"
#include "lib/base/format.h"
#include "lib/log/log.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// The location type that, together with the box id as Location_id, places an item in an outgoing
// box.
constexpr std::int64_t kLocReturnBox = 2;
constexpr std::int64_t kDocTypeDocument = 2;
// Carton units are stored as document rows through the same call as document labels. This type
// alone tells them apart, both when units are counted and when goods are refused.
constexpr std::int64_t kDocTypeCarton = -11;
// Document ids are 32-bit on the server.
constexpr std::int64_t kMaxDocId = 2147483647;
// What one box takes of secondary carton, in units; one request adds 1 to this many.
constexpr std::int64_t kMaxCartonUnits = 20;

// The number in the text repeats kMaxCartonUnits, so the two must change together.
constexpr std::string_view kCartonLimitText = "Не более 20 единиц картона в 1 тару";

// Two nulls compare equal; a null and a value do not.
bool Same(const null::Int64& a, const null::Int64& b) { return a.Valid == b.Valid && (!a.Valid || a.Data == b.Data); }
// A null flag counts as false.
bool IsTrue(const null::Bool& b) { return b.Valid && b.Data; }

// A body that does not decode is the browser's fault: logged and refused with 405.
template <class T>
bool DecodeBody(http::ResponseWriter& w, const http::Request& r, T& out) {
  // When this returns false the answer has already been written, so callers just return.
  if (auto st = remote::DecodeJson(r.body, out); !st) {
    logger::ErrorCtx(r.Context(), "DECODE: %v", st.error());
    frame::WriteError(w, r, messages::Get("InvalidData"), 405);
    return false;
  }
  return true;
}

}  // namespace

std::int64_t TakeCartonIds(std::int64_t now_ms, std::int64_t count) {
  // The unit ids of one request follow each other from the first; the local store keeps one
  // unit per id, so an id handed out twice would silently lose the second request's unit.
  static std::mutex mu;
  static std::int64_t next = 0;
  std::lock_guard lock(mu);
  // Starts from the clock unless earlier requests have reserved past it. With 5 units at 1000 the
  // ids are 1000 to 1004 and next is 1005; a request at 1002 then starts at 1005, not 1002. A
  // clock set back cannot repeat an id within the process either.
  const std::int64_t first = std::max(now_ms, next);
  next = first + std::max<std::int64_t>(count, 0);
  return first;
}

// Puts one scanned label into an open box and returns the row it stands for. The box is checked
// first, then the text is tried as a document label, and only then looked up as an item. Nothing
// is written until the checks of the chosen branch have passed; each refusal comes back as an
// error that the handler answers with.
base::Result<models::ShkInOffice> DoStorageMoveToBox(frame::Frame_t& h, const base::Context& ctx,
                                                     const models::WebUser& user, null::Int64 box_id,
                                                     const null::String& scanned) {
  const null::Int64 office = user.OfficeId();
  const null::Int64 employee = user.EmployeeId();
  logger::DebugCtx(ctx, "StorageMoveToBox: office=%v, emp=%v, box=%v, shk='%v'", office, employee, box_id, scanned);

  auto boxes = db_retry::Out2In1<&QXRBO::RO_tb_out_in_work_get>(h.GetRO(office), ctx, office);
  if (boxes.err) return std::unexpected(*boxes.err);
  // The query takes only the office, so the box is looked for in its result. A missing result, an
  // unknown box and a closed one all end in the same error.
  const bool open = boxes.value && std::any_of(boxes.value->begin(), boxes.value->end(), [&](const auto& b) {
                      return Same(b.BoxId, box_id) && !b.CloseDt.Valid;
                    });
  if (!open) return base::Fail(messages::Get("BoxNotFound") + " " + box_id.String());

  const std::string text = scanned.Valid ? scanned.Data : std::string();
  // A positive id marks a document label. This branch returns before the item lookup, so a
  // document label is not searched for as goods.
  if (const qxdecode::Id_t doc = qxdecode::DecodeDocBarcode(text); doc.id > 0) {
    if (doc.id > kMaxDocId) return base::Fail(messages::Get("DocIdTooBig"));
    if (auto st = db_retry::Out1In5<&QXRBO::RW_tb_out_doc_set>(h.GetRW(office), ctx, office, employee, box_id,
                                                               null::Int64{doc.id, true},
                                                               null::Int64{kDocTypeDocument, true});
        !st) {
      return std::unexpected(st.error());
    }
    // Only ShkId is filled, with the document id; replies built from this row find the other
    // fields unset.
    models::ShkInOffice out;
    out.ShkId = {doc.id, true};
    return out;
  }

  const qxdecode::SafePack_t pack = qxdecode::DecodeSafepackBarcode(scanned);
  const qxdecode::Shk_t shk = qxdecode::DecodeShk(text);
  // The search text is the pack id if the label decodes as a pack, else the decoded item number,
  // else the scanned text unchanged.
  null::String search = scanned;
  if (pack.ok) {
    search = {std::to_string(pack.id), true};
  } else if (shk.decoded) {
    search = {std::to_string(shk.number), true};
  }
  auto found = db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, null::String{},
                                                         std::optional<std::vector<std::int64_t>>{}, search);
  if (found.err) return std::unexpected(*found.err);
  logger::DebugCtx(ctx, "sio_get_all: %v", found.value.size());

  const std::int64_t n = shk.number;
  models::ShkInOfficeList kept;
  for (const models::ShkInOffice& row : found.value) {
    // Compared with the search text, which may be a decoded number, not with the raw scan.
    const bool by_text = row.QxItem.Valid && search.Valid && row.QxItem.Data == search.Data;
    // The n > 0 test keeps a zero number from matching rows whose ids are 0.
    const bool by_number =
        n > 0 && ((row.ShkId.Valid && row.ShkId.Data == n) || (row.StickerId.Valid && row.StickerId.Data == n));
    const bool by_pack = pack.ok && pack.id > 0 && row.SafePackId.Valid && row.SafePackId.Data == pack.id;
    if (by_text || by_number || by_pack) kept.push_back(row);
  }
  if (shk.decoded) {
    for (models::ShkInOffice& row : kept) {
      // Fills the sticker only where the row has none. The chosen row is later written whole, so
      // this value goes into the write too.
      if (!row.Goods_sticker_ro.Valid) row.SetGoodsSticker(scanned);
    }
  }
  // Moves the rows to be returned to the front and keeps the order otherwise. With NeedReturn
  // false, true, true the second row becomes the front, so the NeedReturn refusal below means that
  // no matching row is due for return.
  std::stable_partition(kept.begin(), kept.end(),
                        [](const models::ShkInOffice& row) { return IsTrue(row.NeedReturn); });

  if (kept.empty()) return base::Fail(messages::Get("ItemNotFound"));
  models::ShkInOffice item = kept.front();
  // The order of these checks decides the message: a row with NeedReturnExists set is reported as
  // sold whatever its NeedReturn says. A null NeedReturn is refused like false, while a null
  // NeedUtilization passes.
  if (IsTrue(item.NeedReturnExists)) return base::Fail(messages::Get("ItemSold"));
  if (!IsTrue(item.NeedReturn)) return base::Fail(messages::Get("ItemNotCancelled"));
  if (IsTrue(item.NeedUtilization)) return base::Fail("Товар необходимо утилизировать");
  auto docs = db_retry::Out2In2<&QXRBO::RO_tb_doc_get_by_transfer_box>(h.GetRO(office), ctx, office, box_id);
  if (docs.err) return std::unexpected(*docs.err);
  // Only carton rows block the move; ordinary documents may lie in the box beside goods.
  if (docs.value && std::any_of(docs.value->begin(), docs.value->end(), [](const models::DocInOffice& d) {
        return d.DocType__.Valid && d.DocType__.Data == kDocTypeCarton;
      })) {
    return base::Fail(base::Sprintf("В таре %v лежит картон, запикайте товар в другую коробку!", box_id));
  }
  // Both the type and the id must match, since the id names a box only together with this location
  // type.
  if (Same(item.LocationTypeId, null::Int64{kLocReturnBox, true}) && Same(item.Location_id, box_id)) {
    return base::Fail("Вещь уже находится в коробке");
  }

  // Changes only the local copy; the row reaches the store through RW_sio_set, which takes a list,
  // here of one.
  item.LocationTypeId = {kLocReturnBox, true};
  item.Location_id = box_id;
  const models::ShkInOfficeList write{item};
  if (auto st = db_retry::Out1In3<&QXRBO::RW_sio_set>(h.GetRW(office), ctx, office, employee, write); !st) {
    return std::unexpected(st.error());
  }
  return item;
}

// The move of both versions, which differ in what they answer of the moved item.
template <class Reply>
void MoveToBoxAnswering(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, const Reply& reply) {
  // The template holds the whole request path, so both versions refuse in the same way; reply runs
  // only after a successful move.
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::MoveToBoxInput in;
  if (!DecodeBody(w, r, in)) return;
  auto item = DoStorageMoveToBox(h, r.Context(), *user, in.BoxId, in.ItemShk);
  if (!item) {
    frame::WriteError(w, r, item.error(), 400);
    return;
  }
  frame::WriteJson(w, r, reply(*user, *item));
}

void StorageMoveToBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  MoveToBoxAnswering(h, w, r, [](const auto&, const models::ShkInOffice& item) {
    // For a document label this id is the document's.
    return models::HandleStorageMoveToBoxOut_t{item.ShkId};
  });
}

void StorageMoveToBoxV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  MoveToBoxAnswering(h, w, r, [](const auto& user, const models::ShkInOffice& item) {
    return models::NewShkInOfficeViewModel1(user, item);
  });
}

// Adds carton units to an empty or carton-only box and closes it. The checks on box, goods, count
// and limit come before the first write, so a request they refuse leaves the box as it was.
// Documents of other types do not stand in the way.
void StorageCartonToBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::CartonToBoxInput in;
  if (!DecodeBody(w, r, in)) return;
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  const null::Int64 employee = user->EmployeeId();
  const null::Int64 box_id = in.BoxId;

  auto boxes = db_retry::Out2In1<&QXRBO::RO_tb_out_in_work_get>(h.GetRO(office), ctx, office);
  if (boxes.err) {
    frame::WriteError(w, r, *boxes.err, 400);
    return;
  }
  // Points into boxes.value, so boxes must outlive its use.
  const models::ReturnBox* box = nullptr;
  if (boxes.value) {
    for (const models::ReturnBox& b : *boxes.value) {
      if (Same(b.BoxId, box_id)) {
        box = &b;
        break;
      }
    }
  }
  if (box == nullptr) {
    frame::WriteError(w, r, messages::Get("ReturnBoxNotFound"), 400);
    return;
  }
  // Carton closes its box, so a closed box would take the units and then refuse the closing:
  // refuse it before anything is written.
  if (box->CloseDt.Valid) {
    frame::WriteError(w, r, "Коробка " + box_id.String() + " уже закрыта.", 400);
    return;
  }
  auto items = db_retry::Out2In3<&QXRBO::RO_sio_get_by_location>(h.GetRO(office), ctx, office, box_id,
                                                                 null::Int64{kLocReturnBox, true});
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  if (!items.value.empty()) {
    frame::WriteError(w, r, base::Sprintf("В таре %v есть товары, поместите картон в пустую коробку!", box_id), 400);
    return;
  }
  // A count that does not parse becomes 0 and is refused below with the limit text, like 0 or a
  // negative number.
  const auto parsed = models::RawMessageToInt64(in.Count.text);
  const std::int64_t count = parsed ? *parsed : 0;
  // Bounding the count here also keeps the sum with the present units from overflowing.
  if (count < 1 || count > kMaxCartonUnits) {
    frame::WriteError(w, r, kCartonLimitText, 400);
    return;
  }
  auto docs = db_retry::Out2In2<&QXRBO::RO_tb_doc_get_by_transfer_box>(h.GetRO(office), ctx, office, box_id);
  if (docs.err) {
    frame::WriteError(w, r, *docs.err, 400);
    return;
  }
  const std::int64_t present = docs.value
                                   ? std::count_if(docs.value->begin(), docs.value->end(),
                                                   [](const models::DocInOffice& d) {
                                                     return d.DocType__.Valid && d.DocType__.Data == kDocTypeCarton;
                                                   })
                                   : 0;
  // With 15 units present, 5 more make 20 and pass; 6 make 21 and are refused.
  if (present + count > kMaxCartonUnits) {
    frame::WriteError(w, r, kCartonLimitText, 400);
    return;
  }

  // Taken after the checks, so a refused request uses up no ids. Three units get first, first + 1
  // and first + 2.
  const std::int64_t first = TakeCartonIds(base::Time::Now().UnixMilli(), count);
  const auto rw = h.GetRW(office);
  for (std::int64_t j = 0; j < count; ++j) {
    if (auto st = db_retry::Out1In5<&QXRBO::RW_tb_out_doc_set>(
            rw, ctx, office, employee, box_id, null::Int64{first + j, true}, null::Int64{kDocTypeCarton, true});
        !st) {
      // The first failure ends the request, and the box is not closed.
      frame::WriteError(w, r, st.error(), 400);
      return;
    }
  }
  // Closing comes last, once every unit is stored. This call takes the box before the employee,
  // the reverse of RW_tb_out_doc_set; both are null::Int64, so the compiler would not notice a
  // swap.
  if (auto st = db_retry::Out1In3<&QXRBO::RW_tb_out_close>(rw, ctx, office, box_id, employee); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  // Only the first id is returned; the others follow it without gaps.
  frame::WriteJson(w, r, models::ShkResult{first});
}

// Lists the box as one array, goods first and then document rows. It does not check that the box
// is open.
void StorageGetInBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 box_id;
  // An id that is missing, unreadable, zero or negative is refused before any query.
  if (auto st = null::ScanVars(box_id, "box_id", r.vars); !st || !box_id.Valid || box_id.Data <= 0) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  auto items = db_retry::Out2In3<&QXRBO::RO_sio_get_by_location>(h.GetRO(office), ctx, office, box_id,
                                                                 null::Int64{kLocReturnBox, true});
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  std::vector<models::ShkInOfficeViewModel> out;
  for (const models::ShkInOffice& item : items.value) out.push_back(models::NewShkInOfficeViewModel1(*user, item));
  auto docs = db_retry::Out2In2<&QXRBO::RO_tb_doc_get_by_transfer_box>(h.GetRO(office), ctx, office, box_id);
  if (docs.err) {
    frame::WriteError(w, r, *docs.err, 400);
    return;
  }
  if (docs.value) {
    // Rows are not filtered by type, so each carton unit appears as an entry of its own beside the
    // documents.
    for (const models::DocInOffice& doc : *docs.value) out.push_back(models::NewShkInOfficeViewModel2(doc));
  }
  frame::WriteJson(w, r, out);
}

// Takes one row out of the box. The document type comes from the request, so the same handler
// removes a document or a single carton unit.
void StorageDeleteDoc(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::DocDeleteModel in;
  if (!DecodeBody(w, r, in)) return;
  const null::Int64 office = user->OfficeId();
  // On success the handler writes no body of its own; only a failure is answered here.
  if (auto st = db_retry::Out1In4<&QXRBO::RW_tb_out_doc_del>(h.GetRW(office), r.Context(), office, in.DocId, in.DocType,
                                                             in.BoxId);
      !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

}  // namespace goods
