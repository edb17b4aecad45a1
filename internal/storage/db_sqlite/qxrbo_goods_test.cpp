// The local store's goods operations against a small office on the real schema: incoming boxes
// with their expected items, outgoing boxes with items, documents and cartons, marketplace
// boxes, not-found removals, defect reports and the item history. Every write is checked for
// the sync messages it queues, their keys in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/migration/migration.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "lib/log/log.h"
#include "lib/log/testing.h"
#include "localdb/localdb.h"

namespace db_sqlite {
namespace {

using base::SqlValue;

// A call written with I(...) or S(...) passes a present value, while a bare {} in the same
// argument place passes null. The tests lean on that contrast: I(0) is a present zero and {} is no
// number at all.
null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }

using logger::testing::CaptureLog;

// Each test gets a database of its own, built by running the real migrations into a fresh
// directory, so constraint names and default values come from the schema and not from a stub.
// Tests write through store_ and read back through db_ with plain SQL, which keeps the store's own
// reading code out of the checks on its writes.
class GoodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and the test name keeps
    // tests within one process apart. The suite name is not part of the path, so two suites with a
    // test of the same name would share a directory, one after the other.
    dir_ = std::filesystem::temp_directory_path() / ("goods_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can be reused, so a directory left by an aborted run may carry this very name.
    // Clearing it first guarantees that the migrations start from no database file.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // WAL lets a reader go on while another connection writes, and the busy timeout makes a
    // connection wait up to 5000 ms for a lock before it gives up. The racing test at the end
    // depends on waiting: without it, the losing thread could report a lock error in place of the
    // refusal it expects.
    auto db = sql::DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() +
                                           "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    // Two open connections let two threads be inside the store at the same moment, which the
    // racing test needs. Only one is kept idle, so the second is opened on demand.
    db_->SetMaxOpenConns(2);
    db_->SetMaxIdleConns(1);
    // The name registered here is the scheme of the address given to Migrate on the next line, so
    // the registration has to come first.
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    ASSERT_TRUE(migration::Migrate("embed:///migrate", *db_));
    // The query texts are found by name through a file source that is set outside the store
    // object. It must be in place before the first store call, and TearDown swaps in NoFiles_t so
    // that one test's source does not stay behind for the next.
    SetFiles(std::make_shared<Files_t>());
    store_ = std::make_unique<QXRBO_t>(db_qxrbo::DbEntry_t{db_, "localhost"});
    // These two rows supply the "office_id":100 and "db_id":5 seen in the expected messages. Tests
    // pass the office in their calls but not the database id, so 5 can come only from db_param.
    Exec(
        "insert into office(office_id, office_name, country, utc_time_zone) values (100, 'Пункт', 'RU', 3);"
        "insert into db_param(db_id) values (5);");
  }
  // The store shares ownership of the database, so both pointers are dropped before the directory
  // goes. Removing the files first would pull them from under open connections.
  void TearDown() override {
    SetFiles(std::make_shared<NoFiles_t>());
    store_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A failed ASSERT here returns from this helper and not from the calling test. The test is
  // marked as failed but runs on, so later mismatches in the same test may be mere consequences of
  // a seed that did not load.
  void Exec(const std::string& sql) {
    auto st = db_->Exec(ctx_, sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }

  // Returns the first column of the first row, so a query without a where clause is exact only
  // while the table holds one row. A failed query or an empty result gives the text "<no row>",
  // which turns up readably in the failed comparison.
  SqlValue One(const std::string& query) {
    auto rows = db_->Query(ctx_, query);
    EXPECT_TRUE(rows) << query << ": " << (rows ? "" : rows.error().Text());
    if (!rows || !rows->Next() || rows->Values().empty()) return std::string("<no row>");
    return rows->Values()[0];
  }
  // -999 stands for anything that is not an integer, including null and a missing row. No count
  // can equal it, so a broken query cannot pass for a zero.
  std::int64_t Int(const std::string& query) {
    SqlValue v = One(query);
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -999;
  }
  // Integers are turned into decimal text, which is why SQL conditions are compared with "1". In
  // SQL, joining with || gives null as soon as one part is null, so a composed check collapses to
  // "<null>" when one column is empty. The queries wrap columns that may be null in coalesce for
  // that reason.
  std::string Text(const std::string& query) {
    SqlValue v = One(query);
    if (std::holds_alternative<std::nullptr_t>(v)) return "<null>";
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return "<other>";
  }

  // The queued messages: (type, data) in queue order.
  struct Message {
    // The log_id of the queue row, which Keys and Field take to find the message again.
    std::int64_t id;
    std::string type;
    std::string data;
  };
  // Returns a copy of the queue as it stands at the call, so a test that writes again must call it
  // again. The typed gets throw if a column holds another type, so a message with null data would
  // end the test with an exception.
  std::vector<Message> Queue() {
    std::vector<Message> out;
    auto rows = db_->Query(ctx_, "select log_id, type, data from queue_out order by log_id");
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) {
      const auto& v = rows->Values();
      out.push_back({std::get<std::int64_t>(v[0]), std::get<std::string>(v[1]), std::get<std::string>(v[2])});
    }
    return out;
  }
  // The keys of a message's data (or of the object at `path` in it), in order.
  std::string Keys(std::int64_t id, const std::string& path = "$") {
    // Sorting by the id that json_each assigns keeps the members in the order in which they stand
    // in the text, so the result checks key order as well as presence. A path such as
    // $.act_content[0] looks at one array element. A path that does not exist gives no rows, and
    // group_concat then gives null, seen as "<null>".
    return Text("select group_concat(key, ',') from (select j.key from queue_out q, json_each(q.data, '" + path +
                "') j where q.log_id = " + std::to_string(id) + " order by j.id)");
  }
  // One value of a message's data, as JSON text.
  std::string Field(std::int64_t id, const std::string& path) {
    // Strings keep their JSON quotes, so "TRBX700" is compared with its quotes and the number 77
    // without. A key that is absent reads as "null", just like a key whose value is null; Keys is
    // what tells the two apart.
    return Text("select json_quote(data -> '" + path + "') from queue_out where log_id = " + std::to_string(id));
  }

  // Runs a write's files directly, with an item list given as JSON text.
  base::Status SuppliersRaw(std::int64_t box, const std::string& items) {
    // The order must match the parameters of the query files: box, employee, sticker, item list.
    // For box 950 the sticker is "MPB950". Both files get the same arguments, and the list goes in
    // as a blob, the form that models::Value also produces for it.
    const SqlValue args[] = {box, std::int64_t{9}, std::string("MPB") + std::to_string(box), base::SqlBlob{items}};
    return SqlCheckCreate(ctx_, *db_, "queries/suppliers_tb_io_set_check_v001", "queries/suppliers_tb_io_set_v001",
                          args);
  }

  base::Context ctx_;
  std::filesystem::path dir_;
  std::shared_ptr<sql::DB> db_;
  std::unique_ptr<QXRBO_t> store_;
};

// The short form of an item deletion. Unpacking a box queues the same message type with
// location_id and location_type_id added, so the two key lists are not interchangeable.
constexpr const char* kSioDeletionKeys = "office_id,db_id,dt,shk_id,employee_id,is_deleted,delete_type";

// ---- Not-found removals ----

TEST_F(GoodsTest, NotFoundRemovalKeepsTheStoredStateInHistoryAndTellsTheServer) {
  // The stored row names employee 3 while the removal below is made by employee 9. The difference
  // shows which of the two ends up in the history and which in the message.
  Exec(
      "insert into sio(shk_id, location_id, location_type_id, employee_id, rid, user_id, barcode, bag_id) "
      "values (5, 12, 3, 3, 'R5', 'U1', '200', 4)");
  // Counted after the seed, so whatever history the insert itself may have left does not disturb
  // the check for exactly one new row.
  const std::int64_t hist_before = Int("select count(*) from hist_sio");

  ASSERT_TRUE(store_->RW_sio_set_not_found(ctx_, I(100), I(9), I(5), I(-1), {true, true}));

  EXPECT_EQ(Int("select count(*) from sio where shk_id = 5"), 0);
  EXPECT_EQ(Int("select count(*) from hist_sio"), hist_before + 1);
  // The history row holds the item as it was stored, hence employee 3, shelf 12 and bag 4, and
  // adds the deletion mark, delete type 8 and the context. The message below carries employee 9,
  // who made the removal.
  EXPECT_EQ(Text("select employee_id || '/' || location_id || '/' || rid || '/' || bag_id || '/' || is_deleted || "
                 "'/' || delete_type || '/' || context from hist_sio order by log_id desc limit 1"),
            "3/12/R5/4/1/8/sio_not_found");
  auto q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].type, "sio");
  EXPECT_EQ(Keys(q[0].id), kSioDeletionKeys);
  // The time changes with each run, so it is cut out and the rest is compared as exact text.
  // json_remove leaves the other members in their order, which makes this a check of order and of
  // value types too: 1 and not true for is_deleted.
  EXPECT_EQ(Text("select json_remove(data, '$.dt') from queue_out"),
            R"({"office_id":100,"db_id":5,"shk_id":5,"employee_id":9,"is_deleted":1,"delete_type":8})");
}

TEST_F(GoodsTest, NotFoundRemovalOfAnItemNotInStockStillTellsTheServer) {
  // With no stock row there is no state to keep, so the history stays empty, yet the call succeeds
  // and the message still goes out with the number the caller gave.
  ASSERT_TRUE(store_->RW_sio_set_not_found(ctx_, I(100), I(9), I(77), {}, {}));
  EXPECT_EQ(Int("select count(*) from hist_sio"), 0);
  auto q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(Field(q[0].id, "$.shk_id"), "77");
}

// ---- Defect reports ----

TEST_F(GoodsTest, DefectReportsAreRefusedAsAWholeWhenOneItemIsNotInTheOffice) {
  Exec("insert into sio(shk_id, location_id, location_type_id) values (11, 12, 3)");
  models::Sio_set_defect_db_list_t list(2);
  list[0].Shk_id = I(11);
  list[1].Shk_id = I(99);
  // Item 11 alone would be acceptable. The empty queue afterwards shows that the check covers the
  // whole list before anything is queued, so no half of a report reaches the server. The error
  // names the item that failed, 99.
  auto st = store_->RW_sio_set_defect_v1(ctx_, I(100), I(9), list);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "ШК 99 не найден в офисе.");
  EXPECT_TRUE(Queue().empty());

  // A report without an item number has no text of its own.
  list[1].Shk_id = {};
  st = store_->RW_sio_set_defect_v1(ctx_, I(100), I(9), list);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "null");

  // An empty list is a success that does nothing, not an error.
  EXPECT_TRUE(store_->RW_sio_set_defect_v1(ctx_, I(100), I(9), {}));
  EXPECT_TRUE(Queue().empty());
}

TEST_F(GoodsTest, DefectReportCarriesTheStockRowAndTheReport) {
  // Row 11 has its optional columns filled and row 12 leaves them null, so the two messages cover
  // both forms of the stock part.
  Exec(
      "insert into sio(shk_id, location_id, location_type_id, rid, user_id, chrt_id, nm_id, qxsticker_id, "
      "first_on_place_dt) values (11, 12, 3, 'R1', 'U1', 601, 501, 321, '2025-04-09 13:05:07'),"
      "(12, 12, 3, 'R2', 'U2', null, null, null, null)");
  models::Sio_set_defect_db_list_t list(2);
  list[0].Shk_id = I(11);
  list[0].Defect_reason_id = I(4);
  list[0].Defect_comment = S("порван");
  list[1].Shk_id = I(12);
  list[1].Substitution_reason_id = I(6);
  ASSERT_TRUE(store_->RW_sio_set_defect_v1(ctx_, I(100), I(9), list));
  EXPECT_EQ(Int("select count(*) from sio"), 2);  // the items stay where they are

  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, "defect_rid");
  EXPECT_EQ(Keys(q[0].id),
            "office_id,db_id,shk_id,rid,employee_id,user_id,chrt_id,nm_id,comment,urls,qxsticker_id,"
            "first_on_place_dt,defect_reason_id,substitution_reason_id");
  // The message is joined from three sources. The order id, customer, article, sticker and placing
  // time come from the stock row, the comment and the reasons from the report, and employee 9 from
  // the call. The stored time 2025-04-09 13:05:07 is only rewritten to 2025-04-09T13:05:07.000Z,
  // with no shift of zone. Parts the report leaves unset appear as null instead of dropping out.
  EXPECT_EQ(q[0].data,
            R"({"office_id":100,"db_id":5,"shk_id":11,"rid":"R1","employee_id":9,"user_id":"U1","chrt_id":601,)"
            R"("nm_id":501,"comment":"порван","urls":null,"qxsticker_id":321,)"
            R"("first_on_place_dt":"2025-04-09T13:05:07.000Z","defect_reason_id":4,"substitution_reason_id":null})");
  EXPECT_EQ(Field(q[1].id, "$.shk_id"), "12");
  EXPECT_EQ(Field(q[1].id, "$.urls"), "null");
  EXPECT_EQ(Field(q[1].id, "$.substitution_reason_id"), "6");
}

// ---- Documents in outgoing boxes ----

TEST_F(GoodsTest, DocumentStaysInItsFirstBoxWhileTheServerHearsOfTheNewOne) {
  ASSERT_TRUE(store_->RW_tb_out_doc_set(ctx_, I(100), I(9), I(700), I(55), I(2)));
  // The second call differs in both box and employee, so each can be traced. The local row keeps
  // 700 and 9, the queued message says 701 and 8, and the call reports success although the table
  // did not change.
  ASSERT_TRUE(store_->RW_tb_out_doc_set(ctx_, I(100), I(8), I(701), I(55), I(2)));
  EXPECT_EQ(Text("select transfer_box_id || '/' || employee_id from tb_out_doc where shk_id = 55"), "700/9");
  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].type, "tb_doc");
  EXPECT_EQ(Keys(q[1].id), "office_id,db_id,employee_id,transfer_box_id,shk_id,shk_type_id,dt");
  EXPECT_EQ(Text("select json_remove(data, '$.dt') from queue_out where log_id = " + std::to_string(q[1].id)),
            R"({"office_id":100,"db_id":5,"employee_id":8,"transfer_box_id":701,"shk_id":55,"shk_type_id":2})");

  // The same id as a carton is another document.
  ASSERT_TRUE(store_->RW_tb_out_doc_set(ctx_, I(100), I(9), I(701), I(55), I(-11)));
  // Item 55 with type 2 and item 55 with type -11 are two rows, so a document is identified by
  // number and type together.
  EXPECT_EQ(Int("select count(*) from tb_out_doc"), 2);

  // Taking it out removes only the local row of that box and type.
  ASSERT_TRUE(store_->RW_tb_out_doc_del(ctx_, I(100), I(55), I(2), I(701)));
  // The row for type 2 still names box 700, so a removal that names 701 matches nothing. That is a
  // success without effect, and the count stays at 2. The next call names 700 and does remove it.
  EXPECT_EQ(Int("select count(*) from tb_out_doc"), 2);
  ASSERT_TRUE(store_->RW_tb_out_doc_del(ctx_, I(100), I(55), I(2), I(700)));
  EXPECT_EQ(Text("select transfer_box_id || '/' || shk_type_id from tb_out_doc"), "701/-11");
  // Three messages for three placings: neither the removal without a match nor the one that took a
  // row out queued anything.
  EXPECT_EQ(Queue().size(), 3u);
}

TEST_F(GoodsTest, DocumentWithoutEmployeeFailsAndQueuesNothing) {
  // The missing employee is caught by the table constraint and not by a check with a text of its
  // own, so the database's wording reaches the caller. The empty queue shows that row and message
  // stand or fall together.
  auto st = store_->RW_tb_out_doc_set(ctx_, I(100), {}, I(700), I(55), I(2));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: tb_out_doc.employee_id");
  EXPECT_EQ(Int("select count(*) from tb_out_doc"), 0);
  EXPECT_TRUE(Queue().empty());
}

// ---- Incoming boxes ----

class IncomingTest : public GoodsTest {
 protected:
  // Box 700 expected with four positions for this office (one for another office, one
  // service row), box 701 expected and empty; a shipment known for box 702.
  void SeedBoxes() {
    // R1 to R4 are the four goods rows that acceptance counts for box 700; R9 goes to office 200
    // and the row with type -11 is a service row, so neither counts. Statuses 28 and 16 on R2 and
    // R3 do not lower that count, but they take both items out of the lists of goods still
    // expected. Box 702 has a shipment and no work row, which leads to the path for unexpected
    // boxes.
    Exec(
        "insert into tb_in_in_work(transfer_box_id, shipping_id, ttn_id, driver_id, task_id) "
        "values (700, 1, 2, 'D7', 70), (701, null, null, null, null);"
        "insert into shipping(transfer_box_id, dst_office_id, ttn_id, shipping_id) values (702, 100, 77, 88);"
        "insert into position(rv, rid, price, currency_iso, tech_size, is_adult, imt_name, chrt_id, nm_id) values "
        "(1, 'R1', 1999, 'RUB', 'M', 0, 'Пальто', 601, 501), (1, 'R2', 500, 'RUB', null, 1, null, 602, 502);"
        "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, status_id, sm_id, user_id, "
        "barcode, qxsticker_id, sfpack_id, nm_id) values "
        "('R1', 11, 1, 100, 700, null, 1, 'U1', '4600001', 123, null, 501),"
        "('R2', 12, 1, 100, 700, 28, 5, 'U1', null, null, null, 502),"
        "('R3', 13, 1, 100, 700, 16, 17, 'U1', null, null, null, null),"
        "('R4', 14, 1, 100, 700, null, 5, 'U2', null, 456, 77, null),"
        "('R9', 19, 1, 200, 700, null, 1, 'U3', null, null, null, null),"
        "('-', 15, -11, 100, 700, null, null, null, null, null, null, null);");
  }
};

TEST_F(IncomingTest, AcceptanceRecordsTheBoxOnceAndQueuesOneMessage) {
  SeedBoxes();
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(700), S("TRBX700")));
  EXPECT_EQ(Text("select employee_id || '/' || tare_sticker || '/' || shk_count || '/' || (date = date('now')) "
                 "from tb_io where transfer_box_id = 700"),
            "9/TRBX700/4/1");
  // Acceptance fills in the work row that was already there: ttn_id 2 is still the seeded value,
  // next to the new employee and time.
  EXPECT_EQ(Text("select accept_employee_id || '/' || (accept_dt is not null) || '/' || ttn_id from tb_in_in_work "
                 "where transfer_box_id = 700"),
            "9/1/2");
  // Kept for two comparisons: the message must carry this very time, so row and message share one
  // moment, and the second acceptance must leave it untouched.
  const std::string first_accept = Text("select accept_dt from tb_in_in_work where transfer_box_id = 700");
  auto q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].type, "tbio");
  EXPECT_EQ(Keys(q[0].id), "office_id,db_id,employee_id,transfer_box_id,tare_sticker,dt,shk_count");
  EXPECT_EQ(
      Text("select json_remove(data, '$.dt') from queue_out"),
      R"({"office_id":100,"db_id":5,"employee_id":9,"transfer_box_id":700,"tare_sticker":"TRBX700","shk_count":4})");
  EXPECT_EQ(Field(q[0].id, "$.dt"), "\"" + first_accept + "\"");

  // A second acceptance by someone else changes nothing.
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(8), I(700), S("OTHER")));
  // The repeat returns success, so a caller cannot tell it from the first acceptance by the
  // status. What shows it is the state: one row, the first employee and sticker, the first time,
  // and still one message.
  EXPECT_EQ(Int("select count(*) from tb_io"), 1);
  EXPECT_EQ(Text("select employee_id || tare_sticker from tb_io"), "9TRBX700");
  EXPECT_EQ(Text("select accept_employee_id || '/' || accept_dt from tb_in_in_work where transfer_box_id = 700"),
            "9/" + first_accept);
  EXPECT_EQ(Queue().size(), 1u);
}

TEST_F(IncomingTest, UnexpectedBoxEntersTheWorkListAsAcceptedWithItsShipment) {
  SeedBoxes();
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(702), S("T702")));
  // The work row is created by the acceptance itself. Its ttn_id 77 and shipping_id 88 come from
  // the shipping table, since the call passes neither.
  EXPECT_EQ(Text("select accept_employee_id || '/' || ttn_id || '/' || shipping_id || '/' || (accept_dt is not null) "
                 "from tb_in_in_work where transfer_box_id = 702"),
            "9/77/88/1");
  // No goods rows name box 702, and the count is then 0 and not null.
  EXPECT_EQ(Field(Queue().at(0).id, "$.shk_count"), "0");

  // No shipment known: the box comes in without one.
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(703), {}));
  // Box 703 is in neither table, and the missing shipment does not stop the acceptance. The call
  // also passes no sticker, which travels as a null member in the message.
  EXPECT_EQ(Text("select coalesce(ttn_id, 'none') from tb_in_in_work where transfer_box_id = 703"), "none");
  EXPECT_EQ(Field(Queue().at(1).id, "$.tare_sticker"), "null");
}

TEST_F(IncomingTest, AcceptanceWithoutBoxNumberIsRefused) {
  SeedBoxes();
  // The count of 2 below is the two seeded work rows. The refused acceptance therefore leaves no
  // half-made row in the work list, in tb_io or in the queue.
  auto st = store_->RW_tbio_set(ctx_, I(100), I(9), {}, S("T"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: tb_io.transfer_box_id");
  EXPECT_EQ(Int("select count(*) from tb_io"), 0);
  EXPECT_EQ(Int("select count(*) from tb_in_in_work"), 2);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(IncomingTest, EndOfAcceptanceReportsUnacceptedBoxesAndEmptiesTheList) {
  // Nothing in work: nothing to report.
  ASSERT_TRUE(store_->RW_tb_in_in_work_del(ctx_, I(100), I(9)));
  EXPECT_TRUE(Queue().empty());

  SeedBoxes();
  // Box 701 is accepted and 700 is not, so both kinds are in the list when it is emptied. Both
  // work rows go, but an act is sent for 700 alone, with the shipping_id 1 and ttn_id 2 of its
  // work row and employee 8, who ended the acceptance.
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(701), S("T701")));
  ASSERT_TRUE(store_->RW_tb_in_in_work_del(ctx_, I(100), I(8)));
  EXPECT_EQ(Int("select count(*) from tb_in_in_work"), 0);
  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);  // the acceptance of 701 and the act of 700
  EXPECT_EQ(q[1].type, "tb_act");
  EXPECT_EQ(Keys(q[1].id), "office_id,db_id,employee_id,transfer_box_id,shipping_id,ttn_id,dt");
  EXPECT_EQ(Text("select json_remove(data, '$.dt') from queue_out where type = 'tb_act'"),
            R"({"office_id":100,"db_id":5,"employee_id":8,"transfer_box_id":700,"shipping_id":1,"ttn_id":2})");
}

TEST_F(IncomingTest, UnpackingRemovesWhatIsLeftInTheBoxAndSendsTheAct) {
  SeedBoxes();
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(700), S("TRBX700")));
  // 11 still lies in the box; 12 was put on a shelf (with its own sticker), 13 was sold.
  Exec(
      "insert into sio(shk_id, location_id, location_type_id, employee_id, rid, user_id, bag_id, qx_item) values "
      "(11, 700, 1, 3, 'R1', 'U1', 7, 'Q11'), (12, 31, 3, 3, 'R2', 'U1', null, null),"
      "(18, 700, 1, 4, null, null, null, null);"
      "update sio set goods_sticker = 'GS12', chrt_id = 9602 where shk_id = 12;"
      "delete from queue_out;");
  // The seed also empties the queue, so that q[0] below is the first message of the unpacking and
  // not the earlier acceptance. The history is counted here for the same reason, after the inserts
  // and the update.
  const std::int64_t hist_before = Int("select count(*) from hist_sio");

  ASSERT_TRUE(store_->RW_tb_in_finish_unpacking(ctx_, I(100), I(8), I(700)));

  // Items 11 and 18 lay in the box and are gone, although 18 is not among the goods expected in
  // it: where an item lies decides, not whether it was expected. Item 12 sits on a shelf and
  // stays.
  EXPECT_EQ(Int("select count(*) from sio where location_type_id = 1"), 0);
  EXPECT_EQ(Int("select count(*) from sio where shk_id = 12"), 1);
  EXPECT_EQ(Int("select count(*) from tb_in_in_work where transfer_box_id = 700"), 0);
  // The work row disappears but the tb_io record of the acceptance remains, and the check at the
  // start of an unpacking still finds such a box after it has left the work list.
  EXPECT_EQ(Int("select count(*) from tb_io where transfer_box_id = 700"), 1);
  EXPECT_EQ(Int("select count(*) from hist_sio"), hist_before + 2);
  // The history keeps the employees of the stored rows, 3 and 4, while the messages carry 8, who
  // unpacked. Item 18 has no bag and no code; without the two coalesce calls its whole text would
  // be null, and group_concat would silently leave it out.
  EXPECT_EQ(Text("select group_concat(shk_id || ':' || employee_id || ':' || location_id || ':' || "
                 "coalesce(bag_id, '-') || ':' || coalesce(qx_item, '-') || ':' || is_deleted || ':' || "
                 "delete_type || ':' || context, ' ') from (select * from hist_sio where is_deleted = 1 order by "
                 "log_id)"),
            "11:3:700:7:Q11:1:16:tb_in_finish_unpacking 18:4:700:-:-:1:16:tb_in_finish_unpacking");

  auto q = Queue();
  // The order is fixed: the act first, then one deletion for each item left in the box, then the
  // closing tbio message.
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].type, "tare_unpacking");
  EXPECT_EQ(Keys(q[0].id), "office_id,db_id,tare_sticker,tare_id,tare_type,employee_id,dt,act_content");
  EXPECT_EQ(Field(q[0].id, "$.tare_sticker"), "\"TRBX700\"");
  EXPECT_EQ(Field(q[0].id, "$.tare_id"), "700");
  EXPECT_EQ(Field(q[0].id, "$.tare_type"), "\"TBX\"");
  EXPECT_EQ(Field(q[0].id, "$.employee_id"), "8");
  EXPECT_EQ(Text("select data ->> '$.dt' like '____-__-__T__:__:__.000Z' from queue_out where log_id = " +
                 std::to_string(q[0].id)),
            "1");
  // Only the items that reached the office's hands: 12 (put away) and 13 (sold).
  EXPECT_EQ(Keys(q[0].id, "$.act_content[0]"), "goods_id,goods_sticker,sku_id,nm_id,employee_id,dt");
  // Item 12 takes its sticker GS12 and sku 9602 from the stock row, not the 602 of its position.
  // Item 13 is no longer in stock, so its own number serves as the sticker and its sku is null.
  // Item 11 is absent because it still lay in the box, 14 because it is neither in stock nor has a
  // status, and 18 because it was not expected.
  EXPECT_EQ(Text("select json_group_array(json_remove(j.value, '$.dt')) from queue_out q, "
                 "json_each(q.data, '$.act_content') j where q.log_id = " +
                 std::to_string(q[0].id)),
            R"([{"goods_id":12,"goods_sticker":"GS12","sku_id":9602,"nm_id":502,"employee_id":8},)"
            R"({"goods_id":13,"goods_sticker":"13","sku_id":null,"nm_id":null,"employee_id":8}])");
  EXPECT_EQ(q[1].type, "sio");
  EXPECT_EQ(Keys(q[1].id), "office_id,db_id,dt,shk_id,location_id,location_type_id,employee_id,is_deleted,delete_type");
  // Unlike the removal of an item not found, this deletion states where the item was, box 700 with
  // location type 1, next to delete type 16.
  EXPECT_EQ(Text("select json_remove(data, '$.dt') from queue_out where log_id = " + std::to_string(q[1].id)),
            R"({"office_id":100,"db_id":5,"shk_id":11,"location_id":700,"location_type_id":1,"employee_id":8,)"
            R"("is_deleted":1,"delete_type":16})");
  EXPECT_EQ(Field(q[2].id, "$.shk_id"), "18");
  EXPECT_EQ(q[3].type, "tbio");
  // The box number is sent with its sign turned, -700 for box 700. This message shares the type
  // tbio with the acceptance, so the sign and the shorter member list are what set it apart.
  EXPECT_EQ(q[3].data, R"({"office_id":100,"db_id":5,"transfer_box_id":-700,"employee_id":8})");
}

TEST_F(IncomingTest, UnpackingABoxNoLongerInWorkSendsNoActButStillRemovesItsItems) {
  SeedBoxes();
  // Box 705 has an acceptance record and no work row. The record is enough to pass the check,
  // while the missing work row leaves the tare_unpacking act out, so two messages follow instead
  // of three.
  Exec(
      "insert into tb_io(employee_id, transfer_box_id, tare_sticker, shk_count, date) "
      "values (9, 705, 'T705', 0, date('now'));"
      "insert into sio(shk_id, location_id, location_type_id) values (51, 705, 1);"
      "delete from queue_out;");
  ASSERT_TRUE(store_->RW_tb_in_finish_unpacking(ctx_, I(100), I(8), I(705)));
  EXPECT_EQ(Int("select count(*) from sio"), 0);
  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, "sio");
  EXPECT_EQ(q[1].data, R"({"office_id":100,"db_id":5,"transfer_box_id":-705,"employee_id":8})");
}

TEST_F(IncomingTest, UnpackingAnEmptyAcceptedBoxSendsAnEmptyAct) {
  SeedBoxes();
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(701), S("T701")));
  Exec("delete from queue_out");
  ASSERT_TRUE(store_->RW_tb_in_finish_unpacking(ctx_, I(100), I(9), I(701)));
  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  // Box 701 has no expected goods, and its act carries an empty array and not null. Closing an
  // empty outgoing box gives null for its content, so the two cases are not alike.
  EXPECT_EQ(Field(q[0].id, "$.act_content"), "[]");
}

TEST_F(IncomingTest, UnpackingABoxThatWasNotAcceptedIsRefused) {
  SeedBoxes();
  // Box 123 has no acceptance record. The call for all boxes fails as well, with a text of its
  // own, because neither of the two seeded boxes in the work list has been accepted.
  auto st = store_->RW_tb_in_finish_unpacking(ctx_, I(100), I(9), I(123));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Коробка 123 не найдена в списке принятых в офисе.");
  st = store_->RW_tb_in_finish_unpacking_all(ctx_, I(100), I(9));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Принятые коробки не найдены в офисе.");
  EXPECT_EQ(Int("select count(*) from tb_in_in_work"), 2);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(IncomingTest, UnpackingAllTakesEveryAcceptedBoxInWork) {
  SeedBoxes();
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(700), S("T700")));
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(702), S("T702")));
  // One item is put into each of three boxes, with 701 as the control: it is in the work list but
  // was not accepted, so its item 31 has to survive.
  Exec(
      "insert into sio(shk_id, location_id, location_type_id) values (11, 700, 1), (21, 702, 1), (31, 701, 1);"
      "delete from queue_out;");
  ASSERT_TRUE(store_->RW_tb_in_finish_unpacking_all(ctx_, I(100), I(8)));
  // 701 was never accepted: it and its item stay.
  EXPECT_EQ(Text("select group_concat(transfer_box_id) from tb_in_in_work"), "701");
  EXPECT_EQ(Text("select group_concat(shk_id) from sio"), "31");
  std::vector<std::string> seen;
  // Each message is reduced to its type and the number that identifies it, which sits under a
  // different member in each type. The list then compares the order across boxes at one glance.
  for (const auto& m : Queue())
    seen.push_back(m.type + ":" +
                   (m.type == "sio"    ? Field(m.id, "$.shk_id")
                    : m.type == "tbio" ? Field(m.id, "$.transfer_box_id")
                                       : Field(m.id, "$.tare_id")));
  // The messages are grouped by kind and not by box: both acts, then both item deletions, then
  // both closing messages.
  EXPECT_EQ(seen, (std::vector<std::string>{"tare_unpacking:700", "tare_unpacking:702", "sio:11", "sio:21", "tbio:-700",
                                            "tbio:-702"}));
  EXPECT_EQ(Int("select count(*) from hist_sio where context = 'tb_in_finish_unpacking' and delete_type = 16"), 2);
}

TEST_F(IncomingTest, DriverScoreCarriesTheReasonsAsAText) {
  models::DriverScore_t score;
  score.Way_sheet_id = I(4001);
  score.Driver_id = S("D7");
  score.Rating = {4.5, true};
  score.Comment = S("вовремя");
  ASSERT_TRUE(store_->RW_drivers_arrival_score(ctx_, I(100), I(9), score));
  // The same score is sent three times with only the reasons changed: not set, two values, and an
  // empty list.
  score.Reasons = std::vector<std::int64_t>{1, 2};
  ASSERT_TRUE(store_->RW_drivers_arrival_score(ctx_, I(100), I(9), score));
  score.Reasons = std::vector<std::int64_t>{};
  ASSERT_TRUE(store_->RW_drivers_arrival_score(ctx_, I(100), I(9), score));

  auto q = Queue();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].type, "drivers_arrival_scores");
  EXPECT_EQ(Keys(q[0].id), "office_id,db_id,delivery_id,driver_id,employee_id,create_dt,rating,reasons,comment");
  EXPECT_EQ(Text("select json_remove(data, '$.create_dt') from queue_out where log_id = " + std::to_string(q[0].id)),
            R"({"office_id":100,"db_id":5,"delivery_id":4001,"driver_id":"D7","employee_id":9,"rating":4.5,)"
            R"("reasons":null,"comment":"вовремя"})");
  // The reasons travel as a string that contains JSON, "[1,2]", and not as an array. An empty list
  // gives the string "[]", while reasons that were not set give a plain null, so the receiver can
  // tell the two apart.
  EXPECT_EQ(Field(q[1].id, "$.reasons"), R"("[1,2]")");
  EXPECT_EQ(Field(q[2].id, "$.reasons"), R"("[]")");
  EXPECT_EQ(Int("select count(*) from tb_in_in_work"), 0);
}

TEST_F(IncomingTest, BoxesInWorkAreReadWithTheirAcceptance) {
  SeedBoxes();
  ASSERT_TRUE(store_->RW_tbio_set(ctx_, I(100), I(9), I(700), S("T700")));
  auto out = store_->RO_tb_in_in_work_get(ctx_, I(100));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 2u);
  // Keyed by box number because the order of the returned list is not part of what is tested.
  std::map<std::int64_t, models::TransferBox> boxes;
  for (const auto& b : *out.value) boxes[b.BoxId.Data] = b;
  const models::TransferBox& b = boxes.at(700);
  EXPECT_TRUE(b.CreateDt.Valid);
  EXPECT_TRUE(b.AcceptDt.Valid);
  EXPECT_EQ(b.EmployeeId.Data, 9);
  EXPECT_EQ(b.Driver_id.Data, "D7");
  EXPECT_EQ(b.Way_sheet_id.Data, 70);
  // The employee's number is known but no name was seeded for it, and the missing name comes back
  // as null without dropping the box from the list.
  EXPECT_FALSE(b.EmployeeName.Valid);
  EXPECT_FALSE(boxes.at(701).AcceptDt.Valid);
  EXPECT_FALSE(boxes.at(701).EmployeeId.Valid);

  Exec("delete from tb_in_in_work");
  out = store_->RO_tb_in_in_work_get(ctx_, I(100));
  EXPECT_TRUE(out.ok());
  // With no rows the list is absent, which is not the same as present and empty. Callers have to
  // test the optional before they use it, and the read still counts as a success.
  EXPECT_FALSE(out.value.has_value());
}

TEST_F(IncomingTest, ExpectedCountsPerCustomerByCourierAndPickup) {
  SeedBoxes();
  // An extra pickup item of U1 in box 701, and a row in a box that is not in work.
  Exec(
      "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, status_id, sm_id, user_id) values "
      "('R5', 16, 1, 100, 701, null, null, 'U1'), ('R6', 17, 1, 100, 799, null, 1, 'U1')");
  using List = std::optional<std::vector<std::string>>;
  // U1 is asked for twice and U4 has no goods. The result has two entries, so a repeated customer
  // is neither listed twice nor counted double, and a customer with nothing expected gets no entry
  // at all.
  auto out = store_->RO_stb_get_shk_count_by_user_v1(ctx_, I(100), List{{"U1", "U2", "U1", "U4"}});
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_EQ(out.value.size(), 2u);
  // U1: 11 (sm 1) and 16 (no sm) for pickup; 12 and 13 are no longer expected.
  EXPECT_EQ(out.value.at("U1").ExpectedPvz.Data, 2);
  // A kind with nothing expected stays null instead of becoming 0. The extra item in box 799 does
  // not show up either, because that box is not in the work list.
  EXPECT_FALSE(out.value.at("U1").ExpectedCourier.Valid);
  // Item 14 has sm_id 5 and counts for the courier; items with sm_id 1 or none count for pickup.
  // The row added below has sm_id 17 and raises the courier count of U1 to 1 while the pickup
  // count stays at 2.
  EXPECT_EQ(out.value.at("U2").ExpectedCourier.Data, 1);
  EXPECT_FALSE(out.value.at("U2").ExpectedPvz.Valid);

  Exec(
      "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, status_id, sm_id, user_id) values "
      "('R7', 18, 1, 100, 700, null, 17, 'U1')");
  out = store_->RO_stb_get_shk_count_by_user_v1(ctx_, I(100), List{{"U1"}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value.at("U1").ExpectedPvz.Data, 2);
  EXPECT_EQ(out.value.at("U1").ExpectedCourier.Data, 1);

  // No customer list at all gives an empty map and no error; it is not read as a request for every
  // customer.
  out = store_->RO_stb_get_shk_count_by_user_v1(ctx_, I(100), std::nullopt);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value.empty());
}

TEST_F(IncomingTest, ItemSearchInABoxListsOutstandingItemsWithTheirPositions) {
  SeedBoxes();
  using Rec = models::Stb_get_shk_by_transfer_box_t;
  // Sorts the numbers, since the search promises no order that this test could hold it to.
  auto ids = [](const db_qxrbo::List<Rec>& list) {
    std::vector<std::int64_t> v;
    if (list) {
      for (const Rec& r : *list) v.push_back(r.Shk_id.Data);
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Case {
    null::String search;
    std::vector<std::int64_t> want;
  };
  // Item 19 is found although it goes to office 200, so this search goes by the box and not by the
  // office. Items 12 and 13 drop out by their status and 15 by its type. Each text matches
  // anywhere within its field: 4600 in 4600001, 45 in sticker 456, 9 in item number 19. Empty text
  // matches everything outstanding, null matches nothing.
  const std::vector<Case> cases = {
      {S(""), {11, 14, 19}},  // every outstanding goods row of the box
      {{}, {}},               // no text, no match
      {S("4600"), {11}},      // in the article barcode
      {S("45"), {14}},        // in the sticker number
      {S("9"), {19}},         // in the item number
  };
  for (const Case& c : cases) {
    auto out = store_->RO_stb_get_shk_by_transfer_box(ctx_, I(100), I(700), c.search);
    ASSERT_TRUE(out.ok()) << out.err->Text();
    EXPECT_EQ(ids(out.value), c.want) << c.search.Data;
  }
  auto out = store_->RO_stb_get_shk_by_transfer_box(ctx_, I(100), I(700), S("4600001"));
  ASSERT_TRUE(out.ok() && out.value && out.value->size() == 1u);
  const Rec& r = out.value->front();
  EXPECT_EQ(r.Qxsticker_id.Data, 123);
  EXPECT_EQ(r.Barcode.Data, "4600001");
  EXPECT_EQ(r.Nm_id.Data, 501);
  // The price is a decimal held as a whole number and an exponent: 1999 with exponent -2 is 19.99.
  EXPECT_EQ(r.Price.Int, 1999);
  EXPECT_EQ(r.Price.Exp, -2);
  EXPECT_EQ(r.Currency_iso.Data, "RUB");
  EXPECT_EQ(r.Tech_size.Data, "M");
  EXPECT_TRUE(r.Is_adult.Valid);
  EXPECT_FALSE(r.Is_adult.Data);
  EXPECT_EQ(r.Imt_name.Data, "Пальто");
  EXPECT_FALSE(r.Encoded_shk_id.Valid);
}

// ---- Outgoing boxes ----

TEST_F(GoodsTest, OpeningRefusesBadNumbersAndClosedBoxes) {
  // Zero, a negative number and null share one refusal, and it comes before the table constraints
  // could answer with their own wording.
  for (null::Int64 box : {I(0), I(-3), null::Int64{}}) {
    auto st = store_->RW_tb_out_create(ctx_, I(100), I(9), box);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Неверный номер коробки.");
  }
  Exec(
      "insert into tb_out(transfer_box_id, office_id, create_employee_id, close_dt) "
      "values (900, 100, 9, '2025-04-09 10:00:00')");
  auto st = store_->RW_tb_out_create(ctx_, I(100), I(9), I(900));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Коробка 900 уже закрыта.");
  // The seeded box exists in the ledger tb_out alone. Opening and closing both look at its closing
  // time there, so a box that has left the work list cannot be reopened or closed a second time.
  st = store_->RW_tb_out_close(ctx_, I(100), I(900), I(9));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Коробка 900 уже закрыта.");
  EXPECT_EQ(Int("select count(*) from tb_out_in_work"), 0);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(GoodsTest, OpeningTwiceKeepsTheRowsAndTellsTheServerTwice) {
  ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(9), I(900)));
  // Opening writes two rows: one in the work list tb_out_in_work, and one in the ledger tb_out
  // with the entry mark and tare type.
  EXPECT_EQ(Text("select create_employee_id || '/' || coalesce(close_dt, '-') from tb_out_in_work"), "9/-");
  EXPECT_EQ(Text("select office_id || '/' || create_employee_id || '/' || create_entry || '/' || tare_type || '/' || "
                 "(date = date('now')) || '/' || coalesce(close_dt, '-') from tb_out"),
            "100/9/offline2024/TBX/1/-");
  // The repeated opening by employee 8 leaves both rows with employee 9, yet it succeeds and
  // queues a second message, and that message names 8.
  ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(8), I(900)));
  EXPECT_EQ(Int("select count(*) from tb_out_in_work"), 1);
  EXPECT_EQ(Text("select create_employee_id from tb_out"), "9");
  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, "tbout");
  EXPECT_EQ(Keys(q[0].id), "office_id,db_id,transfer_box_id,create_dt,create_employee_id,create_entry,tare_type");
  EXPECT_EQ(Text("select json_remove(data, '$.create_dt') from queue_out where log_id = " + std::to_string(q[1].id)),
            R"({"office_id":100,"db_id":5,"transfer_box_id":900,"create_employee_id":8,"create_entry":"offline2024",)"
            R"("tare_type":"TBX"})");

  // Out of the work list and opened again: a new work row, the ledger row as it was.
  ASSERT_TRUE(store_->RW_tb_out_del(ctx_, I(100), I(900)));
  // Removing a box from the work list leaves its ledger row alone and queues nothing. That is why
  // the reopening by employee 7 yields a work row with 7 beside a ledger row that still says 9.
  EXPECT_EQ(Int("select count(*) from tb_out_in_work"), 0);
  EXPECT_EQ(Int("select count(*) from tb_out"), 1);
  EXPECT_EQ(Queue().size(), 2u);
  ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(7), I(900)));
  EXPECT_EQ(Text("select create_employee_id from tb_out_in_work"), "7");
  EXPECT_EQ(Text("select create_employee_id from tb_out"), "9");
  EXPECT_EQ(Queue().size(), 3u);
}

TEST_F(GoodsTest, BoxesInWorkShowWhatLiesInThem) {
  // Each box covers one case: 900 holds two items, 901 has a carton, 902 a document of another
  // type and 903 nothing. Item 3 has location number 901 but location type 3, so it lies on a
  // shelf of that number and must not count towards the box.
  Exec(
      "insert into tb_out_in_work(transfer_box_id, create_employee_id, close_dt) values "
      "(900, 9, null), (901, 8, '2025-04-09 10:00:00'), (902, 7, null), (903, 7, null);"
      "insert into sio(shk_id, location_id, location_type_id) values (1, 900, 2), (2, 900, 2), (3, 901, 3);"
      "insert into tb_out_doc(employee_id, shk_id, shk_type_id, transfer_box_id) values "
      "(9, 41, -11, 901), (9, 42, 2, 902);");
  auto out = store_->RO_tb_out_in_work_get(ctx_, I(100));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_TRUE(out.value && out.value->size() == 4u);
  std::map<std::int64_t, std::string> got;
  for (const auto& b : *out.value) {
    // Writing the fields into one text lets a failure show the whole state of a box at once.
    // Has-flags are printed as numbers, and the two times only as present or not.
    got[b.BoxId.Data] = std::to_string(b.EmployeeId.Data) + " shks=" + std::to_string(b.HasShks.Data) +
                        " count=" + std::to_string(b.ShkCount.Data) + " carton=" + std::to_string(b.HasCarton.Data) +
                        " exists=" + std::to_string(b.Exists.Data) + " created=" + std::to_string(b.CreateDt.Valid) +
                        " closed=" + std::to_string(b.CloseDt.Valid);
  }
  EXPECT_EQ(got[900], "9 shks=1 count=2 carton=0 exists=1 created=1 closed=0");
  // 901 shows why two fields are needed: a box can hold something, shks=1, while its item count is
  // 0, because documents and cartons set the flag without being counted.
  EXPECT_EQ(got[901], "8 shks=1 count=0 carton=1 exists=1 created=1 closed=1");
  EXPECT_EQ(got[902], "7 shks=1 count=0 carton=0 exists=1 created=1 closed=0");
  EXPECT_EQ(got[903], "7 shks=0 count=0 carton=0 exists=1 created=1 closed=0");

  auto docs = store_->RO_tb_out_doc_get_all(ctx_, I(100));
  ASSERT_TRUE(docs.ok());
  ASSERT_TRUE(docs.value && docs.value->size() == 2u);
  std::map<std::int64_t, models::Tb_doc_t> by_shk;
  for (const auto& d : *docs.value) by_shk[d.Shk_id.Data] = d;
  EXPECT_EQ(by_shk.at(41).Transfer_box_id.Data, 901);
  EXPECT_EQ(by_shk.at(41).Shk_type_id.Data, -11);
  EXPECT_EQ(by_shk.at(41).Employee_id.Data, 9);
  EXPECT_TRUE(by_shk.at(41).Dt.Valid);
}

// The tests that close a box share one filled box, with each row chosen to bring out one rule of
// the declaration. The tests on empty or unknown boxes leave SeedBox out and start from the bare
// office.
class ClosingTest : public GoodsTest {
 protected:
  // Box 900 open, holding goods, mis-sorted items, a document and two secondary cartons.
  void SeedBox() {
    ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(9), I(900)));
    // Rows 21 and 22 test the fallbacks in opposite directions. Item 21 has price 0, so the 1999
    // of its position applies, and the position's RUB wins over its own KZT. Item 22 has its own
    // price 700, which wins over 2500, and keeps BYN because the position's currency is empty.
    // Item 26 and document 43 lie in box 901 and must not appear.
    Exec(
        "insert into position(rv, rid, price, currency_iso, user_id, entry, user_shard) values "
        "(1, 'R1', 1999, 'RUB', 'U1', 'E1', 'S1'), (1, 'R2', 2500, '', 'U2', null, null);"
        "insert into sio(shk_id, location_id, location_type_id, rid, chrt_id, nm_id, qxsticker_id, price, "
        "currency_iso, goods_sticker, sfpack_id) values "
        // goods: the position's price (own price 0) and currency
        "(21, 900, 2, 'R1', 601, 501, 321, 0, 'KZT', null, null),"
        // goods: its own price, its own currency (the position's is empty)
        "(22, 900, 2, 'R2', 602, 502, null, 700, 'BYN', null, null),"
        // mis-sorted: no article, a safe pack; no size, a goods sticker; a service row
        "(23, 900, 2, null, 603, null, null, null, null, null, 77),"
        "(24, 900, 2, null, null, 504, null, null, null, 'GS24', null),"
        "(-25, 900, 2, null, null, null, null, null, null, null, null),"
        // elsewhere
        "(26, 901, 2, 'R1', 601, 501, null, null, null, null, null);"
        "insert into tb_out_doc(employee_id, shk_id, shk_type_id, transfer_box_id) values "
        "(9, 41, -11, 900), (9, 40, -11, 900), (9, 42, 2, 900), (9, 43, -11, 901);"
        "delete from queue_out;");
  }
  std::string Declaration() { return Text("select data from queue_out where type = 'tb_rdy_for_shp'"); }
};

TEST_F(ClosingTest, ClosingSendsTheTareDeclarationAndMarksTheBoxClosed) {
  SeedBox();
  // The row for office 20 is the newer of the two for office 100 but is inserted first, so the
  // destination 20 can only come from the creation time and not from the order of insertion. The
  // row of office 300 is newer still and must be ignored.
  Exec(
      "insert into tare_offices(cr_dt, src_office_id, dst_office_id) values "
      "('2025-02-01 00:00:00', 100, 20), ('2025-01-01 00:00:00', 100, 10), ('2025-03-01 00:00:00', 300, 30)");
  ASSERT_TRUE(store_->RW_tb_out_close(ctx_, I(100), I(900), I(8)));

  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, "tbout");
  EXPECT_EQ(q[1].type, "tb_rdy_for_shp");
  EXPECT_EQ(Keys(q[0].id),
            "office_id,db_id,transfer_box_id,create_dt,create_employee_id,create_entry,tare_type,close_dt,"
            "close_employee_id,close_entry,carton_count,tare_declaration");
  EXPECT_EQ(Keys(q[1].id),
            "office_id,db_id,tare,tare_sticker,tare_type,employee_id,dt,prepare_dt,lifecycle_dt,lifecycle_dst_type,"
            "lifecycle_dst,tare_content,tare_attachments");
  // The declaration travels inside the closing message as an object.
  EXPECT_EQ(
      Text("select json_type(data, '$.tare_declaration') from queue_out where log_id = " + std::to_string(q[0].id)),
      "object");
  // Both sides go through json() so that spacing does not matter; what is compared is that the
  // embedded object and the separate message have the same content.
  EXPECT_EQ(Text("select json(data -> '$.tare_declaration') = json(" +
                 std::string("(select data from queue_out "
                             "where type = 'tb_rdy_for_shp')") +
                 ") from queue_out where log_id = " + std::to_string(q[0].id)),
            "1");
  // Documents 40 and 41 are the cartons of this box. Document 42 has another type and 43 lies in
  // another box, so the count is 2.
  EXPECT_EQ(Field(q[0].id, "$.carton_count"), "2");
  // The closing message names employee 8 as creator too, although 9 opened the box, and gives the
  // closing time as its creation time. The ledger row checked further down still keeps 9.
  EXPECT_EQ(Field(q[0].id, "$.create_employee_id"), "8");
  EXPECT_EQ(Field(q[0].id, "$.close_employee_id"), "8");
  // This text includes its JSON quotes, which suits the comparisons with Field. It is also pasted
  // into SQL below, where SQLite takes a double-quoted word that matches no column as a string.
  const std::string dt = Field(q[1].id, "$.dt");
  EXPECT_EQ(Field(q[0].id, "$.close_dt"), dt);
  EXPECT_EQ(Field(q[0].id, "$.create_dt"), dt);
  EXPECT_EQ(Field(q[1].id, "$.prepare_dt"), dt);
  EXPECT_EQ(Field(q[1].id, "$.lifecycle_dt"), dt);
  EXPECT_EQ(Text("select " + dt + " like '____-__-__T__:__:__.___Z'"), "1");

  EXPECT_EQ(Text("select json_remove(data, '$.dt', '$.prepare_dt', '$.lifecycle_dt', '$.tare_content', "
                 "'$.tare_attachments') from queue_out where log_id = " +
                 std::to_string(q[1].id)),
            R"({"office_id":100,"db_id":5,"tare":900,"tare_sticker":"TRBX900","tare_type":"TBX","employee_id":8,)"
            R"("lifecycle_dst_type":"OFS","lifecycle_dst":20})");
  EXPECT_EQ(Keys(q[1].id, "$.tare_content[0]"),
            "goods_id,sku_id,qxsticker_id,nm_id,dt,rid,user_id,price,currency,entry,user_shard");
  // Only items with both an article and a size are listed as goods here, which leaves 21 and 22.
  // The entry and shard come from the position and are null for 22, whose position has none.
  EXPECT_EQ(Text("select json_group_array(json_remove(j.value, '$.dt')) from queue_out q, "
                 "json_each(q.data, '$.tare_content') j where q.log_id = " +
                 std::to_string(q[1].id)),
            R"([{"goods_id":21,"sku_id":601,"qxsticker_id":321,"nm_id":501,"rid":"R1","user_id":"U1","price":1999,)"
            R"("currency":"RUB","entry":"E1","user_shard":"S1"},)"
            R"({"goods_id":22,"sku_id":602,"qxsticker_id":null,"nm_id":502,"rid":"R2","user_id":"U2","price":700,)"
            R"("currency":"BYN","entry":null,"user_shard":null}])");
  EXPECT_EQ(Keys(q[1].id, "$.tare_attachments[0]"),
            "attachment_type,attachment_name,attachment_sticker,dt,price_per_qty,currency,quantity");
  // The sticker text depends on the row: the safe pack of 23 gives SAFP77, 24 uses its goods
  // sticker GS24, and the service row -25 shows its number without the sign. The items come in
  // order of number, -25 first, followed by the cartons in order, 40 before 41 although 41 was
  // inserted first. Cartons have no price or currency.
  EXPECT_EQ(
      Text("select json_group_array(json_remove(j.value, '$.dt')) from queue_out q, "
           "json_each(q.data, '$.tare_attachments') j where q.log_id = " +
           std::to_string(q[1].id)),
      R"([{"attachment_type":"BRC","attachment_name":"Пересорт","attachment_sticker":"25","price_per_qty":500000,)"
      R"("currency":643,"quantity":1},)"
      R"({"attachment_type":"BRC","attachment_name":"Пересорт","attachment_sticker":"SAFP77",)"
      R"("price_per_qty":500000,"currency":643,"quantity":1},)"
      R"({"attachment_type":"BRC","attachment_name":"Пересорт","attachment_sticker":"GS24",)"
      R"("price_per_qty":500000,"currency":643,"quantity":1},)"
      R"({"attachment_type":"RCL","attachment_name":"Вторичка картон","attachment_sticker":"40",)"
      R"("price_per_qty":null,"currency":null,"quantity":1},)"
      R"({"attachment_type":"RCL","attachment_name":"Вторичка картон","attachment_sticker":"41",)"
      R"("price_per_qty":null,"currency":null,"quantity":1}])");
  // The attachment times have whole seconds, ending in .000Z, whereas the time of the closing
  // itself is matched with free milliseconds. Comparing the two as equal text would fail.
  EXPECT_EQ(Text("select (j.value ->> 'dt') like '____-__-__T__:__:__.000Z' from queue_out q, "
                 "json_each(q.data, '$.tare_attachments') j where q.log_id = " +
                 std::to_string(q[1].id) + " limit 1"),
            "1");

  // Closing does not take the box out of the work list: the row stays there with a closing time,
  // until a separate call removes it.
  EXPECT_EQ(Text("select (close_dt is not null) || '/' || create_employee_id from tb_out_in_work"), "1/9");
  EXPECT_EQ(Text("select create_employee_id || '/' || close_employee_id || '/' || close_entry || '/' || carton_count "
                 "|| '/' || (json(tare_declaration) = json(" +
                 std::string("(select data from queue_out where type = "
                             "'tb_rdy_for_shp')") +
                 ")) || '/' || (close_dt = " + dt + ") from tb_out"),
            "9/8/offline2024/2/1/1");

  // Closed is closed.
  auto st = store_->RW_tb_out_close(ctx_, I(100), I(900), I(8));
  // The second attempt is refused and the queue keeps its two messages, so a repeated close cannot
  // send the declaration twice.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Коробка 900 уже закрыта.");
  EXPECT_EQ(Queue().size(), 2u);
}

TEST_F(ClosingTest, AnEmptyBoxClosesWithoutContentOrAttachmentsAndGoesToTheDefaultOffice) {
  ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(9), I(910)));
  Exec("delete from queue_out");
  ASSERT_TRUE(store_->RW_tb_out_close(ctx_, I(100), I(910), I(9)));
  // The closing message comes first and the declaration second, so index 1 is the declaration.
  // With no tare_offices row for the office, its destination falls back to 507, and the empty
  // content and attachments are null.
  const std::int64_t id = Queue().at(1).id;
  EXPECT_EQ(Field(id, "$.tare_content"), "null");
  EXPECT_EQ(Field(id, "$.tare_attachments"), "null");
  EXPECT_EQ(Field(id, "$.lifecycle_dst"), "507");
  EXPECT_EQ(Field(Queue().at(0).id, "$.carton_count"), "0");
}

TEST_F(ClosingTest, ABoxNotInTheWorkListIsClosedIntoItAndTheLedger) {
  // Box 920 was not opened beforehand. Closing creates both rows, with employee 6 as creator and
  // closer and with equal creation and closing times.
  ASSERT_TRUE(store_->RW_tb_out_close(ctx_, I(100), I(920), I(6)));
  EXPECT_EQ(Text("select create_employee_id || '/' || (close_dt is not null) from tb_out_in_work"), "6/1");
  EXPECT_EQ(Text("select create_employee_id || '/' || close_employee_id || '/' || create_entry || '/' || tare_type "
                 "|| '/' || (create_dt = close_dt) || '/' || (date = date('now')) from tb_out"),
            "6/6/offline2024/TBX/1/1");
}

TEST_F(ClosingTest, ClosingWithoutBoxNumberIsRefused) {
  auto st = store_->RW_tb_out_close(ctx_, I(100), {}, I(9));
  ASSERT_FALSE(st);
  // The error names tb_out_in_work, so a null number passes the check for closed boxes and is
  // first stopped by the write to the work list. The ledger and the queue stay empty as well.
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: tb_out_in_work.transfer_box_id");
  EXPECT_EQ(Int("select count(*) from tb_out_in_work"), 0);
  EXPECT_EQ(Int("select count(*) from tb_out"), 0);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(GoodsTest, ClosingAllBoxesChangesNothingLocally) {
  ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(9), I(900)));
  // The call succeeds but leaves the box open and queues nothing; the single message in the queue
  // is from the opening.
  ASSERT_TRUE(store_->RW_tb_out_close_all(ctx_, I(100)));
  EXPECT_EQ(Text("select coalesce(close_dt, '-') from tb_out_in_work"), "-");
  EXPECT_EQ(Queue().size(), 1u);
}

TEST_F(GoodsTest, CartonsDueToday) {
  // A null result becomes -1, so it cannot be mistaken for a real 0, which is an expected value
  // below.
  auto carton = [&] {
    auto out = store_->RO_tb_out_get_carton(ctx_, I(100));
    EXPECT_TRUE(out.ok()) << out.err->Text();
    return out.value.Valid ? out.value.Data : -1;
  };
  // Boxes of today with one position do not count, nor boxes of yesterday.
  Exec(
      "insert into tb_io(employee_id, transfer_box_id, shk_count, date) values "
      "(9, 1, 1, date('now')), (9, 2, 5, date('now', '-1 day'))");
  // Return boxes closed today reduce nothing while nothing is due.
  Exec(
      "insert into tb_out(date, transfer_box_id, office_id, create_employee_id, close_dt, tare_type, carton_count) "
      "values (date('now'), 800, 100, 9, datetime('now'), 'TBX', 3)");
  // The closed return box would push the result below zero if it were simply subtracted. The 0
  // shows that the figure does not go negative.
  EXPECT_EQ(carton(), 0);

  Exec("delete from tb_out; delete from tb_io;");
  // Seven boxes, 10 to 16, with two positions each, just enough to count. Seven also makes the
  // rounding visible: nine tenths of 7 is 6.3, which has to go up to 7.
  for (int i = 10; i < 17; ++i) {
    Exec("insert into tb_io(employee_id, transfer_box_id, shk_count, date) values (9, " + std::to_string(i) +
         ", 2, date('now'))");
  }
  EXPECT_EQ(carton(), 7);  // ceil(6.3)
  Exec(
      "insert into tb_out(date, transfer_box_id, office_id, create_employee_id, close_dt, tare_type, carton_count) "
      "values (date('now'), 800, 100, 9, datetime('now'), 'TBX', 2),"
      // none of these reduce it: open, of yesterday, a marketplace box, of another office
      "(date('now'), 801, 100, 9, null, 'TBX', 5),"
      "(date('now', '-1 day'), 802, 100, 9, datetime('now'), 'TBX', 5),"
      "(date('now'), 803, 100, 9, datetime('now'), 'MPB', 0),"
      "(date('now'), 804, 200, 9, datetime('now'), 'TBX', 5)");
  // A closed return box takes off itself as well as its cartons: box 800 with 2 cartons accounts
  // for 3, and 7 - 3 = 4.
  EXPECT_EQ(carton(), 4);
  Exec(
      "insert into tb_out(date, transfer_box_id, office_id, create_employee_id, close_dt, tare_type, carton_count) "
      "values (date('now'), 805, 100, 9, datetime('now'), 'TBX', null)");
  // A null carton count is taken as none, so box 805 takes off just itself: 4 - 1 = 3. Were the
  // null not replaced, the sum for this box would be lost.
  EXPECT_EQ(carton(), 3);
}

TEST_F(GoodsTest, DestinationOfReturnBoxesIsTheLastRowOfTheOffice) {
  auto out = store_->RO_tare_office_get(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  // An office without a row gives a null value without an error. The fallback to 507 therefore
  // belongs to the closing of a box and not to this read.
  EXPECT_FALSE(out.value.Valid);
  Exec("insert into tare_offices(src_office_id, dst_office_id) values (100, 20), (300, 30)");
  out = store_->RO_tare_office_get(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value.Data, 20);
}

// ---- Item history ----

TEST_F(GoodsTest, HistoryDescribesEachStep) {
  struct Case {
    const char* context;
    std::optional<int> is_deleted;
    std::optional<int> location_type;
    std::optional<int> delete_type;
    std::optional<int> cancel_type;
    // Decides whether cancel_dt is filled. Cancel type 3 with a time is described as a refusal by
    // the customer, while the same type without a time is described as an ordinary shelving, so
    // the type alone is not enough.
    bool cancelled;
    // Texts that name a box are built around this number. Left empty, it makes the whole
    // description null, as the last two cases show; texts without a number do not depend on it.
    std::optional<std::int64_t> location;
    const char* want;  // nullptr: no description
  };
  // Context, deletion mark, location type and delete type choose the text together. Import with
  // location type 1 reads as acceptance when not deleted, and as not found in the box when deleted
  // with type 16. An import that fits no rule still gets the plain text for synchronisation, while
  // other contexts without a rule, and a null context, get the text for an undefined one.
  const std::vector<Case> cases = {
      {"tb_io_set", 0, 1, {}, {}, false, 123, "Прием коробки 123"},
      {"import", {}, 1, {}, {}, false, 123, "Синхронизация (прием коробки 123)"},
      {"sale_tran_create", 0, 6, {}, 3, true, 5, "Отказ клиента"},
      {"import", 0, 3, {}, 3, true, 5, "Синхронизация (отказ клиента)"},
      {"sio_set", 0, 10, {}, {}, false, 5, "Раскладка на складскую полку"},
      {"import", 0, 10, {}, {}, false, 5, "Синхронизация (раскладка на складскую полку)"},
      {"sio_set", 0, 11, {}, {}, false, 5, "Резервирование на складской полке"},
      {"import", 0, 11, {}, {}, false, 5, "Синхронизация (резервирование на складской полке)"},
      {"sio_set", 0, 3, {}, 3, false, 5, "Раскладка на полку/волнорез"},
      {"import", 0, 6, {}, {}, false, 5, "Синхронизация (раскладка на полку/волнорез)"},
      {"sio_set", 0, 4, {}, {}, false, 5, "Выдача курьеру"},
      {"import", 0, 4, {}, {}, false, 5, "Синхронизация (выдача курьеру)"},
      {"sio_set", 0, 2, {}, {}, false, 800, "Помещение в возвратную коробку 800"},
      {"import", 0, 2, {}, {}, false, 800, "Синхронизация (помещение в возвратную коробку 800)"},
      {"sale_tran_create", 1, 3, 1, {}, false, 5, "Выдача клиенту"},
      {"import", 1, 4, 1, {}, false, 5, "Синхронизация (выдача клиенту курьером)"},
      {"import", 1, 3, 1, {}, false, 5, "Синхронизация (выдача клиенту)"},
      {"sio_not_found", 1, 3, 8, {}, false, 5, "Удаление, не найдено при продаже"},
      {"import", 1, 3, 2, {}, false, 5, "Синхронизация (удаление, не найдено при продаже)"},
      {"import", 1, 1, 16, {}, false, 123, "Синхронизация (удаление, не найдено в таре 123 при приемке)"},
      {"tb_in_finish_unpacking", 1, 1, 16, {}, false, 123, "Удаление, не найдено в таре 123 при приемке"},
      {"import", 0, 7, {}, {}, false, 9, "Синхронизация (приемка тары 9 на воротах склада)"},
      {"import", 1, 7, 14, {}, false, 9, "Синхронизация (удаление, приемка вещи на складе)"},
      {"import", 1, 2, 15, {}, false, 9, "Синхронизация (удаление, не найдено в таре 9 при приемке на складе)"},
      {"import", 0, 5, {}, 2, true, 9, "Синхронизация (отмена по сроку хранения, по запросу КЦ)"},
      {"sio_set", 1, 3, 7, {}, false, 5, "Удаление"},
      {"import", 1, 5, 3, {}, false, 5, "Синхронизация (удаление)"},
      {"import", 0, 5, {}, {}, false, 5, "Синхронизация"},
      {"suppliers_tb_io_set", 0, 2, {}, 9, true, 950, "Контекст не определен"},
      {"sale_tran_create", 0, 3, {}, {}, false, 5, "Контекст не определен"},
      {nullptr, 0, 3, {}, {}, false, 5, "Контекст не определен"},
      {"tb_io_set", 0, 1, {}, {}, false, {}, nullptr},
      {"import", 1, 1, 16, {}, false, {}, nullptr},
  };
  // Takes optionals of either integer width and writes the SQL word null for an empty one, so the
  // insert can be put together as plain text.
  auto sql = [](auto v) { return v ? std::to_string(*v) : std::string("null"); };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The table is emptied for each case, so the single row returned can only be the one just
    // inserted.
    Exec("delete from hist_sio");
    Exec(
        "insert into hist_sio(shk_id, context, is_deleted, location_type_id, delete_type, cancel_type, cancel_dt, "
        "location_id, employee_id, qxsticker_id, barcode, comment, qx_item) values (77, " +
        (c.context ? "'" + std::string(c.context) + "'" : std::string("null")) + ", " + sql(c.is_deleted) + ", " +
        sql(c.location_type) + ", " + sql(c.delete_type) + ", " + sql(c.cancel_type) + ", " +
        (c.cancelled ? "'2025-04-09 10:00:00'" : "null") + ", " + sql(c.location) + ", 9, 321, '4600', 'к', 'Q77')");
    auto out = store_->RO_sio_get_hist(ctx_, I(100), I(77), {}, {});
    ASSERT_TRUE(out.ok()) << out.err->Text();
    ASSERT_TRUE(out.value && out.value->size() == 1u) << i;
    const models::ShkHistory& h = out.value->front();
    if (c.want) {
      EXPECT_EQ(h.Context.Data, c.want) << "case " << i;
      EXPECT_TRUE(h.Context.Valid) << "case " << i;
    } else {
      EXPECT_FALSE(h.Context.Valid) << "case " << i;
    }
  }
  // The other columns of the last row.
  auto out = store_->RO_sio_get_hist(ctx_, I(100), I(77), {}, {});
  // The table still holds the row of the last case, an import deletion with location type 1 and no
  // location. That is why the type is 1 and the location and cancel type are null.
  const models::ShkHistory& h = out.value->front();
  EXPECT_EQ(h.ShkId.Data, 77);
  EXPECT_EQ(h.StickerId.Data, 321);
  EXPECT_TRUE(h.Dt.Valid);
  EXPECT_EQ(h.EmployeeId.Data, 9);
  EXPECT_EQ(h.Location_type_id.Data, 1);
  EXPECT_FALSE(h.Location_id.Valid);
  EXPECT_FALSE(h.CancelType.Valid);
  EXPECT_EQ(h.Comment.Data, "к");
  EXPECT_EQ(h.Barcode.Data, "4600");
  EXPECT_EQ(h.QxItem.Data, "Q77");
  EXPECT_FALSE(h.Place.Valid);
  EXPECT_FALSE(h.EmployeeName.Valid);
}

TEST_F(GoodsTest, HistoryByItemByCodeAndByDay) {
  // The times lie close to midnight on both sides of the 9th, so an error in the day or the zone
  // changes the result. Item 125 carries the code 123, which makes it reachable by code and not by
  // number.
  Exec(
      "insert into hist_sio(shk_id, qx_item, context, log_dt, log_date) values "
      "(123, '123', 'import', '2025-04-08 23:30:00', '2025-04-08'),"
      "(124, null, 'import', '2025-04-09 01:00:00', '2025-04-09'),"
      "(125, '123', 'import', '2025-04-09 02:00:00', '2025-04-09'),"
      "(126, null, 'import', '2025-04-10 00:00:00', '2025-04-10')");
  auto ids = [](const db_qxrbo::List<models::ShkHistory>& list) {
    std::vector<std::int64_t> v;
    if (list) {
      for (const auto& h : *list) v.push_back(h.ShkId.Data);
    }
    return v;
  };
  // The scanned text is the item's number and an item code: 123 matches twice.
  auto out = store_->RO_sio_get_hist(ctx_, I(100), I(123), S("123"), {});
  ASSERT_TRUE(out.ok()) << out.err->Text();
  // Row 123 is returned twice, once for its number and once for its code, and the duplicate is
  // kept. Row 125 follows through its code alone.
  EXPECT_EQ(ids(out.value), (std::vector<std::int64_t>{123, 123, 125}));

  // A moment at +03:00 early on the 9th is still the 8th in UTC.
  null::Time at{base::Time::FromUnix(1744153200, 0, 3 * 3600), true};  // 2025-04-09 02:00 +03:00
  // The day is taken from the moment in UTC: 02:00 at +03:00 on the 9th is 23:00 on the 8th, so
  // row 123 is found. The local date would have given 124 and 125.
  out = store_->RO_sio_get_hist(ctx_, I(100), {}, {}, at);
  ASSERT_TRUE(out.ok()) << out.err->Text();
  EXPECT_EQ(ids(out.value), (std::vector<std::int64_t>{123}));
  at.Data = base::Time::FromUnix(1744210800, 0, 3 * 3600);  // 2025-04-09 18:00 +03:00
  out = store_->RO_sio_get_hist(ctx_, I(100), {}, {}, at);
  // 18:00 at +03:00 is 15:00 in UTC, so now the day is the 9th. Row 126 at exactly midnight of the
  // 10th is already outside.
  EXPECT_EQ(ids(out.value), (std::vector<std::int64_t>{124, 125}));

  out = store_->RO_sio_get_hist(ctx_, I(100), {}, {}, {});
  ASSERT_TRUE(out.ok());
  // With no number, code or day the read returns no list and no error, instead of the whole
  // history.
  EXPECT_FALSE(out.value.has_value());
}

// ---- Marketplace boxes ----

TEST_F(GoodsTest, MarketplaceBoxIsAcceptedAndClosedAtOnce) {
  // Item 21 is already in stock with a sticker, a goods sticker and a customer that the incoming
  // list does not supply. Those values must survive the move into the box. Item 40 in the list is
  // new, so both the update and the insert are covered.
  Exec(
      "insert into sio(shk_id, location_id, location_type_id, qxsticker_id, goods_sticker, comment, user_id) "
      "values (21, 12, 3, 999, 'GS21', 'на полке', 'U1')");
  Exec("insert into tare_offices(src_office_id, dst_office_id) values (100, 20)");
  ASSERT_TRUE(SuppliersRaw(950, R"([{"user_shard_id":"7","rid":"R9","barcode":"","price":0.29,"chrt_id":1,)"
                                R"("nm_id":2,"shk_id":21,"qxsticker_id":null,"sm_id":4,"currency":643,)"
                                R"("no_qx_sticker":true},)"
                                R"({"user_shard_id":"0","rid":null,"barcode":"B40","price":123.45,"chrt_id":null,)"
                                R"("nm_id":null,"shk_id":40,"qxsticker_id":41,"sm_id":null,"currency":null,)"
                                R"("no_qx_sticker":false}])"));

  auto q = Queue();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].type, "tbout");
  EXPECT_EQ(q[1].type, "tb_rdy_for_shp");
  EXPECT_EQ(q[2].type, "sio");
  EXPECT_EQ(q[3].type, "sio");
  EXPECT_EQ(Keys(q[0].id),
            "office_id,db_id,transfer_box_id,create_dt,create_employee_id,create_entry,tare_type,close_dt,"
            "close_employee_id,close_entry,carton_count,tare_declaration");
  EXPECT_EQ(Text("select json_remove(data, '$.create_dt', '$.close_dt', '$.tare_declaration') from queue_out "
                 "where log_id = " +
                 std::to_string(q[0].id)),
            R"({"office_id":100,"db_id":5,"transfer_box_id":950,"create_employee_id":9,"create_entry":"offline2024",)"
            R"("tare_type":"MPB","close_employee_id":9,"close_entry":"offline2024","carton_count":0})");
  // The first message carries the same declaration that is sent on its own in the second, as with
  // an office return box.
  EXPECT_EQ(Text("select json(data -> '$.tare_declaration') = json((select data from queue_out where type = "
                 "'tb_rdy_for_shp')) from queue_out where log_id = " +
                 std::to_string(q[0].id)),
            "1");
  // Unlike the declaration of a return box, this one has no tare_attachments member at all, not
  // even a null one.
  EXPECT_EQ(Keys(q[1].id),
            "office_id,db_id,tare,tare_sticker,tare_type,employee_id,dt,prepare_dt,lifecycle_dt,lifecycle_dst_type,"
            "lifecycle_dst,tare_content");
  EXPECT_EQ(Text("select json_remove(data, '$.dt', '$.prepare_dt', '$.lifecycle_dt', '$.tare_content') from "
                 "queue_out where log_id = " +
                 std::to_string(q[1].id)),
            R"({"office_id":100,"db_id":5,"tare":950,"tare_sticker":"MPB950","tare_type":"MPB","employee_id":9,)"
            R"("lifecycle_dst_type":"OFS","lifecycle_dst":20})");
  EXPECT_EQ(Text("select (data ->> '$.dt') like '____-__-__T__:__:__.000Z' from queue_out where log_id = " +
                 std::to_string(q[1].id)),
            "1");
  EXPECT_EQ(Keys(q[1].id, "$.tare_content[0]"), "dt,goods_id,sku_id,nm_id,barcode,qxsticker_id,no_qx_sticker,ext");
  // Prices become whole hundredths: 123.45 gives 12345, and 0.29 must give 29. In floating point
  // 0.29 * 100 falls slightly below 29, so cutting off the fraction would give 28. The empty
  // barcode becomes null here, shard "7" becomes the number 7 and shard "0" becomes null, and the
  // sticker flag turns into 1 or 0.
  EXPECT_EQ(Text("select json_group_array(json_remove(j.value, '$.dt')) from queue_out q, "
                 "json_each(q.data, '$.tare_content') j where q.log_id = " +
                 std::to_string(q[1].id)),
            R"([{"goods_id":21,"sku_id":1,"nm_id":2,"barcode":null,"qxsticker_id":null,"no_qx_sticker":1,)"
            R"("ext":{"rid":"R9","user_shard_id":7,"price":29,"currency":643}},)"
            R"({"goods_id":40,"sku_id":null,"nm_id":null,"barcode":"B40","qxsticker_id":41,"no_qx_sticker":0,)"
            R"("ext":{"rid":null,"user_shard_id":null,"price":12345,"currency":null}}])");

  EXPECT_EQ(Keys(q[2].id),
            "office_id,db_id,dt,shk_id,employee_id,cancel_dt,cancel_type,barcode,chrt_id,nm_id,rid,price,"
            "currency_iso,location_id,location_type_id,qxsticker_id,sm_id");
  // The same item looks different in the stock message: the empty barcode stays an empty string
  // and the price is a real, 29.0. The two forms have to be kept apart when either query changes.
  EXPECT_EQ(
      Text("select json_remove(data, '$.dt', '$.cancel_dt') from queue_out where log_id = " + std::to_string(q[2].id)),
      R"({"office_id":100,"db_id":5,"shk_id":21,"employee_id":9,"cancel_type":9,"barcode":"","chrt_id":1,)"
      R"("nm_id":2,"rid":"R9","price":29.0,"currency_iso":643,"location_id":950,"location_type_id":2,)"
      R"("qxsticker_id":null,"sm_id":4})");
  EXPECT_EQ(Field(q[3].id, "$.price"), "12345.0");

  // Item 21 moved from its shelf into the box, keeping what the list leaves out.
  EXPECT_EQ(Text("select location_id || '/' || location_type_id || '/' || cancel_type || '/' || (cancel_dt is not "
                 "null) || '/' || price || '/' || '[' || barcode || ']' || '/' || qxsticker_id || '/' || "
                 "goods_sticker || '/' || user_id || '/' || context || '/' || employee_id from sio where shk_id = 21"),
            "950/2/9/1/29/[]/999/GS21/U1/suppliers_tb_io_set/9");
  EXPECT_EQ(Text("select price || '/' || barcode || '/' || context from sio where shk_id = 40"),
            "12345/B40/suppliers_tb_io_set");
  // The newest history row already shows location type 2, so the move into the box is recorded
  // with the new place and not with the shelf it left.
  EXPECT_EQ(Text("select location_type_id || '/' || context from hist_sio where shk_id = 21 order by log_id desc "
                 "limit 1"),
            "2/suppliers_tb_io_set");

  EXPECT_EQ(Text("select create_employee_id || '/' || (close_dt is not null) from tb_out_in_work"), "9/1");
  EXPECT_EQ(Text("select office_id || '/' || create_employee_id || '/' || close_employee_id || '/' || create_entry "
                 "|| '/' || close_entry || '/' || tare_type || '/' || carton_count || '/' || (date = date('now')) || "
                 "'/' || (close_dt is not null) || '/' || (json(tare_declaration) = json((select data from queue_out "
                 "where type = 'tb_rdy_for_shp'))) from tb_out"),
            "100/9/9/offline2024/offline2024/MPB/0/1/1/1");

  // A marketplace box never reduces the cartons due.
  Exec("insert into tb_io(employee_id, transfer_box_id, shk_count, date) values (9, 1, 2, date('now'))");
  // One incoming box with two positions makes one carton due, since 0.9 rounds up to 1. Had the
  // closed marketplace box counted, the result would be 0.
  EXPECT_EQ(store_->RO_tb_out_get_carton(ctx_, I(100)).value.Data, 1);
}

// The items reach the query files with every key they read, through the store interface.
TEST_F(GoodsTest, MarketplaceBoxItemsPassThroughTheInterface) {
  // Barcode and Qxsticker_id are left unset on purpose, to see that they are written out as null
  // members and not omitted.
  models::MarketplaceBoxList_t items(1);
  items[0].User_shard_id = S("7");
  items[0].Rid = S("R9");
  items[0].Price = {0.29, true};
  items[0].Chrt_id = I(1);
  items[0].Nm_id = I(2);
  items[0].Shk_id = I(21);
  items[0].Sm_id = I(4);
  items[0].Currency = I(643);
  items[0].No_qx_sticker = {true, true};
  auto text = models::Value(items);
  ASSERT_TRUE(text);
  // The text is compared in full because the query files look the values up by these key names. A
  // renamed key would not fail there; it would read as null.
  EXPECT_EQ(std::get<base::SqlBlob>(*text).bytes,
            R"([{"user_shard_id":"7","rid":"R9","barcode":null,"price":0.29,"chrt_id":1,"nm_id":2,"shk_id":21,)"
            R"("qxsticker_id":null,"sm_id":4,"currency":643,"no_qx_sticker":true}])");
  ASSERT_TRUE(store_->RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), I(952), S("MPB952"), items));
  EXPECT_EQ(Text("select location_id || '/' || location_type_id || '/' || price || '/' || sm_id from sio "
                 "where shk_id = 21"),
            "952/2/29/4");
}

TEST_F(GoodsTest, MarketplaceBoxWithoutItemsStillCloses) {
  ASSERT_TRUE(store_->RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), I(951), S("MPB951"), {}));
  auto q = Queue();
  ASSERT_EQ(q.size(), 2u);
  // An empty list gives an empty array here, while closing an empty return box gives null for the
  // same member. The destination falls back to 507 in both cases.
  EXPECT_EQ(Field(q[1].id, "$.tare_content"), "[]");
  EXPECT_EQ(Field(q[1].id, "$.lifecycle_dst"), "507");
  EXPECT_EQ(Int("select count(*) from sio"), 0);
  EXPECT_EQ(Int("select count(*) from tb_out where transfer_box_id = 951"), 1);
}

TEST_F(GoodsTest, MarketplaceBoxRefusals) {
  // Any ledger row refuses the number, also an open office return box.
  ASSERT_TRUE(store_->RW_tb_out_create(ctx_, I(100), I(9), I(960)));
  Exec("delete from queue_out");
  // Box 960 is still open, yet the refusal says it is closed: here the mere presence of a ledger
  // row refuses the number, whatever its closing time.
  auto st = store_->RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), I(960), S("MPB960"), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Коробка 960 уже закрыта.");

  st = store_->RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), {}, S("MPB"), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: tb_out_in_work.transfer_box_id");

  // The first item is valid and the second has no number. The failure comes only while items are
  // being written, so it tests that the work already done for item 21 and the box is undone.
  st = SuppliersRaw(961, R"([{"shk_id":21,"price":1},{"shk_id":null,"price":2}])");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: sio.shk_id");

  // An employee is required: the write fails whole.
  const SqlValue args[] = {std::int64_t{962}, nullptr, std::string("MPB962"),
                           base::SqlBlob{R"([{"shk_id":21,"price":1}])"}};
  // Calls the files directly so that the employee can be null, which SuppliersRaw does not allow
  // with its fixed 9. Which constraint answers is left open; what matters is the failure and the
  // state below.
  st = SqlCheckCreate(ctx_, *db_, "queries/suppliers_tb_io_set_check_v001", "queries/suppliers_tb_io_set_v001", args);
  ASSERT_FALSE(st);

  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(Int("select count(*) from sio"), 0);
  // The one row in each table belongs to box 960 from the start of the test. None of the four
  // refused writes left a trace.
  EXPECT_EQ(Int("select count(*) from tb_out"), 1);
  EXPECT_EQ(Int("select count(*) from tb_out_in_work"), 1);
}

// ---- Read failures ----

TEST_F(GoodsTest, ReadFailureKeepsTheRowsReadBeforeAndIsLoggedUnderTheFile) {
  // The bad time stands in the middle row, between two good ones, so the result shows whether
  // reading stops there, skips the row or throws everything away.
  Exec(
      "insert into tb_out_in_work(transfer_box_id, create_employee_id, cr_dt) values "
      "(900, 9, '2025-04-09 10:00:00'), (901, 9, 'not a time'), (902, 9, '2025-04-09 10:00:00')");
  std::vector<std::string> lines;
  db_qxrbo::Out_t<db_qxrbo::List<models::ReturnBox>> out;
  {
    // The block limits the capture to this single read. The lines are copied out before the
    // capture object goes away.
    CaptureLog log;
    out = store_->RO_tb_out_in_work_get(ctx_, I(100));
    lines = log.Lines();
  }
  ASSERT_TRUE(out.err);
  ASSERT_TRUE(out.value);
  // Error and value are both set: box 900 was read before the failure and is kept, 901 failed, and
  // 902 was not reached. A caller that looks at the value alone would take a partial list for a
  // full one.
  ASSERT_EQ(out.value->size(), 1u);
  EXPECT_EQ(out.value->front().BoxId, I(900));
  ASSERT_EQ(lines.size(), 1u);
  // Asking rfind to search at position 0 only is a test for a prefix, so the rest of the line is
  // free to vary.
  EXPECT_EQ(lines[0].rfind("ERROR queries/tb_out_in_work_get_v002.sql sql: Scan error on column index 1", 0), 0u)
      << lines[0];

  // The destination read logs under its own short label.
  Exec("drop table tare_offices");
  {
    CaptureLog log;
    // With the table dropped, the query itself fails and no row is read, so here the value stays
    // null beside the error.
    auto dst = store_->RO_tare_office_get(ctx_, I(100));
    EXPECT_TRUE(dst.err);
    EXPECT_FALSE(dst.value.Valid);
    lines = log.Lines();
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR tare_office_get no such table: tare_offices", 0), 0u) << lines[0];
}

// ---- Concurrent writers ----

// The check and the write run in one transaction: of two acceptances of one marketplace box
// that race, one closes the box and the other meets the refusal; of two acceptances of one
// incoming box, only one is recorded and reported.
TEST_F(GoodsTest, RacingAcceptancesOfOneBoxWriteOnce) {
  // A race may well not occur in one attempt, so it is repeated.
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // A new number for each round, since a box that is closed once refuses later acceptances and
    // both threads would then lose.
    const std::int64_t box = 970 + round;
    // Each thread writes its own status, and both are read only after the joins, so the statuses
    // need no lock. Each thread also builds its own store over the shared database.
    base::Status a, b;
    std::thread t1(
        [&] { a = QXRBO_t(store_->DB).RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(9), I(box), S("M"), {}); });
    std::thread t2(
        [&] { b = QXRBO_t(store_->DB).RW_ulvo_suppliers_tb_io_set(ctx_, I(100), I(8), I(box), S("M"), {}); });
    t1.join();
    t2.join();
    // Exactly one of the two must succeed. The text check after it matters as much: a lock error
    // would also make one thread fail, but it would not carry the refusal for this box.
    ASSERT_NE(a.has_value(), b.has_value()) << "round " << round;
    const base::Status& refused = a ? b : a;
    EXPECT_EQ(refused.error().Text(), "Коробка " + std::to_string(box) + " уже закрыта.");
  }
  // One closing message and one declaration for each round, so the losing thread queued nothing
  // before it was refused.
  EXPECT_EQ(Int("select count(*) from queue_out where type = 'tbout'"), kRounds);
  EXPECT_EQ(Int("select count(*) from queue_out where type = 'tb_rdy_for_shp'"), kRounds);

  Exec("delete from queue_out");
  for (int round = 0; round < kRounds; ++round) {
    const std::int64_t box = 980 + round;
    base::Status a, b;
    std::thread t1([&] { a = QXRBO_t(store_->DB).RW_tbio_set(ctx_, I(100), I(9), I(box), S("T")); });
    std::thread t2([&] { b = QXRBO_t(store_->DB).RW_tbio_set(ctx_, I(100), I(8), I(box), S("T")); });
    t1.join();
    t2.join();
    // Here both threads succeed, since a repeated acceptance of an incoming box is no error. That
    // only one of them wrote shows in the counts below: five rows and five messages for ten calls.
    EXPECT_TRUE(a) << a.error().Text();
    EXPECT_TRUE(b) << b.error().Text();
  }
  EXPECT_EQ(Int("select count(*) from tb_io"), kRounds);
  EXPECT_EQ(Int("select count(*) from queue_out where type = 'tbio'"), kRounds);
}

}  // namespace
}  // namespace db_sqlite
