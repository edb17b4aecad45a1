// The local store's handout operations (see internal/db_qxrbo/db_qxrbo.h for the split).
#include "internal/storage/db_sqlite/qxrbo.h"

namespace db_sqlite {

using db_qxrbo::NotImplemented;

db_qxrbo::Out_t<models::Courier_task_list_t> QXRBO_t::RO_courier_task_get(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::DefectReason_t>> QXRBO_t::RO_defect_reason_get_all(const base::Context&) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<models::ShkForSaleDtoList> QXRBO_t::RO_shk_get_by_user(const base::Context&, null::Int64,
                                                                       null::String) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::SubstitutionReason_t>> QXRBO_t::RO_substitution_reason_get_all(
    const base::Context&) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<std::map<std::string, models::ClientInOffice>> QXRBO_t::RO_uio_get(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<models::ShksOnDressing> QXRBO_t::RO_uio_get_by_user(const base::Context&, null::Int64, null::String) {
  return {{}, NotImplemented().error()};
}

base::Status QXRBO_t::RO_user_codes_get(const base::Context&, null::Int64, null::String, db_qxrbo::Codes&) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_sale_tran_create(const base::Context&, null::Int64, null::Int64, null::String, null::String,
                                          null::String, const models::SaleItemPtrList_t&,
                                          const models::BagSaleDbList_t&) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_uio_del_v2(const base::Context&, null::Int64, null::String, null::Bool) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_uio_set(const base::Context&, null::Int64, null::String, null::String) {
  return NotImplemented();
}

}  // namespace db_sqlite
