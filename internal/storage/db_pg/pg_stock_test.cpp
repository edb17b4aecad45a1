// The online store's stock operations against their PostgreSQL stand-ins: each call reaches its
// function with the arguments in order, and each column of the answer lands in its field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

namespace db_pg {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }
null::Bool B(bool v) { return {v, true}; }

// Each test gets its own fixture object, and with it a fresh database, so prepared rows, recorded
// calls and planned failures don't carry over from one test to the next.
class PgStockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use db_ and store_
    // without checking them for null.
    if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "no PostgreSQL test server (ULVO_TEST_PG_DSN)";
    auto db = pgtest::Db_t::Create("pg_stock");
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    store_ = std::make_unique<QXRBO_t>(db_->Entry());
  }

  // ASSERT_TRUE leaves only this helper. After bad SQL the test is marked as failed but its body
  // goes on, and later checks may fail as a consequence; the first message, which quotes the SQL,
  // is the one to read.
  void Exec(const std::string& sql) {
    auto r = db_->Pool()->Exec(ctx_, sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  // The fatal ASSERT macros need a void function, so this one uses EXPECT and falls back to an
  // empty list. A comparison that expects calls then fails as well, instead of reading a missing
  // result.
  std::vector<pgtest::Call_t> Calls() {
    auto calls = db_->Calls();
    EXPECT_TRUE(calls);
    return calls ? *calls : std::vector<pgtest::Call_t>{};
  }
  // Gives the first column of the first row and ignores further rows, so callers need a query that
  // yields one row. The column must arrive as a string, which is why numbers are cast to text in
  // the queries. The bracketed fallbacks show up in the failure message of the comparison.
  std::string Text(const std::string& query) {
    auto rows = db_->Pool()->Query(ctx_, query);
    EXPECT_TRUE(rows && rows->Next()) << query;
    if (!rows || rows->Values().empty()) return "<no row>";
    // get_if gives null when the value holds another type, which turns a mismatch into "<not
    // text>" instead of an exception.
    const auto* s = std::get_if<std::string>(&rows->Values()[0]);
    return s ? *s : "<not text>";
  }

  base::Context ctx_;
  std::unique_ptr<pgtest::Db_t> db_;
  // Declared after db_ and therefore destroyed before it: the store is gone by the time the
  // database is dropped.
  std::unique_ptr<QXRBO_t> store_;
};

TEST_F(PgStockTest, SioGetAllPassesItsFourArgumentsAndReadsTheColumns) {
  Exec(
      "insert into standin.sio_get_all_rows values (1001, 12, 3, 'U1', '2000001', 'R1', 'Анна', 601, 501, "
      "123.45, 3, 'Бренд', 'Состав', 'Пальто', 'M', '2025-04-09 10:00:00+03', 555, 79990000001, true, 123, "
      "true, false, true, 'ул. Ленина, 1', 'R1S', 30, 'CRD', 'QX', 4, true, 7, false)");
  auto out = store_->RO_sio_get_all(ctx_, I(100), S("U1"), std::vector<std::int64_t>{6, 3}, S("123abc"));
  // The streamed text is evaluated only when the assertion fails, so err is not dereferenced after
  // a successful call.
  ASSERT_TRUE(out.ok()) << out.err->Text();
  // The type list stays one nested array and keeps the caller's order, 6 before 3. The last
  // argument is quoted because it travels as text, even though it starts with digits.
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.sio_get_all", R"([100, "U1", [6, 3], "123abc"])"}));
  // Fatal, because the next line indexes the first element.
  ASSERT_EQ(out.value.size(), 1u);
  const models::ShkInOffice& r = out.value[0];
  EXPECT_EQ(r.ShkId, I(1001));
  EXPECT_EQ(r.Location_id, I(12));
  EXPECT_EQ(r.LocationTypeId, I(3));
  EXPECT_EQ(r.UserId, S("U1"));
  EXPECT_EQ(r.Barcode, S("2000001"));
  EXPECT_EQ(r.Srid, S("R1"));
  EXPECT_EQ(r.UserName, S("Анна"));
  EXPECT_EQ(r.ChrtId, I(601));
  EXPECT_EQ(r.NmId, I(501));
  // IntPart(2) gives the amount in units of two decimals with a validity flag: 123.45 becomes
  // 12345 and true.
  EXPECT_EQ(r.Price.IntPart(2), (std::pair<std::int64_t, bool>{12345, true}));
  EXPECT_EQ(r.PhotoCount, I(3));
  EXPECT_EQ(r.BrandName, S("Бренд"));
  EXPECT_EQ(r.Contents, S("Состав"));
  EXPECT_EQ(r.ImtName, S("Пальто"));
  EXPECT_EQ(r.Size, S("M"));
  // Compared as instants: 10:00 at offset +03 is 07:00 UTC, so the session's time zone doesn't
  // affect the result.
  EXPECT_EQ(r.CancelDt.Data.UnixSec(), base::ParseTime(base::kRFC3339, "2025-04-09T07:00:00Z")->UnixSec());
  EXPECT_EQ(r.SafePackId, I(555));
  EXPECT_EQ(r.UserPhone, I(79990000001));
  EXPECT_EQ(r.NeedReturn, B(true));
  EXPECT_EQ(r.StickerId, I(123));
  EXPECT_EQ(r.NeedReturnExists, B(true));
  EXPECT_EQ(r.IsCourier, B(false));
  EXPECT_EQ(r.Is_final_status, B(true));
  EXPECT_EQ(r.CourierAddress, S("ул. Ленина, 1"));
  EXPECT_EQ(r.SridForShipping, S("R1S"));
  EXPECT_EQ(r.Sm_id, I(30));
  EXPECT_EQ(r.Payment_type, S("CRD"));
  EXPECT_EQ(r.QxItem, S("QX"));
  EXPECT_EQ(r.SaleConitions, I(4));
  EXPECT_EQ(r.NeedUtilization, B(true));
  EXPECT_EQ(r.BagId, I(7));
  EXPECT_EQ(r.IsAdult, B(false));
  EXPECT_FALSE(r.SubjectId.Valid);         // the function has no subject
  EXPECT_EQ(r.IsSupplierReturn, B(true));  // completed: shipment kind 30
  // The inserted row has no location name. The expected text carries its location 12 and its bag
  // 7.
  EXPECT_EQ(r.LocationName, S("Полка 12 пакет 7"));

  // Absent arguments reach the function as NULL, and an absent type list apart from an empty one.
  ASSERT_TRUE(db_->ClearCalls());
  ASSERT_TRUE(store_->RO_sio_get_all(ctx_, I(100), {}, std::nullopt, {}).ok());
  ASSERT_TRUE(store_->RO_sio_get_all(ctx_, I(100), {}, std::vector<std::int64_t>{}, S("")).ok());
  // The last argument keeps the same distinction as the list: {} arrives as null, while S("")
  // arrives as an empty string.
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.sio_get_all", "[100, null, null, null]"},
                                   pgtest::Call_t{"ulvo.sio_get_all", R"([100, null, [], ""])"}));
}

// Two functions that fill the same model from different column sets, each checked against its own
// row table.
TEST_F(PgStockTest, SioGetUserShkAndByLocation) {
  Exec(
      "insert into standin.sio_get_user_shk_rows values (1001, 12, 3, 'U1', '2000001', 'R1', 'Анна', 601, 501, "
      "5.00, 1, 'Б', 'С', 'И', 'L', null, 555, 79990000001, false, 123, true, 'адрес', true, 'QX', true)");
  auto user = store_->RO_sio_get_user_shk(ctx_, I(100), I(1001), I(555), S("QX"));
  ASSERT_TRUE(user.ok()) << user.err->Text();
  ASSERT_EQ(user.value.size(), 1u);
  const models::ShkInOffice& u = user.value[0];
  EXPECT_EQ(u.ShkId, I(1001));
  EXPECT_EQ(u.UserId, S("U1"));
  EXPECT_EQ(u.Barcode, S("2000001"));
  EXPECT_EQ(u.Srid, S("R1"));
  EXPECT_EQ(u.UserName, S("Анна"));
  EXPECT_EQ(u.Size, S("L"));
  // The cancel date was inserted as null and must come back as not valid rather than as some
  // default moment.
  EXPECT_FALSE(u.CancelDt.Valid);
  EXPECT_EQ(u.SafePackId, I(555));
  EXPECT_EQ(u.UserPhone, I(79990000001));
  EXPECT_EQ(u.NeedReturn, B(false));
  EXPECT_EQ(u.StickerId, I(123));
  EXPECT_EQ(u.IsCourier, B(true));
  EXPECT_EQ(u.CourierAddress, S("адрес"));
  EXPECT_EQ(u.NeedReturnExists, B(true));
  EXPECT_EQ(u.QxItem, S("QX"));
  EXPECT_EQ(u.Is_household, B(true));

  // The log is not cleared between the two halves, so the check at the end of the test expects
  // both calls.
  Exec(
      "insert into standin.sio_get_by_location_rows values (1002, 7, 6, 'U2', '2000002', 'R2', 'Борис', 602, "
      "502, 7.5, 2, 'Б', 'С', 'И', 'S', null, null, 79990000002, true, 124, false, 'адрес 2', 55.75, 37.61, "
      "false, null, 4, 452, 3, true)");
  auto loc = store_->RO_sio_get_by_location(ctx_, I(100), I(7), I(6));
  ASSERT_TRUE(loc.ok()) << loc.err->Text();
  ASSERT_EQ(loc.value.size(), 1u);
  const models::ShkInOffice& l = loc.value[0];
  EXPECT_EQ(l.ShkId, I(1002));
  EXPECT_EQ(l.Location_id, I(7));
  EXPECT_EQ(l.UserId, S("U2"));
  // 7.5 has one decimal, yet IntPart(2) still scales to two: 750.
  EXPECT_EQ(l.Price.IntPart(2), (std::pair<std::int64_t, bool>{750, true}));
  EXPECT_EQ(l.StickerId, I(124));
  EXPECT_EQ(l.CourierAddress, S("адрес 2"));
  // Latitude and longitude have different values, so swapping the two columns would fail here.
  EXPECT_EQ(l.CourierLat, (null::Float64{55.75, true}));
  EXPECT_EQ(l.CourierLong, (null::Float64{37.61, true}));
  EXPECT_EQ(l.NeedReturnExists, B(false));
  // A null text column gives an invalid value, not a present empty string.
  EXPECT_FALSE(l.QxItem.Valid);
  EXPECT_EQ(l.SaleConitions, I(4));
  EXPECT_EQ(l.SubjectId, I(452));
  EXPECT_EQ(l.BagId, I(3));
  EXPECT_EQ(l.IsAdult, B(true));

  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.sio_get_user_shk", R"([100, 1001, 555, "QX"])"},
                                   pgtest::Call_t{"ulvo.sio_get_by_location", "[100, 7, 6]"}));
}

TEST_F(PgStockTest, ShkGetGivesEveryRowNewestFirst) {
  // The older row is inserted first, so an answer in insertion order would fail the checks. The
  // number asked for, 4001, is the id of the first row and the sticker of the second, and both
  // rows are expected back.
  Exec(
      "insert into standin.shk_get_v1_rows values "
      "('2025-04-01 10:00:00+00', 4001, 'U1', 'Анна', 'b1', 'R1', 601, 501, 1.5, false, false, 77, null, 1, "
      "'Б', 'С', 'И', 'M', 1, null, 10, false, false, false),"
      "('2025-04-03 10:00:00+00', 4002, 'U2', 'Борис', 'b2', 'R2', 602, 502, 2.5, true, true, 4001, 888, 2, "
      "'Б2', 'С2', 'И2', 'L', 5, 'QX', 11, true, true, true)");
  auto out = store_->RO_shk_get(ctx_, I(100), I(4001), {}, S("QX"));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.shk_get_v1", R"([100, 4001, null, "QX"])"}));
  ASSERT_EQ(out.value.size(), 2u);
  // 3 April comes before 1 April, hence 4002 ahead of 4001.
  EXPECT_EQ(out.value[0].ShkId, I(4002));
  EXPECT_EQ(out.value[1].ShkId, I(4001));
  const models::ShkInOffice& r = out.value[0];
  EXPECT_EQ(r.CreateDt.Data.UnixSec(), base::ParseTime(base::kRFC3339, "2025-04-03T10:00:00Z")->UnixSec());
  EXPECT_EQ(r.UserId, S("U2"));
  EXPECT_EQ(r.UserName, S("Борис"));
  EXPECT_EQ(r.Barcode, S("b2"));
  EXPECT_EQ(r.Srid, S("R2"));
  EXPECT_EQ(r.ChrtId, I(602));
  EXPECT_EQ(r.NmId, I(502));
  EXPECT_EQ(r.NeedReturn, B(true));
  EXPECT_EQ(r.IsCourier, B(true));
  // This is the sticker column, equal to the other row's id; ShkId of this row is 4002.
  EXPECT_EQ(r.StickerId, I(4001));
  EXPECT_EQ(r.SafePackId, I(888));
  EXPECT_EQ(r.PhotoCount, I(2));
  EXPECT_EQ(r.Size, S("L"));
  EXPECT_EQ(r.Sm_id, I(5));
  EXPECT_EQ(r.QxItem, S("QX"));
  EXPECT_EQ(r.SubjectId, I(11));
  EXPECT_EQ(r.IsAdult, B(true));
  EXPECT_EQ(r.Is_final_status, B(true));
  EXPECT_EQ(r.Is_household, B(true));
}

TEST_F(PgStockTest, StockWritesHandTheListToTheServer) {
  // One element is enough for both write calls below; the fields not set here keep their defaults.
  models::ShkInOffice it;
  it.ShkId = I(2001);
  it.Location_id = I(12);
  it.LocationTypeId = I(3);
  it.EmployeeId = I(3);  // the online store passes the elements as the caller made them
  ASSERT_TRUE(store_->RW_sio_set(ctx_, I(100), I(7), {it}));
  // Reads the recorded JSON piece by piece: arguments 0 and 1, then keys of the first list
  // element. employee_id must still be 3 and not the 7 passed as the second argument. In SQL a
  // null part makes the whole concatenation null, so a missing key fails the comparison too.
  EXPECT_EQ(Text("select fn || ' ' || (args->0)::text || ' ' || (args->1)::text || ' ' || "
                 "(args->2->0->>'shk_id') || ' ' || (args->2->0->>'employee_id') || ' ' || "
                 "(args->2->0->>'location_type_id') from standin.calls"),
            "ulvo.sio_set 100 7 2001 3 3");

  // Unlike the first write, this one answers with rows, so its result is prepared beforehand.
  Exec("insert into standin.sio_set_v1_rows values (2001, 100, false, true, 3, 12, 123, 'R1', 'U1', 601, 501, 1)");
  ASSERT_TRUE(db_->ClearCalls());
  auto out = store_->RW_sio_set_v1(ctx_, I(100), I(7), {it});
  ASSERT_TRUE(out.ok()) << out.err->Text();
  // The && tests that the list is present before its size is read, and the assertion stops the
  // test before front() is called on a missing or empty list.
  ASSERT_TRUE(out.value && out.value->size() == 1);
  const models::Sio_set_v1_t& r = out.value->front();
  EXPECT_EQ(r.Shk_id, I(2001));
  EXPECT_EQ(r.Office_id, I(100));
  EXPECT_EQ(r.Is_deleted, B(false));
  EXPECT_EQ(r.Is_sold, B(true));
  EXPECT_EQ(r.Location_type_id, I(3));
  EXPECT_EQ(r.Location_id, I(12));
  EXPECT_EQ(r.Qxsticker_id, I(123));
  EXPECT_EQ(r.Rid, S("R1"));
  EXPECT_EQ(r.User_id, S("U1"));
  EXPECT_EQ(r.Chrt_id, I(601));
  EXPECT_EQ(r.Nm_id, I(501));
  EXPECT_EQ(r.Sm_id, I(1));
  // Text reads a single row and the query has no ordering, so the log had to be cleared after the
  // first write; otherwise this could pick up the earlier call.
  EXPECT_EQ(Text("select fn || ' ' || jsonb_array_length(args->2)::text from standin.calls"), "ulvo.sio_set_v1 1");

  // A refusal of the server comes back with its detail.
  ASSERT_TRUE(db_->Fail("ulvo.sio_set", "ШК 2001 уже находится в коробке 800.", "box"));
  // The same arguments succeeded at the start of the test, so the refusal comes from the planned
  // failure alone.
  auto refused = store_->RW_sio_set(ctx_, I(100), I(7), {it});
  ASSERT_FALSE(refused);
  // The message and the detail are looked for separately, which leaves the wording around them
  // free to change.
  EXPECT_THAT(refused.error().Text(), HasSubstr("ШК 2001 уже находится в коробке 800."));
  EXPECT_THAT(refused.error().Text(), HasSubstr("box"));
}

TEST_F(PgStockTest, CountersAndLightLists) {
  // Prepares the answers of five functions in one go. Nulls are placed on purpose: in the simple
  // list they must stay null, in the franchise counters they must become 0.
  Exec(
      "insert into standin.shk_expected_in_office_get_rows values (41), (42);"
      "insert into standin.sio_get_all_simple_rows values (7, 6, 'U1', true, 501), (12, 3, null, false, null);"
      "insert into standin.sio_get_all_agg_rows values (1, 2, 3, 4, 5, 6, 7, 8, 9, 10);"
      "insert into standin.sio_get_all_agg_for_franchise_rows values (100, 11, 12), (101, null, null);"
      "insert into standin.tb_out_doc_get_by_transfer_box_rows values "
      "(700, 9, -11, '2025-04-09 10:00:00+00', 3), (700, 10, 5, '2025-04-09 10:01:00+00', 4), "
      "(701, 11, 2, '2025-04-09 10:02:00+00', 4)");

  auto expected = store_->RO_shk_get_expected_in_office(ctx_, I(100));
  ASSERT_TRUE(expected.ok()) << expected.err->Text();
  EXPECT_EQ(expected.value, I(42));  // the last row read

  auto simple = store_->RO_sio_get_all_simple(ctx_, I(100));
  ASSERT_TRUE(simple.ok()) << simple.err->Text();
  ASSERT_TRUE(simple.value && simple.value->size() == 2);
  // Comparing the JSON text pins key names, key order and nulls at once. The row table starts with
  // the location while the JSON starts with the user, so column order and key order are
  // independent.
  EXPECT_EQ(*base::ToJson(*simple.value),
            R"([{"userId":"U1","locationId":7,"locationTypeId":6,"isCourier":true,"nmId":501},)"
            R"({"userId":null,"locationId":12,"locationTypeId":3,"isCourier":false,"nmId":null}])");

  auto agg = store_->RO_sio_get_all_agg(ctx_, I(100));
  ASSERT_TRUE(agg.ok()) << agg.err->Text();
  ASSERT_TRUE(agg.value && agg.value->size() == 1);
  // The ten counters are 1 to 10, so each value tells its column. The 7 is expected in no field,
  // and the 8 after it must still land in ClientsOnFittingCount.
  const models::ShkInOfficeReport& a = agg.value->front();
  EXPECT_EQ(a.TotalCount, I(1));
  EXPECT_EQ(a.OnTransferCount, I(2));
  EXPECT_EQ(a.WavebreakerCellCount, I(3));
  EXPECT_EQ(a.OnPlaceAndWavebreakerCount, I(4));
  EXPECT_EQ(a.RejectCount, I(5));
  EXPECT_EQ(a.RejectOnTransferCount, I(6));
  EXPECT_FALSE(a.IsForeignCount.Valid);  // "sortCount" stays empty on both stores
  EXPECT_EQ(a.ClientsOnFittingCount, I(8));
  EXPECT_EQ(a.UnacceptedCount, I(9));
  EXPECT_EQ(a.ToUtilizeCount, I(10));

  // The offices travel as one array argument, which is why the recorded call below shows a list
  // inside the argument list.
  auto franchise = store_->RO_sio_get_all_agg_for_franchise(ctx_, std::vector<std::int64_t>{100, 101});
  ASSERT_TRUE(franchise.ok()) << franchise.err->Text();
  ASSERT_TRUE(franchise.value);
  // Office 101 was inserted with null counters, and both are expected as 0 in the JSON.
  EXPECT_EQ(*base::ToJson(*franchise.value), R"([{"officeId":100,"totalCount":11,"onTransferCount":12},)"
                                             R"({"officeId":101,"totalCount":0,"onTransferCount":0}])");

  auto docs = store_->RO_tb_doc_get_by_transfer_box(ctx_, I(100), I(700));
  ASSERT_TRUE(docs.ok()) << docs.err->Text();
  // Three rows were inserted, two of them for box 700; the row of box 701 must not come back.
  ASSERT_TRUE(docs.value && docs.value->size() == 2);
  // No order is promised for the documents, so the one with id 9 is picked from whichever place it
  // has.
  const models::DocInOffice& carton = docs.value->at(0).DocId == I(9) ? docs.value->at(0) : docs.value->at(1);
  // The row holds only the type -11 for this document, no name and no barcode. The name is
  // expected as a fixed text and the barcode as a present empty string.
  EXPECT_EQ(carton.Name, S("Картон"));
  EXPECT_EQ(carton.Barcode, S(""));
  EXPECT_EQ(carton.TransferBoxId, I(700));
  EXPECT_EQ(carton.EmployeeId, I(3));
  EXPECT_EQ(carton.DocType__, I(-11));
  EXPECT_TRUE(carton.Dt.Valid);

  // Checked once for the whole test: five calls, in the order in which they were made above.
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.shk_expected_in_office_get", "[100]"},
                                   pgtest::Call_t{"ulvo.sio_get_all_simple", "[100]"},
                                   pgtest::Call_t{"ulvo.sio_get_all_agg", "[100]"},
                                   pgtest::Call_t{"ulvo.sio_get_all_agg_for_franchise", "[[100, 101]]"},
                                   pgtest::Call_t{"ulvo.tb_out_doc_get_by_transfer_box", "[100, 700]"}));
}

TEST_F(PgStockTest, PwaListReadsItsThirtyFiveColumns) {
  Exec(
      "insert into standin.pwa_sio_get_all_rows values (1001, 12, 3, 'Полка 12', 'U1', '2000001', 'R1', 9001, "
      "'Анна', 601, 501, '2025-04-09 10:00:00+00', '2025-04-10 10:00:00+00', 555, '+79990000001', 123, 'EX', "
      "true, 'ACT1', 1, 1, false, 3, 'E1', 'S1', 'Пальто', 'M', 123.45, 'Состав', true, false, 'QX', 'Бренд', "
      "true)");
  auto out = store_->RO_sio_get_all_for_pwa(ctx_, I(100));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  // This function lives in the pwa schema, unlike the ulvo functions of the other tests.
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"pwa.sio_get_all", "[100]"}));
  ASSERT_EQ(out.value.size(), 1u);
  const models::ShkInOfficePWA& r = out.value[0];
  EXPECT_EQ(r.ShkId, I(1001));
  EXPECT_EQ(r.Location_id, I(12));
  EXPECT_EQ(r.LocationTypeId, I(3));
  EXPECT_EQ(r.LocationName, S("Полка 12"));
  EXPECT_EQ(r.UserId, S("U1"));
  EXPECT_EQ(r.Barcode, S("2000001"));
  EXPECT_EQ(r.Srid, S("R1"));
  EXPECT_EQ(r.Rid, I(9001));
  EXPECT_EQ(r.UserName, S("Анна"));
  EXPECT_EQ(r.ChrtId, I(601));
  EXPECT_EQ(r.NmId, I(501));
  EXPECT_TRUE(r.CancelDt.Valid);
  EXPECT_TRUE(r.ReturnDt.Valid);
  EXPECT_EQ(r.SafePackId, I(555));
  // The phone is text here and keeps its plus sign, while ShkInOffice holds it as a number.
  EXPECT_EQ(r.UserPhone, S("+79990000001"));
  EXPECT_EQ(r.StickerId, I(123));
  EXPECT_EQ(r.ExciseShort, S("EX"));
  EXPECT_EQ(r.HasExcise, B(true));
  EXPECT_EQ(r.ExciseActId, S("ACT1"));
  EXPECT_EQ(r.Sm_id, I(1));
  // A number in this model, while ShkInOffice has a boolean under the same name.
  EXPECT_EQ(r.NeedReturn, I(1));
  EXPECT_EQ(r.IsForeign, B(false));
  EXPECT_EQ(r.PhotoCount, I(3));
  EXPECT_EQ(r.Entry, S("E1"));
  EXPECT_EQ(r.OrderShard, S("S1"));
  EXPECT_EQ(r.ImtName, S("Пальто"));
  EXPECT_EQ(r.TechSize, S("M"));
  EXPECT_EQ(r.Price.IntPart(2), (std::pair<std::int64_t, bool>{12345, true}));
  EXPECT_FALSE(r.ImtDescrName.Valid);
  EXPECT_EQ(r.Contents, S("Состав"));
  EXPECT_EQ(r.NeedReturnExists, B(true));
  EXPECT_EQ(r.IsFinalStatus, B(false));
  EXPECT_EQ(r.QxItem, S("QX"));
  EXPECT_EQ(r.BrandName, S("Бренд"));
  EXPECT_EQ(r.NeedUtilization, B(true));
  EXPECT_FALSE(r.BagId.Valid);  // filled by neither store
  EXPECT_FALSE(r.Article.Valid);
}

TEST_F(PgStockTest, FailuresComeBackWithTheRowsReadBefore) {
  ASSERT_TRUE(db_->Fail("ulvo.sio_get_all", "boom", "why"));
  // The failure is keyed by the function's name alone, so it is raised even with absent arguments.
  auto out = store_->RO_sio_get_all(ctx_, I(100), {}, std::nullopt, {});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.err->Text(), HasSubstr("boom"));
  EXPECT_THAT(out.err->Text(), HasSubstr("why"));
  // No row was prepared and the call raises, so the value next to the error is an empty list.
  EXPECT_TRUE(out.value.empty());
}

}  // namespace
}  // namespace db_pg
