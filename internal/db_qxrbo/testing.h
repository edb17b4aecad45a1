/*
 * Stands in for a store back-end in tests, so that a test decides what each operation answers and
 * checks the arguments it was called with. A test sets expectations first, then passes the mock
 * wherever a QXRBO is taken, alone or in a QXRBO_list. An operation without an expectation still
 * answers: GoogleMock returns a default-constructed result, which for Out_t has no error and for
 * base::Status is success. A forgotten stub therefore looks like a successful read of nothing, not
 * like a failure.
 */
#pragma once
// A GoogleMock store for tests of the failover functions and of the handlers: every operation
// of the store interface as a mock method. Include only from *_test.cpp files.
#include <gmock/gmock.h>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"

namespace db_qxrbo {

// Expectations are verified when the mock is destroyed. QXRBO_list shares ownership, so a list
// that outlives the test body also delays that check. With override on each method, a signature
// changed in QXRBO stops this class from compiling until the line here is changed too.
class MockQXRBO : public QXRBO {
 public:
  MOCK_METHOD(Out_t<models::Courier_task_list_t>, RO_courier_task_get, (const base::Context&, null::Int64), (override));
  // Failover helpers such as Out2In0 are given &QXRBO::RO_db_version; the method is virtual, so a
  // call through that pointer lands on the mock.
  MOCK_METHOD(Out_t<models::Db_version_t>, RO_db_version, (const base::Context&), (override));
  // A default List is an absent optional, which stands for no row read. A test that needs a
  // present but empty list has to return one explicitly.
  MOCK_METHOD(Out_t<List<models::DefectReason_t>>, RO_defect_reason_get_all, (const base::Context&), (override));
  MOCK_METHOD(Out_t<models::ShkInOfficeList>, RO_shk_get,
              (const base::Context&, null::Int64, null::Int64, null::Int64, null::String), (override));
  MOCK_METHOD(Out_t<models::ShkForSaleDtoList>, RO_shk_get_by_user, (const base::Context&, null::Int64, null::String),
              (override));
  MOCK_METHOD(Out_t<null::Int64>, RO_shk_get_expected_in_office, (const base::Context&, null::Int64), (override));
  // The mock does not derive from ItemStream_t, so SioGetAllEach finds no stream and walks this
  // list read instead: a stub here feeds streaming callers as well. If the stub sets err, they get
  // that error and no items, even when value holds some. RO_sio_get_by_location serves
  // SioGetByLocationEach in the same way.
  MOCK_METHOD(Out_t<models::ShkInOfficeList>, RO_sio_get_all,
              (const base::Context&, null::Int64, null::String, const std::optional<std::vector<std::int64_t>>&,
               null::String),
              (override));
  MOCK_METHOD(Out_t<List<models::ShkInOfficeReport>>, RO_sio_get_all_agg, (const base::Context&, null::Int64),
              (override));
  // An absent vector and a present empty one are unequal, so a matcher for std::nullopt does not
  // accept an empty list.
  MOCK_METHOD(Out_t<List<models::ShkInFranchiseOfficeReport>>, RO_sio_get_all_agg_for_franchise,
              (const base::Context&, const std::optional<std::vector<std::int64_t>>&), (override));
  MOCK_METHOD(Out_t<models::ShkInOfficePWAList>, RO_sio_get_all_for_pwa, (const base::Context&, null::Int64),
              (override));
  MOCK_METHOD(Out_t<List<models::SioSimple_t>>, RO_sio_get_all_simple, (const base::Context&, null::Int64), (override));
  MOCK_METHOD(Out_t<models::ShkInOfficeList>, RO_sio_get_by_location,
              (const base::Context&, null::Int64, null::Int64, null::Int64), (override));
  MOCK_METHOD(Out_t<List<models::ShkHistory>>, RO_sio_get_hist,
              (const base::Context&, null::Int64, null::Int64, null::String, null::Time), (override));
  MOCK_METHOD(Out_t<models::ShkInOfficeList>, RO_sio_get_user_shk,
              (const base::Context&, null::Int64, null::Int64, null::Int64, null::String), (override));
  MOCK_METHOD(Out_t<List<models::Stb_get_shk_by_transfer_box_t>>, RO_stb_get_shk_by_transfer_box,
              (const base::Context&, null::Int64, null::Int64, null::String), (override));
  // The result type needs its own parentheses: the comma inside std::map would otherwise split it
  // into two macro arguments.
  MOCK_METHOD((Out_t<std::map<std::string, models::Expected_t>>), RO_stb_get_shk_count_by_user_v1,
              (const base::Context&, null::Int64, const std::optional<std::vector<std::string>>&), (override));
  MOCK_METHOD(Out_t<List<models::SubstitutionReason_t>>, RO_substitution_reason_get_all, (const base::Context&),
              (override));
  MOCK_METHOD(Out_t<null::Int64>, RO_tare_office_get, (const base::Context&, null::Int64), (override));
  MOCK_METHOD(Out_t<List<models::DocInOffice>>, RO_tb_doc_get_by_transfer_box,
              (const base::Context&, null::Int64, null::Int64), (override));
  MOCK_METHOD(Out_t<List<models::TransferBox>>, RO_tb_in_in_work_get, (const base::Context&, null::Int64), (override));
  MOCK_METHOD(Out_t<List<models::Tb_doc_t>>, RO_tb_out_doc_get_all, (const base::Context&, null::Int64), (override));
  MOCK_METHOD(Out_t<null::Int64>, RO_tb_out_get_carton, (const base::Context&, null::Int64), (override));
  MOCK_METHOD(Out_t<List<models::ReturnBox>>, RO_tb_out_in_work_get, (const base::Context&, null::Int64), (override));
  MOCK_METHOD((Out_t<std::map<std::string, models::ClientInOffice>>), RO_uio_get, (const base::Context&, null::Int64),
              (override));
  MOCK_METHOD(Out_t<models::ShksOnDressing>, RO_uio_get_by_user, (const base::Context&, null::Int64, null::String),
              (override));
  // The one RO_ operation here that returns a bare Status. Codes is a non-const reference at
  // position 3, counting the context as 0, so a stub that fills it needs SetArgReferee<3> or a
  // lambda; the default action reports success and leaves it untouched.
  MOCK_METHOD(base::Status, RO_user_codes_get, (const base::Context&, null::Int64, null::String, Codes&), (override));
  // To make an operation that returns Status fail, the stub returns base::Fail with the text the
  // caller should see.
  MOCK_METHOD(base::Status, RW_drivers_arrival_score,
              (const base::Context&, null::Int64, null::Int64, const models::DriverScore_t&), (override));
  MOCK_METHOD(base::Status, RW_ulvo_suppliers_tb_io_set,
              (const base::Context&, null::Int64, null::Int64, null::Int64, null::String,
               const models::MarketplaceBoxList_t&),
              (override));
  // Positions count from the context at 0: the three strings are 3 to 5, the sale items 6 and the
  // bag list 7.
  MOCK_METHOD(base::Status, RW_sale_tran_create,
              (const base::Context&, null::Int64, null::Int64, null::String, null::String, null::String,
               const models::SaleItemPtrList_t&, const models::BagSaleDbList_t&),
              (override));
  // The list is passed by reference, so a test that looks at it after the call should copy it
  // during the call, for example with SaveArg<3>.
  MOCK_METHOD(base::Status, RW_sio_set,
              (const base::Context&, null::Int64, null::Int64, const models::ShkInOfficeList&), (override));
  MOCK_METHOD(base::Status, RW_sio_set_defect_v1,
              (const base::Context&, null::Int64, null::Int64, const models::Sio_set_defect_db_list_t&), (override));
  MOCK_METHOD(base::Status, RW_sio_set_not_found,
              (const base::Context&, null::Int64, null::Int64, null::Int64, null::Int64, null::Bool), (override));
  // The only RW_ operation here whose answer carries a value, so a stub returns an Out_t where
  // RW_sio_set takes a Status.
  MOCK_METHOD(Out_t<List<models::Sio_set_v1_t>>, RW_sio_set_v1,
              (const base::Context&, null::Int64, null::Int64, const models::ShkInOfficeList&), (override));
  MOCK_METHOD(base::Status, RW_tb_in_finish_unpacking, (const base::Context&, null::Int64, null::Int64, null::Int64),
              (override));
  MOCK_METHOD(base::Status, RW_tb_in_finish_unpacking_all, (const base::Context&, null::Int64, null::Int64),
              (override));
  MOCK_METHOD(base::Status, RW_tb_in_in_work_del, (const base::Context&, null::Int64, null::Int64), (override));
  MOCK_METHOD(base::Status, RW_tb_out_close, (const base::Context&, null::Int64, null::Int64, null::Int64), (override));
  MOCK_METHOD(base::Status, RW_tb_out_close_all, (const base::Context&, null::Int64), (override));
  MOCK_METHOD(base::Status, RW_tb_out_create, (const base::Context&, null::Int64, null::Int64, null::Int64),
              (override));
  MOCK_METHOD(base::Status, RW_tb_out_del, (const base::Context&, null::Int64, null::Int64), (override));
  MOCK_METHOD(base::Status, RW_tb_out_doc_del,
              (const base::Context&, null::Int64, null::Int64, null::Int64, null::Int64), (override));
  // Five Int64 arguments in a row: swapping two of them still compiles, so only distinct expected
  // values in a test reveal a wrong order.
  MOCK_METHOD(base::Status, RW_tb_out_doc_set,
              (const base::Context&, null::Int64, null::Int64, null::Int64, null::Int64, null::Int64), (override));
  MOCK_METHOD(base::Status, RW_tbio_set, (const base::Context&, null::Int64, null::Int64, null::Int64, null::String),
              (override));
  // The flag at position 3 is a null::Bool, which carries validity beside its value, so an
  // expected value has to state both.
  MOCK_METHOD(base::Status, RW_uio_del_v2, (const base::Context&, null::Int64, null::String, null::Bool), (override));
  MOCK_METHOD(base::Status, RW_uio_set, (const base::Context&, null::Int64, null::String, null::String), (override));
};

}  // namespace db_qxrbo
