// The online store's stock operations (see internal/db_qxrbo/db_qxrbo.h for the split): the
// item reads of the office stock, the central stock write, the stock counters and the light
// lists, each one call of a server function. The columns of every select list are scanned by
// position, so each column list below and the fields of its scan stand in the same order.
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

// An item row completed as every store completes it.
template <class... Fields>
base::Status Item(models::ShkInOffice& r, RowView row, Fields&... fields) {
  // The fields are references into the same r that is passed first; they come as a pack because
  // each select list has its own set and order. A row that does not scan returns here with its
  // flags not set.
  if (auto st = ScanRow(row, fields...); !st) return st;
  // Runs after the scan because it works on the record's fields, so a new item read should go
  // through Item and not call ScanRow directly.
  r.SetFlags();
  return {};
}

// The first twenty names, up to qxsticker_id, are the same in the three item lists that start with
// shk_id. After them the orders part, so a tail cannot be copied from one list to another.
constexpr std::string_view kSioGetAllColumns =
    "shk_id, location_id, location_type_id, user_id, barcode, rid, user_name, chrt_id, nm_id, price, photo_count, "
    "brand_name, contents, imt_name, tech_size, cancel_dt, sfpack_id, user_phone, need_return, qxsticker_id, "
    "need_return_exists, is_courier, is_final_status, address, rid_for_shipping, sm_id, payment_type, qx_item, "
    "sale_conditions, need_utilization, bag_id, is_adult";
base::Status ScanSioGetAll(models::ShkInOffice& r, RowView row) {
  // Here NeedReturnExists comes before IsCourier, while the two scans that follow have it after
  // the address. The columns rid and rid_for_shipping fill Srid and SridForShipping.
  return Item(r, row, r.ShkId, r.Location_id, r.LocationTypeId, r.UserId, r.Barcode, r.Srid, r.UserName, r.ChrtId,
              r.NmId, r.Price, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.CancelDt, r.SafePackId,
              r.UserPhone, r.NeedReturn, r.StickerId, r.NeedReturnExists, r.IsCourier, r.Is_final_status,
              r.CourierAddress, r.SridForShipping, r.Sm_id, r.Payment_type, r.QxItem, r.SaleConitions,
              r.NeedUtilization, r.BagId, r.IsAdult);
}

constexpr std::string_view kSioGetUserShkColumns =
    "shk_id, location_id, location_type_id, user_id, barcode, rid, user_name, chrt_id, nm_id, price, photo_count, "
    "brand_name, contents, imt_name, tech_size, cancel_dt, sfpack_id, user_phone, need_return, qxsticker_id, "
    "is_courier, address, need_return_exists, qx_item, is_household";
base::Status ScanSioGetUserShk(models::ShkInOffice& r, RowView row) {
  // The tail is courier, address, return mark, item and household mark. This read gives no sm_id,
  // payment type or bag, so those fields keep what a new record holds.
  return Item(r, row, r.ShkId, r.Location_id, r.LocationTypeId, r.UserId, r.Barcode, r.Srid, r.UserName, r.ChrtId,
              r.NmId, r.Price, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.CancelDt, r.SafePackId,
              r.UserPhone, r.NeedReturn, r.StickerId, r.IsCourier, r.CourierAddress, r.NeedReturnExists, r.QxItem,
              r.Is_household);
}

constexpr std::string_view kSioGetByLocationColumns =
    "shk_id, location_id, location_type_id, user_id, barcode, rid, user_name, chrt_id, nm_id, price, photo_count, "
    "brand_name, contents, imt_name, tech_size, cancel_dt, sfpack_id, user_phone, need_return, qxsticker_id, "
    "is_courier, address, lat, lon, need_return_exists, qx_item, sale_conditions, subject_id, bag_id, is_adult";
base::Status ScanSioGetByLocation(models::ShkInOffice& r, RowView row) {
  // The latitude comes before the longitude, as lat and lon do in the list; exchanged, they would
  // still scan and point to another place.
  return Item(r, row, r.ShkId, r.Location_id, r.LocationTypeId, r.UserId, r.Barcode, r.Srid, r.UserName, r.ChrtId,
              r.NmId, r.Price, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.CancelDt, r.SafePackId,
              r.UserPhone, r.NeedReturn, r.StickerId, r.IsCourier, r.CourierAddress, r.CourierLat, r.CourierLong,
              r.NeedReturnExists, r.QxItem, r.SaleConitions, r.SubjectId, r.BagId, r.IsAdult);
}

// The function may give several rows: the newest first.
constexpr std::string_view kShkGetStatement =
    "select create_dt, shk_id, user_id, user_name, barcode, rid, chrt_id, nm_id, price, need_return, is_courier, "
    "qxsticker_id, sfpack_id, photo_count, brand_name, contents, imt_name, tech_size, sm_id, qx_item, subject_id, "
    "is_adult, is_final_status, is_household from ulvo.shk_get_v1($1, $2, $3, $4) order by create_dt desc";
base::Status ScanShkGet(models::ShkInOffice& r, RowView row) {
  // This order is unlike the other item lists: the creation time leads, the customer follows the
  // item id, and the location fields are not selected at all.
  return Item(r, row, r.CreateDt, r.ShkId, r.UserId, r.UserName, r.Barcode, r.Srid, r.ChrtId, r.NmId, r.Price,
              r.NeedReturn, r.IsCourier, r.StickerId, r.SafePackId, r.PhotoCount, r.BrandName, r.Contents, r.ImtName,
              r.Size, r.Sm_id, r.QxItem, r.SubjectId, r.IsAdult, r.Is_final_status, r.Is_household);
}

constexpr std::string_view kSioSetV1Columns =
    "shk_id, office_id, is_deleted, is_sold, location_type_id, location_id, qxsticker_id, rid, user_id, chrt_id, "
    "nm_id, sm_id";
base::Status ScanSioSetV1(models::Sio_set_v1_t& r, RowView row) {
  // The location type comes before the location id here, the reverse of the item lists above. Both
  // are ids, so an exchange could pass without an error. These rows are plain results and get no
  // flags.
  return ScanRow(row, r.Shk_id, r.Office_id, r.Is_deleted, r.Is_sold, r.Location_type_id, r.Location_id, r.Qxsticker_id,
                 r.Rid, r.User_id, r.Chrt_id, r.Nm_id, r.Sm_id);
}

// Some counters have other names in the record: uio_count fills ClientsOnFittingCount,
// tb_in_not_accepted_count fills UnacceptedCount and need_utilization_count fills ToUtilizeCount.
constexpr std::string_view kSioGetAllAggColumns =
    "total_count, on_transfer_count, wavebreaker_cell_count, on_place_and_wavebreaker_count, reject_count, "
    "reject_on_transfer_count, is_foreign_count, uio_count, tb_in_not_accepted_count, need_utilization_count";
base::Status ScanSioGetAllAgg(models::ShkInOfficeReport& r, RowView row) {
  // Ten counts are told apart by position alone, so a changed order would put one total under the
  // name of another and still scan.
  if (auto st = ScanRow(row, r.TotalCount, r.OnTransferCount, r.WavebreakerCellCount, r.OnPlaceAndWavebreakerCount,
                        r.RejectCount, r.RejectOnTransferCount, r.IsForeignCount, r.ClientsOnFittingCount,
                        r.UnacceptedCount, r.ToUtilizeCount);
      !st) {
    return st;
  }
  // The flags are set from the finished counters, so this follows the scan and is skipped when it
  // fails.
  r.SetFlags();
  return {};
}

base::Status ScanSioGetAllAggForFranchise(models::ShkInFranchiseOfficeReport& r, RowView row) {
  // The matching column list stands in RO_sio_get_all_agg_for_franchise, not beside this scan; the
  // two have to be changed together.
  if (auto st = ScanRow(row, r.OfficeID, r.TotalCount, r.OnTransferCount); !st) return st;
  r.SetFlags();
  return {};
}

// The server gives no description name for the mobile list: an empty value stands in its place.
constexpr std::string_view kPwaSioGetAllColumns =
    "shk_id, location_id, location_type_id, location_name, user_id, barcode, rid, wh_rid, user_name, chrt_id, "
    "nm_id, cancel_dt, return_dt, sfpack_id, user_phone, qxsticker_id, excise, has_excise, excise_act_id, sm_id, "
    "need_return, is_foreign, photo_count, entry, order_shard, imt_name, tech_size, price, null, contents, "
    "need_return_exists, is_final_status, qx_item, brand_name, need_utilization";
base::Status ScanPwaSioGetAll(models::ShkInOfficePWA& r, RowView row) {
  // Two ids stand side by side: rid fills Srid and wh_rid fills Rid. The literal null in the
  // select list is the twenty-ninth column and meets ImtDescrName, which stays absent; dropping it
  // would shift contents and all that follow by one. Unlike the item scans, this one sets no
  // flags.
  return ScanRow(row, r.ShkId, r.Location_id, r.LocationTypeId, r.LocationName, r.UserId, r.Barcode, r.Srid, r.Rid,
                 r.UserName, r.ChrtId, r.NmId, r.CancelDt, r.ReturnDt, r.SafePackId, r.UserPhone, r.StickerId,
                 r.ExciseShort, r.HasExcise, r.ExciseActId, r.Sm_id, r.NeedReturn, r.IsForeign, r.PhotoCount, r.Entry,
                 r.OrderShard, r.ImtName, r.TechSize, r.Price, r.ImtDescrName, r.Contents, r.NeedReturnExists,
                 r.IsFinalStatus, r.QxItem, r.BrandName, r.NeedUtilization);
}

base::Status ScanSioGetAllSimple(models::SioSimple_t& r, RowView row) {
  // The five columns are written out at the call in RO_sio_get_all_simple and must keep this
  // order.
  return ScanRow(row, r.Location_id, r.LocationTypeId, r.UserId, r.IsCourier, r.Nm_id);
}

}  // namespace

// ---- Item reads ----

Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_all(const base::Context& ctx, null::Int64 office,
                                                       null::String customer,
                                                       const std::optional<std::vector<std::int64_t>>& location_types,
                                                       null::String search) {
  // The location types go to the server as one array argument, still optional when they reach
  // IntArray, so the number of arguments stays four whatever the filter holds.
  const base::SqlValue args[] = {office.Value(), customer.Value(), IntArray(location_types), search.Value()};
  return ReadVector<models::ShkInOffice>(ctx, DB, "ulvo.sio_get_all", kSioGetAllColumns, "ulvo.sio_get_all", args,
                                         ScanSioGetAll);
}

Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_user_shk(const base::Context& ctx, null::Int64 office,
                                                            null::Int64 scanned, null::Int64 second,
                                                            null::String code) {
  // The two scanned numbers have the same type, so their order here is what tells the server which
  // is which.
  const base::SqlValue args[] = {office.Value(), scanned.Value(), second.Value(), code.Value()};
  return ReadVector<models::ShkInOffice>(ctx, DB, "ulvo.sio_get_user_shk", kSioGetUserShkColumns,
                                         "ulvo.sio_get_user_shk", args, ScanSioGetUserShk);
}

Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_by_location(const base::Context& ctx, null::Int64 office,
                                                               null::Int64 location_id, null::Int64 location_type) {
  // The location id goes before its type, in the order of the parameters; both are integers and
  // would be accepted the other way round.
  const base::SqlValue args[] = {office.Value(), location_id.Value(), location_type.Value()};
  return ReadVector<models::ShkInOffice>(ctx, DB, "ulvo.sio_get_by_location", kSioGetByLocationColumns,
                                         "ulvo.sio_get_by_location", args, ScanSioGetByLocation);
}

Out_t<models::ShkInOfficeList> QXRBO_t::RO_shk_get(const base::Context& ctx, null::Int64 office, null::Int64 scanned,
                                                   null::Int64 second, null::String code) {
  const base::SqlValue args[] = {office.Value(), scanned.Value(), second.Value(), code.Value()};
  Out_t<models::ShkInOfficeList> out;
  // The whole statement is passed because this read needs an order by, which a bare column list
  // does not carry. Rows are appended as they come, so of two rows made at 10:00 and 11:00 the one
  // from 11:00 is first in the list. PostgreSQL puts a null time before both in a descending
  // order.
  auto st = ReadStatement(ctx, DB, "ulvo.shk_get_v1", kShkGetStatement, "ulvo.shk_get", args, [&](const Row& r) {
    return db_qxrbo::AppendRow<models::ShkInOffice>(out.value, r, ScanShkGet);
  });
  // Rows appended before a failure stay in the value, so err has to be checked before the list is
  // used.
  if (!st) out.err = st.error();
  return out;
}

// ---- The central stock write ----

base::Status QXRBO_t::RW_sio_set(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                 const models::ShkInOfficeList& items) {
  // The list becomes one JSON argument, so all items travel in a single call. If it cannot be
  // converted, the method returns before the server is reached.
  auto list = models::Value(items);
  if (!list) return std::unexpected(list.error());
  const base::SqlValue args[] = {office.Value(), employee.Value(), JsonText(std::move(*list))};
  // Gives back a status alone; RW_sio_set_v1 takes the same arguments and returns the rows of its
  // function as well.
  return Write(ctx, DB, "ulvo.sio_set", "ulvo.sio_set", args);
}

Out_t<db_qxrbo::List<models::Sio_set_v1_t>> QXRBO_t::RW_sio_set_v1(const base::Context& ctx, null::Int64 office,
                                                                   null::Int64 employee,
                                                                   const models::ShkInOfficeList& items) {
  auto list = models::Value(items);
  // The failure is returned as an absent list together with the error, in the shape a failed read
  // has, so callers need one check for both.
  if (!list) return {{}, list.error()};
  const base::SqlValue args[] = {office.Value(), employee.Value(), JsonText(std::move(*list))};
  // This is a write, yet it goes through ReadList because its function answers with rows. A call
  // that gives no rows returns an absent list without an error, which must not be taken for a
  // failure.
  return ReadList<models::Sio_set_v1_t>(ctx, DB, "ulvo.sio_set_v1", kSioSetV1Columns, "ulvo.sio_set_v1", args,
                                        ScanSioSetV1);
}

// ---- Counters and light lists ----

Out_t<null::Int64> QXRBO_t::RO_shk_get_expected_in_office(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  // The function returns a single number, and PostgreSQL names the column of such a result after
  // the function. The column text therefore has to change along with the function's name.
  return ReadOne<null::Int64>(ctx, DB, "ulvo.shk_expected_in_office_get", "shk_expected_in_office_get",
                              "ulvo.shk_expected_in_office_get", args,
                              [](null::Int64& v, RowView row) { return ScanRow(row, v); });
}

Out_t<db_qxrbo::List<models::SioSimple_t>> QXRBO_t::RO_sio_get_all_simple(const base::Context& ctx,
                                                                          null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  // A light form of the office stock with five columns per item. An office without items gives an
  // absent list, where RO_sio_get_all returns a vector.
  return ReadList<models::SioSimple_t>(ctx, DB, "ulvo.sio_get_all_simple",
                                       "location_id, location_type_id, user_id, is_courier, nm_id",
                                       "ulvo.sio_get_all_simple", args, ScanSioGetAllSimple);
}

Out_t<db_qxrbo::List<models::ShkInOfficeReport>> QXRBO_t::RO_sio_get_all_agg(const base::Context& ctx,
                                                                             null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  // The result is a list although one office is asked; a caller has to check that it is present
  // before taking a report from it.
  return ReadList<models::ShkInOfficeReport>(ctx, DB, "ulvo.sio_get_all_agg", kSioGetAllAggColumns,
                                             "ulvo.sio_get_all_agg", args, ScanSioGetAllAgg);
}

Out_t<db_qxrbo::List<models::ShkInFranchiseOfficeReport>> QXRBO_t::RO_sio_get_all_agg_for_franchise(
    const base::Context& ctx, const std::optional<std::vector<std::int64_t>>& offices) {
  // All the offices go as one array in a single argument, so one call covers them.
  const base::SqlValue args[] = {IntArray(offices)};
  // The office id is selected as the first column because several offices can be asked at once and
  // the caller has to tell their reports apart.
  return ReadList<models::ShkInFranchiseOfficeReport>(
      ctx, DB, "ulvo.sio_get_all_agg_for_franchise", "office_id, total_count, on_transfer_count",
      "ulvo.sio_get_all_agg_for_franchise", args, ScanSioGetAllAggForFranchise);
}

Out_t<models::ShkInOfficePWAList> QXRBO_t::RO_sio_get_all_for_pwa(const base::Context& ctx, null::Int64 office) {
  const base::SqlValue args[] = {office.Value()};
  // This read calls the function in the pwa schema, not the ulvo function of the same short name,
  // and the two have different columns. Exchanging their lists or scans would break both reads.
  return ReadVector<models::ShkInOfficePWA>(ctx, DB, "pwa.sio_get_all", kPwaSioGetAllColumns, "pwa.sio_get_all", args,
                                            ScanPwaSioGetAll);
}

Out_t<db_qxrbo::List<models::DocInOffice>> QXRBO_t::RO_tb_doc_get_by_transfer_box(const base::Context& ctx,
                                                                                  null::Int64 office, null::Int64 box) {
  const base::SqlValue args[] = {office.Value(), box.Value()};
  // The box is captured by reference, which holds because the scan runs inside this call while the
  // parameter is still alive.
  return ReadList<models::DocInOffice>(ctx, DB, "ulvo.tb_out_doc_get_by_transfer_box",
                                       "shk_id, shk_type_id, dt, employee_id", "ulvo.tb_out_doc_get_by_transfer_box",
                                       args, [&box](models::DocInOffice& r, RowView row) -> base::Status {
                                         if (auto st = ScanRow(row, r.DocId, r.DocType__, r.Dt, r.EmployeeId); !st) {
                                           return st;
                                         }
                                         // The box is not among the selected columns, so each
                                         // document gets it from the argument it was asked by.
                                         r.TransferBoxId = box;
                                         // The type is first scanned into DocType__ and then
                                         // handed to SetDocType, so this must come after the scan;
                                         // before it the call would work on an unfilled value.
                                         r.SetDocType(r.DocType__);
                                         return {};
                                       });
}

}  // namespace db_pg
