// The online store's handout operations (see internal/db_qxrbo/db_qxrbo.h for the split): the
// customer's items for sale, the sale, the stored codes, the customers in the office, the reason
// dictionaries and the courier tasks. Each calls one server function; every scan lists its
// fields in the order of the columns its statement selects.
#include <string>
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

// These names are matched to the record by position alone, and several differ from their fields:
// rid goes to Srid, place_name to LocationName, tech_size to Size, sfpack_id to SafePackId. A new
// column needs its field at the same place in ScanShkForSale.
constexpr std::string_view kShkGetByUserColumns =
    "is_courier, payment_type, payment_type_id, rid, shk_id, barcode, place_name, chrt_id, nm_id, price, imt_name, "
    "imt_descr_name, tech_size, photo_count, brand_name, contents, no_return_map, has_returned, qxsticker_id, "
    "is_full_prepayed, already_sold, excise, has_excise, excise_act_id, currency_code, entry, order_shard, order_id, "
    "location_id, location_type_id, sm_id, subject_id, sale_conditions, qx_item, sfpack_id, "
    "payment_type_from_qxx_oof, discount, discount_conditions_bitmask, bag_id, is_adult, use_cashback, "
    "pay_mode_from_qxx_oof";

// The kind under which a stored code digest enters the confirmation-code map.
constexpr std::string_view kStoredCodeKind = "code03";

base::Status ScanShkForSale(models::ShkForSaleDto& r, RowView row) {
  // Neighbours of one type, such as chrt_id and nm_id, would swap values without a type error if
  // their order here were changed. Price is the tenth field and must stay level with the tenth
  // column.
  return ScanRow(row, r.IsCourier, r.PaymentType, r.PaymentTypeId, r.Srid, r.ShkId, r.Barcode, r.LocationName,
                 r.ChrtId, r.NmId, r.Price, r.ImtName, r.ImtDescription, r.Size, r.PhotoCount, r.BrandName,
                 r.Contents, r.NoReturnMap, r.HasReturned, r.StickerId, r.IsFullPrepayed, r.AlreadySold,
                 r.ExciseShort, r.HasExcise, r.ExciseActId, r.CurrencyCode, r.Entry, r.OrderShard, r.OrderId,
                 r.Location_id, r.LocationTypeId, r.Sm_id, r.Subject_id, r.Sale_conditions, r.QxItem, r.SafePackId,
                 r.Payment_type_from_qxx_oof, r.Discount, r.Discount_conditions_bitmask, r.BagId, r.IsAdult,
                 r.Use_cashback, r.Pay_mode_from_qxx_oof);
}

// The server keeps a reason's subjects as an integer array ("{1,2}", which the record reads). A
// reason without subjects applies to none of them: an empty list, not an absent one.
base::Status ScanSubjects(models::Subject_ids_t& s, const base::SqlValue& v) {
  if (auto st = s.Scan(v); !st) return st;
  // A null column leaves Ids unset, so an empty vector is put there. After a successful return Ids
  // holds a list, and "{10,20}" keeps its two numbers.
  if (!s.Ids) s.Ids.emplace();
  return {};
}

// Shared by the two reason dictionaries. Their records name the id and the name differently, so
// the caller passes those two as references into r, while Subject_ids and Dt are reached through r
// under the same names in both.
template <class Reason>
base::Status ScanReason(Reason& r, null::Int64& id, null::String& name, RowView row) {
  // The length is checked first because row[2] and row[3] are read directly below; a shorter row
  // would be indexed past its end.
  if (row.size() != 4) return std::unexpected(db_qxrbo::ErrScanCount(row.size(), 4));
  // The slice starts at column 0, so a column position in an error from here also holds for the
  // whole row.
  if (auto st = ScanRow(row.first(2), id, name); !st) return st;
  // The subjects are read apart from ScanRow because they need the step from null to an empty
  // list. The column index is therefore added to the error by hand and must follow any change of
  // the column order.
  if (auto st = ScanSubjects(r.Subject_ids, row[2]); !st) {
    return std::unexpected(st.error().Wrap("sql: Scan error on column index 2"));
  }
  // A null time is accepted and leaves Dt not valid.
  if (auto st = r.Dt.Scan(row[3]); !st) return std::unexpected(st.error().Wrap("sql: Scan error on column index 3"));
  return {};
}

}  // namespace

Out_t<models::ShkForSaleDtoList> QXRBO_t::RO_shk_get_by_user(const base::Context& ctx, null::Int64 office,
                                                             null::String customer) {
  // The function takes the customer before the office.
  const base::SqlValue args[] = {customer.Value(), office.Value()};
  // For office 100 and customer U1 the server receives "U1", 100. The scan runs once per row and
  // fills one record of the returned vector.
  return ReadVector<models::ShkForSaleDto>(ctx, DB, "ulvo.shk_get_by_user", kShkGetByUserColumns,
                                           "ulvo.shk_get_by_user", args, ScanShkForSale);
}

base::Status QXRBO_t::RW_sale_tran_create(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                          null::String, null::String device_id, null::String customer,
                                          const models::SaleItemPtrList_t& items,
                                          const models::BagSaleDbList_t& bags) {
  // Both lists are turned into JSON before the server is called, so a list that cannot be
  // converted ends the sale with nothing written. An empty item list is sent as [], not as null.
  auto items_json = models::Value(items);
  if (!items_json) return std::unexpected(items_json.error());
  // The bag list is optional: when it is absent the function receives null in the fifth place.
  auto bags_json = models::Value(bags);
  if (!bags_json) return std::unexpected(bags_json.error());
  // The server makes its own transaction id; it gets the device instead.
  const base::SqlValue args[] = {office.Value(),
                                 customer.Value(),
                                 employee.Value(),
                                 JsonText(std::move(*items_json)),
                                 JsonText(std::move(*bags_json)),
                                 device_id.Value()};
  // The six arguments follow the function's order, with the customer before the employee, unlike
  // this method's own parameters. The call returns a status and no rows.
  return Write(ctx, DB, "ulvo.sale_tran_create", "ulvo.sale_tran_create", args);
}

// The map is added to, not replaced: entries the caller put there stay unless a stored digest has
// the same key. If a later row fails, the codes of the rows before it are already in the map.
base::Status QXRBO_t::RO_user_codes_get(const base::Context& ctx, null::Int64 office, null::String customer,
                                        db_qxrbo::Codes& codes) {
  const base::SqlValue args[] = {office.Value(), customer.Value()};
  return Read(ctx, DB, "ulvo.user_codes_get", "date, hash_code", "ulvo.user_codes_get", args,
              [&](const Row& r) -> base::Status {
                // The select list has two columns, so the date needs a target of its own although
                // its value is not used afterwards.
                null::Time date;  // read for its form only
                models::User_hash_code_t hash;
                if (auto st = ScanRow(r, date, hash); !st) return st;
                // A row whose hash_code is null has no list here and adds nothing, which is not an
                // error.
                if (hash.Code_v1) {
                  // Assignment through the key overwrites an earlier kind: a map holding aa as
                  // code01 ends with aa as code03 when aa is among the stored codes.
                  for (const std::string& code : *hash.Code_v1) codes[code] = kStoredCodeKind;
                }
                return {};
              });
}

Out_t<std::map<std::string, models::ClientInOffice>> QXRBO_t::RO_uio_get(const base::Context& ctx,
                                                                         null::Int64 office) {
  Out_t<std::map<std::string, models::ClientInOffice>> out;
  const base::SqlValue args[] = {office.Value()};
  auto st = Read(ctx, DB, "ulvo.uio_get", "user_id, user_name, create_dt, avatar_id", "ulvo.uio_get", args,
                 [&](const Row& r) -> base::Status {
                   models::ClientInOffice c;
                   if (auto st = ScanRow(r, c.UserId, c.Name, c.Dt, c.Avatar_id); !st) return st;
                   // Called once the row is scanned, so that it works on filled fields, and before
                   // the record is moved into the map.
                   c.SetFlags();
                   // The map is keyed by the customer's id, and if an id comes twice the later row
                   // replaces the earlier one.
                   out.value.insert_or_assign(c.UserId.Data, std::move(c));
                   return {};
                 });
  // Customers read before a failure are not removed from the value, so a caller has to look at err
  // before using the map.
  if (!st) out.err = st.error();
  return out;
}

base::Status QXRBO_t::RW_uio_set(const base::Context& ctx, null::Int64 office, null::String customer, null::String) {
  // The server keeps no name of a customer in the office.
  const base::SqlValue args[] = {office.Value(), customer.Value()};
  return Write(ctx, DB, "ulvo.uio_set", "ulvo.uio_set", args);
}

base::Status QXRBO_t::RW_uio_del_v2(const base::Context& ctx, null::Int64 office, null::String customer,
                                    null::Bool after_sale) {
  // The flag has three states: an absent after_sale reaches the server as null, not as false.
  const base::SqlValue args[] = {office.Value(), customer.Value(), after_sale.Value()};
  return Write(ctx, DB, "ulvo.uio_del_by_user", "ulvo.uio_del_by_user", args);
}

Out_t<models::ShksOnDressing> QXRBO_t::RO_uio_get_by_user(const base::Context& ctx, null::Int64 office,
                                                          null::String customer) {
  Out_t<models::ShksOnDressing> out;
  const base::SqlValue args[] = {office.Value(), customer.Value()};
  auto st = Read(ctx, DB, "ulvo.uio_get_by_user", "shk_id, qxsticker_id, sfpack_id, excise", "ulvo.uio_get_by_user",
                 args, [&](const Row& r) {
                   // The records go into the Shks member of the result rather than being the
                   // result, so the rows are appended here instead of through ReadVector, which
                   // returns the list itself.
                   return db_qxrbo::AppendRow<models::ShkOnDressing>(
                       out.value.Shks, r, [](models::ShkOnDressing& s, RowView row) {
                         return ScanRow(row, s.ShkId, s.QxStickerId, s.SfPackId, s.ExciseShort);
                       });
                 });
  if (!st) out.err = st.error();
  return out;
}

Out_t<db_qxrbo::List<models::DefectReason_t>> QXRBO_t::RO_defect_reason_get_all(const base::Context& ctx) {
  // ReadList tells no rows from some rows: an empty dictionary comes back as an absent list
  // without an error. The empty braces mean the function takes no arguments.
  return ReadList<models::DefectReason_t>(
      ctx, DB, "bo.defect_reason_get_all", "defect_reason_id, defect_reason_name, subject_ids, dt",
      "bo.defect_reason_get_all", {}, [](models::DefectReason_t& r, RowView row) {
        return ScanReason(r, r.Defect_reason_id, r.Defect_reason_name, row);
      });
}

Out_t<db_qxrbo::List<models::SubstitutionReason_t>> QXRBO_t::RO_substitution_reason_get_all(
    const base::Context& ctx) {
  return ReadList<models::SubstitutionReason_t>(
      ctx, DB, "bo.substitution_reason_get_all",
      "substitution_reason_id, substitution_reason_name, subject_ids, dt", "bo.substitution_reason_get_all", {},
      [](models::SubstitutionReason_t& r, RowView row) {
        // The id and name handed over belong to the same r, so ScanReason fills one record through
        // three references.
        return ScanReason(r, r.Substitution_reason_id, r.Substitution_reason_name, row);
      });
}

Out_t<models::Courier_task_list_t> QXRBO_t::RO_courier_task_get(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  // The office is sent as the argument but is not among the columns, so the tasks do not carry it.
  // No tasks gives an absent list.
  return ReadList<models::Courier_task_get_t>(ctx, DB, "ulvo.courier_task_get", "task_uid, event_dt",
                                              "ulvo.courier_task_get", args,
                                              [](models::Courier_task_get_t& t, RowView row) {
                                                return ScanRow(row, t.Task_uid, t.Event_dt);
                                              });
}

}  // namespace db_pg
