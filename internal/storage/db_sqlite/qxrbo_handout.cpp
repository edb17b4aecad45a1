// The local store's handout operations (see internal/db_qxrbo/db_qxrbo.h for the split): the
// customer's items for sale, the sale transaction, the stored confirmation codes, the customers
// in the office, the reason dictionaries and the courier tasks. Each runs embedded query files;
// every scan below lists its fields in the order of its file's select list. The office argument
// is never used: the local database holds one office.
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

// Each operation puts its arguments into an array of SQL values and hands it, with a query file's
// name, to Read, ReadVector, ReadList or Write; the reads add a callback that scans one row into a
// model. Array positions are the query's parameter numbers, so an array and its query file have to
// change together. Reads that return Out_t carry rows and error side by side, so a caller may
// receive the rows that came before a failing one. Writes return just a status.
constexpr std::string_view kShkGetByUser = "queries/shk_get_by_user_v005";
constexpr std::string_view kSaleTranCheck = "queries/sale_tran_check_v001";
constexpr std::string_view kSaleTranCreate = "queries/sale_tran_create_v001";
constexpr std::string_view kUserCodesGet = "queries/user_codes_get_v001";
constexpr std::string_view kUioGet = "queries/uio_get_v001";
constexpr std::string_view kUioGetAvatar = "queries/uio_get_avatar_v001";
constexpr std::string_view kUioSet = "queries/uio_set_v001";
constexpr std::string_view kUioDelByUser = "queries/uio_del_by_user_v002";
constexpr std::string_view kUioGetByUser = "queries/uio_get_by_user_v001";
constexpr std::string_view kDefectReason = "queries/defect_reason_v001";
constexpr std::string_view kSubstitutionReason = "queries/substitution_reason_v001";
constexpr std::string_view kCourierTaskGet = "queries/courier_task_get_v001";

// The kind under which a stored code digest enters the confirmation-code map.
constexpr std::string_view kStoredCodeKind = "code03";

// queries/shk_get_by_user_v005: 40 columns.
base::Status ScanShkForSale(models::ShkForSaleDto& r, RowView row) {
  // The scan goes by position alone. A column added to the query needs its field at the same place
  // here, and swapping two neighbours of one type, such as ChrtId and NmId, would scan without an
  // error and mix up the data. Fields that are not listed, such as LocationName, stay unset.
  return ScanRow(row, r.IsCourier, r.Srid, r.ShkId, r.Barcode, r.ChrtId, r.NmId, r.Price, r.ImtName, r.ImtDescription,
                 r.Size, r.PhotoCount, r.BrandName, r.Contents, r.NoReturnMap, r.HasReturned, r.StickerId,
                 r.AlreadySold, r.CurrencyCode, r.Sm_id, r.Entry, r.OrderShard, r.OrderId, r.Location_id,
                 r.LocationTypeId, r.Subject_id, r.Sale_conditions, r.QxItem, r.SafePackId,
                 r.Payment_type_from_qxx_oof, r.Discount, r.Discount_conditions_bitmask, r.PaymentType, r.BagId,
                 r.IsAdult, r.IsPaid, r.NeedPaymentForGiveout, r.Use_cashback, r.Pay_mode_from_qxx_oof,
                 r.PaymentTypeId, r.IsFullPrepayed);
}

// A reason without subjects applies to none of them: an empty list, not an absent one.
void EmptySubjects(models::Subject_ids_t& s) {
  // A list that was read is left as it is: [10,20] stays [10,20], while a null column becomes [].
  if (!s.Ids) s.Ids.emplace();
}

// The list is filled in after the scan, because the scan decides whether Ids is set. A row that
// fails returns its error before that step.
base::Status ScanDefectReason(models::DefectReason_t& r, RowView row) {
  if (auto st = ScanRow(row, r.Defect_reason_id, r.Defect_reason_name, r.Subject_ids); !st) return st;
  EmptySubjects(r.Subject_ids);
  return {};
}

// Works as ScanDefectReason does, on the three columns of the substitution query, and has to give
// the same empty list for a null column.
base::Status ScanSubstitutionReason(models::SubstitutionReason_t& r, RowView row) {
  if (auto st = ScanRow(row, r.Substitution_reason_id, r.Substitution_reason_name, r.Subject_ids); !st) return st;
  EmptySubjects(r.Subject_ids);
  return {};
}

}  // namespace

// A customer without items gets an empty vector here, unlike the ReadList operations further down,
// which leave the list absent when there are no rows.
Out_t<models::ShkForSaleDtoList> QXRBO_t::RO_shk_get_by_user(const base::Context& ctx, null::Int64,
                                                             null::String customer) {
  const base::SqlValue args[] = {customer.Value()};
  return ReadVector<models::ShkForSaleDto>(ctx, DB, kShkGetByUser, "shk_get_by_user", args, ScanShkForSale);
}

// The whole basket travels as two single values, one for the items and one for the bags, so the
// sale is one call to Write however many units it has.
base::Status QXRBO_t::RW_sale_tran_create(const base::Context& ctx, null::Int64, null::Int64 employee,
                                          null::String tran_id, null::String device_id, null::String customer,
                                          const models::SaleItemPtrList_t& items,
                                          const models::BagSaleDbList_t& bags) {
  // Both lists are converted before the database is touched; a list that can't be converted ends
  // the sale with nothing written.
  auto items_json = models::Value(items);
  if (!items_json) return std::unexpected(items_json.error());
  auto bags_json = models::Value(bags);
  if (!bags_json) return std::unexpected(bags_json.error());
  // The numbering of the two query files; the device (?6) is passed on but not used here.
  const base::SqlValue args[] = {tran_id.Value(), customer.Value(), employee.Value(),
                                 std::move(*items_json), std::move(*bags_json), device_id.Value()};
  // The check file runs first and its refusal comes back as this status; the create file runs only
  // after it passes. Both belong to one unit of work: if another sale could come in between, two
  // clerks could each pass the check and sell the same item.
  return Write(ctx, DB, kSaleTranCheck, kSaleTranCreate, args);
}

// Adds to the caller's map instead of returning one. Entries already there under other codes stay,
// and a failure part way leaves the codes of earlier rows in the map.
base::Status QXRBO_t::RO_user_codes_get(const base::Context& ctx, null::Int64, null::String customer,
                                        db_qxrbo::Codes& codes) {
  const base::SqlValue args[] = {customer.Value()};
  return Read(ctx, DB, kUserCodesGet, "user_codes_get", args, [&](const Row& r) -> base::Status {
    null::Time date;  // read for its form only
    models::User_hash_code_t hash;
    if (auto st = ScanRow(r, date, hash); !st) return st;
    // A row with a null digest has no list and adds nothing.
    if (hash.Code_v1) {
      // Assignment replaces the kind of a code already in the map: "aa" entered as code01 becomes
      // code03.
      for (const std::string& code : *hash.Code_v1) codes[code] = kStoredCodeKind;
    }
    return {};
  });
}

Out_t<std::map<std::string, models::ClientInOffice>> QXRBO_t::RO_uio_get(const base::Context& ctx, null::Int64) {
  Out_t<std::map<std::string, models::ClientInOffice>> out;
  auto st = Read(ctx, DB, kUioGet, "uio_get", {}, [&](const Row& r) -> base::Status {
    models::ClientInOffice c;
    if (auto st = ScanRow(r, c.UserId, c.Name, c.Dt, c.Avatar_id); !st) return st;
    c.SetFlags();
    // The key is passed as an lvalue, so it is copied and not taken out of the entry being moved.
    // A second row for the same customer would replace the first.
    out.value.insert_or_assign(c.UserId.Data, std::move(c));
    return {};
  });
  // Customers read before the failure stay in the map beside the error.
  if (!st) out.err = st.error();
  return out;
}

// The number is used up even when the customer is already present: on a second entry the counter
// goes from 0 to 1, while the stored entry keeps picture 0.
base::Status QXRBO_t::RW_uio_set(const base::Context& ctx, null::Int64, null::String customer, null::String name) {
  // The picture number is handed out first, by its own statement; the entry is a second write.
  null::Int64 avatar;
  auto st = Read(ctx, DB, kUioGetAvatar, "uio_get_avatar", {}, [&](const Row& r) -> base::Status {
    null::Int64 next;
    if (auto st = ScanRow(r, next); !st) return st;
    // Set only after a successful scan; if the query gave no row, the number would stay null.
    avatar = next;
    return {};
  });
  // Without a picture number no entry is attempted.
  if (!st) return st;
  const base::SqlValue args[] = {customer.Value(), name.Value(), avatar.Value()};
  // The empty name stands where the sale passes its check file: this write has no check to pass.
  return Write(ctx, DB, {}, kUioSet, args);
}

// Removing a customer who isn't present succeeds and queues no message. The flag goes into the
// message as by_sale.
base::Status QXRBO_t::RW_uio_del_v2(const base::Context& ctx, null::Int64, null::String customer,
                                    null::Bool after_sale) {
  const base::SqlValue args[] = {customer.Value(), after_sale.Value()};
  return Write(ctx, DB, {}, kUioDelByUser, args);
}

// AppendRow adds one element per row through the inner scan, which fills three fields; the others,
// such as ExciseShort, stay unset.
Out_t<models::ShksOnDressing> QXRBO_t::RO_uio_get_by_user(const base::Context& ctx, null::Int64,
                                                          null::String customer) {
  Out_t<models::ShksOnDressing> out;
  const base::SqlValue args[] = {customer.Value()};
  auto st = Read(ctx, DB, kUioGetByUser, "uio_get_by_user", args, [&](const Row& r) {
    return db_qxrbo::AppendRow<models::ShkOnDressing>(out.value.Shks, r,
                                                      [](models::ShkOnDressing& s, RowView row) {
                                                        return ScanRow(row, s.ShkId, s.QxStickerId, s.SfPackId);
                                                      });
  });
  if (!st) out.err = st.error();
  return out;
}

// With no rows the list is absent, not empty. A row that fails to scan ends the read, and the
// reasons before it are kept.
Out_t<db_qxrbo::List<models::DefectReason_t>> QXRBO_t::RO_defect_reason_get_all(const base::Context& ctx) {
  return ReadList<models::DefectReason_t>(ctx, DB, kDefectReason, "defect_reason", {}, ScanDefectReason);
}

Out_t<db_qxrbo::List<models::SubstitutionReason_t>> QXRBO_t::RO_substitution_reason_get_all(
    const base::Context& ctx) {
  return ReadList<models::SubstitutionReason_t>(ctx, DB, kSubstitutionReason, "substitution_reason", {},
                                                ScanSubstitutionReason);
}

// Which tasks count as assigned is decided in the query, not here; the scan takes the task's id
// and its moment.
Out_t<models::Courier_task_list_t> QXRBO_t::RO_courier_task_get(const base::Context& ctx, null::Int64) {
  return ReadList<models::Courier_task_get_t>(ctx, DB, kCourierTaskGet, "courier_task_get", {},
                                              [](models::Courier_task_get_t& t, RowView row) {
                                                return ScanRow(row, t.Task_uid, t.Event_dt);
                                              });
}

}  // namespace db_sqlite
