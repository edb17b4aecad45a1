// The local store's goods operations (see internal/db_qxrbo/db_qxrbo.h for the split): not-found
// removals, defect reports and box documents, incoming and outgoing boxes, marketplace boxes
// and the item history. Each runs embedded query files; a read's columns are scanned by
// position, so each scan lists its fields in the order of its file's select list. The office
// argument is never passed on: the local database serves one office.
#include <string>
#include <string_view>

#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/db_sqlite/qxrbo.h"

namespace db_sqlite {
namespace {

using db_qxrbo::Out_t;
using db_qxrbo::RowView;
using db_qxrbo::ScanRow;

// The names carry no extension; FileLabel adds it for log labels. Where an operation has a check
// and a create file, both get the same argument list, so renumbering the parameters of one means
// changing the other and the list in the operation.
constexpr std::string_view kSioSetNotFound = "queries/sio_set_not_found_v001";
constexpr std::string_view kSioSetDefectCheck = "queries/sio_set_defect_check_v002";
constexpr std::string_view kSioSetDefectCreate = "queries/sio_set_defect_create_v002";
constexpr std::string_view kTbOutDocSet = "queries/tb_out_doc_set_v001";
constexpr std::string_view kTbOutDocDel = "queries/tb_out_doc_del_v001";

constexpr std::string_view kTbInInWorkGet = "queries/tb_in_in_work_get_v001";
constexpr std::string_view kStbGetShkCountByUser = "queries/stb_get_shk_count_by_user_v002";
constexpr std::string_view kStbGetShkByTransferBox = "queries/stb_get_shk_by_transfer_box_v001";
constexpr std::string_view kTbIoSetCheck = "queries/tb_io_set_check_v001";
constexpr std::string_view kTbIoSet = "queries/tb_io_set_v001";
constexpr std::string_view kTbInInWorkDel = "queries/tb_in_in_work_del_v001";
constexpr std::string_view kTbInFinishUnpackingCheck = "queries/tb_in_finish_unpacking_check_v001";
constexpr std::string_view kTbInFinishUnpackingCreate = "queries/tb_in_finish_unpacking_create_v001";
constexpr std::string_view kTbInFinishUnpackingAllCheck = "queries/tb_in_finish_unpacking_all_check_v001";
constexpr std::string_view kTbInFinishUnpackingAllCreate = "queries/tb_in_finish_unpacking_all_create_v001";
constexpr std::string_view kDriversArrivalScoresAdd = "queries/drivers_arrival_scores_add_v001";

constexpr std::string_view kTbOutInWorkGet = "queries/tb_out_in_work_get_v002";
constexpr std::string_view kTbOutGetCarton = "queries/tb_out_get_carton_v001";
constexpr std::string_view kTbOutDocGetAll = "queries/tb_out_doc_get_all_v001";
constexpr std::string_view kTbOutCreateCheck = "queries/tb_out_create_check_v001";
constexpr std::string_view kTbOutCreate = "queries/tb_out_create_v001";
constexpr std::string_view kTbOutCloseCheck = "queries/tb_out_close_check_v001";
constexpr std::string_view kTbOutClose = "queries/tb_out_close_v001";
constexpr std::string_view kTbOutDel = "queries/tb_out_del_v001";
constexpr std::string_view kTareOfficeGet = "queries/tare_office_get_v001";

constexpr std::string_view kSioGetHist = "queries/sio_get_hist_v001";

constexpr std::string_view kSuppliersTbIoSetCheck = "queries/suppliers_tb_io_set_check_v001";
constexpr std::string_view kSuppliersTbIoSet = "queries/suppliers_tb_io_set_v001";

// Failures of the reads of boxes are logged under their query file's name.
std::string FileLabel(std::string_view file) { return std::string(file) + ".sql"; }

// Incoming boxes in work.
base::Status ScanTbInInWorkGet(models::TransferBox& r, RowView row) {
  // Driver comes before way sheet here, while RW_drivers_arrival_score binds the way sheet first;
  // the two orders belong to different query files and are not interchangeable.
  return ScanRow(row, r.BoxId, r.CreateDt, r.AcceptDt, r.EmployeeId, r.Driver_id, r.Way_sheet_id);
}

// Ten columns are expected. A column added to the select list needs its field at the same place
// here, or the later fields take their neighbours' values or fail to scan.
base::Status ScanStbGetShkByTransferBox(models::Stb_get_shk_by_transfer_box_t& r, RowView row) {
  return ScanRow(row, r.Shk_id, r.Qxsticker_id, r.Sfpack_id, r.Barcode, r.Nm_id, r.Price, r.Currency_iso, r.Tech_size,
                 r.Is_adult, r.Imt_name);
}

// The employee stands third, before the closing date, whereas ScanTbInInWorkGet reads its second
// date before the employee, so neither field list can be copied from the other.
base::Status ScanTbOutInWorkGet(models::ReturnBox& r, RowView row) {
  return ScanRow(row, r.BoxId, r.CreateDt, r.EmployeeId, r.CloseDt, r.HasShks, r.Exists, r.ShkCount, r.HasCarton);
}

// The employee is the last column here but the first argument in RW_tb_out_doc_set: reading and
// writing the same documents use separate orders.
base::Status ScanTbOutDocGetAll(models::Tb_doc_t& r, RowView row) {
  return ScanRow(row, r.Transfer_box_id, r.Shk_id, r.Shk_type_id, r.Dt, r.Employee_id);
}

// Eleven columns, with the location's id before its type. Two fields of one type swapped here
// would still compile and would silently exchange their values.
base::Status ScanSioGetHist(models::ShkHistory& r, RowView row) {
  return ScanRow(row, r.ShkId, r.StickerId, r.Dt, r.EmployeeId, r.Location_id, r.Location_type_id, r.Context,
                 r.CancelType, r.Comment, r.Barcode, r.QxItem);
}

// One row of the expected counts: (customer, courier flag, count).
struct ExpectedRow_t {
  null::String user_id;
  // Three states arrive here, but AddExpected knows two: null is treated like false.
  null::Bool is_courier;
  null::Int64 expected_count;
};

// A row's count goes to the courier or the pickup field of its customer's entry; the other
// field keeps what an earlier row of that customer put there.
void AddExpected(std::map<std::string, models::Expected_t>& map, const ExpectedRow_t& row) {
  // The customer's first row creates the entry and later rows find it again, so the rows of one
  // customer need not be adjacent.
  models::Expected_t& entry = map[row.user_id.Data];
  // Example: rows (A, true, 3) and (A, false, 5) leave one entry for A with ExpectedCourier 3 and
  // ExpectedPvz 5.
  if (row.is_courier.Valid && row.is_courier.Data) {
    entry.ExpectedCourier = row.expected_count;
  } else {
    // Assigned, not added: a further row (A, false, 7) would turn 5 into 7, not 12. The query
    // therefore has to deliver one total per customer and flag.
    entry.ExpectedPvz = row.expected_count;
  }
}

}  // namespace

// ---- Not-found removals, defect reports and box documents ----

// The reason and the flag are the caller's account of the removal; the stock only records it.
base::Status QXRBO_t::RW_sio_set_not_found(const base::Context& ctx, null::Int64, null::Int64 employee, null::Int64 shk,
                                           null::Int64, null::Bool) {
  // The item is the first parameter and the employee the second, the reverse of the signature.
  // Both have the same type, so the compiler would not notice a swap.
  const base::SqlValue args[] = {shk.Value(), employee.Value()};
  return Write(ctx, DB, "", kSioSetNotFound, args);
}

base::Status QXRBO_t::RW_sio_set_defect_v1(const base::Context& ctx, null::Int64, null::Int64 employee,
                                           const models::Sio_set_defect_db_list_t& items) {
  // The list is turned into a single SQL value before the database is touched; if that fails, its
  // error is returned and neither query file runs.
  auto list = models::Value(items);
  if (!list) return std::unexpected(list.error());
  // The converted list is moved because it is not needed again; the array must outlive the Write
  // call, which only gets a view of it.
  const base::SqlValue args[] = {employee.Value(), std::move(*list)};
  return Write(ctx, DB, kSioSetDefectCheck, kSioSetDefectCreate, args);
}

base::Status QXRBO_t::RW_tb_out_doc_set(const base::Context& ctx, null::Int64, null::Int64 employee, null::Int64 box,
                                        null::Int64 shk, null::Int64 shk_type) {
  // The box is the second parameter here but the first in RW_tb_out_doc_del, so the two lists
  // cannot be shared.
  const base::SqlValue args[] = {employee.Value(), box.Value(), shk.Value(), shk_type.Value()};
  return Write(ctx, DB, "", kTbOutDocSet, args);
}

base::Status QXRBO_t::RW_tb_out_doc_del(const base::Context& ctx, null::Int64, null::Int64 shk, null::Int64 shk_type,
                                        null::Int64 box) {
  // The signature takes the box last, yet it is bound first. All three values are integers, so a
  // list in signature order would compile and address the wrong row.
  const base::SqlValue args[] = {box.Value(), shk.Value(), shk_type.Value()};
  return Write(ctx, DB, "", kTbOutDocDel, args);
}

// ---- Incoming transfer boxes ----

Out_t<db_qxrbo::List<models::TransferBox>> QXRBO_t::RO_tb_in_in_work_get(const base::Context& ctx, null::Int64) {
  // With no incoming box in work the list is absent rather than empty, and no error is set.
  return ReadList<models::TransferBox>(ctx, DB, kTbInInWorkGet, FileLabel(kTbInInWorkGet), {}, ScanTbInInWorkGet);
}

// Uses Read directly instead of ReadList because several rows fold into one map entry. Without
// rows the result is an empty map and no error.
Out_t<std::map<std::string, models::Expected_t>> QXRBO_t::RO_stb_get_shk_count_by_user_v1(
    const base::Context& ctx, null::Int64, const std::optional<std::vector<std::string>>& customers) {
  Out_t<std::map<std::string, models::Expected_t>> out;
  // All customers travel in one argument, so the statement text stays the same however many are
  // asked for.
  const base::SqlValue args[] = {StringB{customers}.Value()};
  auto st =
      Read(ctx, DB, kStbGetShkCountByUser, FileLabel(kStbGetShkCountByUser), args, [&](const Row& r) -> base::Status {
        ExpectedRow_t row;
        // A row enters the map only after all three columns have been scanned; a bad row leaves
        // the map as it was and its error becomes the result of the read.
        if (auto scanned = ScanRow(r, row.user_id, row.is_courier, row.expected_count); !scanned) {
          return scanned;
        }
        AddExpected(out.value, row);
        return {};
      });
  // Counts folded in before the failure stay in the map, so a result with an error may be partial.
  if (!st) out.err = st.error();
  return out;
}

Out_t<db_qxrbo::List<models::Stb_get_shk_by_transfer_box_t>> QXRBO_t::RO_stb_get_shk_by_transfer_box(
    const base::Context& ctx, null::Int64, null::Int64 box, null::String search) {
  // The search text is bound as given, without a test for null or empty here; what a missing
  // search means is decided in the query file.
  const base::SqlValue args[] = {box.Value(), search.Value()};
  return ReadList<models::Stb_get_shk_by_transfer_box_t>(
      ctx, DB, kStbGetShkByTransferBox, FileLabel(kStbGetShkByTransferBox), args, ScanStbGetShkByTransferBox);
}

base::Status QXRBO_t::RW_tbio_set(const base::Context& ctx, null::Int64, null::Int64 employee, null::Int64 box,
                                  null::String tare_sticker) {
  // Box first, then employee, unlike the signature. RW_ulvo_suppliers_tb_io_set starts its list
  // with the same three values in the same order.
  const base::SqlValue args[] = {box.Value(), employee.Value(), tare_sticker.Value()};
  return Write(ctx, DB, kTbIoSetCheck, kTbIoSet, args);
}

base::Status QXRBO_t::RW_tb_in_in_work_del(const base::Context& ctx, null::Int64, null::Int64 employee) {
  // Takes no box: the employee is the only value the query file gets to choose rows by.
  const base::SqlValue args[] = {employee.Value()};
  return Write(ctx, DB, "", kTbInInWorkDel, args);
}

base::Status QXRBO_t::RW_tb_in_finish_unpacking(const base::Context& ctx, null::Int64, null::Int64 employee,
                                                null::Int64 box) {
  // The check file sees the same box and employee as the create file and can refuse before
  // anything is changed.
  const base::SqlValue args[] = {box.Value(), employee.Value()};
  return Write(ctx, DB, kTbInFinishUnpackingCheck, kTbInFinishUnpackingCreate, args);
}

base::Status QXRBO_t::RW_tb_in_finish_unpacking_all(const base::Context& ctx, null::Int64, null::Int64 employee) {
  // With no box to bind, the employee moves from second parameter to first, so this pair of files
  // numbers its arguments differently from the single-box pair.
  const base::SqlValue args[] = {employee.Value()};
  return Write(ctx, DB, kTbInFinishUnpackingAllCheck, kTbInFinishUnpackingAllCreate, args);
}

// The reasons travel as their JSON text, which the message carries as a text.
base::Status QXRBO_t::RW_drivers_arrival_score(const base::Context& ctx, null::Int64, null::Int64 employee,
                                               const models::DriverScore_t& score) {
  // Six arguments filled row by row: way sheet, driver, employee, rating, reasons, comment. The
  // employee comes from the call, not from the score, and sits third among the score's fields.
  const base::SqlValue args[] = {score.Way_sheet_id.Value(), score.Driver_id.Value(),       employee.Value(),
                                 score.Rating.Value(),       Int64S{score.Reasons}.Value(), score.Comment.Value()};
  return Write(ctx, DB, "", kDriversArrivalScoresAdd, args);
}

// ---- Outgoing boxes ----

Out_t<db_qxrbo::List<models::ReturnBox>> QXRBO_t::RO_tb_out_in_work_get(const base::Context& ctx, null::Int64) {
  return ReadList<models::ReturnBox>(ctx, DB, kTbOutInWorkGet, FileLabel(kTbOutInWorkGet), {}, ScanTbOutInWorkGet);
}

Out_t<null::Int64> QXRBO_t::RO_tb_out_get_carton(const base::Context& ctx, null::Int64) {
  // No row leaves the default value without an error; if the query returned several rows, the last
  // would win.
  return ReadOne<null::Int64>(ctx, DB, kTbOutGetCarton, FileLabel(kTbOutGetCarton), {},
                              [](null::Int64& v, RowView row) { return ScanRow(row, v); });
}

Out_t<db_qxrbo::List<models::Tb_doc_t>> QXRBO_t::RO_tb_out_doc_get_all(const base::Context& ctx, null::Int64) {
  return ReadList<models::Tb_doc_t>(ctx, DB, kTbOutDocGetAll, FileLabel(kTbOutDocGetAll), {}, ScanTbOutDocGetAll);
}

base::Status QXRBO_t::RW_tb_out_create(const base::Context& ctx, null::Int64, null::Int64 employee, null::Int64 box) {
  // Bound as box, employee although the signature has them the other way round. RW_tb_out_close
  // binds the same order from a signature that already has it, so the two calls must not be
  // aligned by position.
  const base::SqlValue args[] = {box.Value(), employee.Value()};
  return Write(ctx, DB, kTbOutCreateCheck, kTbOutCreate, args);
}

base::Status QXRBO_t::RW_tb_out_close(const base::Context& ctx, null::Int64, null::Int64 box, null::Int64 employee) {
  // Closing has its own check file, so a refusal comes back as this call's error and the box stays
  // as it was.
  const base::SqlValue args[] = {box.Value(), employee.Value()};
  return Write(ctx, DB, kTbOutCloseCheck, kTbOutClose, args);
}

// The office's boxes are closed one by one here; closing all at once is the server's.
base::Status QXRBO_t::RW_tb_out_close_all(const base::Context&, null::Int64) { return {}; }

base::Status QXRBO_t::RW_tb_out_del(const base::Context& ctx, null::Int64, null::Int64 box) {
  // No check file is given, so any condition on which boxes may be removed has to stand in the
  // delete file itself.
  const base::SqlValue args[] = {box.Value()};
  return Write(ctx, DB, "", kTbOutDel, args);
}

// The one local read that takes the office: the destinations are kept per source office.
Out_t<null::Int64> QXRBO_t::RO_tare_office_get(const base::Context& ctx, null::Int64 office) {
  // Binding a null office is not prevented here; the query then decides whether any destination
  // matches.
  const base::SqlValue args[] = {office.Value()};
  // Logged under a short label, not the file name that the box reads use, so a log search has to
  // look for both forms.
  return ReadOne<null::Int64>(ctx, DB, kTareOfficeGet, "tare_office_get", args,
                              [](null::Int64& v, RowView row) { return ScanRow(row, v); });
}

// ---- Item history ----

Out_t<db_qxrbo::List<models::ShkHistory>> QXRBO_t::RO_sio_get_hist(const base::Context& ctx, null::Int64,
                                                                   null::Int64 shk, null::String code,
                                                                   null::Time date) {
  // The three filters are bound together in fixed places, even when the caller fills only some of
  // them; the query file has to deal with those left null.
  const base::SqlValue args[] = {shk.Value(), code.Value(), date.Value()};
  return ReadList<models::ShkHistory>(ctx, DB, kSioGetHist, "sio_get_hist", args, ScanSioGetHist);
}

// ---- Marketplace boxes ----

base::Status QXRBO_t::RW_ulvo_suppliers_tb_io_set(const base::Context& ctx, null::Int64, null::Int64 employee,
                                                  null::Int64 box, null::String tare_sticker,
                                                  const models::MarketplaceBoxList_t& items) {
  // Converted first for the same reason as in RW_sio_set_defect_v1: a list that cannot be
  // expressed as a value ends the call before a transaction starts.
  auto list = models::Value(items);
  if (!list) return std::unexpected(list.error());
  // The items go in as one fourth argument, not one call per item, so the box and its contents are
  // written in a single transaction, and a failure keeps none of them.
  const base::SqlValue args[] = {box.Value(), employee.Value(), tare_sticker.Value(), std::move(*list)};
  return Write(ctx, DB, kSuppliersTbIoSetCheck, kSuppliersTbIoSet, args);
}

}  // namespace db_sqlite
