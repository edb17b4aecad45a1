/*
 * Turns store rows into the shapes the browser shows: most builders copy the plain fields first
 * and then derive names, barcodes, statuses and masks from them. The item view exists in two
 * forms, one filling a record and one streaming the same members straight to a JSON writer, and
 * the two have to be changed together. The setters derive texts from ids already held by their
 * record, so some fields must be filled before they are called. The report flags and the phone
 * masking work in place on records the caller owns.
 */
#include "internal/models/views.h"

#include "internal/messages/messages.h"
#include "internal/models/location_name.h"
#include "internal/models/staff.h"
#include "internal/models/views_json.h"

namespace models {
namespace {

// Type of a secondary carton unit and of a return request among the documents of a box.
constexpr std::int64_t kDocTypeCarton = -11;
constexpr std::int64_t kDocTypeReturnRequest = 5;

// The disposal status, which outranks a reject.
constexpr std::string_view kStatusUtilization = "Утилизация";

// Layouts of a history row's time, with and without the date.
constexpr std::string_view kHistoryTimeWithDate = "01.02.06 15:04:05 -0700";
constexpr std::string_view kHistoryTimeOnly = "15:04:05 -0700";

// Keeps the text in Data even when `valid` is false, so a caller can build the text first and
// simply pass on the validity of its source.
null::String Text(std::string text, bool valid = true) { return null::String{std::move(text), valid}; }

// A null flag counts as false, whatever its Data holds.
bool IsTrue(const null::Bool& b) { return b.Valid && b.Data; }

}  // namespace

// Copies the item's plain fields, then derives the rest. DocTypeId, BagId and both reason lists
// stay unset. WriteShkInOfficeViewModel1 repeats these rules by hand, so a rule changed here must
// be changed there too.
ShkInOfficeViewModel NewShkInOfficeViewModel1(const WebUser& user, const ShkInOffice& item) {
  ShkInOfficeViewModel v;
  v.ShkId = item.ShkId;
  v.StickerId = item.StickerId;
  v.QxItem = item.QxItem;
  v.Barcode = item.Barcode;
  v.Location_id = item.Location_id;
  v.LocationTypeId = item.LocationTypeId;
  // Named afresh from the location the item has now: callers move items before showing them.
  v.LocationName = LocationNameOf(item.LocationTypeId, item.Location_id, item.BagId);
  v.Size = item.Size;
  v.BrandName = item.BrandName;
  v.Contents = item.Contents;
  v.Price = item.Price;
  v.UserId = item.UserId;
  v.IsCourier = item.IsCourier;
  v.SubjectId = item.SubjectId;

  // Only a null name gets the placeholder; a valid empty name is shown as it is.
  v.Name = item.ImtName.Valid ? item.ImtName : Text(messages::Get("UnknownItem"));

  // No photos leaves the list absent (null), as it was never filled.
  if (auto urls = NewSiteProductImageURLs(item.NmId.Data, item.PhotoCount.Data); !urls.empty()) {
    v.ImgUrls = std::move(urls);
  }
  v.SiteUrl = NewSiteProductURL(user.OfficeCountry(), item.NmId);

  // An empty name, valid or not, is replaced by the masked phone just as a hidden one is. The
  // phone's validity is passed on, so without a phone the customer stays null.
  if (user.HideNames() || item.UserName.Data.empty()) {
    v.ClientName = Text(HidePhone(item.UserPhone.String()), item.UserPhone.Valid);
  } else {
    v.ClientName = item.UserName;
  }

  // An item with both flags shows disposal only; with neither, the status stays null.
  if (IsTrue(item.NeedUtilization)) {
    v.RStatus = Text(std::string(kStatusUtilization));
  } else if (IsTrue(item.NeedReturn)) {
    v.RStatus = Text(messages::Get("Reject"));
  }
  return v;
}

// Members in the order of ShkInOfficeViewModel's record, each as its field would be written;
// the fields the view never sets are written as the null they stay. The keys are written as
// the record keeps them, already quoted, rather than escaped again for every item.
void WriteShkInOfficeViewModel1(base::JsonWriter& w, const WebUser& user, const ShkInOffice& item) {
  // The quotes and the colon are part of each key's text below, so renaming, adding or moving a
  // field of the record means editing this sequence by hand.
  w.BeginObject();
  w.EscapedKey(R"("price":)");
  item.Price.WriteJson(w);
  w.EscapedKey(R"("imgUrls":)");
  // An empty list is written as null and not as [], which matches the unset optional of the record
  // form.
  if (const auto urls = NewSiteProductImageURLs(item.NmId.Data, item.PhotoCount.Data); !urls.empty()) {
    w.BeginArray();
    for (const std::string& url : urls) w.String(url);
    w.EndArray();
  } else {
    w.Null();
  }
  w.EscapedKey(R"("name":)");
  if (item.ImtName.Valid) {
    w.String(item.ImtName.Data);
  } else {
    w.String(messages::Get("UnknownItem"));
  }
  w.EscapedKey(R"("barcode":)");
  item.Barcode.WriteJson(w);
  w.EscapedKey(R"("size":)");
  item.Size.WriteJson(w);
  w.EscapedKey(R"("userId":)");
  item.UserId.WriteJson(w);
  w.EscapedKey(R"("clientName":)");
  if (user.HideNames() || item.UserName.Data.empty()) {
    // The mask is built only for a valid phone; the record form ends in the same null for an
    // invalid one.
    if (item.UserPhone.Valid) {
      w.String(HidePhone(item.UserPhone.String()));
    } else {
      w.Null();
    }
  } else {
    // Written by validity: a name that has Data but is marked null comes out as null, as in the
    // record form.
    item.UserName.WriteJson(w);
  }
  w.EscapedKey(R"("locationName":)");
  // The stores complete every item with its location's name; naming it again for each of
  // thousands of items would only repeat that.
  if (item.LocationName.Valid) {
    // A valid stored name is written as it stands, so an item moved after loading needs its
    // LocationName renewed or reset before it comes here.
    w.String(item.LocationName.Data);
  } else {
    w.String(LocationNameOf(item.LocationTypeId, item.Location_id, item.BagId).Data);
  }
  w.EscapedKey(R"("rStatus":)");
  if (IsTrue(item.NeedUtilization)) {
    w.String(kStatusUtilization);
  } else if (IsTrue(item.NeedReturn)) {
    w.String(messages::Get("Reject"));
  } else {
    w.Null();
  }
  w.EscapedKey(R"("siteUrl":)");
  w.String(NewSiteProductURL(user.OfficeCountry(), item.NmId).Data);
  w.EscapedKey(R"("contents":)");
  item.Contents.WriteJson(w);
  w.EscapedKey(R"("brandName":)");
  item.BrandName.WriteJson(w);
  w.EscapedKey(R"("locationTypeId":)");
  item.LocationTypeId.WriteJson(w);
  w.EscapedKey(R"("shkId":)");
  item.ShkId.WriteJson(w);
  w.EscapedKey(R"("stickerId":)");
  item.StickerId.WriteJson(w);
  w.EscapedKey(R"("QxItem":)");
  item.QxItem.WriteJson(w);
  w.EscapedKey(R"("docTypeId":)");
  w.Null();
  w.EscapedKey(R"("locationId":)");
  item.Location_id.WriteJson(w);
  w.EscapedKey(R"("bagId":)");
  w.Null();
  w.EscapedKey(R"("isCourier":)");
  item.IsCourier.WriteJson(w);
  w.EscapedKey(R"("subject_id":)");
  item.SubjectId.WriteJson(w);
  w.EscapedKey(R"("defect_reasons":)");
  w.Null();
  w.EscapedKey(R"("substitution_reasons":)");
  w.Null();
  w.EndObject();
}

// Shows a document through the item view, with DocId in the place of the shk id. Name and barcode
// are taken from the document as they are, so SetDocType has to run first unless the row already
// carries them.
ShkInOfficeViewModel NewShkInOfficeViewModel2(const DocInOffice& doc) {
  ShkInOfficeViewModel v;
  v.ShkId = doc.DocId;
  v.DocTypeId = doc.DocType__;
  v.Barcode = doc.Barcode;
  v.Name = doc.Name;
  // The type is fixed to the outgoing box, whatever the document's own LocationTypeId says. The
  // box number appears only within the name, as Location_id stays null.
  v.LocationTypeId = LocReturnBox;
  v.LocationName = Text(messages::Get("ReturnBox") + " " + doc.TransferBoxId.String());
  v.ImgUrls.emplace();  // the screen expects [] for documents
  return v;
}

// DocId must be set before this call, because the barcode is built from it: DocId 42 with type 5
// gives "RRID42". Only the type's Data is compared, so a null type holding 0 is named as a plain
// document.
void DocInOffice::SetDocType(const null::Int64& type) {
  DocType__ = type;
  if (type.Data == kDocTypeCarton) {
    Name = Text("Картон");
    Barcode = Text("");
  } else if (type.Data == kDocTypeReturnRequest) {
    Name = Text(messages::Get("ReturnRequest"));
    Barcode = Text("RRID" + DocId.String());
  } else {
    Name = Text(messages::Get("Document"));
    Barcode = Text("DOCT" + DocId.String());
  }
}

// `history` is read only for the delete rule and may be in any order. Passing `now` in makes that
// rule repeatable, since nothing here reads the clock.
ShkHistoryViewModel NewShkHistoryViewModel(const std::vector<ShkHistory>& history, bool with_date,
                                           const ShkHistory& row, const base::Time& now) {
  ShkHistoryViewModel v;
  v.Dt = row.Dt;
  v.Place = row.Place;
  v.ShkId = row.ShkId;
  v.StickerId = row.StickerId;
  v.Barcode = row.Barcode;
  v.Context = row.Context;
  v.Comment = row.Comment;
  v.IsSurplus = row.IsSurplus;
  v.EmployeeId = row.EmployeeId;
  v.EmployeeName = row.EmployeeName;
  v.ScannedByBarcode = row.ScannedByBarcode;
  v.Location_id = row.Location_id;
  v.Location_type_id = row.Location_type_id;
  v.CancelTypeId = row.CancelType;

  // A null time is still formatted from its Data, but the text is marked null.
  v.Time = Text(row.Dt.Data.Format(with_date ? kHistoryTimeWithDate : kHistoryTimeOnly), row.Dt.Valid);

  // A code outside 1 to 4 leaves CancelType null, while CancelTypeId still carries the code.
  switch (row.CancelType.Data) {
    case 1:
      v.CancelType = Text(messages::Get("CancelSite"));
      break;
    case 2:
      v.CancelType = Text(messages::Get("CancelExpired"));
      break;
    case 3:
      v.CancelType = Text(messages::Get("CancelSale"));
      break;
    case 4:
      v.CancelType = Text(messages::Get("CancelSurplus"));
      break;
    default:
      break;
  }

  // Without a name the employee is shown by id.
  v.Employee = row.EmployeeName.Valid ? row.EmployeeName : Text(row.EmployeeId.String());

  // Calendar dates are compared, not elapsed hours: in one zone, a row of 23:50 can no longer be
  // deleted at 00:05, though only 15 minutes have passed.
  const base::CivilTime day = row.Dt.Data.Civil();
  const base::CivilTime today = now.Civil();
  bool can_delete = day.year == today.year && day.month == today.month && day.day == today.day &&
                    (IsTrue(row.IsSurplus) || IsTrue(row.ScannedByBarcode));
  // Only strictly later rows count, so neither the row itself nor an undo with the very same time
  // blocks deletion. The scan ends as soon as the answer is no.
  for (const ShkHistory& later : history) {
    if (!can_delete) break;
    if (later.Dt.Data > row.Dt.Data && EqualFold(later.Context.Data, kHistoryDeleteContext)) can_delete = false;
  }
  // Valid even when false, so the screen gets false and not null.
  v.CanDelete = null::Bool{can_delete, true};
  return v;
}

// Reads the clock at each call. To judge many rows by one date, pass the same `now` to the other
// overload.
ShkHistoryViewModel NewShkHistoryViewModel(const std::vector<ShkHistory>& history, bool with_date,
                                           const ShkHistory& row) {
  return NewShkHistoryViewModel(history, with_date, row, base::Time::Now());
}

// Ids are joined in list order with duplicates kept: 5, 7, 7 gives "5,7,7" and a count of 3.
ShksInTransferBoxViewModel NewShksInTransferBoxViewModel(const null::Int64& box_id, const ShkInOfficeList& items) {
  ShksInTransferBoxViewModel v;
  v.BoxId = box_id;
  v.LocationName = Text(messages::Get("IncomingBox") + " " + box_id.String());
  std::string ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) ids += ',';
    ids += items[i].ShkId.String();
  }
  v.ShkIds = Text(std::move(ids));
  v.ShkCount = static_cast<std::int64_t>(items.size());
  return v;
}

// The outer loop walks the fitting-room entries, so their order rules the result, and an entry
// listed twice yields its item twice. The work grows with the product of both list lengths.
ShkInOfficeList ShksOnDressing::InOffice(const ShkInOfficeList& items) const {
  ShkInOfficeList out;
  for (const ShkOnDressing& entry : Shks) {
    for (const ShkInOffice& item : items) {
      if (item.ShkId == entry.ShkId) {
        out.push_back(item);
        // One entry adds at most one item, even if the office list repeats the id.
        break;
      }
    }
  }
  return out;
}

// Id 12 gives the barcode "OPLC12". A null id still gets a valid name, but its barcode is null.
void StoragePlace::SetPlaceId(const null::Int64& id) {
  PlaceId__ = id;
  PlaceName = Text(messages::Get("Place") + " " + id.String());
  PlaceBarcode = Text("OPLC" + id.String(), id.Valid);
}

// As with a place, the name is valid even for a null id, while the barcode follows the id's
// validity: 7 gives "WVBR7".
void QxCell::SetCellId(const null::Int64& id) {
  CellId__ = id;
  CellName = Text(messages::Get("WavebreakerCell") + " " + id.String());
  CellBarcode = Text("WVBR" + id.String(), id.Valid);
}

// ClientId must be filled before this call: user id and barcode come from it and not from `id`.
// Client "100" gives "QXU100"; a null client leaves both null.
void WavebreakerCellState::SetCellId(const null::Int64& id) {
  CellId__ = id;
  UserId = ClientId;
  Barcode = Text("QXU" + ClientId.ToString(), ClientId.Valid);
}

// A code without a text yields a null string, so the answer's msg is written as null.
null::String WavebreakerScanResult::GetMsg(const null::Int64& result) {
  if (result == ScanError) return Text(messages::Get("Error"));
  if (result == ScanRepeated) return Text(messages::Get("Repeated"));
  if (result == ScanSurplus) return Text(messages::Get("Surplus"));
  return {};
}

// Takes the text as given and does not consult GetMsg, so a caller can explain a code that has no
// message of its own.
WavebreakerScanResult NewWavebreakerScanResult2(const null::Int64& result, const null::String& msg) {
  WavebreakerScanResult r;
  r.Result = result;
  r.Msg = msg;
  return r;
}

// Place and QxCellId stay null, which tells this answer from the two below.
StorageScanResult NewStorageScanResult1(const null::Int64& result, std::string_view message_key) {
  StorageScanResult r;
  r.Result = result;
  r.Msg = Text(messages::Get(message_key));
  return r;
}

// The place is copied with its name and barcode, so SetPlaceId must have run on it before. Msg
// stays null.
StorageScanResult NewStorageScanResult2(const null::Int64& result, const StoragePlace& place) {
  StorageScanResult r;
  r.Result = result;
  r.Place = place;
  return r;
}

// Carries the bare cell id, without a name or barcode; Msg and Place stay null.
StorageScanResult NewStorageScanResult3(const null::Int64& result, const null::Int64& cell_id) {
  StorageScanResult r;
  r.Result = result;
  r.QxCellId = cell_id;
  return r;
}

// Takes for granted that the items share one customer and one location, since the head of the
// sheet is read from the first item alone.
CourierQxCell NewCourierQxCell(const ShkInOfficeList& items) {
  CourierQxCell c;
  // Must come before front(), which is undefined on an empty vector.
  if (items.empty()) return c;
  const ShkInOffice& first = items.front();
  c.ClientId = first.UserId;
  c.UserId = first.UserId;
  // A wavebreaker cell is shown by its number, any other location by its stored name.
  c.CellId = first.LocationTypeId == LocWavebreakerCell ? Text(first.Location_id.String()) : first.LocationName;
  c.UserName = first.UserName;
  // A missing coordinate becomes the word null, so the barcode keeps its three parts: user 100
  // without coordinates gives "WA100_null_null".
  auto coordinate = [](const null::Float64& x) { return x.Valid ? FloatNoDot(x.Data) : std::string("null"); };
  c.Barcode = Text("WA" + first.UserId.ToString() + "_" + coordinate(first.CourierLat) + "_" +
                   coordinate(first.CourierLong));

  // The optional must hold a vector before it is used through -> below.
  c.Items.emplace();
  c.Items->reserve(items.size());
  for (const ShkInOffice& item : items) {
    CourierItem ci;
    ci.Name = item.ImtName;
    ci.BrandName = item.BrandName;
    ci.Contents = item.Contents;
    ci.Barcode = item.Barcode;
    ci.Price = item.Price;
    ci.NmId = item.NmId;
    ci.ShkId = item.ShkId;
    // The masks replace the copied values but keep each field's validity, so a null brand stays
    // null. Barcode, price and shk id are still the real ones.
    if (IsAdultItem(item)) {
      const std::string mask(kAdultMask);
      ci.Name = Text(mask, ci.Name.Valid);
      ci.BrandName = Text(mask, ci.BrandName.Valid);
      ci.Contents = Text(mask, ci.Contents.Valid);
      ci.NmId = null::Int64{kAdultMaskNmId, ci.NmId.Valid};
    }
    c.Items->push_back(std::move(ci));
  }
  return c;
}

// The list holds addresses, so the record's own counters are changed; valid ones keep their value.
// A new counter has to be added to the list by hand.
void ShkInOfficeReport::SetFlags() {
  for (null::Int64* counter : {&TotalCount, &OnTransferCount, &WavebreakerCellCount, &OnPlaceAndWavebreakerCount,
                               &RejectCount, &RejectOnTransferCount, &ToUtilizeCount, &ClientsOnFittingCount,
                               &UnacceptedCount}) {
    if (!counter->Valid) *counter = null::Int64{0, true};
  }
  // Kept out of the loop and cleared even if the store had filled it.
  IsForeignCount = null::Int64{};
}

// The office id is treated like the counters: a report without one reads office 0.
void ShkInFranchiseOfficeReport::SetFlags() {
  for (null::Int64* field : {&OfficeID, &TotalCount, &OnTransferCount}) {
    if (!field->Valid) *field = null::Int64{0, true};
  }
}

// Calls the overload for a single text and overwrites the phone in the list itself. Run it once
// per list, as a second run would mask the already masked text.
void HidePhone(ShkInOfficePWAList& items) {
  for (ShkInOfficePWA& item : items) {
    if (item.UserPhone.Valid) item.UserPhone.Data = HidePhone(item.UserPhone.Data);
  }
}

}  // namespace models

// Each extern declaration at the end of views.h has its counterpart here; a new record needs both.
ULVO_RECORD_INSTANCE(models::ShkInOfficeViewModel)
ULVO_RECORD_INSTANCE(models::DocInOffice)
ULVO_RECORD_INSTANCE(models::ShkHistory)
ULVO_RECORD_INSTANCE(models::ShkHistoryViewModel)
ULVO_RECORD_INSTANCE(models::ShksInTransferBoxViewModel)
ULVO_RECORD_INSTANCE(models::ShkOnDressing)
ULVO_RECORD_INSTANCE(models::StoragePlace)
ULVO_RECORD_INSTANCE(models::QxCell)
ULVO_RECORD_INSTANCE(models::WavebreakerCellState)
ULVO_RECORD_INSTANCE(models::QxLocation_t)
ULVO_RECORD_INSTANCE(models::WavebreakerScanResult)
ULVO_RECORD_INSTANCE(models::StorageScanResult)
ULVO_RECORD_INSTANCE(models::CourierItem)
ULVO_RECORD_INSTANCE(models::CourierQxCell)
ULVO_RECORD_INSTANCE(models::ShkInOfficeReport)
ULVO_RECORD_INSTANCE(models::ShkInFranchiseOfficeReport)
ULVO_RECORD_INSTANCE(models::ShkInOfficePWA)
ULVO_RECORD_INSTANCE(models::EncodedShk_t)
