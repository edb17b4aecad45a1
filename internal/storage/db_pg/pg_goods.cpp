// The online store's goods operations (see internal/db_qxrbo/db_qxrbo.h for the split).
#include "internal/storage/db_pg/db_pg.h"

namespace db_pg {

using db_qxrbo::NotImplemented;

db_qxrbo::Out_t<db_qxrbo::List<models::ShkHistory>> QXRBO_t::RO_sio_get_hist(const base::Context&, null::Int64,
                                                                             null::Int64, null::String, null::Time) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::Stb_get_shk_by_transfer_box_t>> QXRBO_t::RO_stb_get_shk_by_transfer_box(
    const base::Context&, null::Int64, null::Int64, null::String) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<std::map<std::string, models::Expected_t>> QXRBO_t::RO_stb_get_shk_count_by_user_v1(
    const base::Context&, null::Int64, const std::optional<std::vector<std::string>>&) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<null::Int64> QXRBO_t::RO_tare_office_get(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::TransferBox>> QXRBO_t::RO_tb_in_in_work_get(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::Tb_doc_t>> QXRBO_t::RO_tb_out_doc_get_all(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<null::Int64> QXRBO_t::RO_tb_out_get_carton(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::ReturnBox>> QXRBO_t::RO_tb_out_in_work_get(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

base::Status QXRBO_t::RW_drivers_arrival_score(const base::Context&, null::Int64, null::Int64,
                                               const models::DriverScore_t&) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_ulvo_suppliers_tb_io_set(const base::Context&, null::Int64, null::Int64, null::Int64,
                                                  null::String, const models::MarketplaceBoxList_t&) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_sio_set_defect_v1(const base::Context&, null::Int64, null::Int64,
                                           const models::Sio_set_defect_db_list_t&) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_sio_set_not_found(const base::Context&, null::Int64, null::Int64, null::Int64, null::Int64,
                                           null::Bool) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tb_in_finish_unpacking(const base::Context&, null::Int64, null::Int64, null::Int64) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tb_in_finish_unpacking_all(const base::Context&, null::Int64, null::Int64) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tb_in_in_work_del(const base::Context&, null::Int64, null::Int64) { return NotImplemented(); }

base::Status QXRBO_t::RW_tb_out_close(const base::Context&, null::Int64, null::Int64, null::Int64) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tb_out_close_all(const base::Context&, null::Int64) { return NotImplemented(); }

base::Status QXRBO_t::RW_tb_out_create(const base::Context&, null::Int64, null::Int64, null::Int64) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tb_out_del(const base::Context&, null::Int64, null::Int64) { return NotImplemented(); }

base::Status QXRBO_t::RW_tb_out_doc_del(const base::Context&, null::Int64, null::Int64, null::Int64, null::Int64) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tb_out_doc_set(const base::Context&, null::Int64, null::Int64, null::Int64, null::Int64,
                                        null::Int64) {
  return NotImplemented();
}

base::Status QXRBO_t::RW_tbio_set(const base::Context&, null::Int64, null::Int64, null::Int64, null::String) {
  return NotImplemented();
}

}  // namespace db_pg
