// The online store's hand-out operations against the stand-in functions: every call reaches its
// function with the arguments in the function's order, and every read fills its records from
// the columns in the store's order, with the server's column types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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
#include "internal/nodb/nodb.h"
#include "internal/storage/db_pg/db_pg.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "lib/log/log.h"

namespace db_pg {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Makes a present value; an absent one is written as {} in the calls below.
null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }

// A log output that keeps its lines in memory, so a test can install it as the logger's target and
// then compare what a failing call wrote.
class HandoutLines final : public logger::Queue {
 public:
  base::Status Close() override { return {}; }
  base::Result<std::int64_t> LogWrite(const logger::Msg_t& msg) override {
    std::lock_guard lock(mu_);
    // The level name and the text are joined by one space, which is why the expected lines below
    // start with "ERROR " and the function's name.
    lines_.push_back(std::string(msg.Info.LevelName) + " " + msg.Text());
    return 0;
  }
  logger::QueueSize_t Size() override { return {}; }
  std::vector<std::string> Get() {
    // The copy is made under the same lock as the writes, so the caller can go through it while
    // further lines arrive.
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Guards lines_, which LogWrite fills and Get copies.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Over the substitute database only the entry of a customer into the office is let through.
TEST(HandoutSubstitute, OnlyTheCustomersEntryPasses) {
  // The driver is registered before Open asks for it by the name "nodb".
  nodb::Register();
  // The skip parameters name the calls that are let through. RW_uio_set matches uio_set and
  // succeeds, while the other calls below come back with the error NODB.
  auto pool = sql::DB::Open("nodb", "nodb://nodb?skip=dict_uio_set_v1&skip=uio_set");
  ASSERT_TRUE(pool);
  QXRBO_t store({*pool, "nodb"});
  const base::Context ctx;
  EXPECT_TRUE(store.RW_uio_set(ctx, I(100), S("U1"), S("Анна")));
  auto del = store.RW_uio_del_v2(ctx, I(100), S("U1"), {true, true});
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().Text(), "NODB");
  auto in_office = store.RO_uio_get(ctx, I(100));
  // A read reports its failure in err beside the value, where the writes return a status that is
  // false.
  ASSERT_TRUE(in_office.err);
  EXPECT_EQ(in_office.err->Text(), "NODB");
  // The empty item list and the absent bags both convert to arguments without an error, so the
  // refusal comes from the database and not from the JSON step before it.
  auto sale = store.RW_sale_tran_create(ctx, I(100), I(7), S("T"), S("dev"), S("U1"), {}, std::nullopt);
  ASSERT_FALSE(sale);
  EXPECT_EQ(sale.error().Text(), "NODB");
}

class HandoutOnlineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returns quietly when no server is set; SetUp checks the same condition and marks the tests
    // as skipped.
    if (pgtest::ServerDsn().empty()) return;
    auto db = pgtest::Db_t::Create("db_pg_handout");
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }
  // Releases the database at the end of the suite rather than during the destruction of static
  // objects.
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override {
    if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "ULVO_TEST_PG_DSN is not set";
    // A failed creation leaves db_ null, because an assertion in the suite's set-up does not stop
    // the tests from starting. This check must come before db_ is used below.
    ASSERT_TRUE(db_) << "the stand-in database could not be made";
    // The tests compare the whole list of recorded calls and exact row counts, so each has to
    // start without the calls and rows of the one before.
    ASSERT_TRUE(db_->Reload());
    store_ = std::make_unique<QXRBO_t>(db_->Entry());
  }

  void Exec(const std::string& sql) {
    // An assertion in a helper leaves only the helper; after a failed insert the test itself goes
    // on and its later checks fail as well.
    auto st = db_->Pool()->Exec(ctx_, sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  // A JSON text in the form the call record prints it.
  std::string Jsonb(const std::string& expr) {
    // The server prints the expected value itself, so key order and spacing are those of its own
    // jsonb text and the comparison does not depend on how the JSON was first written.
    auto rows = db_->Pool()->Query(ctx_, "select (" + expr + ")::text");
    EXPECT_TRUE(rows && rows->Next()) << expr;
    if (!rows) return "";
    // The cast to text in the statement is what makes the first value a string here.
    return std::get<std::string>(rows->Values()[0]);
  }
  std::vector<pgtest::Call_t> Calls() {
    auto calls = db_->Calls();
    EXPECT_TRUE(calls) << calls.error().Text();
    // After a failed read an empty list is returned, so the test continues and its comparison of
    // calls fails too.
    return calls ? *calls : std::vector<pgtest::Call_t>{};
  }

  static std::unique_ptr<pgtest::Db_t> db_;
  base::Context ctx_;
  std::unique_ptr<QXRBO_t> store_;
};
// The static member is only declared in the class and needs this definition to be linked.
std::unique_ptr<pgtest::Db_t> HandoutOnlineTest::db_;

TEST_F(HandoutOnlineTest, EveryWriteReachesItsFunctionWithTheArgumentsInItsOrder) {
  models::SaleItemPtrList_t items(2);
  // The two items set different fields besides the id, so an item that lost a field or changed
  // places would alter the JSON.
  items[0].ShkId = I(1001);
  items[0].PaymentTypeId = I(3);
  items[1].ShkId = I(1002);
  items[1].ReturnReasonId = I(5);
  models::BagSaleDb_t bag;
  bag.Srid = S("bag-1");
  bag.Nm_id = I(157080896);
  bag.Price = {0.29, true};
  bag.Force = {true, true};
  // The outer braces make the optional list present and the inner ones give it its single bag.
  const models::BagSaleDbList_t bags{{bag}};

  // The sale: office, customer, employee, the items, the bags, the device; no transaction id.
  ASSERT_TRUE(store_->RW_sale_tran_create(ctx_, I(100), I(7), S("T-1"), S("dev-9"), S("U1"), items, bags));
  // The second sale has no device, no items and no bags, to show how each absence reaches the
  // server.
  ASSERT_TRUE(store_->RW_sale_tran_create(ctx_, I(100), I(7), S("T-2"), {}, S("U1"), {}, std::nullopt));
  // The customer in the office: no name; leaving with the after-sale flag.
  ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("U1"), S("Анна")));
  ASSERT_TRUE(store_->RW_uio_del_v2(ctx_, I(100), S("U1"), {true, true}));
  // The flag is left out here, against the call above where it is present and true.
  ASSERT_TRUE(store_->RW_uio_del_v2(ctx_, I(100), S("U2"), {}));

  auto calls = Calls();
  // Stops the test on a wrong count, since the lines below index the list up to 4.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].fn, "ulvo.sale_tran_create");
  // The lists are pasted into SQL text between single quotes, so the test values must not contain
  // a single quote.
  EXPECT_EQ(calls[0].args, Jsonb("jsonb_build_array(100, 'U1', 7, '" + std::get<std::string>(models::Value(items).value()) + "'::jsonb, '" +
                                 base::ToJson(bags).value() + "'::jsonb, 'dev-9')"));
  // The empty item list is [], while the absent bags and the absent device are null. Neither T-1
  // nor T-2 appears in any recorded call.
  EXPECT_EQ(calls[1], (pgtest::Call_t{"ulvo.sale_tran_create", R"([100, "U1", 7, [], null, null])"}));
  EXPECT_EQ(calls[2], (pgtest::Call_t{"ulvo.uio_set", R"([100, "U1"])"}));
  EXPECT_EQ(calls[3], (pgtest::Call_t{"ulvo.uio_del_by_user", R"([100, "U1", true])"}));
  EXPECT_EQ(calls[4], (pgtest::Call_t{"ulvo.uio_del_by_user", R"([100, "U2", null])"}));
}

TEST_F(HandoutOnlineTest, ASaleRefusalComesBackAndIsLoggedUnderTheFunction) {
  ASSERT_TRUE(db_->Fail("ulvo.sale_tran_create", "ШК 1001 не найден в офисе у клиента U1.", "sold elsewhere"));
  auto lines = std::make_shared<HandoutLines>();
  logger::Level_map_t levels;
  levels.AddOutputs("lines", lines, logger::WhatLevel(0));
  // SetLogger hands back the logger that was in place, which is kept so that it can be put back
  // after the one call under test.
  auto old = logger::SetLogger(logger::New(levels));
  auto st = store_->RW_sale_tran_create(ctx_, I(100), I(7), S("T"), S("dev"), S("U1"), {}, std::nullopt);
  // Restored before the assertions, because a failed ASSERT leaves the test at once and later
  // tests would go on writing to this queue.
  logger::SetLogger(old);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), ::testing::HasSubstr("ШК 1001 не найден в офисе у клиента U1."));
  EXPECT_THAT(st.error().Text(), ::testing::EndsWith(" sold elsewhere"));
  // ElementsAre with one matcher demands exactly one line, so a refusal logged twice would fail.
  // StartsWith leaves open whatever follows the statement.
  EXPECT_THAT(lines->Get(), ElementsAre(StartsWith("ERROR ulvo.sale_tran_create " + st.error().Text() +
                                                   " pgtest select ulvo.sale_tran_create($1, $2, $3, $4, $5, $6)")));
}

TEST_F(HandoutOnlineTest, ItemsForSaleFillTheRecordInTheServersColumnOrder) {
  Exec("insert into standin.shk_get_by_user_rows values ('U1', "
       "true, 'CRD', 1, 'R1', 1001, '2000001', 'Полка 12', 601, 501, 123.45, 'Пальто', 'Пальто длинное', 'M', "
       "3, 'Бренд', 'Шерсть', 4, false, 77, true, false, 'EX1', true, 'ACT1', '643', 'E1', 'S1', 'O1', 12, 3, 5, "
       "10, 1, 'QX1', 555, 2, 50, 8, 4, true, false, 6),"
       "('U2', null, null, null, null, 2001, null, null, null, null, null, null, null, null, null, null, null, null, "
       "null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, "
       "null, null, null, null, null, null, null)");
  auto out = store_->RO_shk_get_by_user(ctx_, I(100), S("U1"));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_EQ(out.value.size(), 1u);
  const models::ShkForSaleDto& r = out.value[0];
  EXPECT_EQ(r.IsCourier, (null::Bool{true, true}));
  EXPECT_EQ(r.PaymentType, S("CRD"));
  EXPECT_EQ(r.PaymentTypeId, I(1));
  EXPECT_EQ(r.Srid, S("R1"));
  EXPECT_EQ(r.ShkId, I(1001));
  EXPECT_EQ(r.Barcode, S("2000001"));
  EXPECT_EQ(r.LocationName, S("Полка 12"));
  EXPECT_EQ(r.ChrtId, I(601));
  EXPECT_EQ(r.NmId, I(501));
  // The price is held as a whole number and a decimal exponent: 123.45 is 12345 with exponent -2.
  EXPECT_EQ(r.Price.Int, 12345);
  EXPECT_EQ(r.Price.Exp, -2);
  EXPECT_EQ(r.ImtName, S("Пальто"));
  EXPECT_EQ(r.ImtDescription, S("Пальто длинное"));
  EXPECT_EQ(r.Size, S("M"));
  EXPECT_EQ(r.PhotoCount, I(3));
  EXPECT_EQ(r.BrandName, S("Бренд"));
  EXPECT_EQ(r.Contents, S("Шерсть"));
  EXPECT_EQ(r.NoReturnMap, I(4));
  // A stored false must arrive as present and false, which differs from a null column.
  EXPECT_EQ(r.HasReturned, (null::Bool{false, true}));
  EXPECT_EQ(r.StickerId, I(77));
  EXPECT_EQ(r.IsFullPrepayed, (null::Bool{true, true}));
  EXPECT_EQ(r.AlreadySold, (null::Bool{false, true}));
  EXPECT_EQ(r.ExciseShort, S("EX1"));
  EXPECT_EQ(r.HasExcise, (null::Bool{true, true}));
  EXPECT_EQ(r.ExciseActId, S("ACT1"));
  // The currency code is text although it looks like a number.
  EXPECT_EQ(r.CurrencyCode, S("643"));
  EXPECT_EQ(r.Entry, S("E1"));
  EXPECT_EQ(r.OrderShard, S("S1"));
  EXPECT_EQ(r.OrderId, S("O1"));
  EXPECT_EQ(r.Location_id, I(12));
  EXPECT_EQ(r.LocationTypeId, I(3));
  EXPECT_EQ(r.Sm_id, I(5));
  EXPECT_EQ(r.Subject_id, I(10));
  EXPECT_EQ(r.Sale_conditions, I(1));
  EXPECT_EQ(r.QxItem, S("QX1"));
  EXPECT_EQ(r.SafePackId, I(555));
  EXPECT_EQ(r.Payment_type_from_qxx_oof, I(2));
  EXPECT_EQ(r.Discount, I(50));
  EXPECT_EQ(r.Discount_conditions_bitmask, I(8));
  EXPECT_EQ(r.BagId, I(4));
  EXPECT_EQ(r.IsAdult, (null::Bool{true, true}));
  EXPECT_EQ(r.Use_cashback, (null::Bool{false, true}));
  EXPECT_EQ(r.Pay_mode_from_qxx_oof, I(6));
  // These three fields have no column in the select list, so they stay absent. The column rid
  // filled Srid above, not Rid.
  EXPECT_FALSE(r.IsPaid.Valid);
  EXPECT_FALSE(r.NeedPaymentForGiveout.Valid);
  EXPECT_FALSE(r.Rid.Valid);
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.shk_get_by_user", R"(["U1", 100])"}));
}

TEST_F(HandoutOnlineTest, StoredCodesEnterTheMap) {
  // The second row has no codes and the third belongs to another customer.
  Exec("insert into standin.user_codes_get_rows values "
       "('U1', '2025-04-09', '{\"code_v1\": [\"aa\", \"bb\"]}'), ('U1', '2025-04-10', null), "
       "('U2', '2025-04-09', '{\"code_v1\": [\"zz\"]}')");
  // The map starts with aa under another kind, to show that a stored code takes the key over.
  db_qxrbo::Codes codes{{"aa", "code01"}};
  ASSERT_TRUE(store_->RO_user_codes_get(ctx_, I(100), S("U1"), codes));
  // Comparing the whole map also shows that zz of the other customer did not enter and that the
  // row with null added no key.
  EXPECT_EQ(codes, (db_qxrbo::Codes{{"aa", "code03"}, {"bb", "code03"}}));
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.user_codes_get", R"([100, "U1"])"}));
}

TEST_F(HandoutOnlineTest, CustomersInTheOfficeAndTheirFittingItems) {
  Exec("insert into standin.uio_get_rows values ('U1', 'Анна', '2025-04-09 10:00:00+00', 3), "
       "('U2', null, '2025-04-09 11:00:00+00', 4);"
       "insert into standin.uio_get_by_user_rows values (1001, 77, null, 'EX1'), (1002, null, 555, null)");
  auto in_office = store_->RO_uio_get(ctx_, I(100));
  ASSERT_TRUE(in_office.ok()) << in_office.err->Text();
  // The size is settled first because operator[] on the map below would insert an empty record for
  // a missing customer.
  ASSERT_EQ(in_office.value.size(), 2u);
  EXPECT_EQ(in_office.value["U1"].Name, S("Анна"));
  // 1744192800 is 2025-04-09 10:00:00 UTC in seconds, the time inserted above.
  EXPECT_EQ(in_office.value["U1"].Dt.Data.UnixSec(), 1744192800);
  EXPECT_EQ(in_office.value["U1"].Avatar_id, I(3));
  // The name was inserted as null and compares equal to a present empty string once the record is
  // read.
  EXPECT_EQ(in_office.value["U2"].Name, S(""));

  auto fitting = store_->RO_uio_get_by_user(ctx_, I(100), S("U1"));
  ASSERT_TRUE(fitting.ok()) << fitting.err->Text();
  ASSERT_EQ(fitting.value.Shks.size(), 2u);
  EXPECT_EQ(fitting.value.Shks[0].ShkId, I(1001));
  EXPECT_EQ(fitting.value.Shks[0].QxStickerId, I(77));
  EXPECT_EQ(fitting.value.Shks[0].ExciseShort, S("EX1"));
  // The second row has nulls on both sides of the pack id, so 555 lands here only if the columns
  // are not shifted.
  EXPECT_EQ(fitting.value.Shks[1].SfPackId, I(555));

  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"ulvo.uio_get", "[100]"},
                                   pgtest::Call_t{"ulvo.uio_get_by_user", R"([100, "U1"])"}));
}

TEST_F(HandoutOnlineTest, ReasonsReadTheirSubjectArraysAndCourierTasksTheirTimes) {
  // The subject arrays cover three cases: filled, null and empty. The courier rows belong to two
  // offices, and only the one of office 100 is expected.
  Exec("insert into standin.defect_reason_get_all_rows values (1, 'Порван', '{10,20}', '2025-04-09 10:00:00+00'), "
       "(2, 'Пятно', null, null);"
       "insert into standin.substitution_reason_get_all_rows values (5, 'Не тот цвет', '{}', null);"
       "insert into standin.courier_task values (100, 'A', '2025-04-09 10:00:00+00'), (200, 'B', now())");
  auto defects = store_->RO_defect_reason_get_all(ctx_);
  ASSERT_TRUE(defects.ok()) << defects.err->Text();
  ASSERT_TRUE(defects.value && defects.value->size() == 2u);
  EXPECT_EQ((*defects.value)[0].Defect_reason_id, I(1));
  EXPECT_EQ((*defects.value)[0].Defect_reason_name, S("Порван"));
  EXPECT_EQ((*defects.value)[0].Subject_ids.Ids, (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ((*defects.value)[0].Dt.Data.UnixSec(), 1744192800);
  // A null array and the '{}' of the substitution reason below both end as a present empty list.
  EXPECT_EQ((*defects.value)[1].Subject_ids.Ids, std::vector<std::int64_t>{});
  EXPECT_FALSE((*defects.value)[1].Dt.Valid);

  auto substitutions = store_->RO_substitution_reason_get_all(ctx_);
  ASSERT_TRUE(substitutions.ok()) << substitutions.err->Text();
  ASSERT_TRUE(substitutions.value && substitutions.value->size() == 1u);
  EXPECT_EQ((*substitutions.value)[0].Substitution_reason_name, S("Не тот цвет"));
  EXPECT_EQ((*substitutions.value)[0].Subject_ids.Ids, std::vector<std::int64_t>{});

  auto tasks = store_->RO_courier_task_get(ctx_, I(100));
  ASSERT_TRUE(tasks.ok()) << tasks.err->Text();
  // The list is tested for presence before its size is read, since a read without rows gives none.
  ASSERT_TRUE(tasks.value && tasks.value->size() == 1u);
  EXPECT_EQ((*tasks.value)[0].Task_uid, S("A"));
  EXPECT_EQ((*tasks.value)[0].Event_dt.Data.UnixSec(), 1744192800);

  // The functions without arguments are recorded with an empty array.
  EXPECT_THAT(Calls(), ElementsAre(pgtest::Call_t{"bo.defect_reason_get_all", "[]"},
                                   pgtest::Call_t{"bo.substitution_reason_get_all", "[]"},
                                   pgtest::Call_t{"ulvo.courier_task_get", "[100]"}));
}

TEST_F(HandoutOnlineTest, EmptyReadsGiveAbsentListsAndAFailingReadIsLogged) {
  // No rows were inserted in this test, so the dictionary is empty: the read succeeds and the list
  // is absent, not present and empty.
  auto defects = store_->RO_defect_reason_get_all(ctx_);
  ASSERT_TRUE(defects.ok());
  EXPECT_FALSE(defects.value);
  auto tasks = store_->RO_courier_task_get(ctx_, I(100));
  ASSERT_TRUE(tasks.ok());
  EXPECT_FALSE(tasks.value);

  // From here the function fails, so the same read method has to report an error instead of an
  // empty result.
  ASSERT_TRUE(db_->Fail("ulvo.uio_get", "no office"));
  auto lines = std::make_shared<HandoutLines>();
  logger::Level_map_t levels;
  levels.AddOutputs("lines", lines, logger::WhatLevel(0));
  auto old = logger::SetLogger(logger::New(levels));
  auto in_office = store_->RO_uio_get(ctx_, I(100));
  // Put back before the checks, which may end the test early.
  logger::SetLogger(old);
  ASSERT_FALSE(in_office.ok());
  // The function failed before giving any row, so nothing entered the map.
  EXPECT_TRUE(in_office.value.empty());
  EXPECT_THAT(lines->Get(), ElementsAre(StartsWith("ERROR ulvo.uio_get ")));
}

}  // namespace
}  // namespace db_pg
