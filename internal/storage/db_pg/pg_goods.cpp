// The online store's goods operations (see internal/db_qxrbo/db_qxrbo.h for the split): not-found
// removals, defect reports and box documents, incoming and outgoing boxes, marketplace boxes
// and the item history, each one call of a server function. Several functions take their
// arguments in another order than the interface; each call below lists them in the function's
// order. The columns of every select list are scanned by position, so each column list and the
// fields of its scan stand in the same order.
#include <string_view>

#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/db_pg/db_pg.h"

namespace db_pg {
namespace {

using db_qxrbo::Out_t;
using db_qxrbo::RowView;
using db_qxrbo::ScanRow;

// The box kind an office opens: an office return box.
constexpr std::int64_t kReturnBoxKind = 2;

// The last four columns can come back null: the test's box 701 has only an id and a creation time.
// They are therefore read into nullable fields, and a null leaves the field invalid instead of
// failing the read.
constexpr std::string_view kTbInInWorkGetColumns =
    "transfer_box_id, create_dt, accept_dt, accept_employee_id, driver_id, task_id";
// The field names do not always follow the columns: accept_employee_id lands in EmployeeId and
// task_id in Way_sheet_id. Check a change here by position, not by name.
base::Status ScanTbInInWorkGet(models::TransferBox& r, RowView row) {
  return ScanRow(row, r.BoxId, r.CreateDt, r.AcceptDt, r.EmployeeId, r.Driver_id, r.Way_sheet_id);
}

// These rows have no scanner of their own. The callback in RO_stb_get_shk_count_by_user_v1 scans
// them, because two rows of one customer end up in a single map entry.
constexpr std::string_view kStbGetShkCountByUserColumns = "user_id, is_courier, expected_count";

constexpr std::string_view kStbGetShkByTransferBoxColumns =
    "shk_id, qxsticker_id, sfpack_id, barcode, nm_id, price, currency, tech_size, is_adult, imt_name";
// The currency column fills Currency_iso. The price is read as a whole number with a decimal
// exponent, so 19.99 becomes Int 1999 with Exp -2 and is not rounded.
base::Status ScanStbGetShkByTransferBox(models::Stb_get_shk_by_transfer_box_t& r, RowView row) {
  return ScanRow(row, r.Shk_id, r.Qxsticker_id, r.Sfpack_id, r.Barcode, r.Nm_id, r.Price, r.Currency_iso, r.Tech_size,
                 r.Is_adult, r.Imt_name);
}

constexpr std::string_view kTbOutInWorkGetColumns =
    "transfer_box_id, create_dt, create_employee_id, close_dt, has_shks, tb_exists, shk_count, has_carton";
// HasShks and Exists are neighbours of the same nullable flag type, so swapping them would still
// compile and scan without an error while giving each record the wrong answers. EmployeeId holds
// the creator here, whereas in TransferBox it holds the employee who accepted the box.
base::Status ScanTbOutInWorkGet(models::ReturnBox& r, RowView row) {
  return ScanRow(row, r.BoxId, r.CreateDt, r.EmployeeId, r.CloseDt, r.HasShks, r.Exists, r.ShkCount, r.HasCarton);
}

constexpr std::string_view kTbOutDocGetAllColumns = "transfer_box_id, shk_id, shk_type_id, dt, employee_id";
// Four of the five fields are nullable integers, so a wrong order among them shows up only as
// wrong data. The type id can be negative, such as -11.
base::Status ScanTbOutDocGetAll(models::Tb_doc_t& r, RowView row) {
  return ScanRow(row, r.Transfer_box_id, r.Shk_id, r.Shk_type_id, r.Dt, r.Employee_id);
}

// The two literals join into one string, so the comma and space that end the first are needed.
// Without them the list would read "commentbarcode" and be one column short of the twelve fields
// scanned below.
constexpr std::string_view kSioGetHistColumns =
    "shk_id, qxsticker_id, dt, employee_id, location_id, location_type_id, place, context, cancel_type, comment, "
    "barcode, qx_item";
base::Status ScanSioGetHist(models::ShkHistory& r, RowView row) {
  return ScanRow(row, r.ShkId, r.StickerId, r.Dt, r.EmployeeId, r.Location_id, r.Location_type_id, r.Place, r.Context,
                 r.CancelType, r.Comment, r.Barcode, r.QxItem);
}

// Row scanner for reads that return a single number. RO_tb_out_get_carton and RO_tare_office_get
// share it.
base::Status ScanInt64(null::Int64& v, RowView row) { return ScanRow(row, v); }

}  // namespace

// ---- Not-found removals, defect reports and box documents ----

// The function takes neither the reason nor the flag.
base::Status QXRBO_t::RW_sio_set_not_found(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                           null::Int64 shk, null::Int64, null::Bool) {
  // The last two parameters are unnamed, so whatever the caller gives is dropped without an error:
  // (100, 9, 5, -1, true) is sent as [100, 9, 5].
  const base::SqlValue args[] = {office.Value(), employee.Value(), shk.Value()};
  // The function's name is passed twice, here and in the calls below. A failed call's log line
  // also carries it twice, before the error text and inside the select, so rename both together.
  return Write(ctx, DB, "ulvo.sio_not_found", "ulvo.sio_not_found", args);
}

// Sends the whole list as one JSON argument in a single call, so there is no loop over the reports
// here.
base::Status QXRBO_t::RW_sio_set_defect_v1(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                           const models::Sio_set_defect_db_list_t& items) {
  auto list = models::Value(items);
  // A list that cannot be turned into JSON ends the method with that error before the database is
  // touched.
  if (!list) return std::unexpected(list.error());
  // JsonText makes the argument arrive as JSON rather than as a quoted string. The list is moved
  // out here and must not be used afterwards.
  const base::SqlValue args[] = {office.Value(), employee.Value(), JsonText(std::move(*list))};
  return Write(ctx, DB, "ulvo.sio_set_defect_v1", "ulvo.sio_set_defect_v1", args);
}

// Here the interface and the function agree on the order. RW_tb_out_doc_del below takes the box
// last but sends it second, so neither argument list can be copied to the other.
base::Status QXRBO_t::RW_tb_out_doc_set(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                        null::Int64 box, null::Int64 shk, null::Int64 shk_type) {
  const base::SqlValue args[] = {office.Value(), employee.Value(), box.Value(), shk.Value(), shk_type.Value()};
  return Write(ctx, DB, "ulvo.tb_out_doc_set", "ulvo.tb_out_doc_set", args);
}

// The function takes the box before the document.
base::Status QXRBO_t::RW_tb_out_doc_del(const base::Context& ctx, null::Int64 office, null::Int64 shk,
                                        null::Int64 shk_type, null::Int64 box) {
  // A call with (100, 55, 2, 700) is sent as [100, 700, 55, 2]. All four are nullable integers, so
  // the compiler cannot catch a swap.
  const base::SqlValue args[] = {office.Value(), box.Value(), shk.Value(), shk_type.Value()};
  return Write(ctx, DB, "ulvo.tb_out_doc_del", "ulvo.tb_out_doc_del", args);
}

// ---- Incoming transfer boxes ----

Out_t<db_qxrbo::List<models::TransferBox>> QXRBO_t::RO_tb_in_in_work_get(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  return ReadList<models::TransferBox>(ctx, DB, "ulvo.tb_in_in_work_get", kTbInInWorkGetColumns,
                                       "ulvo.tb_in_in_work_get", args, ScanTbInInWorkGet);
}

// A row's count goes to the courier field of its customer's entry when the flag is true, to the
// pickup field otherwise; the other field keeps what an earlier row put there.
Out_t<std::map<std::string, models::Expected_t>> QXRBO_t::RO_stb_get_shk_count_by_user_v1(
    const base::Context& ctx, null::Int64 office, const std::optional<std::vector<std::string>>& customers) {
  // The callback fills the map as rows arrive, and a later failure sets only the error. The map
  // may then still hold entries from earlier rows, so callers must look at the error before using
  // the value.
  Out_t<std::map<std::string, models::Expected_t>> out;
  // The customers travel as one array argument rather than as joined text, so an id with a comma
  // in it, such as "U,4", stays a single element.
  const base::SqlValue args[] = {office.Value(), TextArray(customers)};
  auto st = Read(ctx, DB, "ulvo.stb_get_shk_count_by_user_v1", kStbGetShkCountByUserColumns,
                 "ulvo.stb_get_shk_count_by_user_v1", args, [&](const Row& r) -> base::Status {
                   // Declared inside the callback, so each row starts with fresh variables and
                   // nothing carries over from the row before.
                   null::String user_id;
                   null::Bool is_courier;
                   null::Int64 expected_count;
                   if (auto scanned = ScanRow(r, user_id, is_courier, expected_count); !scanned) return scanned;
                   // Creates the entry at a customer's first row and finds it again at later ones.
                   // Rows (U1, false, 2) and (U1, true, 1) thus give one entry with pickup 2 and
                   // courier 1. This runs after the scan, so a row that fails to scan adds no
                   // entry.
                   models::Expected_t& entry = out.value[user_id.Data];
                   // A null flag counts as pickup: (U2, null, 4) sets ExpectedPvz to 4 and leaves
                   // ExpectedCourier invalid.
                   if (is_courier.Valid && is_courier.Data) {
                     // The count is assigned, not added. If a customer had two rows with the same
                     // flag, the later one would replace the earlier.
                     entry.ExpectedCourier = expected_count;
                   } else {
                     entry.ExpectedPvz = expected_count;
                   }
                   return {};
                 });
  if (!st) out.err = st.error();
  return out;
}

Out_t<db_qxrbo::List<models::Stb_get_shk_by_transfer_box_t>> QXRBO_t::RO_stb_get_shk_by_transfer_box(
    const base::Context& ctx, null::Int64 office, null::Int64 box, null::String search) {
  const base::SqlValue args[] = {office.Value(), box.Value(), search.Value()};
  return ReadList<models::Stb_get_shk_by_transfer_box_t>(
      ctx, DB, "ulvo.stb_get_shk_by_transfer_box", kStbGetShkByTransferBoxColumns, "ulvo.stb_get_shk_by_transfer_box",
      args, ScanStbGetShkByTransferBox);
}

// The function takes the box before the employee.
base::Status QXRBO_t::RW_tbio_set(const base::Context& ctx, null::Int64 office, null::Int64 employee, null::Int64 box,
                                  null::String tare_sticker) {
  // (100, 9, 700, "TRBX700") is sent as [100, 700, 9, "TRBX700"]. A missing box or sticker still
  // makes the call, with null in its place.
  const base::SqlValue args[] = {office.Value(), box.Value(), employee.Value(), tare_sticker.Value()};
  return Write(ctx, DB, "ulvo.tb_io_set", "ulvo.tb_io_set", args);
}

base::Status QXRBO_t::RW_tb_in_in_work_del(const base::Context& ctx, null::Int64 office, null::Int64 employee) {
  const base::SqlValue args[] = {office.Value(), employee.Value()};
  return Write(ctx, DB, "ulvo.tb_in_in_work_del", "ulvo.tb_in_in_work_del", args);
}

base::Status QXRBO_t::RW_tb_in_finish_unpacking(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                                null::Int64 box) {
  const base::SqlValue args[] = {office.Value(), employee.Value(), box.Value()};
  return Write(ctx, DB, "ulvo.tb_in_finish_unpacking", "ulvo.tb_in_finish_unpacking", args);
}

base::Status QXRBO_t::RW_tb_in_finish_unpacking_all(const base::Context& ctx, null::Int64 office,
                                                    null::Int64 employee) {
  const base::SqlValue args[] = {office.Value(), employee.Value()};
  return Write(ctx, DB, "ulvo.tb_in_finish_unpacking_all", "ulvo.tb_in_finish_unpacking_all", args);
}

// The function takes the way sheet first and the reasons as an integer array.
base::Status QXRBO_t::RW_drivers_arrival_score(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                               const models::DriverScore_t& score) {
  // For example [4001, 100, "D7", 9, 4.5, [1, 2], comment]: the driver's id is text, unlike the
  // ids around it. Unset fields go as null, and unset reasons as null rather than an empty array.
  const base::SqlValue args[] = {score.Way_sheet_id.Value(), office.Value(),       score.Driver_id.Value(),
                                 employee.Value(),           score.Rating.Value(), IntArray(score.Reasons),
                                 score.Comment.Value()};
  return Write(ctx, DB, "ulvo.drivers_arrival_scores_add", "ulvo.drivers_arrival_scores_add", args);
}

// ---- Outgoing boxes ----

Out_t<db_qxrbo::List<models::ReturnBox>> QXRBO_t::RO_tb_out_in_work_get(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  return ReadList<models::ReturnBox>(ctx, DB, "ulvo.tb_out_in_work_get", kTbOutInWorkGetColumns,
                                     "ulvo.tb_out_in_work_get", args, ScanTbOutInWorkGet);
}

// No row is not an error: the result is an invalid number with no error set. If several rows come,
// the last one wins, so 3 then 4 gives 4.
Out_t<null::Int64> QXRBO_t::RO_tb_out_get_carton(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  // The column has the function's own name without the schema, which is what PostgreSQL calls the
  // only column of a function returning a plain value.
  return ReadOne<null::Int64>(ctx, DB, "ulvo.tb_out_get_carton", "tb_out_get_carton", "ulvo.tb_out_get_carton", args,
                              ScanInt64);
}

Out_t<db_qxrbo::List<models::Tb_doc_t>> QXRBO_t::RO_tb_out_doc_get_all(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  return ReadList<models::Tb_doc_t>(ctx, DB, "ulvo.tb_out_doc_get_all", kTbOutDocGetAllColumns,
                                    "ulvo.tb_out_doc_get_all", args, ScanTbOutDocGetAll);
}

// The function takes the box before the employee, then the box kind.
base::Status QXRBO_t::RW_tb_out_create(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                       null::Int64 box) {
  // The kind is fixed here and callers cannot choose it: (100, 9, 900) becomes [100, 900, 9, 2].
  const base::SqlValue args[] = {office.Value(), box.Value(), employee.Value(), kReturnBoxKind};
  return Write(ctx, DB, "ulvo.tb_out_create", "ulvo.tb_out_create", args);
}

// Unlike RW_tb_out_create, this method itself takes the box before the employee. Both are nullable
// integers, so a caller who copies the argument order from the other method gets no compile error.
base::Status QXRBO_t::RW_tb_out_close(const base::Context& ctx, null::Int64 office, null::Int64 box,
                                      null::Int64 employee) {
  const base::SqlValue args[] = {office.Value(), box.Value(), employee.Value()};
  return Write(ctx, DB, "ulvo.tb_out_close", "ulvo.tb_out_close", args);
}

base::Status QXRBO_t::RW_tb_out_close_all(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  return Write(ctx, DB, "ulvo.tb_out_close_all", "ulvo.tb_out_close_all", args);
}

base::Status QXRBO_t::RW_tb_out_del(const base::Context& ctx, null::Int64 office, null::Int64 box) {
  const base::SqlValue args[] = {office.Value(), box.Value()};
  return Write(ctx, DB, "ulvo.tb_out_del", "ulvo.tb_out_del", args);
}

// Follows the same rule as RO_tb_out_get_carton when several rows come: 20 then 30 gives 30. This
// function lives in the bo schema, not in ulvo.
Out_t<null::Int64> QXRBO_t::RO_tare_office_get(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  return ReadOne<null::Int64>(ctx, DB, "bo.tare_office_get", "dst_office_id", "bo.tare_office_get", args, ScanInt64);
}

// ---- Item history ----

Out_t<db_qxrbo::List<models::ShkHistory>> QXRBO_t::RO_sio_get_hist(const base::Context& ctx, null::Int64 office,
                                                                   null::Int64 shk, null::String code,
                                                                   null::Time date) {
  // A filter left unset is sent as null, so a call with only the office gives [100, null, null,
  // null]. The date goes as a moment in time, and its zone offset does not shift it.
  const base::SqlValue args[] = {office.Value(), shk.Value(), code.Value(), date.Value()};
  return ReadList<models::ShkHistory>(ctx, DB, "ulvo.sio_get_hist", kSioGetHistColumns, "ulvo.sio_get_hist", args,
                                      ScanSioGetHist);
}

// ---- Marketplace boxes ----

// The function takes the employee first.
base::Status QXRBO_t::RW_ulvo_suppliers_tb_io_set(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                                  null::Int64 box, null::String tare_sticker,
                                                  const models::MarketplaceBoxList_t& items) {
  auto list = models::Value(items);
  // As with the defect reports, a conversion failure returns before any call is made. An empty
  // list is no failure: it is sent as [].
  if (!list) return std::unexpected(list.error());
  // Employee 9 at office 100 gives [9, 100, ...], the reverse of the other writes that start with
  // the office. Both are nullable integers, so the usual order would compile here and send each in
  // the other's place.
  const base::SqlValue args[] = {employee.Value(), office.Value(), box.Value(), tare_sticker.Value(),
                                 JsonText(std::move(*list))};
  return Write(ctx, DB, "ulvo.suppliers_tb_io_set", "ulvo.suppliers_tb_io_set", args);
}

}  // namespace db_pg
