#pragma once
// The shapes in which the browser application shows items, places, cells, boxes and reports,
// and their builders: item views from `ShkInOffice`, history rows, documents in outgoing
// boxes, the answer of every put or move scan, the courier cell sheet, the office counters and
// the item report service's answers.
//
// Records are plain values; every builder is pure over its inputs (user texts come from the
// message map, the photo and site addresses from the package settings) and safe from any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/models/shk_in_office.h"
#include "internal/models/fwd.h"
#include "lib/base/record.h"
#include "lib/base/time.h"
#include "lib/null/null.h"

namespace models {

class WebUser;

// ---- Items ----------------------------------------------------------------------------------

// An item as the staff screens show it. Lists left unset are written as null.
struct ShkInOfficeViewModel {
  null::Decimal64 Price;
  std::optional<std::vector<std::string>> ImgUrls;
  null::String Name;
  null::String Barcode;
  null::String Size;
  null::String UserId;
  null::String ClientName;
  null::String LocationName;
  null::String RStatus;
  null::String SiteUrl;
  null::String Contents;
  null::String BrandName;
  null::Int64 LocationTypeId;
  null::Int64 ShkId;
  null::Int64 StickerId;
  null::String QxItem;
  null::Int64 DocTypeId;
  null::Int64 Location_id;
  null::Int64 BagId;
  null::Bool IsCourier;
  null::Int64 SubjectId;
  std::optional<std::vector<std::int64_t>> DefectReasons;
  std::optional<std::vector<std::int64_t>> SubstitutionReasons;

  ULVO_RECORD(ShkInOfficeViewModel,
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(ImgUrls, "imgUrls"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Size, "size"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(ClientName, "clientName"),
              ULVO_FIELD(LocationName, "locationName"),
              ULVO_FIELD(RStatus, "rStatus"),
              ULVO_FIELD(SiteUrl, "siteUrl"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(LocationTypeId, "locationTypeId"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(StickerId, "stickerId"),
              ULVO_FIELD(QxItem, "QxItem"),
              ULVO_FIELD(DocTypeId, "docTypeId"),
              ULVO_FIELD(Location_id, "locationId"),
              ULVO_FIELD(BagId, "bagId"),
              ULVO_FIELD(IsCourier, "isCourier"),
              ULVO_FIELD(SubjectId, "subject_id"),
              ULVO_FIELD(DefectReasons, "defect_reasons"),
              ULVO_FIELD(SubstitutionReasons, "substitution_reasons"));
};

// A document or carton unit lying in an outgoing box.
struct DocInOffice {
  null::String EmployeeName;
  null::String LocationName;
  null::String Name;
  null::String Barcode;
  null::Int64 EmployeeId;
  null::Int64 DocId;
  null::Int64 DocType__;
  null::Int64 Location_id;
  null::Int64 LocationTypeId;
  null::Int64 TransferBoxId;
  null::Time Dt;

  ULVO_RECORD(DocInOffice,
              ULVO_FIELD(EmployeeName, "employee_name"),
              ULVO_FIELD(LocationName, "location_name"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(EmployeeId, "employeeId"),
              ULVO_FIELD(DocId, "shk_id"),
              ULVO_FIELD(DocType__, "shk_type_id"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(LocationTypeId, "location_type_id"),
              ULVO_FIELD(TransferBoxId, "transfer_box_id"),
              ULVO_FIELD(Dt, "dt"));

  // Sets the type and names the document: -11 a secondary carton "Картон" without barcode,
  // 5 a return request ("RRID" + id), any other a document ("DOCT" + id).
  void SetDocType(const null::Int64& type);
};

// The item as the screens show it, for the user's office: names hidden by the user's settings,
// photo and product page addresses, reject and disposal status, the location name from the
// item's location.
ShkInOfficeViewModel NewShkInOfficeViewModel1(const WebUser& user, const ShkInOffice& item);
// A document lying in an outgoing box, shown as an item there.
ShkInOfficeViewModel NewShkInOfficeViewModel2(const DocInOffice& doc);

// ---- History --------------------------------------------------------------------------------

// One movement of an item as the stores return it.
struct ShkHistory {
  null::Time Dt;
  null::String Place;
  null::Int64 ShkId;
  null::Int64 StickerId;
  null::String Barcode;
  null::String Context;
  null::Bool IsSurplus;
  null::Int64 EmployeeId;
  null::String EmployeeName;
  null::Bool ScannedByBarcode;
  null::Int64 CancelType;
  null::String Comment;
  null::Int64 Location_id;
  null::Int64 Location_type_id;
  null::Int64 BagId;
  null::String QxItem;

  ULVO_RECORD(ShkHistory,
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(Place, "place"),
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(StickerId, "qxsticker_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Context, "context"),
              ULVO_FIELD(IsSurplus, "is_surplus"),
              ULVO_FIELD(EmployeeId, "employee_id"),
              ULVO_FIELD(EmployeeName, "employee_name"),
              ULVO_FIELD(ScannedByBarcode, "scanned_by_barcode"),
              ULVO_FIELD(CancelType, "cancel_type"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(Location_type_id, "location_type_id"),
              ULVO_FIELD(BagId, "bagId"),
              ULVO_FIELD(QxItem, "qxitem"));
};

struct ShkHistoryViewModel {
  null::Time Dt;
  null::String Time;
  null::String Place;
  null::Int64 ShkId;
  null::Int64 StickerId;
  null::String Barcode;
  null::String Context;
  null::String Comment;
  null::Bool IsSurplus;
  null::String Employee;
  null::Int64 EmployeeId;
  null::String EmployeeName;
  null::Bool ScannedByBarcode;
  null::Bool CanDelete;
  null::Int64 CancelTypeId;
  null::String CancelType;
  null::Int64 Location_id;
  null::Int64 Location_type_id;
  null::Int64 BagId;

  ULVO_RECORD(ShkHistoryViewModel,
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(Time, "time"),
              ULVO_FIELD(Place, "place"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(StickerId, "stickerId"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Context, "context"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(IsSurplus, "isSurplus"),
              ULVO_FIELD(Employee, "employee"),
              ULVO_FIELD(EmployeeId, "employeeId"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(ScannedByBarcode, "scannedByBarcode"),
              ULVO_FIELD(CanDelete, "canDelete"),
              ULVO_FIELD(CancelTypeId, "cancelTypeId"),
              ULVO_FIELD(CancelType, "cancelType"),
              ULVO_FIELD(Location_id, "locationId"),
              ULVO_FIELD(Location_type_id, "locationTypeId"),
              ULVO_FIELD(BagId, "bagId"));
};

// The context of the history row that undoes a surplus or barcode scan (any letter case).
inline constexpr std::string_view kHistoryDeleteContext = "siodelete";

// A history row for the screen. `with_date` writes the time as "01.02.06 15:04:05 -0700",
// else "15:04:05 -0700", in the row's own zone. The row may be deleted when its date equals
// today's (the date of `now` in its own zone; without `now`, the local clock's), it is a
// surplus or was scanned by barcode, and no later row of `history` undid it.
ShkHistoryViewModel NewShkHistoryViewModel(const std::vector<ShkHistory>& history, bool with_date,
                                           const ShkHistory& row, const base::Time& now);
ShkHistoryViewModel NewShkHistoryViewModel(const std::vector<ShkHistory>& history, bool with_date,
                                           const ShkHistory& row);

// ---- Boxes, fitting room, places and cells --------------------------------------------------

// An incoming transfer box with its items.
struct ShksInTransferBoxViewModel {
  null::Int64 BoxId;
  null::String LocationName;
  null::String ShkIds;  // the items' ids joined by ","
  std::int64_t ShkCount = 0;

  ULVO_RECORD(ShksInTransferBoxViewModel,
              ULVO_FIELD(BoxId, "boxId"),
              ULVO_FIELD(LocationName, "locationName"),
              ULVO_FIELD(ShkIds, "shkIds"),
              ULVO_FIELD(ShkCount, "shkCount"));
};

ShksInTransferBoxViewModel NewShksInTransferBoxViewModel(const null::Int64& box_id, const ShkInOfficeList& items);

// An item a customer in the fitting room has taken.
struct ShkOnDressing {
  null::Int64 ShkId;
  null::Int64 QxStickerId;
  null::Int64 SfPackId;
  null::String ExciseShort;

  ULVO_RECORD(ShkOnDressing,
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(QxStickerId, "qx_sticker_id"),
              ULVO_FIELD(SfPackId, "sf_pack_id"),
              ULVO_FIELD(ExciseShort, "excise_short"));
};

struct ShksOnDressing {
  std::vector<ShkOnDressing> Shks;

  // For each fitting-room entry in order, the first office item with the same shk id (value
  // and validity); entries without one are skipped.
  ShkInOfficeList InOffice(const ShkInOfficeList& items) const;
};

struct StoragePlace {
  null::String PlaceName;
  null::String PlaceBarcode;
  null::Int64 PlaceId__;

  ULVO_RECORD(StoragePlace,
              ULVO_FIELD(PlaceName, "placeName"),
              ULVO_FIELD(PlaceBarcode, "placeBarcode"),
              ULVO_FIELD(PlaceId__, "placeId"));

  // The place, its name ("<Place> <id>") and barcode ("OPLC" + id, valid when the id is).
  void SetPlaceId(const null::Int64& id);
};

struct QxCell {
  null::String CellName;
  null::String CellBarcode;
  null::Int64 CellId__;

  ULVO_RECORD(QxCell,
              ULVO_FIELD(CellName, "cellName"),
              ULVO_FIELD(CellBarcode, "cellBarcode"),
              ULVO_FIELD(CellId__, "cellId"));

  // The cell, its name ("<WavebreakerCell> <id>") and barcode ("WVBR" + id).
  void SetCellId(const null::Int64& id);
};

// One wavebreaker cell on the state screen.
struct WavebreakerCellState {
  null::String ClientId;
  null::String UserId;
  null::String UserName;
  null::String CellName;
  null::String PlaceName;
  null::String Barcode;
  null::Int64 CellId__;
  null::Int64 PlaceId;
  std::int64_t CellItemsCount = 0;
  std::int64_t ExpectedCellCount = 0;
  std::int64_t PlaceItemsCount = 0;
  null::Bool IsCourier;

  ULVO_RECORD(WavebreakerCellState,
              ULVO_FIELD(ClientId, "clientId"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(CellName, "cellName"),
              ULVO_FIELD(PlaceName, "placeName"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(CellId__, "cellId"),
              ULVO_FIELD(PlaceId, "placeId"),
              ULVO_FIELD(CellItemsCount, "cellItemsCount"),
              ULVO_FIELD(ExpectedCellCount, "expectedCellCount"),
              ULVO_FIELD(PlaceItemsCount, "placeItemsCount"),
              ULVO_FIELD(IsCourier, "isCourier"));

  // The cell; the customer's id also as user id and as the customer cell barcode "QXU" + id.
  void SetCellId(const null::Int64& id);
};

// ---- Scan answers ---------------------------------------------------------------------------

struct QxLocation_t {
  null::Int64 Location_id;
  null::Int64 LocationTypeId;

  ULVO_RECORD(QxLocation_t,
              ULVO_FIELD(Location_id, "locationId"),
              ULVO_FIELD(LocationTypeId, "locationTypeId"));
};

// What the cell choice of a put hands to its answer.
struct QxCellChoice_t {
  null::String UserId;      // the customer the answer reports
  null::String PlaceName;   // a shelf holding items of the customer
  null::String ClientName;  // the customer name stored with that shelf item
  null::Int64 CellId;       // the chosen cell
  null::Int64 CellType;     // its location type
  std::int64_t AcceptedCount = 0;  // the customer's items already on cells of this family
  std::int64_t ExpectedCount = 0;
};

// The answer of every put or move scan.
struct WavebreakerScanResult {
  null::String ClientId;
  null::String UserId;
  null::String Msg;
  null::String PlaceName;
  null::String ClientName;
  null::String LastScannedBarcode;
  null::Int64 CellId;
  null::Int64 CellType;
  null::Int64 Result;  // a scan result code
  std::int64_t AcceptedCount = 0;
  std::int64_t ExpectedCount = 0;
  QxLocation_t PrevLocation;
  null::Bool ClientInOffice;
  null::Int64 BagId;
  null::Int64 Shk_id;
  null::Int64 Qxsticker_id;
  null::String Rid;
  null::Int64 Sm_id;
  null::Int64 Nm_id;
  null::Int64 Chrt_id;

  ULVO_RECORD(WavebreakerScanResult,
              ULVO_FIELD(ClientId, "clientId"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(Msg, "msg"),
              ULVO_FIELD(PlaceName, "placeName"),
              ULVO_FIELD(ClientName, "clientName"),
              ULVO_FIELD(LastScannedBarcode, "lastScannedBarcode"),
              ULVO_FIELD(CellId, "cellId"),
              ULVO_FIELD(CellType, "cellType"),
              ULVO_FIELD(Result, "result"),
              ULVO_FIELD(AcceptedCount, "acceptedCount"),
              ULVO_FIELD(ExpectedCount, "expectedCount"),
              ULVO_FIELD(PrevLocation, "prevLocation"),
              ULVO_FIELD(ClientInOffice, "clientInOffice"),
              ULVO_FIELD(BagId, "bagId"),
              ULVO_FIELD(Shk_id, "shkId"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Sm_id, "smId"),
              ULVO_FIELD(Nm_id, "nmId"),
              ULVO_FIELD(Chrt_id, "chrt_id"));

  // The message of a result code: "Error" for 1, "Repeated" for 2, "Surplus" for 3; null for
  // any other code.
  static null::String GetMsg(const null::Int64& result);
};

// The answer of a put: the result code and its message, the previous location, the cell
// choice, and the ids of the first written item row when the store's write returned rows.
// `Row` is the store's written item row: it has Shk_id, Qxsticker_id, Rid (text), Sm_id,
// Nm_id and Chrt_id.
template <class Row>
WavebreakerScanResult NewWavebreakerScanResult3(const null::Int64& result, const null::Int64& prev_location_id,
                                                const null::Int64& prev_location_type,
                                                const std::vector<Row>& written, const QxCellChoice_t& choice);

// An answer that carries only a result code and a text, all else empty.
WavebreakerScanResult NewWavebreakerScanResult2(const null::Int64& result, const null::String& msg);

// The answer of a storage scan: a message, a place or a cell, by the kind of scan.
struct StorageScanResult {
  null::String Msg;
  std::optional<StoragePlace> Place;  // null unless a place was scanned
  null::Int64 Result;
  null::Int64 QxCellId;

  ULVO_RECORD(StorageScanResult,
              ULVO_FIELD(Msg, "msg"),
              ULVO_FIELD(Place, "place"),
              ULVO_FIELD(Result, "result"),
              ULVO_FIELD(QxCellId, "qxCellId"));
};

// With the text of a message key; with a place; with a cell id.
StorageScanResult NewStorageScanResult1(const null::Int64& result, std::string_view message_key);
StorageScanResult NewStorageScanResult2(const null::Int64& result, const StoragePlace& place);
StorageScanResult NewStorageScanResult3(const null::Int64& result, const null::Int64& cell_id);

// ---- Courier cell sheet ---------------------------------------------------------------------

struct CourierItem {
  null::String Name;
  null::String BrandName;
  null::String Contents;
  null::String Barcode;
  null::Decimal64 Price;
  null::Int64 NmId;
  null::Int64 ShkId;

  ULVO_RECORD(CourierItem,
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(BrandName, "brandName"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(NmId, "nmId"),
              ULVO_FIELD(ShkId, "shkId"));
};

// The sheet of a courier delivery cell; without items its list is null.
struct CourierQxCell {
  null::String Barcode;
  null::String CellId;
  null::String ClientId;
  null::String UserId;
  null::String UserName;
  null::String Address;
  std::optional<std::vector<CourierItem>> Items;

  ULVO_RECORD(CourierQxCell,
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(CellId, "cellId"),
              ULVO_FIELD(ClientId, "clientId"),
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(Address, "address"),
              ULVO_FIELD(Items, "items"));
};

// What adult items show in place of their name, brand and contents, and of their nm id.
inline constexpr std::string_view kAdultMask = "Товар 18+";
inline constexpr std::int64_t kAdultMaskNmId = 18;

// The sheet of the items at one location; the customer, cell and "WA<user>_<lat>_<long>"
// barcode come from the first item. Adult items are masked. The address stays empty.
CourierQxCell NewCourierQxCell(const ShkInOfficeList& items);

// ---- Office counters and the mobile client's list -------------------------------------------

struct ShkInOfficeReport {
  null::Int64 TotalCount;
  null::Int64 OnTransferCount;
  null::Int64 WavebreakerCellCount;
  null::Int64 OnPlaceAndWavebreakerCount;
  null::Int64 RejectCount;
  null::Int64 RejectOnTransferCount;
  null::Int64 IsForeignCount;
  null::Int64 ToUtilizeCount;         // not sent
  null::Int64 ClientsOnFittingCount;  // not sent
  null::Int64 UnacceptedCount;        // not sent

  ULVO_RECORD(ShkInOfficeReport,
              ULVO_FIELD(TotalCount, "totalCount"),
              ULVO_FIELD(OnTransferCount, "onTransferCount"),
              ULVO_FIELD(WavebreakerCellCount, "wavebreakerCellCount"),
              ULVO_FIELD(OnPlaceAndWavebreakerCount, "onPlaceAndWavebreakerCount"),
              ULVO_FIELD(RejectCount, "rejectCount"),
              ULVO_FIELD(RejectOnTransferCount, "rejectOnTransferCount"),
              ULVO_FIELD(IsForeignCount, "sortCount"));

  // Every counter becomes valid (a missing one reads 0), except "sortCount", always null.
  void SetFlags();
};

struct ShkInFranchiseOfficeReport {
  null::Int64 OfficeID;
  null::Int64 TotalCount;
  null::Int64 OnTransferCount;

  ULVO_RECORD(ShkInFranchiseOfficeReport,
              ULVO_FIELD(OfficeID, "officeId"),
              ULVO_FIELD(TotalCount, "totalCount"),
              ULVO_FIELD(OnTransferCount, "onTransferCount"));

  // All three become valid (a missing one reads 0).
  void SetFlags();
};

// An item of the mobile client's list.
struct ShkInOfficePWA {
  null::String ExciseShort;
  null::String Barcode;
  null::String UserName;
  null::String ExciseActId;
  null::String Srid;
  null::String UserId;
  null::Int64 SafePackId;
  null::Int64 ChrtId;
  null::Int64 Location_id;
  null::Int64 LocationTypeId;
  null::Int64 BagId;
  null::Int64 Rid;
  null::Int64 StickerId;
  null::Int64 NmId;
  null::Int64 Sm_id;
  null::Int64 ShkId;
  null::Bool HasExcise;
  null::Time CancelDt;
  null::Time ReturnDt;
  null::String LocationName;
  null::String UserPhone;
  null::Int64 NeedReturn;
  null::Bool IsForeign;
  null::Int64 PhotoCount;
  null::String Entry;
  null::String OrderShard;
  null::String ImtName;
  null::String Article;
  null::String TechSize;
  null::Decimal64 Price;
  null::String ImtDescrName;
  null::String Contents;
  null::Bool NeedReturnExists;
  null::Bool IsFinalStatus;
  null::String QxItem;
  null::String BrandName;
  null::Bool NeedUtilization;

  ULVO_RECORD(ShkInOfficePWA,
              ULVO_FIELD(ExciseShort, "excise_short"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(UserName, "user_name"),
              ULVO_FIELD(ExciseActId, "excise_act_id"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(SafePackId, "sf_pack_id"),
              ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(LocationTypeId, "location_type_id"),
              ULVO_FIELD(BagId, "bag_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(StickerId, "qxsticker_id"),
              ULVO_FIELD(NmId, "nm_id"),
              ULVO_FIELD(Sm_id, "sm_id"),
              ULVO_FIELD(ShkId, "shk_id"),
              ULVO_FIELD(HasExcise, "has_excise"),
              ULVO_FIELD(CancelDt, "cancel_dt"),
              ULVO_FIELD(ReturnDt, "return_dt"),
              ULVO_FIELD(LocationName, "location_name"),
              ULVO_FIELD(UserPhone, "user_phone"),
              ULVO_FIELD(NeedReturn, "need_return"),
              ULVO_FIELD(IsForeign, "is_foreign"),
              ULVO_FIELD(PhotoCount, "photo_count"),
              ULVO_FIELD(Entry, "entry"),
              ULVO_FIELD(OrderShard, "order_shard"),
              ULVO_FIELD(ImtName, "imt_name"),
              ULVO_FIELD(Article, "article"),
              ULVO_FIELD(TechSize, "tech_size"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(ImtDescrName, "imt_descr_name"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(NeedReturnExists, "need_return_exists"),
              ULVO_FIELD(IsFinalStatus, "is_final_status"),
              ULVO_FIELD(QxItem, "qx_item"),
              ULVO_FIELD(BrandName, "brand_name"),
              ULVO_FIELD(NeedUtilization, "need_utilization"));
};


// Masks every item's phone (a null phone stays null).
void HidePhone(ShkInOfficePWAList& items);

// The answer of the sticker debug page.
struct EncodedShk_t {
  std::string Shk_v1;
  std::string Shk_v2;

  ULVO_RECORD(EncodedShk_t,
              ULVO_FIELD(Shk_v1, "shk_v1"),
              ULVO_FIELD(Shk_v2, "shk_v2"));
};

// ---- Template definitions -------------------------------------------------------------------

template <class Row>
WavebreakerScanResult NewWavebreakerScanResult3(const null::Int64& result, const null::Int64& prev_location_id,
                                                const null::Int64& prev_location_type,
                                                const std::vector<Row>& written, const QxCellChoice_t& choice) {
  WavebreakerScanResult r;
  r.ClientId = choice.UserId;
  r.UserId = choice.UserId;
  r.PlaceName = choice.PlaceName;
  r.ClientName = choice.ClientName;
  r.CellId = choice.CellId;
  r.CellType = choice.CellType;
  r.AcceptedCount = choice.AcceptedCount;
  r.ExpectedCount = choice.ExpectedCount;
  r.Result = result;
  r.Msg = WavebreakerScanResult::GetMsg(result);
  r.PrevLocation = QxLocation_t{prev_location_id, prev_location_type};
  if (!written.empty()) {
    const Row& first = written.front();
    r.Shk_id = first.Shk_id;
    r.Qxsticker_id = first.Qxsticker_id;
    r.Rid = first.Rid;
    r.Sm_id = first.Sm_id;
    r.Nm_id = first.Nm_id;
    r.Chrt_id = first.Chrt_id;
  }
  return r;
}

}  // namespace models

// Their JSON tables are compiled once, in views.cpp.
ULVO_RECORD_EXTERN(models::ShkInOfficeViewModel)
ULVO_RECORD_EXTERN(models::DocInOffice)
ULVO_RECORD_EXTERN(models::ShkHistory)
ULVO_RECORD_EXTERN(models::ShkHistoryViewModel)
ULVO_RECORD_EXTERN(models::ShksInTransferBoxViewModel)
ULVO_RECORD_EXTERN(models::ShkOnDressing)
ULVO_RECORD_EXTERN(models::StoragePlace)
ULVO_RECORD_EXTERN(models::QxCell)
ULVO_RECORD_EXTERN(models::WavebreakerCellState)
ULVO_RECORD_EXTERN(models::QxLocation_t)
ULVO_RECORD_EXTERN(models::WavebreakerScanResult)
ULVO_RECORD_EXTERN(models::StorageScanResult)
ULVO_RECORD_EXTERN(models::CourierItem)
ULVO_RECORD_EXTERN(models::CourierQxCell)
ULVO_RECORD_EXTERN(models::ShkInOfficeReport)
ULVO_RECORD_EXTERN(models::ShkInFranchiseOfficeReport)
ULVO_RECORD_EXTERN(models::ShkInOfficePWA)
ULVO_RECORD_EXTERN(models::EncodedShk_t)
