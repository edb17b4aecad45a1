#pragma once
// Rows and arguments of the goods-flow operations of the stores: defect reports, incoming and
// outgoing boxes in work, items expected in boxes, the driver's arrival score, documents in
// boxes and the items of a marketplace seller's box. Plain values, safe from any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/models/fwd.h"
#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/base/sql_value.h"
#include "lib/null/null.h"

namespace models {

// One defect or substitution report of an item.
struct Sio_set_defect_db_t {
  null::Int64 Shk_id;
  null::Int64 Substitution_reason_id;
  null::Int64 Defect_reason_id;
  null::String Defect_comment;

  ULVO_RECORD(Sio_set_defect_db_t,
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Substitution_reason_id, "substitution_reason_id"),
              ULVO_FIELD(Defect_reason_id, "defect_reason_id"),
              ULVO_FIELD(Defect_comment, "comment"));
};
// The list as the stores take it: its JSON text.
base::Result<base::SqlValue> Value(const Sio_set_defect_db_list_t& list);

// An incoming box in work. The store fills the box, the acceptance, the driver and the way
// sheet; the handlers fill the rest.
struct TransferBox {
  null::Int64 EmployeeId;
  null::String EmployeeName;
  null::Int64 BoxId;
  null::Int64 SmId;
  null::Time CreateDt;
  null::Time AcceptDt;
  null::String BoxName;
  null::Bool IsForSupplier;
  null::Bool IsAccepted;
  null::String Driver_id;
  null::Int64 Way_sheet_id;

  ULVO_RECORD(TransferBox,
              ULVO_FIELD(EmployeeId, "employeeId"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(BoxId, "boxId"),
              ULVO_FIELD(SmId, "smId"),
              ULVO_FIELD(CreateDt, "create_dt"),
              ULVO_FIELD(AcceptDt, "acceptDt"),
              ULVO_FIELD(BoxName, "boxName"),
              ULVO_FIELD(IsForSupplier, "isForSupplier"),
              ULVO_FIELD(IsAccepted, "isAccepted"),
              ULVO_FIELD(Driver_id, "driverId"),
              ULVO_FIELD(Way_sheet_id, "way_sheet_id"));
};

// The items still expected for one customer: by courier and for pickup at the office.
struct Expected_t {
  null::Int64 ExpectedCourier;
  null::Int64 ExpectedPvz;

  ULVO_RECORD(Expected_t,
              ULVO_FIELD(ExpectedCourier, "expected_courier"),
              ULVO_FIELD(ExpectedPvz, "expected_pvz"));
};

// An item still expected in an incoming box. Encoded_shk_id is filled by the handler.
struct Stb_get_shk_by_transfer_box_t {
  null::Int64 Shk_id;
  null::Int64 Qxsticker_id;
  null::Int64 Sfpack_id;
  null::String Barcode;
  null::Int64 Nm_id;
  null::Decimal64 Price;  // in currency units
  null::String Currency_iso;
  null::String Tech_size;
  null::Bool Is_adult;
  null::String Imt_name;
  null::String Encoded_shk_id;

  ULVO_RECORD(Stb_get_shk_by_transfer_box_t,
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"),
              ULVO_FIELD(Sfpack_id, "sfpack_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Currency_iso, "currency_iso"),
              ULVO_FIELD(Tech_size, "tech_size"),
              ULVO_FIELD(Is_adult, "is_adult"),
              ULVO_FIELD(Imt_name, "imt_name"),
              ULVO_FIELD(Encoded_shk_id, "encoded_shk_id"));
};

// The employee's rating of a driver's arrival, as the request body carries it.
struct DriverScore_t {
  null::Int64 Way_sheet_id;
  null::String Driver_id;
  null::Float64 Rating;
  std::optional<std::vector<std::int64_t>> Reasons;  // reason ids
  null::String Comment;

  ULVO_RECORD(DriverScore_t,
              ULVO_FIELD(Way_sheet_id, "way_sheet_id"),
              ULVO_FIELD(Driver_id, "driver_id"),
              ULVO_FIELD(Rating, "rating"),
              ULVO_FIELD(Reasons, "reasons"),
              ULVO_FIELD(Comment, "comment"));
};

// An outgoing box in work. The store fills the box, its creator, contents and times; the
// handlers fill the names, the type, the date texts and the flags.
struct ReturnBox {
  null::String EmployeeName;
  null::Int64 BoxId;
  null::Int64 BoxType;
  null::Int64 EmployeeId;
  null::Bool HasShks;
  null::Bool HasCarton;
  null::Int64 ShkCount;
  null::Bool Exists;
  null::Time CreateDt;
  null::Time CloseDt;
  null::String CreateDtString;
  null::String CloseDtString;
  null::Bool CanDelete;
  null::Bool IsClosed;

  ULVO_RECORD(ReturnBox,
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(BoxId, "boxId"),
              ULVO_FIELD(BoxType, "boxType"),
              ULVO_FIELD(EmployeeId, "employeeId"),
              ULVO_FIELD(HasShks, "hasShks"),
              ULVO_FIELD(HasCarton, "hasCarton"),
              ULVO_FIELD(ShkCount, "shkCount"),
              ULVO_FIELD(Exists, "tbExists"),
              ULVO_FIELD(CreateDt, "createDt"),
              ULVO_FIELD(CloseDt, "closeDt"),
              ULVO_FIELD(CreateDtString, "createDtString"),
              ULVO_FIELD(CloseDtString, "closeDtString"),
              ULVO_FIELD(CanDelete, "canDelete"),
              ULVO_FIELD(IsClosed, "isClosed"));
};

// A document or carton unit booked into an outgoing box.
struct Tb_doc_t {
  null::Int64 Transfer_box_id;
  null::Int64 Shk_id;
  null::Int64 Shk_type_id;
  null::Time Dt;
  null::Int64 Employee_id;

  ULVO_RECORD(Tb_doc_t,
              ULVO_FIELD(Transfer_box_id, "transfer_box_id"),
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Shk_type_id, "shk_type_id"),
              ULVO_FIELD(Dt, "dt"),
              ULVO_FIELD(Employee_id, "employee_id"));
};

// One item of a marketplace seller's box.
struct MarketplaceBox_t {
  null::String User_shard_id;  // the customer's shard, a number written as text
  null::String Rid;
  null::String Barcode;
  null::Float64 Price;  // in currency units
  null::Int64 Chrt_id;
  null::Int64 Nm_id;
  null::Int64 Shk_id;        // the item barcode number
  null::Int64 Qxsticker_id;  // the item sticker number
  null::Int64 Sm_id;         // the shipment kind
  null::Int64 Currency;      // the currency, as a number
  null::Bool No_qx_sticker;  // the item carries no sticker

  ULVO_RECORD(MarketplaceBox_t,
              ULVO_FIELD(User_shard_id, "user_shard_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"),
              ULVO_FIELD(Sm_id, "sm_id"),
              ULVO_FIELD(Currency, "currency"),
              ULVO_FIELD(No_qx_sticker, "no_qx_sticker"));
};
// The list as the local store takes it: its JSON text as a byte string.
base::Result<base::SqlValue> Value(const MarketplaceBoxList_t& list);

}  // namespace models

// Their JSON tables are compiled once, in store_goods.cpp.
ULVO_RECORD_EXTERN(models::Sio_set_defect_db_t)
ULVO_RECORD_EXTERN(models::TransferBox)
ULVO_RECORD_EXTERN(models::Expected_t)
ULVO_RECORD_EXTERN(models::Stb_get_shk_by_transfer_box_t)
ULVO_RECORD_EXTERN(models::DriverScore_t)
ULVO_RECORD_EXTERN(models::ReturnBox)
ULVO_RECORD_EXTERN(models::Tb_doc_t)
ULVO_RECORD_EXTERN(models::MarketplaceBox_t)
