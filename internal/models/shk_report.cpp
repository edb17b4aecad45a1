/*
 * Turns the item report service's answers into the rows the report screen reads, by copying fields
 * one by one under new names. The functions read only their own Data and build fresh values, so
 * they can be called in any order. They differ in what an empty answer gives: no item, one row of
 * nulls, or an empty list. Null values are carried over as null.
 */
#include "internal/models/shk_report.h"

namespace models {

std::optional<VerticaShkInfo_t> ShkReportInfoResp_t::Convert() const {
  const ShkReportInfoDataResp_t& d = Data;
  // Only validity is tested, so an id of 0 still gives a view. All other fields may be null.
  if (!d.Shk_id.Valid) return std::nullopt;
  VerticaShkInfo_t v;
  v.Giid = d.Gi_id;
  v.CreateDt = d.Creator_dt;
  v.ShkId = d.Shk_id;
  v.Name = d.Imt_name;
  v.Article = d.Articul;
  v.ChrtName = d.Chrt_name;
  v.NmId = d.Nm_id;
  v.Barcode = d.Barcode;
  v.Vat = d.Nds;
  // The view has one price, and it is this one; Finished_currency_price stays behind in the
  // answer.
  v.Price = d.Finished_price;
  v.CurrencyName = d.Currency_name_shot;
  v.SupplierName = d.Supplier_name;
  v.LastClientName = d.Last_sale_client;
  v.BrandName = d.Brand_name;
  return v;
}

std::vector<VerticaShkReturn_t> ShkReportReturnResp_t::Convert() const {
  const ShkReportReturnDataResp_t& d = Data;
  VerticaShkReturn_t v;
  v.ActType = d.Type;
  v.DocId = d.Doc_id;
  v.DocDt = d.Doc_dt;
  v.OrderId = d.Order_id;
  v.Reason = d.Reason_description;
  v.Comment = d.Comment;
  v.DocNum = d.Doc_num;
  v.PaymentTypeName = d.Payment_type_name;
  v.OnlineAmount = d.Online_amount;
  v.EmployeeName = d.Employee_name;
  v.DateId = d.Date_id;
  v.IsStorno = d.Is_storno;
  v.Status = d.Status;
  v.CustomerCode = d.Customer_code;
  v.CustomerName = d.Customer_name;
  // The row is added without a look at the contents, so an answer with no data gives a single row
  // of nulls.
  return {v};
}

std::vector<VerticaShkHistory_t> ShkReportStatusHistoryResp_t::Convert() const {
  std::vector<VerticaShkHistory_t> out;
  // A missing list and an empty one both end as an empty vector; the row order is kept otherwise.
  if (!Data) return out;
  out.reserve(Data->size());
  for (const ShkReportStatusHistoryDataResp_t& d : *Data) {
    VerticaShkHistory_t v;
    v.StateDt = d.State_dt;
    v.StateDescription = d.State_descr;
    v.StateId = d.State_id;
    v.PlaceName = d.Place_name;
    v.OperationType = d.Oper_type;
    v.EmployeeName = d.State_employee_name;
    v.DateId = d.Date_id;
    v.EmployeeId = d.State_employee_id;
    v.PlaceCod = d.Place_cod;
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<VerticaShkShipping_t> ShkReportShippingResp_t::Convert() const {
  std::vector<VerticaShkShipping_t> out;
  if (!Data) return out;
  out.reserve(Data->size());
  for (const ShkReportShippingDataResp_t& d : *Data) {
    VerticaShkShipping_t v;
    v.ShippingId = d.Shipping_id;
    v.CloseDt = d.Close_dt;
    v.TtnId = d.Ttn_id;
    v.SrcOffice = d.Src_office;
    v.DstOffice = d.Dst_office;
    v.TransferBoxId = d.Transfer_box_id;
    v.BoxType = d.Box_type;
    v.OrderId = d.Order_id;
    v.OutfitId = d.Outfit_id;
    v.SrcOfficeName = d.Src_office_name;
    v.DstOfficeName = d.Dst_office_name;
    v.EmployeeName = d.Employee_name;
    v.CustomerCode = d.Customer_code;
    v.CustomerName = d.Customer_name;
    v.DateId = d.Date_id;  // the same instant, now written as a time text
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace models

// The counterpart of the ULVO_RECORD_EXTERN list in the header. A record added to or removed from
// one list has to be changed in the other as well.
ULVO_RECORD_INSTANCE(models::ShkReportInfoDataResp_t)
ULVO_RECORD_INSTANCE(models::ShkReportReturnDataResp_t)
ULVO_RECORD_INSTANCE(models::ShkReportStatusHistoryDataResp_t)
ULVO_RECORD_INSTANCE(models::ShkReportShippingDataResp_t)
ULVO_RECORD_INSTANCE(models::VerticaShkInfo_t)
ULVO_RECORD_INSTANCE(models::VerticaShkReturn_t)
ULVO_RECORD_INSTANCE(models::VerticaShkHistory_t)
ULVO_RECORD_INSTANCE(models::VerticaShkShipping_t)
ULVO_RECORD_INSTANCE(models::VerticaReportSummary_t)
ULVO_RECORD_INSTANCE(models::ShkReportInfoResp_t)
ULVO_RECORD_INSTANCE(models::ShkReportReturnResp_t)
ULVO_RECORD_INSTANCE(models::ShkReportStatusHistoryResp_t)
ULVO_RECORD_INSTANCE(models::ShkReportShippingResp_t)
