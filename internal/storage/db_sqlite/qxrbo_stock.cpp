// The local store's stock operations (see internal/db_qxrbo/db_qxrbo.h for the split): the item
// reads of the office stock, the central stock write, the stock counters and the light lists.
// Each runs one embedded query file; the columns of every select list are scanned by position,
// so each scan below lists its fields in the order of its file's select list.
#include <atomic>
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

constexpr std::string_view kSioGetAll = "queries/sio_get_all_v003";
constexpr std::string_view kSioGetUserShk = "queries/sio_get_user_shk_v002";
constexpr std::string_view kSioGetByLocation = "queries/sio_get_by_location_v003";
constexpr std::string_view kShkGet = "queries/shk_get_v002";
constexpr std::string_view kSioSetCheck = "queries/sio_set_check_v001";
constexpr std::string_view kSioSetCreate = "queries/sio_set_create_v001";
constexpr std::string_view kSioSetGet = "queries/sio_set_get_v001";
constexpr std::string_view kShkExpectedInOfficeGet = "queries/shk_expected_in_office_get_v001";
constexpr std::string_view kSioGetAllSimple = "queries/sio_get_all_simple_v001";
constexpr std::string_view kSioGetAllAgg = "queries/sio_get_all_agg_v001";
constexpr std::string_view kSioGetAllAggForFranchise = "queries/sio_get_all_agg_for_franchise_v001";
constexpr std::string_view kPwaSioGetAll = "queries/pwa_sio_get_all_v001";
constexpr std::string_view kTbOutDocGetByTransferBox = "queries/tb_out_doc_get_by_transfer_box_v001";

// An item row completed as every store completes it; `row` is a RowView or rows read in place.
template <class Row, class... Fields>
base::Status Item(models::ShkInOffice& r, const Row& row, Fields&... fields) {
  if (auto st = ScanRow(row, fields...); !st) return st;
  r.SetFlags();
  return {};
}

// queries/sio_get_all_v003: 31 columns.
template <class Row>
base::Status ScanSioGetAll(models::ShkInOffice& r, const Row& row) {
  return Item(r, row, r.ShkId, r.Location_id, r.LocationTypeId, r.UserId, r.Barcode, r.Srid, r.UserName, r.ChrtId,
              r.NmId, r.Price, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.CancelDt, r.SafePackId,
              r.UserPhone, r.NeedReturn, r.StickerId, r.IsCourier, r.Is_final_status, r.Sm_id, r.Payment_type, r.QxItem,
              r.SaleConitions, r.SubjectId, r.NeedUtilization, r.BagId, r.IsAdult, r.Goods_sticker_ro);
}

// queries/sio_get_user_shk_v002: 24 columns.
base::Status ScanSioGetUserShk(models::ShkInOffice& r, RowView row) {
  return Item(r, row, r.ShkId, r.Location_id, r.LocationTypeId, r.UserId, r.UserName, r.UserPhone, r.Barcode, r.Srid,
              r.ChrtId, r.NmId, r.Price, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.CancelDt,
              r.SafePackId, r.NeedReturn, r.StickerId, r.IsCourier, r.QxItem, r.Is_household, r.Goods_sticker_ro);
}

// queries/sio_get_by_location_v003: 29 columns.
template <class Row>
base::Status ScanSioGetByLocation(models::ShkInOffice& r, const Row& row) {
  return Item(r, row, r.ShkId, r.Location_id, r.LocationTypeId, r.Barcode, r.Srid, r.UserId, r.UserName, r.UserPhone,
              r.ChrtId, r.NmId, r.Price, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.CancelDt,
              r.SafePackId, r.NeedReturn, r.StickerId, r.IsCourier, r.QxItem, r.SaleConitions, r.CourierLat,
              r.CourierLong, r.SubjectId, r.BagId, r.IsAdult, r.Goods_sticker_ro);
}

// queries/shk_get_v002: 26 columns.
base::Status ScanShkGet(models::ShkInOffice& r, RowView row) {
  return Item(r, row, r.CreateDt, r.ShkId, r.Barcode, r.Srid, r.UserId, r.UserName, r.UserPhone, r.ChrtId, r.NmId,
              r.Price, r.NeedReturn, r.PhotoCount, r.BrandName, r.Contents, r.ImtName, r.Size, r.IsCourier,
              r.SafePackId, r.StickerId, r.Sm_id, r.Payment_type, r.QxItem, r.SubjectId, r.IsAdult, r.Is_final_status,
              r.Is_household);
}

// queries/sio_set_get_v001: 12 columns.
base::Status ScanSioSetGet(models::Sio_set_v1_t& r, RowView row) {
  return ScanRow(row, r.Shk_id, r.Office_id, r.Is_deleted, r.Is_sold, r.Location_type_id, r.Location_id, r.Qxsticker_id,
                 r.Rid, r.User_id, r.Chrt_id, r.Nm_id, r.Sm_id);
}

// queries/sio_get_all_agg_v001: the counters in the online order; the customers in the office and
// the unaccepted boxes come before the items due for utilisation.
base::Status ScanSioGetAllAgg(models::ShkInOfficeReport& r, RowView row) {
  if (auto st = ScanRow(row, r.TotalCount, r.OnTransferCount, r.WavebreakerCellCount, r.OnPlaceAndWavebreakerCount,
                        r.RejectCount, r.RejectOnTransferCount, r.IsForeignCount, r.ClientsOnFittingCount,
                        r.UnacceptedCount, r.ToUtilizeCount);
      !st) {
    return st;
  }
  r.SetFlags();
  return {};
}

base::Status ScanSioGetAllAggForFranchise(models::ShkInFranchiseOfficeReport& r, RowView row) {
  if (auto st = ScanRow(row, r.OfficeID, r.TotalCount, r.OnTransferCount); !st) return st;
  r.SetFlags();
  return {};
}

// queries/pwa_sio_get_all_v001: 29 columns.
base::Status ScanPwaSioGetAll(models::ShkInOfficePWA& r, RowView row) {
  return ScanRow(row, r.ShkId, r.Location_id, r.LocationTypeId, r.UserId, r.Barcode, r.Srid, r.UserName, r.ChrtId,
                 r.NmId, r.CancelDt, r.ReturnDt, r.SafePackId, r.UserPhone, r.StickerId, r.Sm_id, r.NeedReturn,
                 r.IsForeign, r.PhotoCount, r.Entry, r.OrderShard, r.ImtName, r.TechSize, r.Price, r.ImtDescrName,
                 r.Contents, r.IsFinalStatus, r.QxItem, r.BrandName, r.NeedUtilization);
}

base::Status ScanSioGetAllSimple(models::SioSimple_t& r, RowView row) {
  return ScanRow(row, r.Location_id, r.LocationTypeId, r.UserId, r.IsCourier, r.Nm_id);
}

// The elements of a stock write as the one JSON argument of its files, each carrying the
// writing employee.
base::Result<base::SqlValue> SioSetArgument(null::Int64 employee, const models::ShkInOfficeList& items) {
  models::ShkInOfficeList list = items;
  for (models::ShkInOffice& item : list) item.EmployeeId = employee;
  return models::Value(list);
}

}  // namespace

// ---- Item reads ----

Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_all(const base::Context& ctx, null::Int64, null::String customer,
                                                       const std::optional<std::vector<std::int64_t>>& location_types,
                                                       null::String search) {
  const base::SqlValue args[] = {customer.Value(), Int64B{location_types}.Value(), search.Value()};
  // Each row's columns go from the statement straight into the record it becomes, with no
  // list of values made for every row between them. Unfiltered, the list starts as long as
  // the last unfiltered one was, as an office's stock changes little from one listing to the
  // next: growing a list of thousands of large records step by step moves each of them and
  // touches twice the memory.
  static std::atomic<std::size_t> last_whole{0};
  const bool whole = !customer.Valid && !location_types && !search.Valid;
  Out_t<models::ShkInOfficeList> out;
  if (whole) out.value.reserve(last_whole.load(std::memory_order_relaxed));
  auto st = ReadInPlace(ctx, DB, kSioGetAll, "sio_get_all", args, [&](const sql::Rows& row) -> base::Status {
    models::ShkInOffice& item = out.value.emplace_back();
    if (auto scanned = ScanSioGetAll(item, row); !scanned) {
      out.value.pop_back();  // a record that fails to read is not listed
      return scanned;
    }
    return {};
  });
  if (!st) out.err = st.error();
  if (whole && st) last_whole.store(out.value.size(), std::memory_order_relaxed);
  return out;
}

base::Status QXRBO_t::RO_sio_get_all_each(const base::Context& ctx, null::Int64, null::String customer,
                                          const std::optional<std::vector<std::int64_t>>& location_types,
                                          null::String search, const Each& each) {
  const base::SqlValue args[] = {customer.Value(), Int64B{location_types}.Value(), search.Value()};
  // One record serves every row, as in RO_sio_get_by_location_each.
  models::ShkInOffice item{};
  return ReadInPlace(ctx, DB, kSioGetAll, "sio_get_all", args, [&](const sql::Rows& row) -> base::Status {
    item.IsSupplierReturn = {};
    if (auto st = ScanSioGetAll(item, row); !st) return st;
    return each(item);
  });
}

// The second number is the safe-pack number alone (the put of a safe pack): the local query
// matches it against the safe-pack ids too, so the put finds the pack's items offline.
Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_user_shk(const base::Context& ctx, null::Int64, null::Int64 scanned,
                                                            null::Int64 second, null::String code) {
  const base::SqlValue args[] = {scanned.Value(), code.Value(), second.Value()};
  return ReadVector<models::ShkInOffice>(ctx, DB, kSioGetUserShk, "sio_get_user_shk", args, ScanSioGetUserShk);
}

Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_by_location(const base::Context& ctx, null::Int64,
                                                               null::Int64 location_id, null::Int64 location_type) {
  const base::SqlValue args[] = {location_id.Value(), location_type.Value()};
  return ReadVector<models::ShkInOffice>(ctx, DB, kSioGetByLocation, "sio_get_by_location", args,
                                         ScanSioGetByLocation<RowView>);
}

base::Status QXRBO_t::RO_sio_get_by_location_each(const base::Context& ctx, null::Int64, null::Int64 location_id,
                                                  null::Int64 location_type, const Each& each) {
  const base::SqlValue args[] = {location_id.Value(), location_type.Value()};
  // The columns go from the statement straight into one record that serves every row, so its
  // texts keep their buffers from row to row instead of being made and freed for each of
  // thousands of items. The scan sets every field it reads and SetFlags those it derives, but
  // for the supplier-return flag, which it only ever raises.
  models::ShkInOffice item{};
  return ReadInPlace(ctx, DB, kSioGetByLocation, "sio_get_by_location", args, [&](const sql::Rows& row) -> base::Status {
    item.IsSupplierReturn = {};
    if (auto st = ScanSioGetByLocation(item, row); !st) return st;
    return each(item);
  });
}

Out_t<models::ShkInOfficeList> QXRBO_t::RO_shk_get(const base::Context& ctx, null::Int64, null::Int64 scanned,
                                                   null::Int64 second, null::String code) {
  const base::SqlValue args[] = {scanned.Value(), code.Value(), second.Value()};
  return ReadVector<models::ShkInOffice>(ctx, DB, kShkGet, "shk_get", args, ScanShkGet);
}

// ---- The central stock write ----

base::Status QXRBO_t::RW_sio_set(const base::Context& ctx, null::Int64, null::Int64 employee,
                                 const models::ShkInOfficeList& items) {
  auto list = SioSetArgument(employee, items);
  if (!list) return std::unexpected(list.error());
  const base::SqlValue args[] = {std::move(*list)};
  return Write(ctx, DB, kSioSetCheck, kSioSetCreate, args);
}

Out_t<db_qxrbo::List<models::Sio_set_v1_t>> QXRBO_t::RW_sio_set_v1(const base::Context& ctx, null::Int64,
                                                                   null::Int64 employee,
                                                                   const models::ShkInOfficeList& items) {
  auto list = SioSetArgument(employee, items);
  if (!list) return {{}, list.error()};
  const base::SqlValue args[] = {std::move(*list)};
  if (auto st = Write(ctx, DB, kSioSetCheck, kSioSetCreate, args); !st) return {{}, st.error()};
  // The write stays committed when its read-back fails.
  return ReadList<models::Sio_set_v1_t>(ctx, DB, kSioSetGet, "sio_set_create", args, ScanSioSetGet);
}

// ---- Counters and light lists ----

Out_t<null::Int64> QXRBO_t::RO_shk_get_expected_in_office(const base::Context& ctx, null::Int64) {
  return ReadOne<null::Int64>(ctx, DB, kShkExpectedInOfficeGet, "shk_expected_in_office_get", {},
                              [](null::Int64& v, RowView row) { return ScanRow(row, v); });
}

Out_t<db_qxrbo::List<models::SioSimple_t>> QXRBO_t::RO_sio_get_all_simple(const base::Context& ctx, null::Int64) {
  return ReadList<models::SioSimple_t>(ctx, DB, kSioGetAllSimple, "sio_get_all_simple", {}, ScanSioGetAllSimple);
}

Out_t<db_qxrbo::List<models::ShkInOfficeReport>> QXRBO_t::RO_sio_get_all_agg(const base::Context& ctx, null::Int64) {
  return ReadList<models::ShkInOfficeReport>(ctx, DB, kSioGetAllAgg, "sio_get_all_agg", {}, ScanSioGetAllAgg);
}

Out_t<db_qxrbo::List<models::ShkInFranchiseOfficeReport>> QXRBO_t::RO_sio_get_all_agg_for_franchise(
    const base::Context& ctx, const std::optional<std::vector<std::int64_t>>& offices) {
  const base::SqlValue args[] = {Int64B{offices}.Value()};
  return ReadList<models::ShkInFranchiseOfficeReport>(
      ctx, DB, kSioGetAllAggForFranchise, "sio_get_all_agg_for_franchise", args, ScanSioGetAllAggForFranchise);
}

Out_t<models::ShkInOfficePWAList> QXRBO_t::RO_sio_get_all_for_pwa(const base::Context& ctx, null::Int64) {
  return ReadVector<models::ShkInOfficePWA>(ctx, DB, kPwaSioGetAll, "pwa_sio_get_all", {}, ScanPwaSioGetAll);
}

Out_t<db_qxrbo::List<models::DocInOffice>> QXRBO_t::RO_tb_doc_get_by_transfer_box(const base::Context& ctx, null::Int64,
                                                                                  null::Int64 box) {
  const base::SqlValue args[] = {box.Value()};
  return ReadList<models::DocInOffice>(ctx, DB, kTbOutDocGetByTransferBox, "tb_out_doc_get_by_transfer_box", args,
                                       [&box](models::DocInOffice& r, RowView row) -> base::Status {
                                         if (auto st = ScanRow(row, r.DocId, r.DocType__, r.Dt, r.EmployeeId); !st) {
                                           return st;
                                         }
                                         r.TransferBoxId = box;
                                         r.SetDocType(r.DocType__);
                                         return {};
                                       });
}

}  // namespace db_sqlite
