// The local store's hand-out operations on the real schema: a customer's items for sale, the sale
// transaction with its refusals and messages, the stored codes, the customers in the office and
// the reference reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/db_sqlite/handout_testing.h"
#include "localdb/localdb.h"

namespace db_sqlite {
namespace {

using handout_testing::I;
using handout_testing::S;
using models::BagSaleDb_t;
using models::BagSaleDbList_t;
using models::SaleItem;
using models::SaleItemPtrList_t;

// The builders make the units of a basket, the fixture seeds one office with stock for two
// customers, and each test runs an operation of the store and compares the tables afterwards.
// Effects meant for the server are read from queue_out, whose data column holds one JSON message
// per row and whose log_id gives the order. The seeded rows are chosen so that each differs in one
// respect, such as status, payment or place, and many expected values depend on them. A table of
// refusals drives one parametrised test, and threads cover the cases where two callers meet.
SaleItem Sell(std::int64_t shk) {
  SaleItem it;
  it.ShkId = I(shk);
  return it;
}
// The reason id is what turns a sold item into a refused one; everything else about the two is
// built alike.
SaleItem Refuse(std::int64_t shk, std::int64_t reason = 5) {
  SaleItem it = Sell(shk);
  it.ReturnReasonId = I(reason);
  it.ReturnComment = S("не подошло");
  return it;
}
// The ids derive from nm, so a bag's row can be recognised: nm 157080896 gives chrt 157080897 and
// the srid "bag-157080896". The default price 0.29 is one that floating point doesn't hold
// exactly: times 100 it comes out just under 29, and cutting instead of rounding would give 28.
// With force set, the rule about a purchase today doesn't apply.
BagSaleDb_t Bag(std::int64_t nm, double price = 0.29, bool force = false) {
  BagSaleDb_t b;
  b.Srid = S("bag-" + std::to_string(nm));
  b.Chrt_id = I(nm + 1);
  b.Nm_id = I(nm);
  b.Payment_type_id = I(models::kBagPaymentTypeId);
  b.Payment_type = S(std::string(models::kBagPaymentType));
  b.Price = {price, true};
  b.Currency = S("643");
  b.Force = {force, true};
  return b;
}

// The data seeded here is shared by all the tests below; changing a row's status, payment flags or
// time shifts expected results in several of them.
class HandoutTest : public handout_testing::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    // A fatal assertion only leaves the function it is in, so this set-up would go on without a
    // usable database if it didn't ask.
    if (HasFatalFailure()) return;
    // PRE is the type with the final flag set, so it may not be used once a position's status is
    // final; statuses 2, 8 and 16 are the final ones. CRD, CSH and CSP stay usable under the flags
    // seeded here.
    Exec("insert into office(office_id, office_name, country, utc_time_zone) values (100, 'Пункт', 'RU', 3);"
         "insert into db_param(db_id) values (5);"
         "insert into status(status_id, status_name, is_final) values (1, 'в пути', 0), (2, 'закрыт', 1), "
         "(8, 'отказ', 1), (16, 'продан', 1), (28, 'на полке', 0), (37, 'в споре', 0);"
         // id, name, final->0, 16->0, prepaid, grouped
         "insert into payment_type values (1, 'карта', 0, 1, 0, 0), (2, 'наличные', 0, 0, 0, 0), "
         "(3, 'онлайн', 0, 0, 1, 0), (4, 'аванс', 1, 0, 1, 0), (22, 'без оплаты', 0, 0, 1, 0);"
         "insert into payment_type_from_cc(payment_type, payment_type_id) values ('CRD', 1), ('CSH', 2), "
         "('PRE', 4), ('CSP', 22);");
    // rid, status, payment, price (kopecks), paid, payment needed, sm, currency.
    Exec("insert into position(rv, rid, user_id, status_id, payment_type, price, is_paid, need_payment_for_giveout, "
         "sm_id, currency_iso, chrt_id, nm_id, imt_name, brand_name, entry, order_shard, order_id, subject_id, "
         "discount, return_days) values "
         "(1, 'R1', 'U1', 28, 'CRD', 12345, 0, 1, 1, 'RUB', 601, 501, 'Пальто', 'Бренд', 'E1', 'S1', 'O1', 10, 50, 14),"
         "(1, 'R2', 'U1', 28, 'CRD', 500, 0, 1, 5, '', 602, 502, null, null, null, null, null, null, null, null),"
         "(1, 'R3', 'U1', 37, 'CRD', 700, 0, 1, 1, 'RUB', 603, 503, null, null, null, null, null, null, null, null),"
         "(1, 'R4', 'U1', 2, 'PRE', 800, 0, 1, 1, 'RUB', 604, 504, null, null, null, null, null, null, null, null),"
         "(1, 'R5', 'U1', 28, 'CRD', 900, 1, 1, 1, 'RUB', 605, 505, null, null, null, null, null, null, null, null),"
         "(1, 'R6', 'U1', 28, 'CRD', 1000, 0, 0, 1, 'RUB', 606, 506, null, null, null, null, null, null, null, null),"
         "(1, 'R9', 'U2', 28, 'CRD', 100, 0, 1, 1, 'RUB', 609, 509, null, null, null, null, null, null, null, null)");
    // Item 1001 has no price and zero chrt and nm, so these come from its position; 1002 has its
    // own price, currency and ids, which shows which side wins. The times are out of step with the
    // numbers: 1002 is the oldest of the saleable items, then 1003, then 1001. The last four rows
    // must each be left out of the sale list for a different reason.
    Exec("insert into sio(shk_id, location_id, location_type_id, user_id, rid, price, currency_iso, chrt_id, nm_id, "
         "barcode, qxsticker_id, sfpack_id, qx_item, bag_id, cancel_dt, cancel_type, ch_dt) values "
         "(1001, 12, 3, 'U1', 'R1', null, 'RUB', 0, 0, '2000001', 77, null, 'QX1', 4, null, null, '2025-01-01 10:00:03'),"
         "(1002, 7, 6, 'U1', 'R2', 450, 'KZT', 9002, 9102, '2000002', null, 555, null, null, null, null, "
         "'2025-01-01 10:00:01'),"
         "(1003, 12, 3, 'U1', 'R3', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:02'),"
         "(1004, 12, 3, 'U1', 'R4', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:04'),"
         "(1005, 12, 3, 'U1', 'R5', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:05'),"
         "(1006, 12, 3, 'U1', 'R6', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:06'),"
         // in an incoming box; cancelled on a shelf; without a position; another customer's
         "(1010, 700, 1, 'U1', 'R1', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:00'),"
         "(1011, 12, 3, 'U1', 'R1', null, null, null, null, null, null, null, null, null, '2025-01-01 09:00:00', 2, "
         "'2025-01-01 10:00:00'),"
         "(1012, 12, 3, 'U1', 'RX', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:00'),"
         "(2001, 12, 3, 'U2', 'R9', null, null, null, null, null, null, null, null, null, null, null, "
         "'2025-01-01 10:00:00')");
    // R1 has two rows that differ in shk_type_id; a sale may change the one with 1 and must leave
    // the one with -11.
    Exec("insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id) values "
         "('R1', 1001, 1, 100, 700), ('R2', 1002, 1, 100, 700), ('R1', 1001, -11, 100, 700)");
    // Drops the history that seeding left behind, so the tests find only the rows of their own
    // operation.
    Exec("delete from hist_sio");
  }

  // Fixes office 100, employee 7 and the device, and lets a test choose the rest. The default
  // transaction id is the same each time, so a test with several sales has to pass its own ids.
  base::Status Sale(const SaleItemPtrList_t& items, const BagSaleDbList_t& bags = std::nullopt,
                    null::String tran = S("T-1"), null::String customer = S("U1")) {
    return store_->RW_sale_tran_create(ctx_, I(100), I(7), tran, S("device-1"), customer, items, bags);
  }
};

// ---- The sale ----

TEST_F(HandoutTest, SaleSellsRefusesAndQueuesTheSaleThenOneMessagePerUnit) {
  // One basket holds the three kinds of unit: 1001 is sold, 1002 refused and a bag added. The
  // queue then has the sale itself followed by one message for each unit, four in all.
  ASSERT_TRUE(Sale({Sell(1001), Refuse(1002)}, BagSaleDbList_t{{Bag(157080896)}}));

  EXPECT_EQ(Column("select type from queue_out order by log_id"),
            (std::vector<std::string>{"sal", "sio", "sio", "sio"}));

  const std::string sal = "(select data from queue_out where type = 'sal')";
  // json_each gives the keys in the order of the document, so a missing, additional or moved key
  // fails the comparison.
  EXPECT_EQ(Column("select key from json_each(" + sal + ")"),
            (std::vector<std::string>{"office_id", "db_id", "tran_uid", "tran_dt", "user_id", "employee_id", "country",
                                      "shks"}));
  // Office, database id and country are not taken from the call's items but from the seeded office
  // and db_param rows.
  EXPECT_EQ(Rows("select " + sal + " ->> 'office_id', " + sal + " ->> 'db_id', " + sal + " ->> 'tran_uid', " + sal +
                 " ->> 'user_id', " + sal + " ->> 'employee_id', " + sal + " ->> 'country'"),
            (std::vector<std::vector<std::string>>{{"100", "5", "T-1", "U1", "7", "RU"}}));
  EXPECT_EQ(Column("select key from json_each(" + sal + ", '$.shks[0]')"),
            (std::vector<std::string>{"shk_id", "cancel_reason_id", "cancel_comment", "payment_type_id",
                                      "payment_type_original", "payment_type_fact", "rid", "barcode", "chrt_id",
                                      "nm_id", "price", "currency_iso", "qxsticker_id", "qx_item", "no_return_map",
                                      "entry", "order_shard", "user_shard", "order_id", "defect_reason_id",
                                      "substitution_reason_id", "expiration", "sm_id", "sale_conditions", "discount",
                                      "discount_conditions_bitmask", "dtype", "subject_id", "return_days"}));
  // shk, refusal, rid, chrt and nm (the stock's unless 0), price in kopecks (the position's first;
  // the bag's 0.29 rounded), currency (the position's unless empty), payment type fact.
  EXPECT_EQ(Rows("select e.value ->> 'shk_id', e.value ->> 'cancel_reason_id', e.value ->> 'rid', "
                 "e.value ->> 'chrt_id', e.value ->> 'nm_id', e.value ->> 'price', e.value ->> 'currency_iso', "
                 "e.value ->> 'payment_type_original' from json_each(" + sal + ", '$.shks') e order by e.key"),
            (std::vector<std::vector<std::string>>{{"1001", "<null>", "R1", "601", "501", "12345", "RUB", "CRD"},
                                                   {"1002", "5", "R2", "9002", "9102", "500", "KZT", "CRD"},
                                                   {"-1", "<null>", "bag-157080896", "157080897", "157080896", "29",
                                                    "643", "<null>"}}));

  // One "sio" per row: sold rows (the bag too) as removals handed out, the refused one cancelled.
  EXPECT_EQ(Column("select key from json_each((select data from queue_out where type = 'sio' order by log_id))"),
            (std::vector<std::string>{"office_id", "db_id", "dt", "shk_id", "employee_id", "cancel_dt",
                                      "cancel_type", "barcode", "chrt_id", "nm_id", "rid", "user_id", "price",
                                      "currency_iso", "location_id", "location_type_id", "sfpack_id",
                                      "qxsticker_id", "sm_id", "is_sold", "is_deleted", "delete_type",
                                      "goods_sticker", "qx_item", "bag_id"}));
  // A sold unit leaves the stock, so its message has is_deleted and delete_type 1. The refused one
  // stays on its place with cancel type 3 and a cancel date. The bag was never in stock: its
  // number is -1 and it has no location.
  EXPECT_EQ(Rows("select data ->> 'shk_id', data ->> 'cancel_dt' is not null, data ->> 'cancel_type', "
                 "data ->> 'is_sold', data ->> 'is_deleted', data ->> 'delete_type', data ->> 'user_id', "
                 "data ->> 'employee_id', data ->> 'location_id', data ->> 'price' "
                 "from queue_out where type = 'sio' order by log_id"),
            (std::vector<std::vector<std::string>>{{"1001", "0", "<null>", "1", "1", "1", "U1", "7", "12", "12345"},
                                                   {"1002", "1", "3", "<null>", "<null>", "<null>", "U1", "7", "7",
                                                    "500"},
                                                   {"-1", "0", "<null>", "1", "1", "1", "U1", "7", "<null>", "29"}}));

  // The stock, its history and the sale records.
  EXPECT_EQ(One("select count(*) from sio where shk_id = 1001"), "0");
  // The refused item remains in the table, marked with who cancelled it and in which operation.
  EXPECT_EQ(Rows("select cancel_type, cancel_dt is not null, employee_id, context from sio where shk_id = 1002"),
            (std::vector<std::vector<std::string>>{{"3", "1", "7", "sale_tran_create"}}));
  // The history shows the order of work: the refusal of 1002 is recorded before the removal of
  // 1001, although 1001 stands first in the basket.
  EXPECT_EQ(Rows("select shk_id, is_deleted, delete_type, cancel_type, context from hist_sio order by log_id"),
            (std::vector<std::vector<std::string>>{{"1002", "0", "<null>", "3", "sale_tran_create"},
                                                   {"1001", "1", "1", "<null>", "sale_tran_create"}}));
  // Neither the refused item nor the bag appears here. The rule for selling bags alone reads this
  // table, so a refusal must not count as a purchase.
  EXPECT_EQ(Rows("select shk_id, rid, user_id from hist_saled"),
            (std::vector<std::vector<std::string>>{{"1001", "R1", "U1"}}));
  // The stored copy must equal the queued message exactly, not merely hold the same fields.
  EXPECT_EQ(Rows("select user_id, data = (select data from queue_out where type = 'sal') from hist_sale_tran_create"),
            (std::vector<std::vector<std::string>>{{"U1", "1"}}));
  // Each bag article has its own counter column, and the row belongs to one customer on one day;
  // articles not sold stand at 0, not null.
  EXPECT_EQ(Rows("select date = date('now'), user_id, sale_count_nm_157080896, sale_count_nm_144377946, "
                 "sale_count_nm_144376875, sale_count_nm_144377664 from hist_sale_by_user"),
            (std::vector<std::vector<std::string>>{{"1", "U1", "1", "0", "0", "0"}}));
  // The sold position moves from 28 to 16 and the refused one from 28 to 8.
  EXPECT_EQ(Rows("select rid, status_id from position where rid in ('R1', 'R2') order by rid"),
            (std::vector<std::vector<std::string>>{{"R1", "16"}, {"R2", "8"}}));
  EXPECT_EQ(Rows("select rid, shk_type_id, coalesce(status_id, 'none') from stb order by rid, shk_type_id"),
            (std::vector<std::vector<std::string>>{{"R1", "-11", "none"}, {"R1", "1", "16"}, {"R2", "1", "8"}}));
  // The connection stays open after the sale, so a temporary table or trigger left behind would
  // get in the way of the next one.
  EXPECT_EQ(One("select count(*) from sqlite_temp_master"), "0");
}

// The three sales fall into the same row for the day: the first adds one bag, the second none, the
// third one more, which makes 2.
TEST_F(HandoutTest, SaleWithoutBagsStillCountsTheDayAndAddsToTheCounters) {
  ASSERT_TRUE(Sale({Sell(1001)}, BagSaleDbList_t{{Bag(144377946, 1.5)}}, S("T-1")));
  ASSERT_TRUE(Sale({Sell(1005)}, std::nullopt, S("T-2")));
  // Bags alone and not forced: this passes because the two sales before it have recorded purchases
  // of today.
  ASSERT_TRUE(Sale({}, BagSaleDbList_t{{Bag(144377946, 1.5)}}, S("T-3")));
  EXPECT_EQ(Rows("select sale_count_nm_157080896, sale_count_nm_144377946 from hist_sale_by_user"),
            (std::vector<std::vector<std::string>>{{"0", "2"}}));
}

// A sale sent again under its transaction id (the browser did not see the answer) is refused
// and changes nothing: a sale of bags alone would otherwise count and queue its bags twice.
TEST_F(HandoutTest, ASaleAlreadyRecordedUnderItsTransactionIdIsRefused) {
  // The bag is forced, so no purchase is needed and the transaction id is the one thing that can
  // refuse the repeats below.
  ASSERT_TRUE(Sale({}, BagSaleDbList_t{{Bag(144377946, 1.5, true)}}, S("T-again")));
  EXPECT_EQ(One("select count(*) from queue_out"), "2");  // the sale and its bag
  // The repeat is tried with the same empty basket and with an item added: the id alone decides,
  // whatever the basket holds.
  for (const SaleItemPtrList_t& items : {SaleItemPtrList_t{}, SaleItemPtrList_t{Sell(1001)}}) {
    auto st = Sale(items, BagSaleDbList_t{{Bag(144377946, 1.5, true)}}, S("T-again"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Данные на экране устарели. Обновите страницу!");
  }
  EXPECT_EQ(One("select count(*) from queue_out"), "2");
  // The repeats carried the bag as well, and the counter still stands at the one from the first
  // sale.
  EXPECT_EQ(One("select sale_count_nm_144377946 from hist_sale_by_user"), "1");
  EXPECT_EQ(One("select count(*) from sio where shk_id = 1001"), "1");
  // Another transaction id, even one that begins the same, is a sale of its own.
  ASSERT_TRUE(Sale({}, BagSaleDbList_t{{Bag(144377946, 1.5, true)}}, S("T-again-2")));
  EXPECT_EQ(One("select sale_count_nm_144377946 from hist_sale_by_user"), "2");
}

// Four items take four ways to a payment type: given with the item, not usable from the position,
// paid beforehand, and no payment needed.
TEST_F(HandoutTest, SaleDerivesThePaymentTypeOfEachItem) {
  // A type given with the item goes into the message as it is and isn't derived from the position.
  SaleItem own = Sell(1003);
  own.PaymentTypeId = I(1);
  own.PaymentType = S("CRD");
  ASSERT_TRUE(Sale({own, Sell(1004), Sell(1005), Sell(1006)}));
  // 1003: its own; 1004: the position's type may not be used (final status): none; 1005: paid
  // online: card; 1006: no payment needed.
  EXPECT_EQ(Rows("select e.value ->> 'shk_id', e.value ->> 'payment_type_id', e.value ->> 'payment_type_fact' "
                 "from json_each((select data from queue_out where type = 'sal'), '$.shks') e order by e.key"),
            (std::vector<std::vector<std::string>>{{"1003", "1", "CRD"},
                                                   {"1004", "0", "<null>"},
                                                   {"1005", "3", "CRD"},
                                                   {"1006", "22", "CSP"}}));
  // Without a bag list no bag unit is made up.
  EXPECT_EQ(One("select count(*) from queue_out where type = 'sio'"), "4");
}

// Position R3 has status 37, which a refusal leaves alone, while R1 goes from 28 to 8. The items
// themselves are both cancelled all the same, so the status of the position doesn't limit what
// happens to the stock.
TEST_F(HandoutTest, RefusedItemKeepsAPositionStatusARefusalDoesNotChange) {
  ASSERT_TRUE(Sale({Refuse(1003), Refuse(1001)}));
  EXPECT_EQ(Rows("select rid, status_id from position where rid in ('R1', 'R3') order by rid"),
            (std::vector<std::vector<std::string>>{{"R1", "8"}, {"R3", "37"}}));
  EXPECT_EQ(One("select count(*) from sio where shk_id in (1001, 1003) and cancel_type = 3"), "2");
  EXPECT_EQ(One("select count(*) from hist_saled"), "0");
}

// The seed runs on top of the fixture's data. The name becomes part of the test's name, so it must
// be unique and made of letters and digits.
struct RefusalCase {
  std::string name;
  std::string seed;
  SaleItemPtrList_t items;
  BagSaleDbList_t bags;
  null::String tran;
  std::string refusal;  // empty: the sale goes through
};

// Type 99 is not among the seeded payment types, which is the one thing wrong with this item.
SaleItem BadType(std::int64_t shk) {
  SaleItem it = Sell(shk);
  it.PaymentTypeId = I(99);
  return it;
}
// Same idea for a bag, with 98, so the refusal names the article instead of the item.
BagSaleDb_t BadBag(std::int64_t nm) {
  BagSaleDb_t b = Bag(nm);
  b.Payment_type_id = I(98);
  return b;
}

// Puts item 1020 in a cell for the position that 1001 already has, so that two items compete for
// one sale.
const char kSecondItemOfR1[] =
    "insert into sio(shk_id, location_id, location_type_id, user_id, rid) values (1020, 13, 6, 'U1', 'R1');";

// Leaves the item number null. With a wrong type as well, the refusal text would have to name a
// number that isn't there.
SaleItem Unnumbered(bool bad_type) {
  SaleItem it;
  if (bad_type) it.PaymentTypeId = I(99);
  return it;
}
// A bag with an unknown payment type and no article number, the counterpart of Unnumbered(true).
BagSaleDb_t UnnumberedBag() {
  BagSaleDb_t b = BadBag(157080896);
  b.Nm_id = {};
  return b;
}

// The cases also fix the order of the checks: the first has a wrong type and an item in a box
// besides the missing id, and the id is what gets reported. In the case of two items for one
// position the text lists 1020,1001 in basket order and leaves out 1002, which has no rival;
// refusing one of the two resolves it. The bag limit is per article, so one unit each of two
// articles passes. Today begins at the start of the day in UTC: a purchase one second earlier
// doesn't count.
const RefusalCase kRefusalCases[] = {
    {"NoTransactionIdBeforeAnythingElse", "", {BadType(1001), Sell(1010)}, std::nullopt, {},
     "Не передан идентификатор транзакции."},
    {"ItemWithAnUnknownPaymentType", "", {Sell(1002), BadType(1001)}, std::nullopt, S("T"),
     "У ШК 1001 неверный тип оплаты."},
    {"BagWithAnUnknownPaymentType", "", {Sell(1001)}, BagSaleDbList_t{{BadBag(157080896)}}, S("T"),
     "У пакета с номенклатурой 157080896 неверный тип оплаты."},
    // A missing number leaves no text to refuse with: the refusal is the bare "null".
    {"ItemWithoutANumberAndAnUnknownPaymentType", "", {Unnumbered(true)}, std::nullopt, S("T"), "null"},
    {"BagWithoutANumberAndAnUnknownPaymentType", "", {Sell(1001)}, BagSaleDbList_t{{UnnumberedBag()}}, S("T"),
     "null"},
    {"ItemWithoutANumber", "", {Sell(1001), Unnumbered(false)}, std::nullopt, S("T"), "null"},
    {"ItemInAnIncomingBox", "", {Sell(1001), Sell(1010)}, std::nullopt, S("T"),
     "ШК 1010 не найден в офисе у клиента U1."},
    {"AnotherCustomersItem", "", {Sell(2001)}, std::nullopt, S("T"), "ШК 2001 не найден в офисе у клиента U1."},
    {"TwoItemsOfOnePosition", kSecondItemOfR1, {Sell(1020), Sell(1002), Sell(1001)}, std::nullopt, S("T"),
     "Среди следующих ШК можно выкупить только один: 1020,1001. Остальные дубли. Проставьте им отказ."},
    {"TwoItemsOfOnePositionOneRefused", kSecondItemOfR1, {Sell(1020), Refuse(1001)}, std::nullopt, S("T"), ""},
    {"TwoUnitsOfOneBagArticle", "", {Sell(1001)}, BagSaleDbList_t{{Bag(144376875), Bag(144376875)}}, S("T"),
     "Превышен лимит продажи пакетов (1 шт для одного типа)."},
    {"OneUnitEachOfTwoArticles", "", {Sell(1001)}, BagSaleDbList_t{{Bag(144376875), Bag(144377664)}}, S("T"), ""},
    {"BagAloneWithoutAPurchaseToday", "", {}, BagSaleDbList_t{{Bag(144376875)}}, S("T"),
     "Продажа пакетов возможна, только если клиент сегодня делал покупку на данном ПВЗ."},
    {"BagAloneAfterAPurchaseYesterday",
     "insert into hist_saled(shk_id, rid, user_id, log_dt) values (1, 'R', 'U1', datetime('now', 'start of day', "
     "'-1 second'));",
     {}, BagSaleDbList_t{{Bag(144376875)}}, S("T"),
     "Продажа пакетов возможна, только если клиент сегодня делал покупку на данном ПВЗ."},
    {"BagAloneForced", "", {}, BagSaleDbList_t{{Bag(144376875, 0.29, true)}}, S("T"), ""},
    {"BagAloneAfterAPurchaseToday",
     "insert into hist_saled(shk_id, rid, user_id, log_dt) values (1, 'R', 'U1', datetime('now', 'start of day'));",
     {}, BagSaleDbList_t{{Bag(144376875)}}, S("T"), ""},
};

class SaleRefusalTest : public HandoutTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each case gets a freshly seeded fixture, so the seeds don't affect one another.
TEST_P(SaleRefusalTest, RefusesWithItsTextAndChangesNothing) {
  const RefusalCase& c = GetParam();
  if (!c.seed.empty()) Exec(c.seed);
  // Renders the stock as pairs: an untouched 1002 reads "1002:" and a refused one "1002:3".
  // Comparing the text before and after catches both a removed item and a changed mark.
  const std::string stock_query = "select group_concat(shk_id || ':' || coalesce(cancel_type, ''), ',') from sio";
  const std::string stock = One(stock_query);
  auto st = Sale(c.items, c.bags, c.tran);
  if (c.refusal.empty()) {
    EXPECT_TRUE(st) << st.error().Text();
    // One sale message is enough to show that the sale went through; its contents are checked in
    // the tests above.
    EXPECT_EQ(One("select count(*) from queue_out where type = 'sal'"), "1");
  } else {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.refusal);
    EXPECT_EQ(One("select count(*) from queue_out"), "0");
    EXPECT_EQ(One(stock_query), stock);
  }
}

// The generator replaces the running numbers with the case names, so a failing case can be read
// from the report.
INSTANTIATE_TEST_SUITE_P(Cases, SaleRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return info.param.name; });

// The check and the first steps succeed here and a later one fails. That neither the queue nor the
// sale record has a row shows the steps are undone together.
TEST_F(HandoutTest, AFailingStepOfTheSaleLeavesNothingOfIt) {
  // A forced bag sale without a customer passes the check; the day's counter cannot be written.
  auto st = Sale({}, BagSaleDbList_t{{Bag(144376875, 0.29, true)}}, S("T"), null::String{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: hist_sale_by_user.user_id");
  EXPECT_EQ(One("select count(*) from queue_out"), "0");
  EXPECT_EQ(One("select count(*) from hist_sale_tran_create"), "0");
}

// One of two sellers must get the item, and the other a refusal that names it, not a database
// error about a lock. Several rounds give different timings a chance.
TEST_F(HandoutTest, TwoConcurrentSalesOfOneItemCannotBothGoThrough) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Puts 1001 back on its shelf after the round before sold it, and empties the two tables
    // counted below. The record of transaction ids is not emptied, so the ids have to differ
    // between rounds.
    Exec("delete from queue_out; delete from hist_saled;"
         "insert or replace into sio(shk_id, location_id, location_type_id, user_id, rid) values "
         "(1001, 12, 3, 'U1', 'R1')");
    std::atomic<int> ok{0};
    // One slot per thread, so each writes its own string and no lock is needed; they are read
    // after the join.
    std::vector<std::string> refusals(2);
    std::vector<std::thread> sellers;
    for (int i = 0; i < 2; ++i) {
      sellers.emplace_back([&, i] {
        // Round and seller form the id, for example "T-0-1". With a shared id the second sale
        // would be refused as a repeat, and the test would say nothing about the item.
        auto st = Sale({Sell(1001)}, std::nullopt, S("T-" + std::to_string(round) + "-" + std::to_string(i)));
        if (st) {
          ++ok;
        } else {
          refusals[i] = st.error().Text();
        }
      });
    }
    for (auto& t : sellers) t.join();
    EXPECT_EQ(ok.load(), 1);
    // The winner's slot is empty, so the joined text equals the loser's refusal whichever thread
    // that was.
    EXPECT_EQ(refusals[0] + refusals[1], "ШК 1001 не найден в офисе у клиента U1.");
    EXPECT_EQ(One("select count(*) from queue_out where type = 'sal'"), "1");
    EXPECT_EQ(One("select count(*) from hist_saled"), "1");
  }
}

// ---- Items for sale ----

TEST_F(HandoutTest, ItemsForSaleAreTheCustomersOnShelvesAndCellsOldestChangeFirst) {
  // The list is sorted by the time of the last change and not by number, hence 1002, 1003, 1001 at
  // its head.
  auto out = store_->RO_shk_get_by_user(ctx_, I(100), S("U1"));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  std::vector<std::int64_t> ids;
  for (const auto& it : out.value) ids.push_back(it.ShkId.Data);
  // 1010 lies in a box, 1011 is cancelled, 1012 has no position, 2001 is another customer's.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1002, 1003, 1001, 1004, 1005, 1006}));

  const auto& cell = out.value[0];  // 1002: its own chrt, nm and price, shipment kind 5
  // The stock's 450 kopecks arrive as 45 with exponent -1, which is 4.5: the trailing zero is
  // dropped. The position's 12345 keeps both places, as 12345 with exponent -2. The list takes the
  // stock's own price first, while the sale message takes the position's 500 for the same item.
  EXPECT_EQ(cell.Price.Int, 45);
  EXPECT_EQ(cell.Price.Exp, -1);
  EXPECT_EQ(cell.ChrtId.Data, 9002);
  EXPECT_TRUE(cell.IsCourier.Valid && cell.IsCourier.Data);
  EXPECT_EQ(cell.CurrencyCode.Data, "KZT");  // the position's is empty
  EXPECT_EQ(cell.LocationTypeId.Data, 6);
  EXPECT_EQ(cell.SafePackId.Data, 555);
  EXPECT_FALSE(cell.LocationName.Valid);

  const auto& shelf = out.value[2];  // 1001: the position's data
  EXPECT_EQ(shelf.Price.Int, 12345);
  EXPECT_EQ(shelf.Price.Exp, -2);
  EXPECT_EQ(shelf.ChrtId.Data, 601);
  EXPECT_EQ(shelf.NmId.Data, 501);
  EXPECT_FALSE(shelf.IsCourier.Data);
  EXPECT_EQ(shelf.Srid.Data, "R1");
  EXPECT_EQ(shelf.Barcode.Data, "2000001");
  EXPECT_EQ(shelf.ImtName.Data, "Пальто");
  EXPECT_EQ(shelf.BrandName.Data, "Бренд");
  EXPECT_EQ(shelf.StickerId.Data, 77);
  EXPECT_EQ(shelf.QxItem.Data, "QX1");
  EXPECT_EQ(shelf.BagId.Data, 4);
  EXPECT_EQ(shelf.Entry.Data, "E1");
  EXPECT_EQ(shelf.OrderId.Data, "O1");
  EXPECT_EQ(shelf.Discount.Data, 50);
  EXPECT_EQ(shelf.CurrencyCode.Data, "RUB");
  // Valid is tested along with the value because a null would also have false in Data: the list
  // must say no, not leave it open.
  EXPECT_TRUE(shelf.AlreadySold.Valid && !shelf.AlreadySold.Data);
  EXPECT_TRUE(shelf.HasReturned.Valid && !shelf.HasReturned.Data);
  EXPECT_EQ(shelf.PaymentType.Data, "CRD");
  EXPECT_EQ(shelf.PaymentTypeId.Data, 1);
  EXPECT_FALSE(shelf.IsFullPrepayed.Data);

  // 1004: the position's prepayment type may not be used once its status is final: cash.
  EXPECT_EQ(out.value[3].PaymentType.Data, "CSH");
  EXPECT_EQ(out.value[3].PaymentTypeId.Data, 2);
  EXPECT_TRUE(out.value[4].IsFullPrepayed.Data);  // 1005: paid
  EXPECT_TRUE(out.value[5].IsFullPrepayed.Data);  // 1006: no payment needed
}

TEST_F(HandoutTest, ItemsForSaleFallBackToCashAndStopAtFiveHundred) {
  // After these changes only 1002, with status 28, keeps its own type. R1 has status 16, R5 is
  // listed as cancelled, R6 has no status and item 1003 carries a cancel type; 1004 was on cash
  // already.
  Exec("update payment_type set when_detail_status_16_then_set_payment_type_0 = 1 where payment_type_id = 1;"
       "update position set status_id = 16 where rid = 'R1';"
       "insert into rid_canceled(rid) values ('R5');"
       "update payment_type set when_detail_status_is_final_then_set_payment_type_0 = 1 where payment_type_id = 1;"
       "update position set status_id = null where rid = 'R6';"
       "update sio set cancel_type = 6 where shk_id = 1003;");
  auto out = store_->RO_shk_get_by_user(ctx_, I(100), S("U1"));
  ASSERT_TRUE(out.ok());
  for (const auto& it : out.value) {
    SCOPED_TRACE(it.ShkId.Data);
    EXPECT_EQ(it.PaymentType.Data, it.ShkId.Data == 1002 ? "CRD" : "CSH");
  }

  // Makes 501 items, 5001 to 5501, one more than the list returns. They all hang on R1, which
  // belongs to U1, and are listed for U3 even so: the customer is taken from the stock row, not
  // from the position.
  Exec("insert into sio(shk_id, location_id, location_type_id, user_id, rid, ch_dt) "
       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 501) "
       "select 5000 + i, 1, 3, 'U3', 'R1', '2025-01-01 10:00:00' from n");
  auto many = store_->RO_shk_get_by_user(ctx_, I(100), S("U3"));
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many.value.size(), 500u);
}

// ---- Stored codes ----

TEST_F(HandoutTest, StoredCodesEnterTheMapAsStoredDigests) {
  // Covers a list, a null, a digest that repeats "bb" and another customer's row, so one read
  // meets each kind.
  Exec("insert into user_codes(user_id, date, hash_code) values "
       "(77, '2025-04-09', '{\"code_v1\":[\"aa\",\"bb\"]}'), (77, '2025-04-10', null), "
       "(77, '2025-04-11', '{\"code_v1\":[\"bb\"]}'), (78, '2025-04-09', '{\"code_v1\":[\"zz\"]}')");
  // The map isn't empty at the start: "aa" must change its kind, and "kept" must survive although
  // no stored row mentions it.
  db_qxrbo::Codes codes{{"aa", "code01"}, {"kept", "code02"}};
  ASSERT_TRUE(store_->RO_user_codes_get(ctx_, I(100), S("77"), codes));
  EXPECT_EQ(codes, (db_qxrbo::Codes{{"aa", "code03"}, {"bb", "code03"}, {"kept", "code02"}}));
}

TEST_F(HandoutTest, AStoredCodeRowThatDoesNotReadStopsTheReadAndKeepsEarlierCodes) {
  // The first row reads and the second doesn't, so the result tells whether codes enter the map
  // row by row.
  Exec("insert into user_codes(user_id, date, hash_code) values "
       "(77, '2025-04-09', '{\"code_v1\":[\"aa\"]}'), (77, '2025-04-10', 'not json')");
  db_qxrbo::Codes codes;
  EXPECT_FALSE(store_->RO_user_codes_get(ctx_, I(100), S("77"), codes));
  EXPECT_EQ(codes, (db_qxrbo::Codes{{"aa", "code03"}}));
}

// ---- Customers in the office ----

TEST_F(HandoutTest, PicturesAreHandedOutInTurnFromZeroToSeventyFour) {
  // One customer more than there are pictures, so the numbering has to wrap: the 76th, with i at
  // 75, gets picture 0 again.
  constexpr int kCustomers = 76;
  for (int i = 0; i < kCustomers; ++i) ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("C" + std::to_string(i)), S("Имя")));
  auto out = store_->RO_uio_get(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value.size(), static_cast<std::size_t>(kCustomers));
  for (int i = 0; i < kCustomers; ++i) {
    EXPECT_EQ(out.value["C" + std::to_string(i)].Avatar_id.Data, i == 75 ? 0 : i) << i;
  }
}

// If the counter were read and raised in two separate steps, two threads could pick up the same
// number.
TEST_F(HandoutTest, CustomersEnteringAtOnceGetDifferentPictures) {
  constexpr int kCustomers = 8;
  std::vector<std::thread> entering;
  std::atomic<int> failed{0};
  for (int i = 0; i < kCustomers; ++i) {
    entering.emplace_back([&, i] {
      if (!store_->RW_uio_set(ctx_, I(100), S("C" + std::to_string(i)), {})) ++failed;
    });
  }
  for (auto& t : entering) t.join();
  EXPECT_EQ(failed.load(), 0);
  // Distinct pictures over entries; a shared picture would give something like "7/8".
  EXPECT_EQ(One("select count(distinct avatar_id) || '/' || count(*) from uio"), "8/8");
  // The counter holds the number handed out last, so eight customers starting from 0 leave it at
  // 7.
  EXPECT_EQ(One("select avatar_id from uio_avatar"), "7");
}

TEST_F(HandoutTest, EnteringTwiceKeepsTheFirstEntryAndTellsTheServerBothTimes) {
  ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("U1"), S("Анна")));
  // Sets a time the second entry couldn't produce, so a rewritten row would show.
  Exec("update uio set cr_dt = '2025-01-01 10:00:00'");
  ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("U1"), S("Другая")));
  EXPECT_EQ(Rows("select user_name, avatar_id, cr_dt from uio"),
            (std::vector<std::vector<std::string>>{{"Анна", "0", "2025-01-01 10:00:00"}}));
  // The second entry took number 1 though the row kept 0, so a gap in the pictures in use is
  // normal.
  EXPECT_EQ(One("select avatar_id from uio_avatar"), "1");
  EXPECT_EQ(Column("select key from json_each((select data from queue_out order by log_id))"),
            (std::vector<std::string>{"office_id", "db_id", "user_id", "avatar_id", "create_dt"}));
  // The second message carries the newly drawn number 1, not the 0 kept in the table.
  EXPECT_EQ(Rows("select type, data ->> 'office_id', data ->> 'db_id', data ->> 'user_id', data ->> 'avatar_id' "
                 "from queue_out order by log_id"),
            (std::vector<std::vector<std::string>>{{"uio", "100", "5", "U1", "0"}, {"uio", "100", "5", "U1", "1"}}));
}

TEST_F(HandoutTest, LeavingTellsTheServerOnlyForAPresentCustomer) {
  // Leaving without having entered succeeds, but the server hears nothing about it.
  ASSERT_TRUE(store_->RW_uio_del_v2(ctx_, I(100), S("U1"), {true, true}));
  EXPECT_EQ(One("select count(*) from queue_out"), "0");

  ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("U1"), {}));
  ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("U2"), {}));
  // Removes the two messages from entering, so that only those from leaving are compared.
  Exec("delete from queue_out");
  ASSERT_TRUE(store_->RW_uio_del_v2(ctx_, I(100), S("U1"), {true, true}));
  // The braces hold value and validity: this is a known false, not a null, and it must reach the
  // message as 0.
  ASSERT_TRUE(store_->RW_uio_del_v2(ctx_, I(100), S("U2"), {false, true}));
  // Entering and leaving use the same message type, uio; complete_dt and by_sale are what tell a
  // departure apart.
  EXPECT_EQ(Column("select key from json_each((select data from queue_out order by log_id))"),
            (std::vector<std::string>{"office_id", "db_id", "user_id", "complete_dt", "by_sale"}));
  EXPECT_EQ(Rows("select type, data ->> 'user_id', data ->> 'by_sale', data ->> 'complete_dt' is not null "
                 "from queue_out order by log_id"),
            (std::vector<std::vector<std::string>>{{"uio", "U1", "1", "1"}, {"uio", "U2", "0", "1"}}));
  EXPECT_EQ(One("select count(*) from uio"), "0");
}

TEST_F(HandoutTest, ACustomerWithoutANameReadsBackWithAnEmptyOne) {
  ASSERT_TRUE(store_->RW_uio_set(ctx_, I(100), S("U1"), {}));
  auto out = store_->RO_uio_get(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  const auto& c = out.value["U1"];
  // The name went in as null and comes back as a valid empty string, so a reader needn't handle a
  // missing one.
  EXPECT_TRUE(c.Name.Valid);
  EXPECT_EQ(c.Name.Data, "");
  EXPECT_EQ(c.UserId.Data, "U1");
  EXPECT_TRUE(c.Dt.Valid);
  // The employee and the items are not part of this query, so they stay null however the customer
  // was stored.
  EXPECT_FALSE(c.EmployeeName.Valid);
  EXPECT_FALSE(c.Items.Valid);
}

TEST_F(HandoutTest, FittingItemsAreThoseLyingThereSinceBeforeTheArrival) {
  // The customer has stock but hasn't entered, and without an arrival there is nothing to compare
  // with: the answer is empty, not an error.
  auto none = store_->RO_uio_get_by_user(ctx_, I(100), S("U1"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value.Shks.empty());

  // The arrival equals the time of 1001 to the second, which tests the boundary: an item has to be
  // older than the arrival, not as old. Item 1012 qualifies here although it has no position,
  // which kept it off the sale list.
  Exec("insert into uio(user_id, cr_dt) values ('U1', '2025-01-01 10:00:03')");
  auto out = store_->RO_uio_get_by_user(ctx_, I(100), S("U1"));
  ASSERT_TRUE(out.ok());
  std::vector<std::int64_t> ids;
  for (const auto& s : out.value.Shks) ids.push_back(s.ShkId.Data);
  // Sorted because the test makes no claim about the order in which the items come.
  std::sort(ids.begin(), ids.end());
  // 1001 changed at the arrival itself and later ones afterwards; 1010 is in a box; 1011 cancelled.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1002, 1003, 1012}));
  for (const auto& s : out.value.Shks) {
    if (s.ShkId.Data == 1002) {
      EXPECT_EQ(s.SfPackId.Data, 555);
    }
    EXPECT_FALSE(s.ExciseShort.Valid);
  }
}

// ---- Reference data ----

TEST_F(HandoutTest, DefectReasonsInUseWithTheirSubjects) {
  // The third reason has null in is_deleted and still counts as in use; only the one marked 1 is
  // left out.
  Exec("insert into defect_reason(defect_reason_id, defect_reason_name, subject_ids, is_deleted) values "
       "(1, 'Порван', '[10,20]', 0), (2, 'Старый', '[10]', 1), (3, 'Пятно', null, null)");
  auto out = store_->RO_defect_reason_get_all(ctx_);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 2u);
  EXPECT_EQ((*out.value)[0].Defect_reason_id.Data, 1);
  EXPECT_EQ((*out.value)[0].Subject_ids.Ids, (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ((*out.value)[1].Defect_reason_name.Data, "Пятно");
  // A null subject column gives an empty list that is present, which is what EmptySubjects
  // provides.
  EXPECT_EQ((*out.value)[1].Subject_ids.Ids, std::vector<std::int64_t>{});
  EXPECT_FALSE((*out.value)[1].Dt.Valid);
}

TEST_F(HandoutTest, ReasonsStopAtARowThatDoesNotReadAndKeepTheOnesBefore) {
  // The second row fails and the third would read well, so the test shows that reading stops and
  // doesn't skip ahead.
  Exec("insert into substitution_reason(substitution_reason_id, substitution_reason_name, subject_ids) values "
       "(1, 'Не тот цвет', null), (2, 'Не тот размер', 'oops'), (3, 'Другое', '[1]')");
  auto out = store_->RO_substitution_reason_get_all(ctx_);
  EXPECT_FALSE(out.ok());
  ASSERT_TRUE(out.value);
  // The list is present beside the error and holds the single row read before it.
  ASSERT_EQ(out.value->size(), 1u);
  EXPECT_EQ((*out.value)[0].Substitution_reason_name.Data, "Не тот цвет");
  EXPECT_EQ((*out.value)[0].Subject_ids.Ids, std::vector<std::int64_t>{});

  // An empty table is no failure: the read succeeds and the list itself is absent, a different
  // answer from a present list without elements.
  auto empty = store_->RO_defect_reason_get_all(ctx_);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value);
}

TEST_F(HandoutTest, CourierTasksAreTheAssignmentsOfShipmentKindHundred) {
  // B differs from A in the event and C in the shipment kind, so each condition is tested on its
  // own.
  Exec("insert into courier_task(task_uid, event_name, event_dt, sm_id) values "
       "('A', 'task_assigned', '2025-04-09 10:00:00', 100), ('B', 'task_started', '2025-04-09 10:00:00', 100), "
       "('C', 'task_assigned', '2025-04-09 10:00:00', 5)");
  auto out = store_->RO_courier_task_get(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 1u);
  EXPECT_EQ((*out.value)[0].Task_uid.Data, "A");
  // The stored text has no zone and is taken as UTC: 2025-04-09 10:00:00 gives this number of
  // seconds.
  EXPECT_EQ((*out.value)[0].Event_dt.Data.UnixSec(), 1744192800);

  Exec("delete from courier_task");
  auto none = store_->RO_courier_task_get(ctx_, I(100));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value);
}

TEST_F(HandoutTest, SchemaVersionIsTheNewestMigration) {
  auto out = store_->RO_db_version(ctx_);
  ASSERT_TRUE(out.ok());
  // A fresh database has run all the migrations, so its version equals their number as long as
  // they count up from 1.
  EXPECT_EQ(out.value.Version.Data, static_cast<std::int64_t>(localdb::Glob("migrate", "*.up.sql").size()));
  // Dirty has to be a known false; a null would mean that the state of the last migration wasn't
  // read.
  EXPECT_TRUE(out.value.Dirty.Valid);
  EXPECT_FALSE(out.value.Dirty.Data);
}

}  // namespace
}  // namespace db_sqlite
