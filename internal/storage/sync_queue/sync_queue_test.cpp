/*
 * Drives the two sync queues against a real SQLite file that the embedded migrations build, so the
 * tables and query files are exercised together with the C++ code. Most tests seed rows with plain
 * SQL, queue messages through RW_queue_in_put, run the import, and compare the tables as flat
 * text. They cover the merge rules of the message types, the setting aside of messages that fail,
 * the reading and acknowledging of outgoing rows, and a locked database. The last part starts this
 * same binary again as an importer, kills it in mid-queue and checks that the queue and the tables
 * still agree.
 */
#include "internal/storage/sync_queue/sync_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/migration/migration.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "lib/base/strconv.h"

// POSIX leaves this declaration to the program; the crash test copies these entries into the
// environment of its child.
extern char** environ;

namespace sync_queue {
namespace {

// The environment variable that turns the crash importer into a real importer in a child process.
constexpr const char* kCrashDbEnv = "ULVO_IMPORT_CRASH_DB";
// Messages queued for the importer that is killed; it is killed long before the end.
constexpr int kCrashMessages = 20000;

// Gives a value the form the expected strings use. A null becomes NULL and a boolean 1 or 0, so a
// text column holding the word NULL would look the same as a null.
std::string Text(const base::SqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<base::SqlBlob>(&v)) return b->bytes;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return base::FormatFloatJson(*d);
  if (auto* f = std::get_if<bool>(&v)) return *f ? "1" : "0";
  if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
  return "?";
}

// Gives each test a freshly migrated database in a directory of its own, plus helpers that write
// SQL, queue messages and read results back as text.
class SyncQueueTest : public ::testing::Test {
 protected:
  // The order matters: the pool must exist before the migration runs on it, the tables before the
  // seed rows, and the query files must be set before a queue function looks one up.
  void SetUp() override {
    // The process id and the test's name keep parallel runs of the binary, and tests within one
    // run, from sharing a database file.
    dir_ = std::filesystem::temp_directory_path() /
           ("sync_queue_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed earlier run with the same process id may have left, since the tests
    // count on ids starting at 1 and on empty tables.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = Open(5000);
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    ASSERT_TRUE(migration::Migrate("embed:///migrate", *db_));
    db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>());
    // The import works for this office: items of office 12 are taken while one of office 99 is
    // ignored. Both numbers come back in the cancellation reports as "office_id":12 and "db_id":5.
    Exec("insert into office (office_id, office_name, country, utc_time_zone) values (12, 'ПВЗ 12', 'RU', 3);"
         "insert into db_param (db_id) values (5);");
  }
  // Undoes SetUp in reverse: the query files are process-wide and are replaced, then the pool is
  // released before its directory is deleted.
  void TearDown() override {
    db_sqlite::SetFiles(std::make_shared<db_sqlite::NoFiles_t>());
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Opens another pool on the same file. The caller picks how many milliseconds a statement waits
  // for a lock: 5000 for ordinary work, 50 where a test wants the lock error quickly. WAL mode
  // lets a reader go on while another connection writes.
  std::shared_ptr<sql::DB> Open(int busy_ms) {
    auto db = sql::DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() +
                                           "?_journal_mode=WAL&_busy_timeout=" + std::to_string(busy_ms) +
                                           "&cache=shared");
    EXPECT_TRUE(db);
    (*db)->SetMaxOpenConns(2);
    (*db)->SetMaxIdleConns(1);
    return *db;
  }
  // Takes several statements in one string. A failed assertion here ends only this helper, so the
  // calling test runs on with the failure recorded.
  void Exec(const std::string& s) {
    auto r = db_->Exec(ctx_, s);
    ASSERT_TRUE(r) << s << ": " << r.error().Text();
  }
  // Rows joined by ";", values by "|".
  std::string Get(const std::string& q) {
    // Uses EXPECT because ASSERT needs a function that returns nothing. A failed query therefore
    // gives an empty string, as does a query without rows, but the failed one is also recorded as
    // a test failure.
    auto rows = db_->Query(ctx_, q);
    EXPECT_TRUE(rows) << q << ": " << (rows ? "" : rows.error().Text());
    if (!rows) return "";
    std::string out;
    bool first_row = true;
    while (rows->Next()) {
      if (!first_row) out += ";";
      first_row = false;
      const auto& vals = rows->Values();
      // The bar goes before each value but the first, so two rows of three columns read like
      // "R1|7|700;R2|9|900".
      for (std::size_t i = 0; i < vals.size(); ++i) out += (i ? "|" : "") + Text(vals[i]);
    }
    // Next also returns false when reading breaks off, so without this check a partial result
    // could pass for a short one.
    EXPECT_TRUE(rows->Err());
    return out;
  }
  // Queues a message through the code the exchange job uses, so it gets its log_id and its zero
  // err_cnt from the table itself.
  void Put(const std::string& type, const std::string& data) {
    auto st = RW_queue_in_put(ctx_, *db_, type, data);
    ASSERT_TRUE(st) << st.error().Text();
  }
  // Runs the import as the job does until nothing waits; returns the number of runs.
  int ImportAll() {
    int runs = 0;
    for (;;) {
      auto waiting = RO_queue_in_waiting(ctx_, *db_);
      EXPECT_TRUE(waiting);
      // The cap ends the loop when messages keep waiting without being taken; the run counter then
      // shows more than 100 instead of the test hanging.
      if (!waiting || !*waiting || runs > 100) return runs;
      auto r = RW_job_import(ctx_, *db_);
      EXPECT_TRUE(r) << r.error().Text();
      if (!r) return runs;
      ++runs;
    }
  }

  // A plain context that no test cancels, so a failure seen here comes from the store and not from
  // a cancelled call.
  base::Context ctx_;
  std::filesystem::path dir_;
  std::shared_ptr<sql::DB> db_;
};

// One message of every incoming type and the rows each leaves.
TEST_F(SyncQueueTest, EveryMessageTypeImportsIntoItsTables) {
  // Pairs a message with the query that shows its effect. The queries run only after the whole
  // list is imported, so a result may include rows of a neighbouring case: the query for box 600
  // also lists box 601, which the following message brings.
  struct Case {
    const char* type;
    const char* data;
    const char* query;
    const char* want;
  } cases[] = {
      {"position",
       R"({"rv":3,"rid":"R1","dst_office_id":12,"user_id":"U1","user_name":"Анна","user_phone":79990001122,)"
       R"("status_id":3,"nm_id":100,"price":12345,"currency_iso":"RUB","use_cashback":true,"lat":"55.7",)"
       R"("expiration":5,"pay_mode_from_qxx_oof":2,"return_days":14,"dtype":1,"is_adult":0})",
       "select rv, rid, user_name, user_phone, price, use_cashback, lat, expiration, pay_mode_from_qxx_oof, "
       "return_days from position",
       "3|R1|Анна|79990001122|12345|1|55.7|5|2|14"},
      {"sio",
       R"({"rv":1,"office_id":12,"shk_id":1001,"location_id":7,"location_type_id":3,"employee_id":42,)"
       R"("user_id":"U1","rid":"R1","price":5000,"barcode":"b1","qx_item":"q1","bag_id":9})",
       "select rv, location_id, location_type_id, employee_id, rid, price, barcode, qx_item, bag_id, context "
       "from sio where shk_id = 1001",
       "1|7|3|42|R1|5000|b1|q1|9|import"},
      {"stb",
       R"({"rv":1,"rid":"R1","shk_id":1001,"shk_type_id":1,"dst_office_id":12,"transfer_box_id":500,)"
       R"("barcode":"b1","status_id":null,"nm_id":100,"user_id":"U1","chrt_id":77})",
       "select rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, status_id, chrt_id from stb",
       "R1|1001|1|12|500|NULL|77"},
      {"office", R"({"rv":1,"office_id":13,"office_name":"ПВЗ 13","country":"KZ","utc_time_zone":5,)"
                 R"("old_office_ids":[1,2]})",
       "select office_name, country, utc_time_zone, old_office_ids from office where office_id = 13",
       "ПВЗ 13|KZ|5|[1,2]"},
      {"rid_canceled", R"({"rid":"R9"})", "select rid from rid_canceled", "R9"},
      {"shipping", R"({"transfer_box_id":500,"dst_office_id":12,"ttn_id":3,"shipping_id":4})",
       "select transfer_box_id, dst_office_id, ttn_id, shipping_id from shipping", "500|12|3|4"},
      {"tare_offices", R"({"src_office_id":12,"dst_office_id":99})",
       "select src_office_id, dst_office_id from tare_offices", "12|99"},
      {"tb_in", R"({"rv":1,"transfer_box_id":600,"shipping_id":4,"ttn_id":3,"driver_id":"D1","task_id":8})",
       "select transfer_box_id, shipping_id, ttn_id, driver_id, task_id, accept_dt from tb_in_in_work "
       "order by transfer_box_id",
       "600|4|3|D1|8|NULL;601|NULL|NULL|NULL|NULL|2025-04-09 13:05:07"},
      {"tb_in", R"({"rv":2,"transfer_box_id":601,"accept_employee_id":42,"accept_dt":"2025-04-09 13:05:07",)"
                R"("tare_sticker":"T1","shk_count":3})",
       "select date, employee_id, transfer_box_id, tare_sticker, shk_count from tb_io",
       "2025-04-09|42|601|T1|3"},
      {"tb_out",
       R"({"transfer_box_id":700,"office_id":12,"create_dt":"2025-04-08T10:00:00.000Z","create_entry":"e",)"
       R"("close_dt":null,"carton_count":2,"tare_type":"TBX","tare_declaration":{"a":1}})",
       "select date, transfer_box_id, office_id, create_employee_id, carton_count, tare_type, tare_declaration "
       "from tb_out",
       "2025-04-08|700|12|74807|2|TBX|{\"a\":1}"},
      {"status", R"({"status_id":16,"status_name":"sold","is_final":1})", "select * from status", "16|sold|1"},
      {"payment_type",
       R"({"payment_type_id":2,"payment_type_name":"card","when_detail_status_is_final_then_set_payment_type_0":1,)"
       R"("when_detail_status_16_then_set_payment_type_0":0,"is_prepayed":1,"can_be_grouped_to_one_transaction":0})",
       "select * from payment_type", "2|card|1|0|1|0"},
      {"payment_type_from_cc",
       R"({"payment_type":"CARD","payment_type_id":2,"descr":"d","household_needs":1,"is_supplier_return":0,)"
       R"("user_cancel_enabled":1,"utilization_after_cancel":0,"utilization_after_cancel_jewelry":1})",
       "select * from payment_type_from_cc", "CARD|2|d|1|0|1|0|1"},
      {"defect_reason", R"({"defect_reason_id":4,"defect_reason_name":"torn","subject_ids":[10,20],"is_deleted":0})",
       "select defect_reason_id, defect_reason_name, subject_ids, is_deleted, dt is not null from defect_reason",
       "4|torn|[10,20]|0|1"},
      {"substitution_reason", R"({"substitution_reason_id":5,"substitution_reason_name":"size","subject_ids":[1]})",
       "select substitution_reason_id, substitution_reason_name, subject_ids from substitution_reason",
       "5|size|[1]"},
      {"user_codes", R"({"user_id":77,"date":"2025-04-09","hash_code":"{\"code_v1\":[\"ab\"]}"})",
       "select user_id, date, hash_code from user_codes", "77|2025-04-09|{\"code_v1\":[\"ab\"]}"},
      {"courier_task", R"({"task_uid":"T-1","event_name":"task_created","event_dt":"2025-04-09 10:00:00","sm_id":3})",
       "select task_uid, event_name, event_dt, sm_id from courier_task", "T-1|task_created|2025-04-09 10:00:00|3"},
      {"shk_repo",
       R"({"cr_dt":"2025-04-01 00:00:00","shk_id":1001,"qxsticker_id":555,"chrt_id":77,"nm_id":100,)"
       R"("barcode":"b1","qxsticker_id_old":554,"rv":2})",
       "select * from shk_repo", "2025-04-01 00:00:00|1001|555|77|100|b1|554|2"},
  };
  // Queues the whole list first, so messages of different types share a batch. The first ten reach
  // as far as the tb_out message, and the rest begins with status.
  for (const auto& c : cases) Put(c.type, c.data);
  // Eighteen messages in batches of ten: two runs.
  auto first = RW_job_import(ctx_, *db_);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(Get("select count(*) from queue_in"), "8");
  // The eight messages left fit into one batch, so a second run here would mean that the first of
  // them took fewer than it should.
  EXPECT_EQ(ImportAll(), 1);
  EXPECT_EQ(Get("select count(*) from queue_in"), "0");
  // Some expected columns are not in the message: the tb_out row gets its date from create_dt,
  // 2025-04-08, and a create_employee_id of 74807 although the message names no creator.
  for (const auto& c : cases) EXPECT_EQ(Get(c.query), c.want) << c.type;

  // Importing an item also writes its history row, marked with the same "import" context as the
  // item itself.
  EXPECT_EQ(Get("select location_type_id, is_deleted, context from hist_sio where shk_id = 1001"), "3|0|import");
  // The query has no filter, so it also proves that among these message types only the
  // cancellation leaves something for the server, completed with the local office and database
  // ids.
  EXPECT_EQ(Get("select type, data from queue_out"),
            R"(rid_canceled|{"rid":"R9","office_id":12,"db_id":5})");
}

// Checks the version rule inside one batch and against stored rows. In the first batch R1 comes
// with version 7 and then 5, and 7 must win although it is the older message in the queue.
TEST_F(SyncQueueTest, HigherRowVersionWins) {
  Put("position", R"({"rv":7,"rid":"R1","price":700})");
  Put("position", R"({"rv":5,"rid":"R1","price":500})");
  Put("position", R"({"rv":9,"rid":"R2","price":900})");
  ImportAll();
  EXPECT_EQ(Get("select rid, rv, price from position order by rid"), "R1|7|700;R2|9|900");
  // A stored row with a higher version stays.
  Put("position", R"({"rv":8,"rid":"R2","price":800})");
  // The same version 8 loses for R2, stored at 9, and wins for R1, stored at 7, so the comparison
  // is made per position.
  Put("position", R"({"rv":8,"rid":"R1","price":800})");
  ImportAll();
  EXPECT_EQ(Get("select rid, rv, price from position order by rid"), "R1|8|800;R2|9|900");
}

// Walks through the rules that decide whether an item message changes a stored item, with location
// type 3 standing for a shelf and 1 for an incoming box.
TEST_F(SyncQueueTest, ItemRules) {
  // Item 3 has a sale from 2020 in its history, far in the past, so the rule that keeps it out of
  // an incoming box cannot depend on how recent the sale is. Item 4 has a cancel date for the
  // message with the no-date day to clear.
  Exec("insert into sio (rv, shk_id, location_id, location_type_id, rid, price, cancel_dt, comment) values "
       "(1, 1, 10, 3, 'R1', 100, '2025-01-01 00:00:00', 'c'),"  // on a shelf
       "(1, 2, 10, 3, 'R2', 100, null, null),"
       "(1, 3, 500, 1, 'R3', 100, null, null),"                 // in an incoming box
       "(1, 4, 10, 3, 'R4', 100, '2025-02-02 00:00:00', null);"
       "insert into hist_saled (shk_id, rid, log_dt) values (3, 'R3', '2020-01-01 00:00:00');");
  struct Case {
    const char* what;
    const char* data;
    const char* query;
    const char* want;
  } cases[] = {
      {"upd_only for an absent item does nothing",
       R"({"rv":2,"office_id":12,"shk_id":50,"upd_only":1,"location_id":1,"location_type_id":3})",
       "select count(*) from sio where shk_id = 50", "0"},
      {"upd_only keeps the location and changes the data",
       R"({"rv":2,"office_id":12,"shk_id":2,"upd_only":1,"location_id":99,"location_type_id":6,"price":222,"rid":"R2"})",
       "select location_id, location_type_id, price from sio where shk_id = 2", "10|3|222"},
      {"another office's item is ignored",
       R"({"rv":2,"office_id":99,"shk_id":60,"location_id":1,"location_type_id":3})",
       "select count(*) from sio where shk_id = 60", "0"},
      {"a shelf item does not go back into an incoming box",
       R"({"rv":5,"office_id":12,"shk_id":1,"location_id":500,"location_type_id":1,"rid":"R1"})",
       "select rv, location_id, location_type_id from sio where shk_id = 1", "1|10|3"},
      {"a sold item does not come back into an incoming box",
       R"({"rv":5,"office_id":12,"shk_id":3,"location_id":501,"location_type_id":1,"rid":"R3"})",
       "select rv, location_id from sio where shk_id = 3", "1|500"},
      {"the no-date day clears a stored cancel date; stored data is kept where the message has none",
       R"({"rv":5,"office_id":12,"shk_id":4,"location_id":11,"location_type_id":3,"rid":"R4",)"
       R"("cancel_dt":"1900-01-01T00:00:00Z","comment":null})",
       "select location_id, cancel_dt, price from sio where shk_id = 4", "11|NULL|100"},
      {"a lower version changes nothing",
       R"({"rv":0,"office_id":12,"shk_id":2,"location_id":77,"location_type_id":3})",
       "select location_id from sio where shk_id = 2", "10"},
      {"a new item with a no-date cancel date",
       R"({"rv":1,"office_id":12,"shk_id":-7,"location_id":10,"location_type_id":3,"cancel_dt":"1899-12-31 00:00:00"})",
       "select shk_id, cancel_dt, context from sio where shk_id = -7", "-7|NULL|import"},
  };
  // Importing after each message keeps the cases apart, yet they build on one another: item 2 gets
  // price 222 and version 2 from the upd_only case before the version 0 message tries to move it.
  // Changing the order can change what a later case proves.
  for (const auto& c : cases) {
    Put("sio", c.data);
    ImportAll();
    EXPECT_EQ(Get(c.query), c.want) << c.what;
  }
  // Messages that changed nothing, such as the one for another office, must leave the queue as
  // well, or they would be taken again in later runs.
  EXPECT_EQ(Get("select count(*) from queue_in"), "0");
}

// Both items are stored at version 1 and get a version 2 message, so the version rule would let
// both move. Only the age of the sale differs: one minute holds the item at location 10, ten
// minutes lets it go to 20.
TEST_F(SyncQueueTest, SoldItemIsNotMovedByAStaleMessageRightAfterTheSale) {
  // The sale times are reckoned from SQLite's own clock at the moment of the insert, so the test
  // does not depend on the day it runs.
  Exec("insert into sio (rv, shk_id, location_id, location_type_id, rid) values (1, 1, 10, 6, 'R1'), (1, 2, 10, 6, 'R2');"
       "insert into hist_saled (shk_id, rid, log_dt) values (1, 'R1', datetime('now', '-1 minutes')),"
       "(2, 'R2', datetime('now', '-10 minutes'));");
  Put("sio", R"({"rv":2,"office_id":12,"shk_id":1,"location_id":20,"location_type_id":3,"rid":"R1"})");
  Put("sio", R"({"rv":2,"office_id":12,"shk_id":2,"location_id":20,"location_type_id":3,"rid":"R2"})");
  ImportAll();
  EXPECT_EQ(Get("select shk_id, location_id from sio order by shk_id"), "1|10;2|20");
}

// Box 700 holds item 1 alone, while box 800 holds items 2 and 3. Removing items 1 and 2 therefore
// empties only box 700, and only that box may lose its work and document rows.
TEST_F(SyncQueueTest, RemovalsWriteHistoryAndEmptyTheirBox) {
  Exec("insert into sio (rv, shk_id, location_id, location_type_id, employee_id, rid, bag_id) values "
       "(1, 1, 700, 2, 42, 'R1', 3), (1, 2, 800, 2, 42, 'R2', null), (1, 3, 800, 2, 42, 'R3', null),"
       "(9, 4, 10, 3, 42, 'R4', null);"
       "insert into tb_out_in_work (transfer_box_id, create_employee_id) values (700, 42), (800, 42);"
       "insert into tb_out_doc (employee_id, shk_id, shk_type_id, transfer_box_id) values (42, 70, -11, 700),"
       "(42, 80, -11, 800);");
  // Taken after the seeding and before the messages, so history that the seed rows may have caused
  // does not disturb the difference checked below.
  const std::int64_t hist_before = std::stoll(Get("select count(*) from hist_sio"));
  Put("sio", R"({"rv":2,"office_id":12,"shk_id":1,"is_deleted":1,"delete_type":14,"location_id":700,"location_type_id":2})");
  Put("sio", R"({"rv":2,"office_id":12,"shk_id":2,"is_deleted":1,"delete_type":14,"location_id":800,"location_type_id":2})");
  // A lower version does not remove the item.
  Put("sio", R"({"rv":5,"office_id":12,"shk_id":4,"is_deleted":1,"delete_type":1,"location_id":10,"location_type_id":3})");
  ImportAll();
  // Item 3 was not named by a message. Item 4 was, but with version 5 against its stored 9, so
  // both remain.
  EXPECT_EQ(Get("select shk_id from sio order by shk_id"), "3;4");
  EXPECT_EQ(Get("select transfer_box_id from tb_out_in_work"), "800");
  EXPECT_EQ(Get("select transfer_box_id from tb_out_doc"), "800");
  // Two rows for the two removals that took effect; the refused removal of item 4 must leave no
  // history.
  EXPECT_EQ(std::stoll(Get("select count(*) from hist_sio")), hist_before + 2);
  // The message gives the location and the delete type, but not the employee, the rid or the bag.
  // Those three are taken from the stored item, so the history must be written while that item can
  // still be read.
  EXPECT_EQ(Get("select employee_id, location_id, is_deleted, delete_type, rid, bag_id, context from hist_sio "
                "where shk_id = 1 and is_deleted = 1"),
            "42|700|1|14|R1|3|import");
}

// Queues messages for incoming boxes, an outgoing box and courier tasks in one batch, then checks
// how each combines with the row already stored.
TEST_F(SyncQueueTest, TransferBoxAndTaskRules) {
  Exec("insert into tb_in_in_work (transfer_box_id, shipping_id, driver_id) values (600, 1, 'D0'), (602, 1, null);"
       "insert into tb_out (transfer_box_id, office_id, create_employee_id, close_dt) values (700, 12, 1, null);"
       "insert into tb_out_in_work (transfer_box_id, create_employee_id) values (700, 1);"
       "insert into courier_task (task_uid, event_name, event_dt) values ('T2', 'task_created', '2025-04-09 10:00:00');");
  // A null or absent field keeps what is stored: box 600 keeps shipping 1 and driver D0 and gains
  // only ttn 9.
  Put("tb_in", R"({"rv":2,"transfer_box_id":600,"shipping_id":null,"ttn_id":9})");
  // A lost date takes the box off the work list, so 602 is absent from the result below.
  Put("tb_in", R"({"rv":1,"transfer_box_id":602,"lost_dt":"2025-04-09 10:00:00"})");
  // Closing an outgoing box has to reach both tb_out and its row in tb_out_in_work, and must keep
  // the stored creator 1.
  Put("tb_out", R"({"transfer_box_id":700,"office_id":12,"create_dt":"2025-04-09 09:00:00","close_dt":"2025-04-09 11:00:00","close_employee_id":43})");
  Put("courier_task", R"({"task_uid":"T1","event_name":"task_created","event_dt":"2025-04-09 10:00:00","sm_id":1})");
  // The latest event of the task by time, though not the last in the queue: 11:00 beats the
  // assignment at 10:30 that follows. Its time is written with a T and a Z, unlike the others, and
  // must still compare correctly.
  Put("courier_task", R"({"task_uid":"T1","event_name":"task_closed","event_dt":"2025-04-09T11:00:00.000Z","sm_id":1})");
  Put("courier_task", R"({"task_uid":"T1","event_name":"courier_assigned","event_dt":"2025-04-09 10:30:00","sm_id":1})");
  Put("courier_task", R"({"task_uid":"T2","event_name":"task_old","event_dt":"2025-04-09 09:00:00","sm_id":2})");
  ImportAll();
  EXPECT_EQ(Get("select transfer_box_id, shipping_id, ttn_id, driver_id from tb_in_in_work"), "600|1|9|D0");
  EXPECT_EQ(Get("select close_dt, close_employee_id, create_employee_id from tb_out"), "2025-04-09 11:00:00|43|1");
  EXPECT_EQ(Get("select close_dt from tb_out_in_work"), "2025-04-09 11:00:00");
  // T1 ended with its close and leaves no row. T2 keeps its stored 10:00 event because the message
  // for it dates from 09:00.
  EXPECT_EQ(Get("select task_uid, event_name from courier_task"), "T2|task_created");
}

// R9 appears twice in the batch and is reported once, while R8 is reported although it was already
// stored before the import.
TEST_F(SyncQueueTest, EveryCancelledPositionOfTheBatchIsReportedOnce) {
  Exec("insert into rid_canceled (rid) values ('R8')");
  Put("rid_canceled", R"({"rid":"R9"})");
  Put("rid_canceled", R"({"rid":"R8"})");
  Put("rid_canceled", R"({"rid":"R9"})");
  ImportAll();
  EXPECT_EQ(Get("select rid from rid_canceled order by rid"), "R8;R9");
  // The reports follow the first appearance in the queue, R9 before R8, and not the order of the
  // rids.
  EXPECT_EQ(Get("select data from queue_out order by log_id"),
            R"({"rid":"R9","office_id":12,"db_id":5};{"rid":"R8","office_id":12,"db_id":5})");
}

// A type the import does not read must still leave the queue; otherwise it would sit at the head
// and use up a place in each batch.
TEST_F(SyncQueueTest, UnknownTypesAreDroppedWithoutChange) {
  Put("something_new", R"({"a":1})");
  Put("png", R"({"office_id":12})");
  ImportAll();
  EXPECT_EQ(Get("select count(*) from queue_in"), "0");
  EXPECT_EQ(Get("select count(*) from queue_out"), "0");
}

// Puts one failing message between two good ones. The batch fails as a whole, the trials find the
// one at fault, and A and B then go through together in a rerun of two messages.
TEST_F(SyncQueueTest, BadMessageIsSetAsideAndTheRestGoThrough) {
  struct Case {
    const char* what;
    const char* type;
    const char* data;
    const char* err;
  } cases[] = {
      {"stb without rid", "stb", R"({"rv":1,"shk_id":5,"shk_type_id":2,"dst_office_id":12,"transfer_box_id":500})",
       "NOT NULL constraint failed: stb.rid"},
      {"item without id", "sio", R"({"rv":1,"office_id":12,"location_id":1,"location_type_id":3})",
       "NOT NULL constraint failed: sio.shk_id"},
      {"office without id", "office", R"({"office_name":"x","country":"RU","utc_time_zone":3})",
       "NOT NULL constraint failed: office.office_id"},
      {"box without id", "tb_in", R"({"rv":1,"shipping_id":3})",
       "NOT NULL constraint failed: tb_in_in_work.transfer_box_id"},
      {"status without id", "status", R"({"status_name":"x","is_final":0})",
       "NOT NULL constraint failed: status.status_id"},
      {"accepted box without employee", "tb_in", R"({"rv":1,"transfer_box_id":9,"accept_dt":"2025-04-09 10:00:00"})",
       "NOT NULL constraint failed: tb_io.employee_id"},
      {"outgoing box without creation time", "tb_out", R"({"transfer_box_id":9,"office_id":12})",
       "NOT NULL constraint failed: tb_out.create_dt"},
      {"data that is not JSON", "position", R"({"rv":1,"rid":)", "malformed JSON"},
  };
  for (const auto& c : cases) {
    // Starts the next case from an empty queue and without A and B, so the rows found afterwards
    // belong to this case alone.
    Exec("delete from queue_in; delete from position;");
    Put("position", R"({"rv":1,"rid":"A"})");
    Put(c.type, c.data);
    Put("position", R"({"rv":1,"rid":"B"})");
    auto r = RW_job_import(ctx_, *db_);
    ASSERT_TRUE(r) << c.what << ": " << r.error().Text();
    // Exactly one: the good messages share the failed batch but pass their own trial, so they must
    // not be blamed for it.
    ASSERT_EQ(r->SetAside.size(), 1u) << c.what;
    EXPECT_EQ(Get("select rid from position order by rid"), "A;B") << c.what;
    // The stored text is the error the message met when tried alone, and err_cnt 1 is what hides
    // it from later batches.
    EXPECT_EQ(Get("select type, err_cnt, err_txt from queue_in"), std::string(c.type) + "|1|" + c.err) << c.what;
    // The id handed back to the caller must be that of the row still in the queue, since it is
    // what the caller has to report the message by.
    EXPECT_EQ(Get("select log_id from queue_in"), std::to_string(r->SetAside[0])) << c.what;
    // A set-aside message is not taken again, and the queue does not wait for it.
    EXPECT_FALSE(*RO_queue_in_waiting(ctx_, *db_)) << c.what;
    // The two questions differ on purpose: the count includes set-aside messages, whereas the
    // waiting check passes over them.
    EXPECT_EQ(*RO_queue_in_count(ctx_, *db_), 1) << c.what;
    // With only a set-aside message left, the run finds nothing to take. It must succeed and not
    // set the same message aside a second time.
    auto again = RW_job_import(ctx_, *db_);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->SetAside.empty());
  }
}

// A message no batch can take, set aside while the rest of its batch goes on.
constexpr const char* kStbWithoutRid = R"({"rv":1,"shk_id":5,"shk_type_id":2,"dst_office_id":12,"transfer_box_id":500})";

// Shows why the rest of a failed batch is run again as a whole. Applied one by one, the messages
// here would give other results, because the rules for the newest task event, lost boxes and
// repeated cancellations look at the batch together.
TEST_F(SyncQueueTest, ABadMessageLeavesTheRulesOfItsBatchStanding) {
  Exec("insert into courier_task (task_uid, event_name, event_dt, sm_id) "
       "values ('T1', 'task_created', '2025-04-09 09:00:00', 1);"
       "insert into tb_in_in_work (transfer_box_id, shipping_id) values (600, 1);");
  // The task's close comes first in the queue but is its latest event; the older assignment
  // after it must not bring the task back.
  Put("courier_task", R"({"task_uid":"T1","event_name":"task_closed","event_dt":"2025-04-09 11:00:00","sm_id":1})");
  // Placed between the close and the older assignment, so that stopping or splitting the batch at
  // the failing message would separate the two.
  Put("stb", kStbWithoutRid);
  Put("courier_task", R"({"task_uid":"T1","event_name":"courier_assigned","event_dt":"2025-04-09 10:00:00","sm_id":1})");
  // A box reported lost stays off the work list, whatever order its messages come in.
  Put("tb_in", R"({"rv":2,"transfer_box_id":600,"lost_dt":"2025-04-09 10:00:00"})");
  // Has the lower version and comes after the loss report; on its own it would look like an
  // ordinary box to put on the work list.
  Put("tb_in", R"({"rv":1,"transfer_box_id":600,"shipping_id":1})");
  // One position cancelled twice in the batch is reported once.
  Put("rid_canceled", R"({"rid":"R9"})");
  Put("rid_canceled", R"({"rid":"R9"})");
  // The seven messages fit in one batch. It fails on the stb, the trials keep six, and those six
  // are committed in one transaction.
  auto r = RW_job_import(ctx_, *db_);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->SetAside.size(), 1u);
  EXPECT_EQ(Get("select count(*) from courier_task"), "0");
  EXPECT_EQ(Get("select count(*) from tb_in_in_work"), "0");
  EXPECT_EQ(Get("select data from queue_out order by log_id"), R"({"rid":"R9","office_id":12,"db_id":5})");
  EXPECT_EQ(Get("select type, err_cnt, err_txt from queue_in"), "stb|1|NOT NULL constraint failed: stb.rid");
}

// Two of the five messages in the batch fail for different reasons, a missing rid and broken JSON.
// Both must be found in one round of trials, since a rerun with one of them still waiting would
// fail again.
TEST_F(SyncQueueTest, EveryMessageThatFailsAloneIsSetAsideAndTheRestIsOneBatch) {
  Put("rid_canceled", R"({"rid":"R9"})");
  Put("stb", kStbWithoutRid);
  Put("position", R"({"rv":1,"rid":)");
  Put("rid_canceled", R"({"rid":"R9"})");
  Put("position", R"({"rv":1,"rid":"A"})");
  // Beyond the batch of five: waits for the next run.
  Put("position", R"({"rv":1,"rid":"B"})");
  // After two are set aside the rerun asks for three messages, not five. Asking for five would
  // also pull in B, which was never part of this batch.
  auto r = RW_job_import(ctx_, *db_, 5);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->SetAside.size(), 2u);
  // The error count tells the three apart: two set-aside rows at 1, and B still waiting at 0.
  EXPECT_EQ(Get("select type || ':' || err_cnt from queue_in order by log_id"), "stb:1;position:1;position:0");
  // The two R9 cancellations met in the same rerun and gave one report.
  EXPECT_EQ(Get("select count(*) from queue_out"), "1");
  EXPECT_EQ(Get("select rid from position"), "A");
}

// A lock is the store's condition and not the message's doing, so the import has to return the
// error and leave the queue alone, even though the stb queued here would be set aside in a normal
// run.
TEST_F(SyncQueueTest, LockedDatabaseSetsNothingAside) {
  // A second pool with a short wait: the import gives up after about 50 milliseconds instead of
  // the five seconds of the fixture's pool.
  auto impatient = Open(50);
  Put("stb", R"({"rv":1,"shk_id":5,"shk_type_id":2,"dst_office_id":12,"transfer_box_id":500})");
  Put("position", R"({"rv":1,"rid":"A"})");
  // An immediate transaction takes the write lock at once, before it has written anything, so the
  // import cannot begin its own.
  auto writer = db_->Begin(ctx_, {.immediate = true});
  ASSERT_TRUE(writer);
  auto r = RW_job_import(ctx_, *impatient);
  ASSERT_FALSE(r);
  // Checks the cause as well, because a failure for another reason would also leave both messages
  // untouched.
  EXPECT_NE(r.error().Text().find("locked"), std::string::npos) << r.error().Text();
  // Gives the lock back before the queue is read again.
  ASSERT_TRUE((*writer)->Rollback());
  EXPECT_EQ(Get("select count(*) from queue_in where err_cnt = 0"), "2");
}

// Follows outgoing rows through a read, a mixed answer and a second read, with 150 rows so that
// the limit of 100 is met.
TEST_F(SyncQueueTest, OutgoingRowsAreReadOldestFirstAndAcknowledged) {
  for (int i = 0; i < 150; ++i) Exec("insert into queue_out (type, data) values ('sio', '{\"n\":" + std::to_string(i) + "}')");
  auto rows = RO_queue_out_get(ctx_, *db_);
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), kOutBatch);
  // The second member says that the value is present, so this compares both the id and its not
  // being null.
  EXPECT_EQ(rows->front().LogId, (null::Int64{1, true}));
  EXPECT_EQ(rows->front().Type, (null::String{"sio", true}));
  EXPECT_EQ(rows->front().Data.text, R"({"n":0})");
  EXPECT_FALSE(rows->front().Error.Valid);
  EXPECT_EQ(rows->back().LogId, (null::Int64{100, true}));
  // What the job sends: every key, err_txt null.
  EXPECT_EQ(*base::ToJson(rows->front()), R"({"log_id":1,"err_txt":null,"type":"sio","data":{"n":0}})");

  // The acknowledgement needs the ids of the batch as it was sent, here 1 to 100; it is the list
  // that shields rows 120 and 130 from the answer.
  std::vector<std::int64_t> sent;
  for (const auto& m : *rows) sent.push_back(m.LogId.Data);

  // 1 and 3 accepted (null and missing err_txt), 2 refused; 4 not named. 120 and 130, which
  // were not in the batch, are named too: they stay as they are.
  ASSERT_TRUE(RW_queue_out_ack(ctx_, *db_,
                               R"([{"log_id":1,"err_txt":null},{"log_id":2,"err_txt":"bad office"},{"log_id":3},)"
                               R"({"log_id":120},{"log_id":130,"err_txt":"not sent"}])",
                               sent));
  EXPECT_EQ(Get("select log_id, err_txt from queue_out where log_id <= 4 or log_id in (120, 130)"),
            "2|bad office;4|NULL;120|NULL;130|NULL");
  rows = RO_queue_out_get(ctx_, *db_);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().LogId.Data, 2) << "a refused row is offered again first";
  // Rows 1 and 3 are gone, so the next hundred are 2 and then 4 to 102.
  EXPECT_EQ(rows->back().LogId.Data, 102);

  // No answer changes nothing.
  ASSERT_TRUE(RW_queue_out_ack(ctx_, *db_, "null", sent));
  ASSERT_TRUE(RW_queue_out_ack(ctx_, *db_, "[]", sent));
  // The 150 rows less the two accepted ones; a null answer and an empty list take away no more.
  EXPECT_EQ(Get("select count(*) from queue_out"), "148");
  // An answer that is not valid JSON is an error, and the count after it shows that no row was
  // touched.
  EXPECT_FALSE(RW_queue_out_ack(ctx_, *db_, "[{", sent));
  EXPECT_EQ(Get("select count(*) from queue_out"), "148");
}

// An absent value is bound as SQL NULL and the table's own constraint refuses it, so the caller
// gets SQLite's text naming the column.
TEST_F(SyncQueueTest, ReceivedMessagesWithoutTypeOrDataAreRefused) {
  EXPECT_TRUE(RW_queue_in_put(ctx_, *db_, "sio", "{}"));
  auto st = RW_queue_in_put(ctx_, *db_, std::nullopt, "{}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: queue_in.type");
  EXPECT_FALSE(RW_queue_in_put(ctx_, *db_, "sio", std::nullopt));
  EXPECT_TRUE(RW_queue_in_put(ctx_, *db_, "stb", "{}"));
  // The refused inserts used up no log_id: the message accepted after them gets 2.
  EXPECT_EQ(Get("select log_id, type, err_cnt from queue_in"), "1|sio|0;2|stb|0");
}

// With the default batch of ten, 25 messages leave 15, then 5, and the third run takes the last
// five.
TEST_F(SyncQueueTest, TwentyFiveMessagesTakeThreeRuns) {
  for (int i = 0; i < 25; ++i) Put("status", R"({"status_id":)" + std::to_string(i) + R"(,"status_name":"s","is_final":0})");
  std::vector<std::string> left;
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(RW_job_import(ctx_, *db_));
    left.push_back(Get("select count(*) from queue_in"));
  }
  EXPECT_EQ(left, (std::vector<std::string>{"15", "5", "0"}));
  EXPECT_EQ(Get("select count(*) from status"), "25");
}

// ---- An importer killed in the middle of a long queue ----

// Run only as the child of the test below (its environment names the database).
TEST(ImportCrash, ImportsUntilKilled) {
  // In an ordinary run of the suite the variable is not set and the test skips; only the child
  // started below gets past this line.
  const char* path = std::getenv(kCrashDbEnv);
  if (path == nullptr) GTEST_SKIP() << "runs only as the importer of ImportKilledMidQueue";
  auto db = sql::DB::Open("sqlite3", std::string("file:") + path + "?_journal_mode=WAL&_busy_timeout=5000");
  ASSERT_TRUE(db);
  // The child is a new process in which the fixture's SetUp never ran, so it has to set the query
  // files itself. The parent has already migrated the database.
  db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>());
  base::Context ctx;
  // Imports one batch after another and ends only when nothing waits. The parent means to kill it
  // well before then, and treats a child that finishes as a failed test.
  for (;;) {
    auto waiting = RO_queue_in_waiting(ctx, **db);
    ASSERT_TRUE(waiting);
    if (!*waiting) break;
    ASSERT_TRUE(RW_job_import(ctx, **db));
  }
}

// The import's commits do not wait for the disk; a killed process must still lose nothing: each
// message is either applied and gone from the queue or still queued and not applied.
TEST_F(SyncQueueTest, ImportKilledMidQueueLosesAndDoublesNothing) {
  {
    // One transaction for the whole load spares 20000 separate commits. It is committed before the
    // child starts, so the importer sees the full queue.
    auto tx = db_->Begin(ctx_);
    ASSERT_TRUE(tx);
    for (int i = 1; i <= kCrashMessages; ++i) {
      const base::SqlValue args[] = {
          std::string("sio"),
          R"({"rv":1,"office_id":12,"location_id":10,"location_type_id":3,"shk_id":)" + std::to_string(i) + "}"};
      // Message i carries shk_id i, which ties the item ids to the queue order; the checks after
      // the kill rest on this.
      ASSERT_TRUE((*tx)->Exec(ctx_, "insert into queue_in(type, data) values (?1, ?2)", args));
    }
    ASSERT_TRUE((*tx)->Commit());
  }
  const std::string path = (dir_ / "database.sqlite").string();
  const std::string filter = "--gtest_filter=ImportCrash.ImportsUntilKilled";
  // This string and the filter must outlive the spawn call, because the argument and environment
  // lists hold only pointers into them.
  const std::string env_db = std::string(kCrashDbEnv) + "=" + path;
  // Starts the running test binary again, narrowed by the filter to the importer test. The list
  // ends with a null pointer, and the casts are there because posix_spawn takes pointers to
  // non-const characters.
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  // Passes on the parent's environment with the database path added, so the child finds its
  // libraries and settings as the parent did.
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env_db.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  // Wait (bounded) until the child has applied a few hundred messages, then kill it mid-stream.
  constexpr auto kPoll = std::chrono::milliseconds(20);
  constexpr int kMaxPolls = 3000;  // a minute at most
  int status = 0;
  bool exited = false;
  for (int i = 0; i < kMaxPolls; ++i) {
    std::this_thread::sleep_for(kPoll);
    // With WNOHANG the call returns 0 while the child runs. Getting the child's id back means that
    // it ended early, and it is then already reaped and must not be killed or waited for again.
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    // The parent reads the item count while the child writes, which WAL mode allows. At 300 items
    // about 30 batches have been committed.
    if (std::stoll(Get("select count(*) from sio")) >= 300) break;
  }
  if (!exited) {
    // SIGKILL cannot be caught, so the child has no chance to finish its transaction or close the
    // database.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Waiting until the child is gone makes sure that its locks are released and its writes have
    // stopped before the file is examined.
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  ASSERT_FALSE(exited) << "the importer ended by itself with status " << status;

  EXPECT_EQ(Get("pragma integrity_check"), "ok");
  // Read again after the kill, because the importer may have committed more batches since the poll
  // that saw 300.
  const std::int64_t applied = std::stoll(Get("select count(*) from sio"));
  EXPECT_GE(applied, 300);
  // Item and history are written in the same transaction, so a batch cut in half would show as a
  // difference between the two counts.
  EXPECT_EQ(Get("select count(*) from hist_sio"), std::to_string(applied));
  // Applied messages are exactly the ones gone from the queue, oldest first.
  EXPECT_EQ(std::stoll(Get("select count(*) from queue_in")), kCrashMessages - applied);
  // Matches by item and not only by number, so a message that is both applied and still queued
  // would be found.
  EXPECT_EQ(Get("select count(*) from queue_in q join sio s on s.shk_id = q.data ->> 'shk_id'"), "0");
  // The ids start at 1 in queue order, so a highest id equal to the count means that no message
  // was skipped. With 310 items, the highest id must be 310.
  EXPECT_EQ(Get("select max(shk_id) = count(*) from sio"), "1");
  // The next import goes on where the killed one stopped.
  ASSERT_TRUE(RW_job_import(ctx_, *db_));
  // One more run adds exactly one batch, which shows that the dead importer left neither a lock
  // nor a half-finished state in the way.
  EXPECT_EQ(std::stoll(Get("select count(*) from sio")), applied + kImportBatch);
}

}  // namespace
}  // namespace sync_queue
