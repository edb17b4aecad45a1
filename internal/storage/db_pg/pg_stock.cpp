// The online store's stock operations (see internal/db_qxrbo/db_qxrbo.h for the split).
#include "internal/storage/db_pg/db_pg.h"

namespace db_pg {

using db_qxrbo::NotImplemented;

db_qxrbo::Out_t<models::ShkInOfficeList> QXRBO_t::RO_shk_get(const base::Context&, null::Int64, null::Int64,
                                                             null::Int64, null::String) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<null::Int64> QXRBO_t::RO_shk_get_expected_in_office(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_all(const base::Context&, null::Int64, null::String,
                                                                 const std::optional<std::vector<std::int64_t>>&,
                                                                 null::String) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::ShkInOfficeReport>> QXRBO_t::RO_sio_get_all_agg(const base::Context&,
                                                                                       null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::ShkInFranchiseOfficeReport>> QXRBO_t::RO_sio_get_all_agg_for_franchise(
    const base::Context&, const std::optional<std::vector<std::int64_t>>&) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<models::ShkInOfficePWAList> QXRBO_t::RO_sio_get_all_for_pwa(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::SioSimple_t>> QXRBO_t::RO_sio_get_all_simple(const base::Context&, null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_by_location(const base::Context&, null::Int64, null::Int64,
                                                                         null::Int64) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<models::ShkInOfficeList> QXRBO_t::RO_sio_get_user_shk(const base::Context&, null::Int64, null::Int64,
                                                                      null::Int64, null::String) {
  return {{}, NotImplemented().error()};
}

db_qxrbo::Out_t<db_qxrbo::List<models::DocInOffice>> QXRBO_t::RO_tb_doc_get_by_transfer_box(const base::Context&,
                                                                                            null::Int64, null::Int64) {
  return {{}, NotImplemented().error()};
}

base::Status QXRBO_t::RW_sio_set(const base::Context&, null::Int64, null::Int64, const models::ShkInOfficeList&) {
  return NotImplemented();
}

db_qxrbo::Out_t<db_qxrbo::List<models::Sio_set_v1_t>> QXRBO_t::RW_sio_set_v1(const base::Context&, null::Int64,
                                                                             null::Int64,
                                                                             const models::ShkInOfficeList&) {
  return {{}, NotImplemented().error()};
}

}  // namespace db_pg
