// The online store's goods operations against the stand-in functions: every call reaches its
// function with the arguments in the function's order (several differ from the interface's),
// and every read fills its records from the columns in the store's order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/db_pg/db_pg.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "lib/log/log.h"
#include "lib/log/testing.h"

namespace db_pg {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }


class GoodsOnlineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With no server configured there is nothing to create. SetUp makes the same check and skips
    // each test, so the suite does not fail.
    if (pgtest::ServerDsn().empty()) return;
    auto db = pgtest::Db_t::Create("db_pg_goods");
    // A fatal failure here leaves db_ empty. SetUp checks for that before it uses the pointer.
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }
  // Releases the database when the suite ends instead of leaving it to the destruction of statics
  // at program exit.
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override {
    if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "ULVO_TEST_PG_DSN is not set";
    ASSERT_TRUE(db_) << "the stand-in database could not be made";
    // Tests add rows, planned failures and calls to the shared database, and they count on finding
    // none from an earlier test. This has to come before the test inserts anything of its own.
    ASSERT_TRUE(db_->Reload());
    store_ = std::make_unique<QXRBO_t>(db_->Entry());
  }

  // The ASSERT leaves only this helper, not the calling test. A bad insert is reported together
  // with its SQL, and the test then goes on without the rows.
  void Exec(const std::string& sql) {
    auto st = db_->Pool()->Exec(ctx_, sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  // A JSON text in the form the call record prints it.
  std::string Jsonb(const std::string& expr) {
    // The server itself formats the expected value, so spacing and key order match the recorded
    // arguments without being spelled out by hand.
    auto rows = db_->Pool()->Query(ctx_, "select (" + expr + ")::text");
    // Next() is part of the check and also moves to the first row, which the Values() call below
    // needs.
    EXPECT_TRUE(rows && rows->Next()) << expr;
    if (!rows) return "";
    return std::get<std::string>(rows->Values()[0]);
  }
  // A failed read is recorded as a test failure and gives an empty list, so callers can go on
  // comparing without checking for an error.
  std::vector<pgtest::Call_t> Calls() {
    auto calls = db_->Calls();
    EXPECT_TRUE(calls) << calls.error().Text();
    return calls ? *calls : std::vector<pgtest::Call_t>{};
  }

  // Static because the suite-level set-up and tear-down, which are static too, own it. The other
  // two members are made anew for each test.
  static std::unique_ptr<pgtest::Db_t> db_;
  base::Context ctx_;
  std::unique_ptr<QXRBO_t> store_;
};
std::unique_ptr<pgtest::Db_t> GoodsOnlineTest::db_;

// Runs a table of calls, each paired with the one record it must leave. The numbers within a call
// differ from one another, so any two swapped arguments would change the recorded list.
TEST_F(GoodsOnlineTest, EveryWriteReachesItsFunctionWithTheArgumentsInItsOrder) {
  models::DriverScore_t score;
  score.Way_sheet_id = I(4001);
  score.Driver_id = S("D7");
  score.Rating = {4.5, true};
  score.Reasons = std::vector<std::int64_t>{1, 2};
  score.Comment = S("вовремя");
  models::DriverScore_t bare;  // no reasons: NULL, not an empty array

  // The lambda receives the store as a parameter because the table is built apart from it. The
  // wanted record is the function's name and its arguments as JSON text.
  struct Case {
    std::function<base::Status(QXRBO_t&)> call;
    pgtest::Call_t want;
  };
  const std::vector<Case> cases = {
      {[](QXRBO_t& s) {
         // The -1 and the true flag must not appear in the record, which proves that they are
         // dropped.
         return s.RW_sio_set_not_found(base::Context(), I(100), I(9), I(5), I(-1), {true, true});
       },
       {"ulvo.sio_not_found", "[100, 9, 5]"}},
      {[](QXRBO_t& s) { return s.RW_tb_out_doc_set(base::Context(), I(100), I(9), I(700), I(55), I(-11)); },
       {"ulvo.tb_out_doc_set", "[100, 9, 700, 55, -11]"}},
      // interface: document, type, box; function: box, document, type
      {[](QXRBO_t& s) { return s.RW_tb_out_doc_del(base::Context(), I(100), I(55), I(2), I(700)); },
       {"ulvo.tb_out_doc_del", "[100, 700, 55, 2]"}},
      // interface: employee, box; function: box, employee
      {[](QXRBO_t& s) { return s.RW_tbio_set(base::Context(), I(100), I(9), I(700), S("TRBX700")); },
       {"ulvo.tb_io_set", R"([100, 700, 9, "TRBX700"])"}},
      {[](QXRBO_t& s) { return s.RW_tbio_set(base::Context(), I(100), I(9), {}, {}); },
       {"ulvo.tb_io_set", "[100, null, 9, null]"}},
      {[](QXRBO_t& s) { return s.RW_tb_in_in_work_del(base::Context(), I(100), I(9)); },
       {"ulvo.tb_in_in_work_del", "[100, 9]"}},
      {[](QXRBO_t& s) { return s.RW_tb_in_finish_unpacking(base::Context(), I(100), I(9), I(700)); },
       {"ulvo.tb_in_finish_unpacking", "[100, 9, 700]"}},
      {[](QXRBO_t& s) { return s.RW_tb_in_finish_unpacking_all(base::Context(), I(100), I(9)); },
       {"ulvo.tb_in_finish_unpacking_all", "[100, 9]"}},
      // the way sheet first, the reasons as an integer array
      {[&score](QXRBO_t& s) { return s.RW_drivers_arrival_score(base::Context(), I(100), I(9), score); },
       {"ulvo.drivers_arrival_scores_add", R"([4001, 100, "D7", 9, 4.5, [1, 2], "вовремя"])"}},
      {[&bare](QXRBO_t& s) { return s.RW_drivers_arrival_score(base::Context(), I(100), I(9), bare); },
       {"ulvo.drivers_arrival_scores_add", "[null, 100, null, 9, null, null, null]"}},
      // interface: employee, box; function: box, employee, then the box kind 2
      {[](QXRBO_t& s) { return s.RW_tb_out_create(base::Context(), I(100), I(9), I(900)); },
       {"ulvo.tb_out_create", "[100, 900, 9, 2]"}},
      {[](QXRBO_t& s) { return s.RW_tb_out_close(base::Context(), I(100), I(900), I(9)); },
       {"ulvo.tb_out_close", "[100, 900, 9]"}},
      {[](QXRBO_t& s) { return s.RW_tb_out_close_all(base::Context(), I(100)); }, {"ulvo.tb_out_close_all", "[100]"}},
      {[](QXRBO_t& s) { return s.RW_tb_out_del(base::Context(), I(100), I(900)); }, {"ulvo.tb_out_del", "[100, 900]"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Without this, records of earlier cases would remain and the one-element match below would
    // fail from the second case on.
    ASSERT_TRUE(db_->ClearCalls());
    auto st = cases[i].call(*store_);
    ASSERT_TRUE(st) << i << ": " << st.error().Text();
    // Matching a list of exactly one also proves that the method made no second call.
    EXPECT_THAT(Calls(), ElementsAre(cases[i].want)) << "case " << i;
  }
}

// Covers the two writes that send a list. Their expected arguments hold JSON, so the server
// formats them through Jsonb instead of the test writing them out.
TEST_F(GoodsOnlineTest, ListsTravelAsJson) {
  // The two reports fill different fields, one a defect reason with a comment, the other only a
  // substitution reason, so unset fields are covered as well.
  models::Sio_set_defect_db_list_t reports(2);
  reports[0].Shk_id = I(11);
  reports[0].Defect_reason_id = I(4);
  reports[0].Defect_comment = S("порван");
  reports[1].Shk_id = I(12);
  reports[1].Substitution_reason_id = I(6);
  ASSERT_TRUE(store_->RW_sio_set_defect_v1(ctx_, I(100), I(9), reports));

  models::MarketplaceBoxList_t items(1);
  items[0].Rid = S("R9");
  items[0].Barcode = S("");
  items[0].Price = {123.45, true};
  items[0].User_shard_id = S("7");
  // the employee first
  ASSERT_TRUE(store_->RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), I(950), S("MPB950"), items));
  // The last {} is an empty list, not a null: the record must end in [].
  ASSERT_TRUE(store_->RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), I(951), S("MPB951"), {}));

  auto calls = Calls();
  // Fatal, because the checks below index the list. The calls were not cleared in between, so the
  // three records stand in the order they were made.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].fn, "ulvo.sio_set_defect_v1");
  // The JSON is pasted into a quoted SQL literal, so the texts in the reports and items must not
  // contain an apostrophe, which would end the literal early.
  EXPECT_EQ(calls[0].args, Jsonb("jsonb_build_array(100, 9, '" + base::ToJson(reports).value() + "'::jsonb)"));
  EXPECT_EQ(calls[1].fn, "ulvo.suppliers_tb_io_set");
  EXPECT_EQ(calls[1].args,
            Jsonb("jsonb_build_array(9, 100, 950, 'MPB950', '" + base::ToJson(items).value() + "'::jsonb)"));
  EXPECT_EQ(calls[2].args, R"([9, 100, 951, "MPB951", []])");
}

TEST_F(GoodsOnlineTest, RefusalComesBackAndIsLoggedUnderTheFunction) {
  // Makes the function refuse with two texts. The checks below expect the first within the error
  // text and the second at its very end.
  ASSERT_TRUE(db_->Fail("ulvo.tb_io_set", "Коробка 700 не найдена", "no shipment"));
  base::Status st;
  std::vector<std::string> lines;
  {
    // Capturing lasts only for this block, so the lines are copied out before it closes. The
    // status is declared outside so that both can be checked afterwards.
    logger::testing::CaptureLog log;
    st = store_->RW_tbio_set(ctx_, I(100), I(9), I(700), S("T"));
    lines = log.Lines();
  }
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), ::testing::HasSubstr("Коробка 700 не найдена"));
  EXPECT_THAT(st.error().Text(), ::testing::EndsWith(" no shipment"));
  // Exactly one line is expected, so the refusal must not be logged twice. The select shows
  // placeholders instead of the argument values, and only the start is compared, so more text may
  // follow it.
  EXPECT_THAT(lines, ElementsAre(StartsWith("ERROR ulvo.tb_io_set " + st.error().Text() +
                                                   " pgtest select ulvo.tb_io_set($1, $2, $3, $4)")));
}

TEST_F(GoodsOnlineTest, IncomingBoxesAndTheirExpectedItems) {
  // The first row fills every column and the second leaves the accept, driver and task columns
  // null, so both kinds of box go through one read.
  Exec(
      "insert into standin.tb_in_in_work_get_rows values "
      "(700, '2025-04-09 10:00:00+00', '2025-04-09 11:00:00+00', 9, 'D7', 70),"
      "(701, '2025-04-09 10:00:00+00', null, null, null, null)");
  auto boxes = store_->RO_tb_in_in_work_get(ctx_, I(100));
  ASSERT_TRUE(boxes.ok()) << boxes.err->Text();
  // The pointer is tested before the size, since the list is held through something that can be
  // empty. It is fatal because front() follows.
  ASSERT_TRUE(boxes.value && boxes.value->size() == 2u);
  const models::TransferBox& b = boxes.value->front();
  EXPECT_EQ(b.BoxId, I(700));
  // This is 2025-04-09 10:00:00 UTC in seconds. The accept time one hour later is 3600 more,
  // 1744196400.
  EXPECT_EQ(b.CreateDt.Data.UnixSec(), 1744192800);
  EXPECT_EQ(b.AcceptDt.Data.UnixSec(), 1744196400);
  EXPECT_EQ(b.EmployeeId, I(9));
  EXPECT_EQ(b.Driver_id, S("D7"));
  EXPECT_EQ(b.Way_sheet_id, I(70));
  EXPECT_FALSE(boxes.value->back().AcceptDt.Valid);

  Exec(
      "insert into standin.stb_get_shk_by_transfer_box_rows values "
      "(11, 123, null, '4600001', 501, 19.99, 'RUB', 'M', true, 'Пальто')");
  auto items = store_->RO_stb_get_shk_by_transfer_box(ctx_, I(100), I(700), S("46"));
  ASSERT_TRUE(items.ok()) << items.err->Text();
  ASSERT_TRUE(items.value && items.value->size() == 1u);
  const auto& it = items.value->front();
  EXPECT_EQ(it.Shk_id, I(11));
  EXPECT_EQ(it.Qxsticker_id, I(123));
  EXPECT_FALSE(it.Sfpack_id.Valid);
  EXPECT_EQ(it.Barcode, S("4600001"));
  EXPECT_EQ(it.Nm_id, I(501));
  // 19.99 is held as 1999 times ten to the power of -2. Comparing the two integers avoids any
  // floating-point tolerance.
  EXPECT_EQ(it.Price.Int, 1999);
  EXPECT_EQ(it.Price.Exp, -2);
  EXPECT_EQ(it.Currency_iso, S("RUB"));
  EXPECT_EQ(it.Tech_size, S("M"));
  EXPECT_EQ(it.Is_adult, (null::Bool{true, true}));
  EXPECT_EQ(it.Imt_name, S("Пальто"));

  // A customer with courier and pickup items gets one entry with both counts.
  Exec(
      "insert into standin.stb_get_shk_count_by_user_v1_rows values "
      "('U1', false, 2), ('U1', true, 1), ('U2', null, 4), ('U3', true, 5), ('U,4', true, 6)");
  using List = std::optional<std::vector<std::string>>;
  // U3 has a row but is not asked for, and "U,4" would fall into two ids if the list were joined
  // by commas.
  auto counts = store_->RO_stb_get_shk_count_by_user_v1(ctx_, I(100), List{{"U1", "U2", "U,4"}});
  ASSERT_TRUE(counts.ok()) << counts.err->Text();
  // Five rows give three entries: the two of U1 merge into one and U3 is filtered out.
  ASSERT_EQ(counts.value.size(), 3u);
  EXPECT_EQ(counts.value.at("U1").ExpectedPvz, I(2));
  EXPECT_EQ(counts.value.at("U1").ExpectedCourier, I(1));
  EXPECT_EQ(counts.value.at("U2").ExpectedPvz, I(4));
  EXPECT_FALSE(counts.value.at("U2").ExpectedCourier.Valid);
  EXPECT_EQ(counts.value.at("U,4").ExpectedCourier, I(6));

  auto calls = Calls();
  // The inserts made through Exec leave no records, so three reads give three calls.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (pgtest::Call_t{"ulvo.tb_in_in_work_get", "[100]"}));
  EXPECT_EQ(calls[1], (pgtest::Call_t{"ulvo.stb_get_shk_by_transfer_box", R"([100, 700, "46"])"}));
  EXPECT_EQ(calls[2], (pgtest::Call_t{"ulvo.stb_get_shk_count_by_user_v1", R"([100, ["U1", "U2", "U,4"]])"}));
}

// Reads with several records or a single value, including what a single-value read does with no
// row and with two.
TEST_F(GoodsOnlineTest, OutgoingBoxesCartonsDocumentsAndDestination) {
  Exec(
      "insert into standin.tb_out_in_work_get_rows values "
      "(900, '2025-04-09 10:00:00+00', 9, null, true, true, 3, false),"
      "(901, '2025-04-09 10:00:00+00', 8, '2025-04-09 12:00:00+00', false, true, 0, true)");
  auto boxes = store_->RO_tb_out_in_work_get(ctx_, I(100));
  ASSERT_TRUE(boxes.ok()) << boxes.err->Text();
  ASSERT_TRUE(boxes.value && boxes.value->size() == 2u);
  const models::ReturnBox& b = boxes.value->front();
  EXPECT_EQ(b.BoxId, I(900));
  EXPECT_TRUE(b.CreateDt.Valid);
  EXPECT_EQ(b.EmployeeId, I(9));
  EXPECT_FALSE(b.CloseDt.Valid);
  EXPECT_EQ(b.HasShks, (null::Bool{true, true}));
  EXPECT_EQ(b.Exists, (null::Bool{true, true}));
  EXPECT_EQ(b.ShkCount, I(3));
  // False but present, which must stay distinct from a null flag. The second box has the opposite
  // value.
  EXPECT_EQ(b.HasCarton, (null::Bool{false, true}));
  EXPECT_EQ(boxes.value->back().CloseDt.Data.UnixSec(), 1744200000);
  EXPECT_EQ(boxes.value->back().HasCarton, (null::Bool{true, true}));

  // No row: a null count; several rows: the last one's.
  auto carton = store_->RO_tb_out_get_carton(ctx_, I(100));
  // Success is checked apart from the value, because an empty result must give an invalid number
  // and no error.
  ASSERT_TRUE(carton.ok()) << carton.err->Text();
  EXPECT_FALSE(carton.value.Valid);
  Exec("insert into standin.tb_out_get_carton_rows values (3), (4)");
  carton = store_->RO_tb_out_get_carton(ctx_, I(100));
  ASSERT_TRUE(carton.ok());
  EXPECT_EQ(carton.value, I(4));

  Exec("insert into standin.tb_out_doc_get_all_rows values (900, 55, -11, '2025-04-09 10:00:00+00', 9)");
  auto docs = store_->RO_tb_out_doc_get_all(ctx_, I(100));
  ASSERT_TRUE(docs.ok()) << docs.err->Text();
  ASSERT_TRUE(docs.value && docs.value->size() == 1u);
  EXPECT_EQ(docs.value->front().Transfer_box_id, I(900));
  EXPECT_EQ(docs.value->front().Shk_id, I(55));
  EXPECT_EQ(docs.value->front().Shk_type_id, I(-11));
  EXPECT_EQ(docs.value->front().Dt.Data.UnixSec(), 1744192800);
  EXPECT_EQ(docs.value->front().Employee_id, I(9));

  Exec("insert into standin.tare_office_get_rows values (20), (30)");
  auto dst = store_->RO_tare_office_get(ctx_, I(100));
  ASSERT_TRUE(dst.ok()) << dst.err->Text();
  // The later of the two rows, 20 and 30, wins.
  EXPECT_EQ(dst.value, I(30));

  // The carton function is listed twice because it was read once before its rows were inserted and
  // once after.
  EXPECT_THAT(
      Calls(),
      ElementsAre(pgtest::Call_t{"ulvo.tb_out_in_work_get", "[100]"}, pgtest::Call_t{"ulvo.tb_out_get_carton", "[100]"},
                  pgtest::Call_t{"ulvo.tb_out_get_carton", "[100]"}, pgtest::Call_t{"ulvo.tb_out_doc_get_all", "[100]"},
                  pgtest::Call_t{"bo.tare_office_get", "[100]"}));
}

TEST_F(GoodsOnlineTest, HistoryComesWithThePlaceAndTheServersDescription) {
  Exec(
      "insert into standin.sio_get_hist_rows values "
      "(77, 321, '2025-04-09 10:00:00+00', 9, 12, 3, 'Полка 12', 'Раскладка на полку/волнорез', null, 'к', '4600', "
      "'Q77')");
  // 1744153200 is 2025-04-08 23:00 UTC. The offset of three hours makes it 02:00 on 9 April, the
  // form used for the expected argument below, where the day differs from the UTC one.
  null::Time at{base::Time::FromUnix(1744153200, 0, 3 * 3600), true};
  auto out = store_->RO_sio_get_hist(ctx_, I(100), I(77), S("77"), at);
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_TRUE(out.value && out.value->size() == 1u);
  const models::ShkHistory& h = out.value->front();
  EXPECT_EQ(h.ShkId, I(77));
  EXPECT_EQ(h.StickerId, I(321));
  EXPECT_EQ(h.Dt.Data.UnixSec(), 1744192800);
  EXPECT_EQ(h.EmployeeId, I(9));
  EXPECT_EQ(h.Location_id, I(12));
  EXPECT_EQ(h.Location_type_id, I(3));
  EXPECT_EQ(h.Place, S("Полка 12"));
  EXPECT_EQ(h.Context, S("Раскладка на полку/волнорез"));
  // The only null among the twelve columns of the inserted row. It sits between filled ones, so a
  // shift by one column would show up here and in its neighbours.
  EXPECT_FALSE(h.CancelType.Valid);
  EXPECT_EQ(h.Comment, S("к"));
  EXPECT_EQ(h.Barcode, S("4600"));
  EXPECT_EQ(h.QxItem, S("Q77"));

  // The moment reaches the function as the same instant.
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{
                           "ulvo.sio_get_hist",
                           Jsonb("jsonb_build_array(100, 77, '77', '2025-04-09 02:00:00+03'::timestamptz)")}));
  // Drops the first call's record so that the next match sees only the call with empty filters.
  ASSERT_TRUE(db_->ClearCalls());
  out = store_->RO_sio_get_hist(ctx_, I(100), {}, {}, {});
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.sio_get_hist", "[100, null, null, null]"}));
}

}  // namespace
}  // namespace db_pg
