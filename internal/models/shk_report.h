/*
 * Describes the item report twice: as the service sends it, with snake_case keys, and as the
 * screen gets it, with camelCase keys. An answer is parsed into one of the structs that pair Data
 * with Status, its Convert builds the matching view, and the views have their places in one
 * summary. Each ULVO_RECORD table is the only link between a member and its JSON key, so a member
 * can be renamed freely but a changed key changes the exchange format. Nearly all fields are
 * nullable, which keeps "not given" apart from 0, false or an empty text.
 */
#pragma once
// Item reports: the answers of the item report service (item information, return acts,
// shipping and status history) and the views the item report screen reads.
// Plain values; the conversions are pure and safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// ---- Service answers ------------------------------------------------------------------------

struct ShkReportInfoDataResp_t {
  // Decides whether there is a report at all: when this is null, Convert returns nothing, whatever
  // the other fields hold.
  null::Int64 Shk_id;
  null::Int64 Gi_id;
  null::Time Creator_dt;
  null::String Brand_name;
  null::String Imt_name;
  null::String Articul;
  null::String Chrt_name;
  null::Int64 Nm_id;
  // Parsed but not carried into the view, which shows only the Chrt_name text.
  null::Int64 Chrt_id;
  null::String Barcode;
  null::Int64 StickerId;  // never exchanged
  null::Int64 Nds;
  // This becomes the view's Price. The currency variant below is parsed but not passed on.
  null::Decimal64 Finished_price;
  null::Decimal64 Finished_currency_price;
  null::String Currency_name_shot;
  null::Int64 Supplier_id;
  null::String Supplier_name;
  null::String Qxuser_id;
  null::String Last_sale_client;
  null::Int64 Photo_count;
  // Optional around the vector, so that a null list and an empty one remain different after
  // parsing. The view has no place for it.
  std::optional<std::vector<std::string>> Img_urls;
  null::String Contents;
  null::String Color;
  null::Bool Is_adult;
  null::Int64 Weight_brutto;

  // StickerId has no entry here, so a key of that kind in the answer would not reach the member,
  // and writing the record does not mention it.
  ULVO_RECORD(ShkReportInfoDataResp_t,
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Gi_id, "gi_id"),
              ULVO_FIELD(Creator_dt, "creator_dt"),
              ULVO_FIELD(Brand_name, "brand_name"),
              ULVO_FIELD(Imt_name, "imt_name"),
              ULVO_FIELD(Articul, "articul"),
              ULVO_FIELD(Chrt_name, "chrt_name"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Nds, "nds"),
              ULVO_FIELD(Finished_price, "finished_price"),
              ULVO_FIELD(Finished_currency_price, "finished_currency_price"),
              ULVO_FIELD(Currency_name_shot, "currency_name_shot"),
              ULVO_FIELD(Supplier_id, "supplier_id"),
              ULVO_FIELD(Supplier_name, "supplier_name"),
              ULVO_FIELD(Qxuser_id, "qxuser_id"),
              ULVO_FIELD(Last_sale_client, "last_sale_client"),
              ULVO_FIELD(Photo_count, "photo_count"),
              ULVO_FIELD(Img_urls, "img_urls"),
              ULVO_FIELD(Contents, "contents"),
              ULVO_FIELD(Color, "color"),
              ULVO_FIELD(Is_adult, "is_adult"),
              ULVO_FIELD(Weight_brutto, "weight_brutto"));
};

// One return act. All its fields reach the view, but the view lists them in another order, so they
// have to be matched by name and never by position.
struct ShkReportReturnDataResp_t {
  null::String Employee_name;
  null::String Status;
  null::String Doc_num;
  null::String Customer_name;
  null::String Payment_type_name;
  null::String Reason_description;
  null::String Customer_code;
  null::Decimal64 Online_amount;
  null::String Comment;
  null::String Type;
  null::Int64 Order_id;
  // A plain number here and in the return view. The field of the same name in the shipping answer
  // is a time instead.
  null::Int64 Date_id;
  null::Int64 Doc_id;
  null::Bool Is_storno;
  null::Time Doc_dt;

  ULVO_RECORD(ShkReportReturnDataResp_t,
              ULVO_FIELD(Employee_name, "employee_name"),
              ULVO_FIELD(Status, "status"),
              ULVO_FIELD(Doc_num, "doc_num"),
              ULVO_FIELD(Customer_name, "customer_name"),
              ULVO_FIELD(Payment_type_name, "payment_type_name"),
              ULVO_FIELD(Reason_description, "reason_description"),
              ULVO_FIELD(Customer_code, "customer_code"),
              ULVO_FIELD(Online_amount, "online_amount"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(Type, "type"),
              ULVO_FIELD(Order_id, "order_id"),
              ULVO_FIELD(Date_id, "date_id"),
              ULVO_FIELD(Doc_id, "doc_id"),
              ULVO_FIELD(Is_storno, "is_storno"),
              ULVO_FIELD(Doc_dt, "doc_dt"));
};

// One step in the item's history. The view takes the state, place, operation and employee; the
// office fields, Ts and Action_description stop here.
struct ShkReportStatusHistoryDataResp_t {
  null::String State_employee_name;
  null::String Place_name;
  null::String State_descr;
  // A text, unlike the other ids in this struct, which are numbers. The view keeps it as text.
  null::String State_id;
  null::String Office_name;
  null::Int64 State_employee_id;
  null::Int64 Date_id;
  null::Int64 Oper_type;
  null::Int64 Place_cod;
  null::Int64 Office_id;
  // The time the view shows for a step. Ts is a second time in the same row and is not passed on.
  null::Time State_dt;
  null::Int64 Dst_office_id;
  null::String Dst_office_name;
  null::Time Ts;
  null::String Action_description;

  ULVO_RECORD(ShkReportStatusHistoryDataResp_t,
              ULVO_FIELD(State_employee_name, "state_employee_name"),
              ULVO_FIELD(Place_name, "place_name"),
              ULVO_FIELD(State_descr, "state_descr"),
              ULVO_FIELD(State_id, "state_id"),
              ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(State_employee_id, "state_employee_id"),
              ULVO_FIELD(Date_id, "date_id"),
              ULVO_FIELD(Oper_type, "oper_type"),
              ULVO_FIELD(Place_cod, "place_cod"),
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(State_dt, "state_dt"),
              ULVO_FIELD(Dst_office_id, "dst_office_id"),
              ULVO_FIELD(Dst_office_name, "dst_office_name"),
              ULVO_FIELD(Ts, "ts"),
              ULVO_FIELD(Action_description, "action_description"));
};

// One shipping of the item. All fields are carried into the view, and Date_id alone changes its
// form on the way.
struct ShkReportShippingDataResp_t {
  null::String Box_type;
  null::String Dst_office_name;
  null::String Customer_name;
  // The offices come as a pair of texts each, this one and a separate Src_office_name, and both
  // are kept.
  null::String Src_office;
  null::String Dst_office;
  null::String Customer_code;
  null::String Employee_name;
  null::String Src_office_name;
  null::Int64 Shipping_id;
  null::Int64 Outfit_id;
  null::Int64 Order_id;
  null::Int64 Transfer_box_id;
  null::Int64 Ttn_id;
  null::Time Close_dt;
  // As an example, 1744192800 stands for 10:00 UTC on 9 April 2025. The type must stay distinct
  // from null::Time, since it is what makes the number readable as an instant.
  null::TimeUnix Date_id;  // seconds since 1970

  ULVO_RECORD(ShkReportShippingDataResp_t,
              ULVO_FIELD(Box_type, "box_type"),
              ULVO_FIELD(Dst_office_name, "dst_office_name"),
              ULVO_FIELD(Customer_name, "customer_name"),
              ULVO_FIELD(Src_office, "src_office"),
              ULVO_FIELD(Dst_office, "dst_office"),
              ULVO_FIELD(Customer_code, "customer_code"),
              ULVO_FIELD(Employee_name, "employee_name"),
              ULVO_FIELD(Src_office_name, "src_office_name"),
              ULVO_FIELD(Shipping_id, "shipping_id"),
              ULVO_FIELD(Outfit_id, "outfit_id"),
              ULVO_FIELD(Order_id, "order_id"),
              ULVO_FIELD(Transfer_box_id, "transfer_box_id"),
              ULVO_FIELD(Ttn_id, "ttn_id"),
              ULVO_FIELD(Close_dt, "close_dt"),
              ULVO_FIELD(Date_id, "date_id"));
};

// ---- Views ----------------------------------------------------------------------------------

struct VerticaShkInfo_t {
  null::Int64 Giid;
  null::Time CreateDt;
  null::Int64 ShkId;
  // Its key is still written, with null as the value, because the table below lists it without
  // kOmitEmpty.
  null::Int64 StickerId;  // stays empty
  null::String Name;
  null::String Article;
  null::String ChrtName;
  null::Int64 NmId;
  null::String Barcode;
  // Filled from the answer's Nds.
  null::Int64 Vat;
  null::Decimal64 Price;
  null::String CurrencyName;
  null::String SupplierName;
  null::String LastClientName;
  null::String BrandName;

  // No entry is marked kOmitEmpty, so readers find all the keys each time and must expect null in
  // them.
  ULVO_RECORD(VerticaShkInfo_t,
              ULVO_FIELD(Giid, "giid"),
              ULVO_FIELD(CreateDt, "createDt"),
              ULVO_FIELD(ShkId, "shkId"),
              ULVO_FIELD(StickerId, "stickerId"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Article, "article"),
              ULVO_FIELD(ChrtName, "chrtName"),
              ULVO_FIELD(NmId, "nmId"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Vat, "vat"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(CurrencyName, "currencyName"),
              ULVO_FIELD(SupplierName, "supplierName"),
              ULVO_FIELD(LastClientName, "lastClientName"),
              ULVO_FIELD(BrandName, "brandName"));
};

// The view of a return act. Convert fills every field, so a null here means that the service gave
// none.
struct VerticaShkReturn_t {
  null::String ActType;
  null::Int64 DocId;
  null::Time DocDt;
  null::Int64 OrderId;
  null::String Reason;
  null::String Comment;
  null::String DocNum;
  null::String PaymentTypeName;
  null::Decimal64 OnlineAmount;
  null::String EmployeeName;
  // Passed through as the service's number, with no conversion to a date.
  null::Int64 DateId;
  null::Bool IsStorno;
  null::String Status;
  null::String CustomerCode;
  null::String CustomerName;

  ULVO_RECORD(VerticaShkReturn_t,
              ULVO_FIELD(ActType, "actType"),
              ULVO_FIELD(DocId, "docId"),
              ULVO_FIELD(DocDt, "docDt"),
              ULVO_FIELD(OrderId, "orderId"),
              ULVO_FIELD(Reason, "reason"),
              ULVO_FIELD(Comment, "comment"),
              ULVO_FIELD(DocNum, "docNum"),
              ULVO_FIELD(PaymentTypeName, "paymentTypeName"),
              ULVO_FIELD(OnlineAmount, "onlineAmount"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(DateId, "dateId"),
              ULVO_FIELD(IsStorno, "isStorno"),
              ULVO_FIELD(Status, "status"),
              ULVO_FIELD(CustomerCode, "customerCode"),
              ULVO_FIELD(CustomerName, "customerName"));
};

// The view of one history step, with fewer fields than the answer's row. Showing another one takes
// a member here, an entry in the table and a line in Convert.
struct VerticaShkHistory_t {
  null::Time StateDt;
  null::String StateDescription;
  null::String StateId;
  null::String PlaceName;
  // Comes from Oper_type and stays a bare number; no text is looked up for it.
  null::Int64 OperationType;
  null::String EmployeeName;
  null::Int64 DateId;
  null::Int64 EmployeeId;
  null::Int64 PlaceCod;

  ULVO_RECORD(VerticaShkHistory_t,
              ULVO_FIELD(StateDt, "stateDt"),
              ULVO_FIELD(StateDescription, "stateDescription"),
              ULVO_FIELD(StateId, "stateId"),
              ULVO_FIELD(PlaceName, "placeName"),
              ULVO_FIELD(OperationType, "operationType"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(DateId, "dateId"),
              ULVO_FIELD(EmployeeId, "employeeId"),
              ULVO_FIELD(PlaceCod, "placeCod"));
};

// The view of one shipping. A new field has to be added here, in the table and in Convert, because
// nothing copies fields automatically.
struct VerticaShkShipping_t {
  null::Int64 ShippingId;
  null::Time CloseDt;
  null::Int64 TtnId;
  null::String SrcOffice;
  null::String DstOffice;
  null::Int64 TransferBoxId;
  null::String BoxType;
  null::Int64 OrderId;
  null::Int64 OutfitId;
  null::String SrcOfficeName;
  null::String DstOfficeName;
  null::String EmployeeName;
  null::String CustomerCode;
  null::String CustomerName;
  null::Time DateId;  // written as a time text, though the service sends seconds

  ULVO_RECORD(VerticaShkShipping_t,
              ULVO_FIELD(ShippingId, "shippingId"),
              ULVO_FIELD(CloseDt, "closeDt"),
              ULVO_FIELD(TtnId, "ttnId"),
              ULVO_FIELD(SrcOffice, "srcOffice"),
              ULVO_FIELD(DstOffice, "dstOffice"),
              ULVO_FIELD(TransferBoxId, "transferBoxId"),
              ULVO_FIELD(BoxType, "boxType"),
              ULVO_FIELD(OrderId, "orderId"),
              ULVO_FIELD(OutfitId, "outfitId"),
              ULVO_FIELD(SrcOfficeName, "srcOfficeName"),
              ULVO_FIELD(DstOfficeName, "dstOfficeName"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(CustomerCode, "customerCode"),
              ULVO_FIELD(CustomerName, "customerName"),
              ULVO_FIELD(DateId, "dateId"));
};

// The whole report; each part is left out of the JSON when absent or empty.
struct VerticaReportSummary_t {
  // Optional because the item's Convert may return nothing. The other parts use an empty vector
  // for the same purpose.
  std::optional<VerticaShkInfo_t> ShkInfo;
  // When filled from Convert this holds one row even for an empty answer, so the key then appears
  // with a row of nulls and is not left out.
  std::vector<VerticaShkReturn_t> ReturnInfo;
  // Convert gives an empty vector for a missing list, and so this key and the history's disappear
  // from the JSON in that case.
  std::vector<VerticaShkShipping_t> ShippingInfo;
  std::vector<VerticaShkHistory_t> ShkHistory;

  ULVO_RECORD(VerticaReportSummary_t,
              ULVO_FIELD(ShkInfo, "shkInfo", base::kOmitEmpty),
              ULVO_FIELD(ReturnInfo, "returnInfo", base::kOmitEmpty),
              ULVO_FIELD(ShippingInfo, "shippingInfo", base::kOmitEmpty),
              ULVO_FIELD(ShkHistory, "shkHistory", base::kOmitEmpty));
};

// ---- Answers with their conversions ---------------------------------------------------------

struct ShkReportInfoResp_t {
  // A plain record, not an optional: when the service sends no data it simply stays full of nulls,
  // and the null Shk_id tells Convert that there is no item.
  ShkReportInfoDataResp_t Data;
  // Convert does not look at the status. A caller who needs to tell a failed answer from an empty
  // one has to read it separately.
  null::Int64 Status;

  ULVO_RECORD(ShkReportInfoResp_t, ULVO_FIELD(Data, "data"), ULVO_FIELD(Status, "status"));

  // The item's view; nothing when the service named no item.
  std::optional<VerticaShkInfo_t> Convert() const;
};

struct ShkReportReturnResp_t {
  // A single record and not a list, although Convert returns a vector to suit the summary's
  // ReturnInfo.
  ShkReportReturnDataResp_t Data;
  null::Int64 Status;

  ULVO_RECORD(ShkReportReturnResp_t, ULVO_FIELD(Data, "data"), ULVO_FIELD(Status, "status"));

  // Always one row, also for an empty answer.
  std::vector<VerticaShkReturn_t> Convert() const;
};

struct ShkReportStatusHistoryResp_t {
  // Optional, so null and [] can be told apart in the parsed answer. The difference ends in
  // Convert, which returns an empty vector for both.
  std::optional<std::vector<ShkReportStatusHistoryDataResp_t>> Data;
  null::Int64 Status;

  ULVO_RECORD(ShkReportStatusHistoryResp_t, ULVO_FIELD(Data, "data"), ULVO_FIELD(Status, "status"));

  // One view per row, in the order the service sent them; nothing is sorted, merged or filtered.
  std::vector<VerticaShkHistory_t> Convert() const;
};

struct ShkReportShippingResp_t {
  // May be null like the history list, and must be tested before its rows are read.
  std::optional<std::vector<ShkReportShippingDataResp_t>> Data;
  null::Int64 Status;

  ULVO_RECORD(ShkReportShippingResp_t, ULVO_FIELD(Data, "data"), ULVO_FIELD(Status, "status"));

  // Keeps the service's order too, and turns each Date_id from seconds into a time that the view
  // writes as text.
  std::vector<VerticaShkShipping_t> Convert() const;
};

}  // namespace models

// Their JSON tables are compiled once, in shk_report.cpp.
ULVO_RECORD_EXTERN(models::ShkReportInfoDataResp_t)
ULVO_RECORD_EXTERN(models::ShkReportReturnDataResp_t)
ULVO_RECORD_EXTERN(models::ShkReportStatusHistoryDataResp_t)
ULVO_RECORD_EXTERN(models::ShkReportShippingDataResp_t)
ULVO_RECORD_EXTERN(models::VerticaShkInfo_t)
ULVO_RECORD_EXTERN(models::VerticaShkReturn_t)
ULVO_RECORD_EXTERN(models::VerticaShkHistory_t)
ULVO_RECORD_EXTERN(models::VerticaShkShipping_t)
ULVO_RECORD_EXTERN(models::VerticaReportSummary_t)
ULVO_RECORD_EXTERN(models::ShkReportInfoResp_t)
ULVO_RECORD_EXTERN(models::ShkReportReturnResp_t)
ULVO_RECORD_EXTERN(models::ShkReportStatusHistoryResp_t)
ULVO_RECORD_EXTERN(models::ShkReportShippingResp_t)
