#pragma once
// The store interface: every read (RO_) and write (RW_) that the handlers and jobs make of an
// office's stock, boxes, sales, customers and reference data. Two back-ends implement it, both
// named QXRBO_t: the local store over the office's SQLite file (internal/storage/db_sqlite) and
// the online store over the operator's PostgreSQL shards (internal/storage/db_pg). Handlers
// never call a back-end directly: they take the ordered list of back-ends for the caller's
// office and call one operation through a failover function of internal/db_retry.
//
// Results. An operation that writes or fills a caller's value returns base::Status. An
// operation with a value returns Out_t<T>: the value together with an optional error, because
// a read that fails part way returns the records read before the failure *and* the error.
// A list result named "list of X" is List<X>: absent while no row was read, so that a reply
// can tell "no rows" (null) from an empty list the handler built itself.
//
// Arguments: nullable scalars of lib/null (an unset value reaches the SQL as NULL), records
// and lists by const reference, lists of integers or texts as "absent or a list" (absent and
// empty mean different things to the SQL).
//
// Threads: implementations hold no state of their own besides the database entry; any number
// of requests and jobs may call one value at the same time.
//
// Where each back-end implements which operations (one file per area, so areas are edited
// apart; both back-ends use the same split):
//   stock   (db_sqlite/qxrbo_stock.cpp, db_pg/pg_stock.cpp): RO_shk_get, RO_sio_get_all,
//           RO_sio_get_by_location, RO_sio_get_user_shk, RW_sio_set, RW_sio_set_v1,
//           RO_shk_get_expected_in_office, RO_sio_get_all_agg, RO_sio_get_all_agg_for_franchise,
//           RO_sio_get_all_for_pwa, RO_sio_get_all_simple, RO_tb_doc_get_by_transfer_box
//   goods   (db_sqlite/qxrbo_goods.cpp, db_pg/pg_goods.cpp): RW_sio_set_not_found,
//           RW_sio_set_defect_v1, RW_tb_out_doc_set, RW_tb_out_doc_del, RO_tb_in_in_work_get,
//           RO_stb_get_shk_count_by_user_v1, RO_stb_get_shk_by_transfer_box, RW_tbio_set,
//           RW_tb_in_in_work_del, RW_tb_in_finish_unpacking, RW_tb_in_finish_unpacking_all,
//           RW_drivers_arrival_score, RO_tb_out_in_work_get, RO_tb_out_get_carton,
//           RO_tb_out_doc_get_all, RW_tb_out_create, RW_tb_out_close, RW_tb_out_close_all,
//           RW_tb_out_del, RO_tare_office_get, RO_sio_get_hist, RW_ulvo_suppliers_tb_io_set
//   handout (db_sqlite/qxrbo_handout.cpp, db_pg/pg_handout.cpp): RO_shk_get_by_user,
//           RW_sale_tran_create, RO_user_codes_get, RO_uio_get, RW_uio_set, RW_uio_del_v2,
//           RO_uio_get_by_user, RO_defect_reason_get_all, RO_substitution_reason_get_all,
//           RO_courier_task_get
//   common  (db_sqlite/qxrbo.cpp, db_pg/db_pg.cpp): RO_db_version and the run helpers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/list.h"
#include "internal/models/fwd.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/null/null.h"
#include "lib/sql/sql.h"

namespace db_qxrbo {

// What a back-end needs of a configured database entry: its open pool and the host its calls
// are described and counted under (for a shard, the host already formatted with the shard id;
// the local store always uses "localhost"). The pool belongs to the configuration.
struct DbEntry_t {
  std::shared_ptr<sql::DB> DB;
  std::string Host;
};

// Customer ids to the customer's stored confirmation-code digests ("code03"), as the
// confirmation-code check reads them.
using Codes = std::map<std::string, std::string>;

class QXRBO {
 public:
  virtual ~QXRBO() = default;

  // ---- Reads ----
  virtual Out_t<models::Courier_task_list_t> RO_courier_task_get(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<models::Db_version_t> RO_db_version(const base::Context& ctx) = 0;
  virtual Out_t<List<models::DefectReason_t>> RO_defect_reason_get_all(const base::Context& ctx) = 0;
  // scanned: the scanned number; second: the safe-pack number; code: the item's code text.
  virtual Out_t<models::ShkInOfficeList> RO_shk_get(const base::Context& ctx, null::Int64 office, null::Int64 scanned,
                                                    null::Int64 second, null::String code) = 0;
  virtual Out_t<models::ShkForSaleDtoList> RO_shk_get_by_user(const base::Context& ctx, null::Int64 office,
                                                              null::String customer) = 0;
  virtual Out_t<null::Int64> RO_shk_get_expected_in_office(const base::Context& ctx, null::Int64 office) = 0;
  // location_types: absent matches every type, a present empty list none.
  virtual Out_t<models::ShkInOfficeList> RO_sio_get_all(const base::Context& ctx, null::Int64 office,
                                                        null::String customer,
                                                        const std::optional<std::vector<std::int64_t>>& location_types,
                                                        null::String search) = 0;
  virtual Out_t<List<models::ShkInOfficeReport>> RO_sio_get_all_agg(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<List<models::ShkInFranchiseOfficeReport>> RO_sio_get_all_agg_for_franchise(
      const base::Context& ctx, const std::optional<std::vector<std::int64_t>>& offices) = 0;
  virtual Out_t<models::ShkInOfficePWAList> RO_sio_get_all_for_pwa(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<List<models::SioSimple_t>> RO_sio_get_all_simple(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<models::ShkInOfficeList> RO_sio_get_by_location(const base::Context& ctx, null::Int64 office,
                                                                null::Int64 location_id,
                                                                null::Int64 location_type) = 0;
  virtual Out_t<List<models::ShkHistory>> RO_sio_get_hist(const base::Context& ctx, null::Int64 office,
                                                          null::Int64 shk, null::String code, null::Time date) = 0;
  virtual Out_t<models::ShkInOfficeList> RO_sio_get_user_shk(const base::Context& ctx, null::Int64 office,
                                                             null::Int64 scanned, null::Int64 second,
                                                             null::String code) = 0;
  virtual Out_t<List<models::Stb_get_shk_by_transfer_box_t>> RO_stb_get_shk_by_transfer_box(
      const base::Context& ctx, null::Int64 office, null::Int64 box, null::String search) = 0;
  virtual Out_t<std::map<std::string, models::Expected_t>> RO_stb_get_shk_count_by_user_v1(
      const base::Context& ctx, null::Int64 office, const std::optional<std::vector<std::string>>& customers) = 0;
  virtual Out_t<List<models::SubstitutionReason_t>> RO_substitution_reason_get_all(const base::Context& ctx) = 0;
  // No handler calls it; kept for the reference-data tools.
  virtual Out_t<null::Int64> RO_tare_office_get(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<List<models::DocInOffice>> RO_tb_doc_get_by_transfer_box(const base::Context& ctx,
                                                                         null::Int64 office, null::Int64 box) = 0;
  virtual Out_t<List<models::TransferBox>> RO_tb_in_in_work_get(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<List<models::Tb_doc_t>> RO_tb_out_doc_get_all(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<null::Int64> RO_tb_out_get_carton(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<List<models::ReturnBox>> RO_tb_out_in_work_get(const base::Context& ctx, null::Int64 office) = 0;
  virtual Out_t<std::map<std::string, models::ClientInOffice>> RO_uio_get(const base::Context& ctx,
                                                                          null::Int64 office) = 0;
  virtual Out_t<models::ShksOnDressing> RO_uio_get_by_user(const base::Context& ctx, null::Int64 office,
                                                           null::String customer) = 0;
  // Adds the customer's stored code digests to `codes` (an existing key is overwritten).
  virtual base::Status RO_user_codes_get(const base::Context& ctx, null::Int64 office, null::String customer,
                                         Codes& codes) = 0;

  // ---- Writes ----
  virtual base::Status RW_drivers_arrival_score(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                                const models::DriverScore_t& score) = 0;
  virtual base::Status RW_ulvo_suppliers_tb_io_set(const base::Context& ctx, null::Int64 office,
                                                   null::Int64 employee, null::Int64 box, null::String tare_sticker,
                                                   const models::MarketplaceBoxList_t& items) = 0;
  virtual base::Status RW_sale_tran_create(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                           null::String tran_id, null::String device_id, null::String customer,
                                           const models::SaleItemPtrList_t& items,
                                           const models::BagSaleDbList_t& bags) = 0;
  virtual base::Status RW_sio_set(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                  const models::ShkInOfficeList& items) = 0;
  virtual base::Status RW_sio_set_defect_v1(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                            const models::Sio_set_defect_db_list_t& items) = 0;
  // reason and flag reach neither store.
  virtual base::Status RW_sio_set_not_found(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                            null::Int64 shk, null::Int64 reason, null::Bool flag) = 0;
  virtual Out_t<List<models::Sio_set_v1_t>> RW_sio_set_v1(const base::Context& ctx, null::Int64 office,
                                                          null::Int64 employee,
                                                          const models::ShkInOfficeList& items) = 0;
  virtual base::Status RW_tb_in_finish_unpacking(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                                 null::Int64 box) = 0;
  virtual base::Status RW_tb_in_finish_unpacking_all(const base::Context& ctx, null::Int64 office,
                                                     null::Int64 employee) = 0;
  virtual base::Status RW_tb_in_in_work_del(const base::Context& ctx, null::Int64 office, null::Int64 employee) = 0;
  virtual base::Status RW_tb_out_close(const base::Context& ctx, null::Int64 office, null::Int64 box,
                                       null::Int64 employee) = 0;
  virtual base::Status RW_tb_out_close_all(const base::Context& ctx, null::Int64 office) = 0;
  virtual base::Status RW_tb_out_create(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                        null::Int64 box) = 0;
  virtual base::Status RW_tb_out_del(const base::Context& ctx, null::Int64 office, null::Int64 box) = 0;
  virtual base::Status RW_tb_out_doc_del(const base::Context& ctx, null::Int64 office, null::Int64 shk,
                                         null::Int64 shk_type, null::Int64 box) = 0;
  virtual base::Status RW_tb_out_doc_set(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                         null::Int64 box, null::Int64 shk, null::Int64 shk_type) = 0;
  virtual base::Status RW_tbio_set(const base::Context& ctx, null::Int64 office, null::Int64 employee,
                                   null::Int64 box, null::String tare_sticker) = 0;
  virtual base::Status RW_uio_del_v2(const base::Context& ctx, null::Int64 office, null::String customer,
                                     null::Bool after_sale) = 0;
  virtual base::Status RW_uio_set(const base::Context& ctx, null::Int64 office, null::String customer,
                                  null::String name) = 0;
};

// Whether an operation changes data: the failover functions fail a write over an empty list,
// while a read over an empty list keeps its empty result. Every RW_ operation is listed below;
// everything else reads.
template <auto Op>
inline constexpr bool kWrites = false;

template <> inline constexpr bool kWrites<&QXRBO::RW_drivers_arrival_score> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_ulvo_suppliers_tb_io_set> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_sale_tran_create> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_sio_set> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_sio_set_defect_v1> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_sio_set_not_found> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_sio_set_v1> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_in_finish_unpacking> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_in_finish_unpacking_all> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_in_in_work_del> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_out_close> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_out_close_all> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_out_create> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_out_del> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_out_doc_del> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tb_out_doc_set> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_tbio_set> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_uio_del_v2> = true;
template <> inline constexpr bool kWrites<&QXRBO::RW_uio_set> = true;

}  // namespace db_qxrbo
