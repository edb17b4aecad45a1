// The local store's stock operations against a small office on the real schema: items on
// shelves, cells, in boxes and on the wavebreaker, with their order positions.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/db_qxrbo/item_stream.h"
#include "internal/db_qxrbo/testing.h"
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

// Exercises the SQLite-backed store on a database file that the fixture creates and migrates anew
// for each fixture test. A test seeds tables with plain SQL, calls the store, then checks the
// returned records or reads the tables back through the same database handle. The read tests
// compare lists, flags, counters and streams with a fixed set of nine items; the write tests
// follow one call through stock, history, placement counter, positions and outgoing queue. Two
// tests stand outside the fixture: one drives the item streams over a mock, the other runs in a
// child process that is killed in the middle of its writes. Query files are installed
// process-wide, so they must be set before a store is used.
extern char** environ;

namespace db_sqlite {
namespace {

using base::SqlValue;
using models::ShkInOffice;
using models::ShkInOfficeList;

// The environment variable that turns the crash writer into a real writer in a child process.
constexpr const char* kCrashDbEnv = "ULVO_STOCK_CRASH_DB";

// Gives null when opening or migrating fails, which SetUp turns into a failed assertion. The
// connection string asks for write-ahead logging, so reads can go on while another connection
// writes, and for a wait of up to 5000 ms on a lock. Tests with a second writer, in a thread or in
// a child process, depend on both.
std::shared_ptr<sql::DB> OpenMigrated(const std::filesystem::path& file) {
  auto db = sql::DB::Open("sqlite3", "file:" + file.string() + "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
  if (!db) return nullptr;
  (*db)->SetMaxOpenConns(2);
  (*db)->SetMaxIdleConns(1);
  migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
  if (!migration::Migrate("embed:///migrate", **db)) return nullptr;
  return *db;
}

// Builds the smallest element that places an item: number, location and location type, with the
// other fields left absent. A test then sets just the fields it is about. The type numbers used
// here are 1 incoming box, 2 return box, 3 shelf, 4 courier, 6 wavebreaker cell and 7 gone to the
// warehouse, so Put(2001, 12, 3) puts item 2001 on shelf 12.
ShkInOffice Put(std::int64_t shk, std::int64_t location, std::int64_t type) {
  ShkInOffice it;
  it.ShkId = {shk, true};
  it.Location_id = {location, true};
  it.LocationTypeId = {type, true};
  return it;
}

// Builds a removal from the item number and the deletion mark alone. It names no location: the
// queued message of a removal takes that from the stored row, as the Removals test checks.
ShkInOffice Remove(std::int64_t shk) {
  ShkInOffice it;
  it.ShkId = {shk, true};
  it.IsDeleted = {true, true};
  return it;
}

null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }

using logger::testing::CaptureLog;

// Owns one database directory, one database handle and one store per test. The seeds are separate
// calls and not part of SetUp, since several tests check what happens without a bound office or
// with an empty stock.
class StockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep the directories apart when several copies of
    // the test binary run at once.
    dir_ = std::filesystem::temp_directory_path() / ("stock_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process that was killed leaves its directory behind, and process ids come round again.
    // Clearing first ensures that the migration starts from an empty file and not from old rows.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = OpenMigrated(dir_ / "database.sqlite");
    ASSERT_TRUE(db_);
    // The store takes its query texts from this process-wide set. It has to be in place before the
    // first store call; with NoFiles_t installed a read fails with "sqlfiles not initialized".
    SetFiles(std::make_shared<Files_t>());
    store_ = std::make_unique<QXRBO_t>(db_qxrbo::DbEntry_t{db_, "localhost"});
  }
  // Undoes SetUp in reverse: the store goes before the handle it was built from, and both go
  // before the directory with the database file is deleted. NoFiles_t is put back so that no later
  // test works by accident with query files it did not install itself.
  void TearDown() override {
    SetFiles(std::make_shared<NoFiles_t>());
    store_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // ASSERT_TRUE needs a void function and leaves only this helper, not the test that called it. A
  // failing statement is therefore reported with its SQL text, and the calling test runs on. One
  // call may hold several statements separated by semicolons.
  void Exec(const std::string& sql) { ASSERT_TRUE(db_->Exec(ctx_, sql)) << sql; }

  // The bound office (earlier id 90), the statuses and the order positions.
  void SeedOffice() {
    // The earlier office ids are JSON text, so '[90]' makes a position destined for office 90,
    // such as R2, count as the office's own. R3 goes to 200 and is foreign. The db_id 5 comes back
    // in the queued messages. is_final decides an item's final flag through its position: R4 in
    // status 8 is final, R1 in status 1 is not. The payment types carry the household and
    // utilisation marks that the reads join in.
    Exec(
        "insert into office(office_id, office_name, country, utc_time_zone, old_office_ids) "
        "values (100, 'Пункт', 'RU', 3, '[90]');"
        "insert into db_param(db_id) values (5);"
        "insert into status(status_id, status_name, is_final) values (1, 'в пути', 0), (7, 'курьер', 0), "
        "(8, 'отказ', 1), (16, 'продан', 1), (28, 'на полке', 0), (101, 'другой', 1), (0, 'нет', 0);"
        "insert into payment_type_from_cc(payment_type, payment_type_id, household_needs, "
        "utilization_after_cancel) values ('CRD', 1, 0, 0), ('HHN', 2, 1, 0), ('UAC', 3, 0, 1);");
    // rid, destination, status, customer, payment, subject, sale conditions, sm.
    Exec(
        "insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, nm_id, chrt_id, "
        "price, photo_count, brand_name, contents, imt_name, tech_size, payment_type, subject_id, "
        "sale_conditions, sm_id, lat, lon, is_adult, currency_iso, entry, order_shard, imt_descr_name) values "
        "(1, 'R1', 100, 1, 'U1', 'Анна', 79990000001, 501, 601, 12345, 3, 'Бренд', 'Состав', 'Пальто', 'M', 'CRD', "
        "10, 0, 1, '55.75', '37.61', 0, 'RUB', 'E1', 'S1', 'Пальто длинное'),"
        "(1, 'R2', 90, 28, 'U1', 'Анна', 79990000001, 502, 602, 500, 1, null, null, null, null, 'CRD', 10, 0, 1, "
        "null, null, 0, 'RUB', null, null, null),"
        "(1, 'R3', 200, 1, 'U2', 'Борис', 79990000002, 503, 603, 700, 1, null, null, null, null, 'CRD', 10, 0, 1, "
        "null, null, 0, 'RUB', null, null, null),"
        "(1, 'R4', 100, 8, 'U3', 'Вера', 79990000003, 504, 604, 800, 1, null, null, null, null, 'SRR', 452, 0, "
        "1, null, null, 0, 'RUB', null, null, null),"
        "(1, 'R5', 100, 1, 'U4', 'Глеб', 79990000004, 505, 605, 900, 1, null, null, null, null, 'SRD', 10, 0, 30, "
        "null, null, 0, 'RUB', null, null, null),"
        "(1, 'R6', 100, 1, 'U5', 'Дина', 79990000005, 506, 606, 1000, 1, null, null, null, null, 'CRD', 10, 4, 1, "
        "null, null, 1, 'RUB', null, null, null),"
        "(1, 'R7', 100, 16, 'U6', 'Егор', 79990000006, 507, 607, 1100, 1, null, null, null, null, 'HHN', 10, 0, "
        "5, null, null, 0, 'RUB', null, null, null),"
        "(1, 'R8', 100, 1, 'U7', 'Жанна', 79990000007, 508, 608, 1200, 1, null, null, null, null, 'CRD', null, 0, "
        "1, null, null, 0, 'RUB', null, null, null)");
  }

  // Items on a shelf, on wavebreaker cells, in an incoming box, with a courier, in a return box
  // and gone to the warehouse.
  void SeedStock() {
    // Many expectations are counted from these nine rows, so a new row or a changed value shifts
    // several tests. Sticker 123 is deliberately on two items, 1001 of customer U1 and 1009 of U5.
    // 1005 names a position RX that SeedOffice does not create. The rows can also be inserted
    // without SeedOffice, which the tests without a bound office use.
    Exec(
        "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price, cancel_dt, cancel_type, "
        "return_dt, chrt_id, nm_id, sm_id, barcode, sfpack_id, qxsticker_id, qx_item, bag_id) values "
        // on shelf 12, own chrt/nm 0 (taken from the position)
        "(1001, 12, 3, 'U1', 'R1', null, null, null, null, 0, 0, null, '2000001', 555, 123, null, 4),"
        // on cell 7, position of the office's earlier id
        "(1002, 7, 6, 'U1', 'R2', 450, null, null, null, 9002, 9102, null, '2000002', null, null, null, null),"
        // in incoming box 700, position of another office: foreign
        "(1003, 700, 1, 'U2', 'R3', null, null, null, null, null, null, null, null, null, null, 'ABC123', null),"
        // on cell 8 without order position
        "(1004, 8, 6, 'U2', null, null, null, null, null, null, null, null, null, null, 124, null, null),"
        // with a courier, without order position
        "(1005, 900, 4, 'U3', 'RX', null, null, null, null, null, null, 5, null, null, null, null, null),"
        // refused jewellery in return box 800
        "(1006, 800, 2, 'U3', 'R4', null, '2025-04-09 10:00:00', 3, null, null, null, null, null, null, null, "
        "null, null),"
        // gone to the warehouse
        "(1007, 1, 7, 'U1', 'R1', null, null, null, null, null, null, null, null, null, null, null, null),"
        // refused with cancel type 9 on shelf 12: a supplier return due for utilisation, but not listed
        "(1008, 12, 3, 'U4', 'R5', null, '2025-04-09 10:00:00', 9, null, null, null, null, null, null, null, "
        "null, null),"
        // cancelled by the caller on shelf 13, sale conditions call for utilisation
        "(1009, 13, 3, 'U5', 'R6', null, '2025-04-09 10:00:00', 2, null, null, null, null, null, null, 123, "
        "null, null)");
  }

  // Reads the first column of the first row. A query that fails or gives no row is reported as a
  // test failure; a null or a value of another type gives -1 with no report of its own, so the
  // comparison at the caller has to catch it. None of the expected values here is negative.
  std::int64_t Int(const std::string& query) {
    auto rows = db_->Query(ctx_, query);
    EXPECT_TRUE(rows && rows->Next()) << query;
    if (!rows || rows->Values().empty()) return -1;
    const SqlValue& v = rows->Values()[0];
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
  }
  // Gives markers in place of a text so that null can be compared like a value: "<null>" for null,
  // "<not text>" for a number. An integer column therefore has to be cast in the query, as is done
  // for cancel_type in DerivedCancellations.
  std::string Text(const std::string& query) {
    auto rows = db_->Query(ctx_, query);
    EXPECT_TRUE(rows && rows->Next()) << query;
    if (!rows || rows->Values().empty()) return "<no row>";
    const SqlValue& v = rows->Values()[0];
    if (std::holds_alternative<std::nullptr_t>(v)) return "<null>";
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>";
  }

  // Collects the item numbers into a set, which drops order and repeats. Where order or a repeated
  // record matters, the tests compare Texts or the size of the list instead.
  static std::set<std::int64_t> Ids(const ShkInOfficeList& items) {
    std::set<std::int64_t> ids;
    for (const ShkInOffice& it : items) ids.insert(it.ShkId.Data);
    return ids;
  }
  // The pointer leads into the list passed in, so the caller must keep that list in a variable for
  // as long as it uses the item. Of several records with the same number the first is given, and
  // null if there is none.
  static const ShkInOffice* Find(const ShkInOfficeList& items, std::int64_t shk) {
    for (const ShkInOffice& it : items) {
      if (it.ShkId.Data == shk) return &it;
    }
    return nullptr;
  }

  base::Context ctx_;
  std::filesystem::path dir_;
  // The same handle the store was built on. Seeds made through it are visible to the store, and
  // what the store commits can be checked through it without going through the store's own reads.
  std::shared_ptr<sql::DB> db_;
  std::unique_ptr<QXRBO_t> store_;
};

// ---- The select lists: their column order is what the scans rely on ----

TEST_F(StockTest, EveryQueryFileSelectsTheColumnsInTheirOrder) {
  // params is the number of placeholders in the query file, and columns are the names it must
  // select, from left to right. Adding, dropping or moving a column in a query means changing this
  // list and the scan that reads it together.
  struct Case {
    const char* file;
    int params;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"queries/sio_get_all_v003",
       3,
       {"shk_id",
        "location_id",
        "location_type_id",
        "user_id",
        "barcode",
        "rid",
        "user_name",
        "chrt_id",
        "nm_id",
        "price",
        "photo_count",
        "brand_name",
        "contents",
        "imt_name",
        "tech_size",
        "cancel_dt",
        "sfpack_id",
        "user_phone",
        "need_return",
        "qxsticker_id",
        "is_courier",
        "is_final_status",
        "sm_id",
        "payment_type",
        "qx_item",
        "sale_conditions",
        "subject_id",
        "need_utilization",
        "bag_id",
        "is_adult",
        "goods_sticker"}},
      {"queries/sio_get_user_shk_v002",
       3,
       {"shk_id",      "location_id",  "location_type_id", "user_id",   "user_name",   "user_phone",
        "barcode",     "rid",          "chrt_id",          "nm_id",     "price",       "photo_count",
        "brand_name",  "contents",     "imt_name",         "tech_size", "cancel_dt",   "sfpack_id",
        "need_return", "qxsticker_id", "is_courier",       "qx_item",   "is_household", "goods_sticker"}},
      {"queries/sio_get_by_location_v003",
       2,
       {"shk_id",     "location_id", "location_type_id", "barcode",     "rid",
        "user_id",    "user_name",   "user_phone",       "chrt_id",     "nm_id",
        "price",      "photo_count", "brand_name",       "contents",    "imt_name",
        "tech_size",  "cancel_dt",   "sfpack_id",        "need_return", "qxsticker_id",
        "is_courier", "qx_item",     "sale_conditions",  "lat",         "lon",
        "subject_id", "bag_id",      "is_adult",         "goods_sticker"}},
      {"queries/shk_get_v002", 3, {"dt",           "shk_id",      "barcode",    "rid",          "user_id",
                                   "user_name",    "user_phone",  "chrt_id",    "nm_id",        "price",
                                   "need_return",  "photo_count", "brand_name", "contents",     "imt_name",
                                   "tech_size",    "is_courier",  "sf_pack_id", "qxsticker_id", "sm_id",
                                   "payment_type", "qx_item",     "subject_id", "is_adult",     "is_final_status",
                                   "is_household"}},
      {"queries/sio_set_get_v001",
       1,
       {"shk_id", "office_id", "is_deleted", "is_sold", "location_type_id", "location_id", "qxsticker_id", "rid",
        "user_id", "chrt_id", "nm_id", "sm_id"}},
      {"queries/sio_get_all_simple_v001", 0, {"location_id", "location_type_id", "user_id", "is_courier", "nm_id"}},
      {"queries/sio_get_all_agg_v001",
       0,
       {"total_count", "on_transfer_count", "wavebreaker_cell_count", "on_place_and_wavebreaker_count", "reject_count",
        "reject_on_transfer_count", "is_foreign_count", "uio_count", "tb_in_not_accepted_count",
        "need_utilization_count"}},
      {"queries/sio_get_all_agg_for_franchise_v001", 1, {"office_id", "total_count", "on_transfer_count"}},
      {"queries/pwa_sio_get_all_v001", 0, {"shk_id",      "location_id",     "location_type_id",
                                           "user_id",     "barcode",         "rid",
                                           "user_name",   "chrt_id",         "nm_id",
                                           "cancel_dt",   "return_dt",       "sfpack_id",
                                           "user_phone",  "qxsticker_id",    "sm_id",
                                           "need_return", "is_foreign",      "photo_count",
                                           "entry",       "order_shard",     "imt_name",
                                           "tech_size",   "price",           "imt_descr_name",
                                           "contents",    "is_final_status", "qx_item",
                                           "brand_name",  "need_utilization"}},
      {"queries/tb_out_doc_get_by_transfer_box_v001", 1, {"shk_id", "shk_type_id", "dt", "employee_id"}},
  };
  for (const Case& c : cases) {
    auto file = GetFiles()->Load(c.file);
    ASSERT_TRUE(file) << c.file;
    // Only the first piece is run below, so a file that splits into several statements would be
    // checked in part. The size check rules that out.
    ASSERT_EQ(file->pieces.size(), 1u) << c.file;
    // Each placeholder is bound to null. The names of the columns do not depend on the arguments
    // or on rows being present, so no seed is needed.
    const std::vector<SqlValue> args(c.params, SqlValue(nullptr));
    auto rows = db_->Query(ctx_, file->pieces.front(), args);
    ASSERT_TRUE(rows) << c.file << ": " << rows.error().Text();
    EXPECT_EQ(rows->Columns(), c.columns) << c.file;
  }
}

// ---- Item reads ----

TEST_F(StockTest, SioGetAllFiltersByCustomerTypesAndSearch) {
  SeedOffice();
  SeedStock();
  using Types = std::optional<std::vector<std::int64_t>>;
  // customer, types and search are independent filters, and an absent one does not narrow the
  // list. types needs both forms: nullopt takes all the listed types, while a present empty list
  // takes none.
  struct Case {
    const char* name;
    null::String customer;
    Types types;
    null::String search;
    std::set<std::int64_t> want;
  };
  // How the texts are read: "123abc" gives the number 123, which is the sticker of 1001 and 1009,
  // while 1003 stays out because its code "ABC123" is a different text. The blank in " 555" is
  // skipped, leaving the safe-pack number of 1001. For U1 the table also holds 1007, but it has
  // type 7 and is left out, so 1001 and 1002 remain.
  const std::vector<Case> cases = {
      {"everything but type 7", {}, std::nullopt, {}, {1001, 1002, 1003, 1004, 1005, 1006, 1008, 1009}},
      {"one customer", S("U1"), std::nullopt, {}, {1001, 1002}},
      {"cells and shelves", {}, Types{{6, 3}}, {}, {1001, 1002, 1004, 1008, 1009}},
      {"a present empty type list matches nothing", {}, Types{std::vector<std::int64_t>{}}, {}, {}},
      {"type 7 is never listed", {}, Types{{7}}, {}, {}},
      {"digits then letters: numbers 123 and the item code", {}, std::nullopt, S("123abc"), {1001, 1009}},
      {"the exact item code", {}, std::nullopt, S("ABC123"), {1003}},
      {"a safe-pack number", {}, std::nullopt, S(" 555"), {1001}},
      {"an empty search text matches nothing", {}, std::nullopt, S(""), {}},
      {"letters read as 0, which is no number", {}, std::nullopt, S("abc"), {}},
      {"all three filters", S("U1"), Types{{3}}, S("1001"), {1001}},
  };
  for (const Case& c : cases) {
    auto out = store_->RO_sio_get_all(ctx_, I(100), c.customer, c.types, c.search);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.err->Text();
    EXPECT_EQ(Ids(out.value), c.want) << c.name;
  }
}

TEST_F(StockTest, SioGetAllComputesTheItemFlags) {
  SeedOffice();
  SeedStock();
  auto out = store_->RO_sio_get_all(ctx_, I(100), {}, std::nullopt, {});
  ASSERT_TRUE(out.ok()) << out.err->Text();
  struct Want {
    std::int64_t shk;
    bool need_return, is_final, need_util, is_courier;
  };
  // The rows separate the causes of each flag. 1006 is final through its position's status 8,
  // whereas the position of 1008 is in status 1, so only cancel type 9 makes it final. 1009 is
  // cancelled too, with type 2, and is not final: a cancellation by itself is not enough. 1004 and
  // 1005 both lack a position, and the courier alone keeps 1005 from being marked for return.
  const Want wants[] = {
      {1001, false, false, false, false},  // own office, status not final
      {1002, false, false, false, false},  // the office's earlier id
      {1003, true, false, false, false},   // foreign: destined for another office
      {1004, true, true, false, false},    // no position: foreign, status missing
      {1005, false, true, false, true},    // no position but with a courier; shipment kind 5
      {1006, true, true, false, false},    // refused jewellery: never utilised
      {1008, true, true, false, false},    // cancel type 9: final, not utilised
      {1009, true, false, true, false},    // sale conditions bit 4
  };
  for (const Want& w : wants) {
    const ShkInOffice* it = Find(out.value, w.shk);
    // Stops the test if an item is missing from the list, because the following lines read through
    // the pointer.
    ASSERT_NE(it, nullptr) << w.shk;
    EXPECT_EQ(it->NeedReturn, (null::Bool{w.need_return, true})) << w.shk;
    EXPECT_EQ(it->Is_final_status, (null::Bool{w.is_final, true})) << w.shk;
    EXPECT_EQ(it->NeedUtilization, (null::Bool{w.need_util, true})) << w.shk;
    EXPECT_EQ(it->IsCourier, (null::Bool{w.is_courier, true})) << w.shk;
  }
  // Article ids of the item unless 0, else the position's; the price as rubles; every other
  // column in its field.
  const ShkInOffice* a = Find(out.value, 1001);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Location_id, I(12));
  EXPECT_EQ(a->LocationTypeId, I(3));
  EXPECT_EQ(a->UserId, S("U1"));
  EXPECT_EQ(a->Barcode, S("2000001"));
  EXPECT_EQ(a->Srid, S("R1"));
  EXPECT_EQ(a->UserName, S("Анна"));
  EXPECT_EQ(a->ChrtId, I(601));
  EXPECT_EQ(a->NmId, I(501));
  // IntPart(2) gives the amount as a whole number of hundredths, so 12345 stands for 123.45
  // rubles. The stock row of 1001 has no price of its own, and the amount comes from position R1.
  EXPECT_EQ(a->Price.IntPart(2), (std::pair<std::int64_t, bool>{12345, true}));
  EXPECT_EQ(a->PhotoCount, I(3));
  EXPECT_EQ(a->BrandName, S("Бренд"));
  EXPECT_EQ(a->Contents, S("Состав"));
  EXPECT_EQ(a->ImtName, S("Пальто"));
  EXPECT_EQ(a->Size, S("M"));
  EXPECT_FALSE(a->CancelDt.Valid);
  EXPECT_EQ(a->SafePackId, I(555));
  EXPECT_EQ(a->UserPhone, I(79990000001));
  EXPECT_EQ(a->StickerId, I(123));
  EXPECT_EQ(a->Sm_id, I(1));
  EXPECT_EQ(a->Payment_type, S("CRD"));
  EXPECT_EQ(a->SaleConitions, I(0));
  EXPECT_EQ(a->SubjectId, I(10));
  EXPECT_EQ(a->BagId, I(4));
  EXPECT_EQ(a->IsAdult, (null::Bool{false, true}));
  EXPECT_EQ(a->LocationName, S("Полка 12 пакет 4"));  // completed by SetFlags
  const ShkInOffice* b = Find(out.value, 1002);
  ASSERT_NE(b, nullptr);
  // The stock row's own 9002 wins over the 602 of position R2. With 1001, whose own value is 0,
  // this shows both sides of the choice.
  EXPECT_EQ(b->ChrtId, I(9002));
  EXPECT_EQ(b->Price.IntPart(2), (std::pair<std::int64_t, bool>{450, true}));  // the item's own price
  const ShkInOffice* c = Find(out.value, 1008);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->CancelDt.Valid);
  EXPECT_EQ(c->IsSupplierReturn, (null::Bool{true, true}));  // shipment kind 30, by SetFlags
}

TEST_F(StockTest, ItemsWithoutABoundOfficeAreNotListed) {
  // SeedOffice is left out, so no office row exists. Passing office 100 to the reads does not
  // replace it: the three stock reads still come back empty.
  SeedStock();
  Exec("insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id) values ('R1', 3001, 1, 100, 700)");
  EXPECT_TRUE(store_->RO_sio_get_all(ctx_, I(100), {}, std::nullopt, {}).value.empty());
  EXPECT_TRUE(store_->RO_sio_get_user_shk(ctx_, I(100), I(1001), {}, {}).value.empty());
  EXPECT_TRUE(store_->RO_sio_get_by_location(ctx_, I(100), {}, {}).value.empty());
  // This lookup finds its item among the box contents in stb, not in the stock, and gives it even
  // though there is neither an office nor a position R1.
  auto shk = store_->RO_shk_get(ctx_, I(100), I(3001), {}, {});
  ASSERT_TRUE(shk.ok());
  EXPECT_EQ(Ids(shk.value), std::set<std::int64_t>{3001});
}

// A write of an item read from the stock puts back what the read gave: a goods sticker the read
// left out would look missing and be replaced by the next scanned text.
TEST_F(StockTest, EveryStockReadGivesTheStoredGoodsSticker) {
  SeedOffice();
  SeedStock();
  // The text has a separator and a tail of its own, so a read that cut or rebuilt the sticker
  // would not match it.
  Exec("update sio set goods_sticker = '#QN1001;own' where shk_id = 1001");
  const ShkInOfficeList reads[] = {
      store_->RO_sio_get_all(ctx_, I(100), {}, std::nullopt, {}).value,
      store_->RO_sio_get_user_shk(ctx_, I(100), I(1001), {}, {}).value,
      store_->RO_sio_get_by_location(ctx_, I(100), I(12), I(3)).value,
  };
  for (const ShkInOfficeList& read : reads) {
    // Each read has to bring at least one item besides 1001, so that the absent sticker is checked
    // as well as the stored one. The location read, for example, gives 1001 and 1008 from shelf
    // 12.
    ASSERT_GT(read.size(), 1u);
    for (const ShkInOffice& it : read) {
      const null::String want = it.ShkId.Data == 1001 ? null::String{"#QN1001;own", true} : null::String{};
      EXPECT_EQ(it.Goods_sticker_ro, want) << it.ShkId.Data;
    }
  }
}

// The lookup goes in two steps: the scanned value finds items, and the customers of those items
// then decide what is listed. The result can thus hold items that do not match the scan at all.
TEST_F(StockTest, SioGetUserShkListsTheStockOfEveryMatchingCustomer) {
  SeedOffice();
  SeedStock();
  struct Case {
    const char* name;
    null::Int64 scanned, second;
    null::String code;
    std::set<std::int64_t> want;
  };
  // Traced through the seed: 123 finds 1001 of U1 and 1009 of U5, so U1's 1002 joins the list.
  // "ABC123" finds 1003 of U2, which brings 1004 along. 555 finds 1001, which gives U1's two items
  // again.
  const std::vector<Case> cases = {
      {"an item number", I(1002), {}, {}, {1001, 1002}},  // type 7 of the customer is left out
      // 123 is the sticker of one customer's item and of another's: both customers' stock.
      {"a sticker of two customers", I(123), {}, {}, {1001, 1002, 1009}},
      {"the item code", {}, {}, S("ABC123"), {1003, 1004}},
      {"the safe-pack number alone", {}, I(555), {}, {1001, 1002}},
      {"nothing matches", I(4242), {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto out = store_->RO_sio_get_user_shk(ctx_, I(100), c.scanned, c.second, c.code);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.err->Text();
    EXPECT_EQ(Ids(out.value), c.want) << c.name;
  }
  auto out = store_->RO_sio_get_user_shk(ctx_, I(100), I(1001), {}, {});
  const ShkInOffice* a = Find(out.value, 1001);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->UserPhone, I(79990000001));
  EXPECT_EQ(a->Price.IntPart(2), (std::pair<std::int64_t, bool>{12345, true}));
  // Position R1 is paid by 'CRD', a type seeded with household_needs 0, so the flag is present and
  // false rather than absent.
  EXPECT_EQ(a->Is_household, (null::Bool{false, true}));
  EXPECT_EQ(a->NeedReturn, (null::Bool{false, true}));
}

TEST_F(StockTest, SioGetByLocationMatchesAbsentArgumentsToAnything) {
  SeedOffice();
  SeedStock();
  struct Case {
    const char* name;
    null::Int64 location, type;
    std::set<std::int64_t> want;
  };
  // Each argument narrows on its own: type 6 alone gives the items of cells 7 and 8. With neither
  // given, the read has no rule against type 7, so 1007 appears here although the list by customer
  // and search leaves it out.
  const std::vector<Case> cases = {
      {"one cell", I(7), I(6), {1002}},
      {"every wavebreaker cell", {}, I(6), {1002, 1004}},
      {"one shelf", I(12), I(3), {1001, 1008}},
      {"both absent: the whole table, type 7 too", {}, {}, {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}},
      {"an empty cell", I(9), I(6), {}},
  };
  for (const Case& c : cases) {
    auto out = store_->RO_sio_get_by_location(ctx_, I(100), c.location, c.type);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(Ids(out.value), c.want) << c.name;
  }
  auto out = store_->RO_sio_get_by_location(ctx_, I(100), I(12), I(3));
  const ShkInOffice* a = Find(out.value, 1001);
  ASSERT_NE(a, nullptr);
  // The seed stores the coordinates as the texts '55.75' and '37.61', and the read gives them as
  // numbers. A text that is no number fails the read, which ReadFailuresComeBackAsErrors uses.
  EXPECT_EQ(a->CourierLat, (null::Float64{55.75, true}));
  EXPECT_EQ(a->CourierLong, (null::Float64{37.61, true}));
  EXPECT_EQ(a->IsAdult, (null::Bool{false, true}));
  EXPECT_EQ(a->UserName, S("Анна"));
}

TEST_F(StockTest, ShkGetReturnsTheBestCandidate) {
  SeedOffice();
  // Three rows match the number 4001: item 4001 in box 700 from 1 April, item 4002 by its sticker
  // in box 701 from 2 April, and item 4001 again from 5 April with box 0. Being in a box goes
  // before the date, so the newest row loses and 4002 is returned.
  Exec(
      "insert into stb(cr_dt, rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, qxsticker_id, sfpack_id, "
      "qx_item, sm_id, user_id, barcode) values "
      // 4001's number is also the sticker of 4002, which is newer; both in boxes
      "('2025-04-01 10:00:00', 'R1', 4001, 1, 100, 700, 77, null, null, null, 'UX', '2000001'),"
      "('2025-04-02 10:00:00', 'R2', 4002, 1, 100, 701, 4001, null, null, null, null, null),"
      // newest of all, but in no box
      "('2025-04-05 10:00:00', 'R3', 4001, 1, 100, 0, null, null, null, null, null, null),"
      "('2025-04-01 10:00:00', '0', 4003, 1, 100, 702, null, 888, 'QX-1', 5, 'UY', null)");
  // The repository is a second source of candidates, with a current sticker 51 and an old one 50
  // that both lead to item 5001. Its date is written with 'T' and 'Z', unlike the ones in stb, and
  // still has to be read as a valid time.
  Exec(
      "insert into shk_repo(cr_dt, shk_id, qxsticker_id, chrt_id, nm_id, barcode, qxsticker_id_old, rv) values "
      "('2025-04-03T10:00:00Z', 5001, 51, 0, 9501, '2005001', 50, 1)");
  struct Case {
    const char* name;
    null::Int64 scanned, second;
    null::String code;
    std::int64_t want;  // 0: nothing
  };
  const std::vector<Case> cases = {
      {"a number of one item and the sticker of another: the newest in a box", I(4001), {}, {}, 4002},
      {"the old sticker of a repository item", I(50), {}, {}, 5001},
      {"the safe-pack number alone", {}, I(888), {}, 4003},
      {"the item code", {}, {}, S("QX-1"), 4003},
      {"unknown", I(99999), {}, {}, 0},
  };
  for (const Case& c : cases) {
    auto out = store_->RO_shk_get(ctx_, I(100), c.scanned, c.second, c.code);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.err->Text();
    if (c.want == 0) {
      EXPECT_TRUE(out.value.empty()) << c.name;
    } else {
      // At most one candidate is returned even when several match, as for 4001, so the size is
      // checked before the first record is read.
      ASSERT_EQ(out.value.size(), 1u) << c.name;
      EXPECT_EQ(out.value[0].ShkId, I(c.want)) << c.name;
    }
  }
  auto repo = store_->RO_shk_get(ctx_, I(100), I(51), {}, {});
  ASSERT_EQ(repo.value.size(), 1u);
  const ShkInOffice& r = repo.value[0];
  EXPECT_FALSE(r.UserId.Valid);  // the repository knows no customer
  EXPECT_FALSE(r.Srid.Valid);
  EXPECT_FALSE(r.ChrtId.Valid);  // 0 becomes absent
  EXPECT_EQ(r.NmId, I(9501));
  EXPECT_EQ(r.Barcode, S("2005001"));
  EXPECT_EQ(r.StickerId, I(51));
  EXPECT_TRUE(r.CreateDt.Valid);
  EXPECT_FALSE(r.Is_final_status.Valid);  // no status
  EXPECT_EQ(r.NeedReturn, (null::Bool{false, true}));

  // Item 4002 has no customer in its box row. Its rid R2 leads to the position, which supplies the
  // customer, the name, the article id and the price.
  auto boxed = store_->RO_shk_get(ctx_, I(100), I(4002), {}, {});
  ASSERT_EQ(boxed.value.size(), 1u);
  const ShkInOffice& b = boxed.value[0];
  EXPECT_EQ(b.Srid, S("R2"));
  EXPECT_EQ(b.UserId, S("U1"));  // the position's customer
  EXPECT_EQ(b.UserName, S("Анна"));
  EXPECT_EQ(b.ChrtId, I(602));
  EXPECT_EQ(b.Price.IntPart(2), (std::pair<std::int64_t, bool>{500, true}));
  EXPECT_EQ(b.CreateDt.Data.Format("2006-01-02 15:04:05"), "2025-04-02 10:00:00");

  auto courier = store_->RO_shk_get(ctx_, I(100), {}, {}, S("QX-1"));
  ASSERT_EQ(courier.value.size(), 1u);
  EXPECT_FALSE(courier.value[0].Srid.Valid);    // rid "0" becomes absent
  EXPECT_EQ(courier.value[0].UserId, S("UY"));  // no position: the candidate's customer
  EXPECT_EQ(courier.value[0].IsCourier, (null::Bool{true, true}));
  EXPECT_EQ(courier.value[0].SafePackId, I(888));
}

// ---- Counters and light lists ----

TEST_F(StockTest, StockCounters) {
  SeedOffice();
  SeedStock();
  // Box 700 has no acceptance date and 701 has one, so one box counts as not accepted. The two
  // rows in uio are the customers counted as being on fitting.
  Exec(
      "insert into uio(user_id) values ('U1'), ('U2');"
      "insert into tb_in_in_work(transfer_box_id, accept_dt) values (700, null), (701, '2025-04-09 10:00:00')");
  // A customer with an item on cell 7 and one on a shelf counts the cell.
  auto out = store_->RO_sio_get_all_agg(ctx_, I(100));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_TRUE(out.value && out.value->size() == 1);
  const models::ShkInOfficeReport& r = out.value->front();
  // The total is the nine seeded items less 1007, which has type 7. Cells 7 and 8 give the count
  // of 2 below, and U1 is the one customer with items both on a cell and on a shelf. The
  // utilisation counter takes 1008 although the item list leaves its flag false, so these two
  // queries do not have to agree.
  EXPECT_EQ(r.TotalCount, I(8));
  EXPECT_EQ(r.OnTransferCount, I(1));
  EXPECT_EQ(r.WavebreakerCellCount, I(2));
  EXPECT_EQ(r.OnPlaceAndWavebreakerCount, I(1));
  EXPECT_EQ(r.RejectCount, I(2));  // 1008, 1009: a return box does not count
  EXPECT_EQ(r.RejectOnTransferCount, I(0));
  EXPECT_FALSE(r.IsForeignCount.Valid);  // "sortCount" is always empty
  EXPECT_EQ(r.ClientsOnFittingCount, I(2));
  EXPECT_EQ(r.UnacceptedCount, I(1));
  // 1009 by its sale conditions and 1008, refused with cancel type 9, as a supplier return.
  EXPECT_EQ(r.ToUtilizeCount, I(2));
}

TEST_F(StockTest, StockCountersOfAnEmptyStock) {
  // With an office but no items the read still gives one record holding zeros, not an absent
  // value. Callers can therefore take the first record without treating an empty stock separately.
  SeedOffice();
  Exec("insert into uio(user_id) values ('U1')");
  auto out = store_->RO_sio_get_all_agg(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.value && out.value->size() == 1);
  // Compares the whole JSON text, which fixes the key names, their order and the null of
  // "sortCount". The counters of customers on fitting, unaccepted boxes and utilisation are not
  // part of that text, so the first of them is checked through its field below.
  EXPECT_EQ(*base::ToJson(*out.value),
            R"([{"totalCount":0,"onTransferCount":0,"wavebreakerCellCount":0,"onPlaceAndWavebreakerCount":0,)"
            R"("rejectCount":0,"rejectOnTransferCount":0,"sortCount":null}])");
  EXPECT_EQ(out.value->front().ClientsOnFittingCount, I(1));
}

TEST_F(StockTest, FranchiseCountersAreOneRecordOfZeros) {
  // Runs once with the office list absent and once with offices 1 and 2. Both give the same single
  // record, with office id 0, and not one record per office.
  for (const auto& ids :
       {std::optional<std::vector<std::int64_t>>{}, std::optional<std::vector<std::int64_t>>{{1, 2}}}) {
    auto out = store_->RO_sio_get_all_agg_for_franchise(ctx_, ids);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out.value && out.value->size() == 1);
    EXPECT_EQ(*base::ToJson(out.value->front()), R"({"officeId":0,"totalCount":0,"onTransferCount":0})");
  }
}

TEST_F(StockTest, ExpectedInOfficeCountsPositionsOnTheirWay) {
  EXPECT_EQ(store_->RO_shk_get_expected_in_office(ctx_, I(100)).value, I(0));  // no office bound
  SeedOffice();
  // Statuses 3 and 35 have no row in the seeded status table, so the count goes by the number in
  // the position. E3 is left out by its status 28 and E4 by its office 200, which leaves E1 and
  // E2.
  Exec(
      "insert into position(rv, rid, dst_office_id, status_id) values (1, 'E1', 100, 3), (1, 'E2', 90, 35), "
      "(1, 'E3', 100, 28), (1, 'E4', 200, 3)");
  // R1, R5, R6, R8 are in status 1, which is not on the way; E1 and E2 (earlier id) are.
  auto out = store_->RO_shk_get_expected_in_office(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value, I(2));
}

TEST_F(StockTest, SimpleListNeedsNoOffice) {
  SeedStock();
  auto out = store_->RO_sio_get_all_simple(ctx_, I(100));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->size(), 8u);  // type 7 left out
  bool seen_courier = false;
  for (const models::SioSimple_t& s : *out.value) {
    // Of the listed items only 1005 lies at location 900, so this picks out the one with the
    // courier. seen_courier makes sure the branch was really entered.
    if (s.Location_id == I(900)) {
      seen_courier = true;
      EXPECT_EQ(s.IsCourier, (null::Bool{true, true}));
      EXPECT_EQ(s.UserId, S("U3"));
      EXPECT_EQ(s.LocationTypeId, I(4));
    } else {
      EXPECT_EQ(s.IsCourier, (null::Bool{false, true}));
    }
  }
  EXPECT_TRUE(seen_courier);
  Exec("delete from sio");
  // An empty stock gives no list at all here, unlike the reads that return an empty one. A caller
  // has to test for a value before it walks the records.
  EXPECT_FALSE(store_->RO_sio_get_all_simple(ctx_, I(100)).value.has_value());  // no rows: absent
}

TEST_F(StockTest, PwaListsStockAndItemsExpectedInUnacceptedBoxes) {
  SeedOffice();
  SeedStock();
  // Each row of box contents after the first two breaks exactly one condition for being expected:
  // another office, a box already accepted, a status already set, or a type that is not an item.
  // Only 3001 meets them all. 1001 meets them too but is already in stock.
  Exec(
      "insert into tb_in_in_work(transfer_box_id, accept_dt) values (700, null), (701, '2025-04-09 10:00:00');"
      "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, barcode, status_id) values "
      "('R1', 1001, 1, 100, 700, 'stb-barcode', null),"  // in stock too: listed with its stock data
      "('R2', 3001, 1, 100, 700, '3001', null),"         // expected
      "('R2', 3002, 1, 200, 700, null, null),"           // for another office
      "('R2', 3003, 1, 100, 701, null, null),"           // box accepted already
      "('R2', 3004, 1, 100, 700, null, 28),"             // with a status
      "('R2', 3005, -11, 100, 700, null, null)");        // not an item
  auto out = store_->RO_sio_get_all_for_pwa(ctx_, I(100));
  ASSERT_TRUE(out.ok()) << out.err->Text();
  std::map<std::int64_t, const models::ShkInOfficePWA*> by_id;
  for (const auto& it : out.value) {
    // A set of numbers would hide an item listed twice. Item 1001 is both in the stock and in box
    // 700, so the repeat is checked while the map is being filled.
    EXPECT_EQ(by_id.count(it.ShkId.Data), 0u) << it.ShkId.Data;
    // The map holds pointers into out.value, which has to stay unchanged for the rest of the test.
    by_id[it.ShkId.Data] = &it;
  }
  std::set<std::int64_t> ids;
  for (const auto& [id, _] : by_id) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::int64_t>{1001, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 3001}));
  const auto* a = by_id[1001];
  EXPECT_EQ(a->Barcode, S("2000001"));
  EXPECT_EQ(a->Srid, S("R1"));
  // The mobile record gives the phone as text and, a few lines below, need_return as the number 0,
  // where the other stock reads give a number and a boolean. The two record types are not
  // interchangeable.
  EXPECT_EQ(a->UserPhone, S("79990000001"));
  EXPECT_EQ(a->Entry, S("E1"));
  EXPECT_EQ(a->OrderShard, S("S1"));
  EXPECT_EQ(a->ImtDescrName, S("Пальто длинное"));
  EXPECT_EQ(a->NeedReturn, I(0));
  EXPECT_EQ(a->IsForeign, (null::Bool{false, true}));
  EXPECT_EQ(a->Price.IntPart(2), (std::pair<std::int64_t, bool>{12345, true}));
  const auto* e = by_id[3001];
  // An expected item has no place in the stock yet, so its location type is absent. This is how it
  // can be told from the stock items in the same list.
  EXPECT_FALSE(e->LocationTypeId.Valid);
  EXPECT_EQ(e->UserId, S("U1"));  // the position's customer
  EXPECT_EQ(e->IsForeign, (null::Bool{false, true}));
  EXPECT_EQ(by_id[1003]->IsForeign, (null::Bool{true, true}));
  // The mobile list leaves cancel type 9 out of the final statuses.
  EXPECT_EQ(by_id[1008]->IsFinalStatus, (null::Bool{false, true}));
  EXPECT_EQ(by_id[1009]->NeedUtilization, (null::Bool{true, true}));
  Exec("delete from office");
  EXPECT_TRUE(store_->RO_sio_get_all_for_pwa(ctx_, I(100)).value.empty());
}

TEST_F(StockTest, DocumentsOfABoxAreNamedByType) {
  // The barcode depends on the type: number 10 of type 5 becomes "RRID10", number 11 of type 2
  // becomes "DOCT11", and type -11 has an empty but present barcode. Document 12 lies in box 701
  // and must not appear for box 700.
  Exec(
      "insert into tb_out_doc(dt, employee_id, shk_id, shk_type_id, transfer_box_id) values "
      "('2025-04-09 10:00:00', 3, 9, -11, 700), ('2025-04-09 10:01:00', 3, 10, 5, 700), "
      "('2025-04-09 10:02:00', 4, 11, 2, 700), ('2025-04-09 10:03:00', 4, 12, 2, 701)");
  auto out = store_->RO_tb_doc_get_by_transfer_box(ctx_, I(100), I(700));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.value);
  std::map<std::int64_t, models::DocInOffice> by_id;
  for (const auto& d : *out.value) by_id[d.DocId.Data] = d;
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id[9].Name, S("Картон"));
  EXPECT_EQ(by_id[9].Barcode, S(""));
  EXPECT_EQ(by_id[9].TransferBoxId, I(700));
  EXPECT_EQ(by_id[9].EmployeeId, I(3));
  EXPECT_EQ(by_id[10].Barcode, S("RRID10"));
  EXPECT_EQ(by_id[11].Barcode, S("DOCT11"));
  EXPECT_EQ(by_id[11].DocType__, I(2));
  EXPECT_EQ(by_id[11].Dt.Data.Format("2006-01-02 15:04:05"), "2025-04-09 10:02:00");
  // A box without documents gives an absent value, not an empty list.
  EXPECT_FALSE(store_->RO_tb_doc_get_by_transfer_box(ctx_, I(100), I(702)).value.has_value());
}

// The records of a read, each as its JSON text, in the order they came.
std::vector<std::string> Texts(const ShkInOfficeList& items) {
  // Comparing the JSON texts checks all encoded fields at once and keeps the order of the records,
  // which Ids would lose. An item that cannot be encoded gets a marker, so the two lists keep
  // their lengths.
  std::vector<std::string> out;
  for (const ShkInOffice& item : items) out.push_back(base::ToJson(item).value_or("<not encoded>"));
  return out;
}

TEST_F(StockTest, SioGetByLocationEachHandsOverTheListReadsRecordsInItsOrder) {
  SeedOffice();
  SeedStock();
  struct Case {
    null::Int64 location, type;
  };
  // The pairs cover both arguments given, only the type given, neither given, and a cell without
  // items. In the last case the stream has to end with success and without calling the taker.
  for (const Case& c : std::vector<Case>{{I(7), I(6)}, {{}, I(6)}, {I(12), I(3)}, {{}, {}}, {I(9), I(6)}}) {
    auto list = store_->RO_sio_get_by_location(ctx_, I(100), c.location, c.type);
    ASSERT_TRUE(list.ok());
    ShkInOfficeList each;
    auto st = db_qxrbo::SioGetByLocationEach(*store_, ctx_, I(100), c.location, c.type,
                                             [&](const ShkInOffice& item) -> base::Status {
                                               each.push_back(item);
                                               return {};
                                             });
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Texts(each), Texts(list.value)) << c.location.String() << "/" << c.type.String();
  }

  // A refusal of the taker ends the read with it: nothing after that item is handed over.
  int taken = 0;
  // Without a location or a type the read has nine rows to give. The taker refuses the second one,
  // so a count of 2 shows that the stream stopped there, and the taker's own error text comes back
  // unchanged.
  auto st = store_->RO_sio_get_by_location_each(ctx_, I(100), {}, {}, [&](const ShkInOffice&) -> base::Status {
    return ++taken == 2 ? base::Fail("enough") : base::Status{};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "enough");
  EXPECT_EQ(taken, 2);
}

TEST_F(StockTest, SioGetAllEachHandsOverTheListReadsRecordsInItsOrder) {
  SeedOffice();
  SeedStock();
  using Types = std::optional<std::vector<std::int64_t>>;
  struct Case {
    null::String customer;
    Types types;
    null::String search;
  };
  // One case per filter and one without any. The list read is the measure here: its results are
  // checked against fixed numbers in SioGetAllFiltersByCustomerTypesAndSearch, and the stream only
  // has to agree with it.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}}, {S("U1"), std::nullopt, {}}, {{}, Types{{6, 3}}, {}}, {{}, std::nullopt, S("123abc")}};
  for (const Case& c : cases) {
    auto list = store_->RO_sio_get_all(ctx_, I(100), c.customer, c.types, c.search);
    ASSERT_TRUE(list.ok());
    ShkInOfficeList each;
    auto st = db_qxrbo::SioGetAllEach(*store_, ctx_, I(100), c.customer, c.types, c.search,
                                      [&](const ShkInOffice& item) -> base::Status {
                                        each.push_back(item);
                                        return {};
                                      });
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Texts(each), Texts(list.value)) << c.customer.Data << "/" << c.search.Data;
  }
}

TEST_F(StockTest, SioGetByLocationEachStopsAtARowThatDoesNotRead) {
  Exec("insert into sio(shk_id, location_id, location_type_id) values (1, 1, 3)");
  Exec("insert into office(office_id, office_name, country, utc_time_zone) values (100, 'П', 'RU', 3)");
  // SQLite keeps a text that does not convert to a number as it is, so the row can be stored and
  // fails only when it is read. The error thus comes up in the middle of the result and not when
  // the query starts.
  Exec("insert into position(rv, rid, lat) values (1, 'BAD', 'north')");
  Exec("insert into sio(shk_id, location_id, location_type_id, rid) values (2, 1, 3, 'BAD')");
  std::vector<std::int64_t> ids;
  auto st = store_->RO_sio_get_by_location_each(ctx_, I(100), {}, {}, [&](const ShkInOffice& item) -> base::Status {
    ids.push_back(item.ShkId.Data);
    return {};
  });
  ASSERT_FALSE(st);
  // The stream and the list read must report the same failure. Item 1 was handed over before it,
  // so a taker has to expect an error after it has already accepted items.
  EXPECT_EQ(st.error().Text(), store_->RO_sio_get_by_location(ctx_, I(100), {}, {}).err->Text());
  EXPECT_EQ(ids, std::vector<std::int64_t>{1});
}

// A back-end without the streams: the list read is walked, and its failure hands over nothing.
TEST(ItemStreams, WalkTheListOfABackEndWithoutAStream) {
  db_qxrbo::MockQXRBO mock;
  ShkInOfficeList items = {Put(1, 12, 3), Put(2, 12, 3)};
  const db_qxrbo::Out_t<ShkInOfficeList> read{items, std::nullopt};
  // The failed result carries the items as well as the error. It shows that the stream looks at
  // the error first: otherwise the taker would be given both items before the failure is reported.
  const db_qxrbo::Out_t<ShkInOfficeList> failed{items, base::Error("database is locked")};
  // Each stream is run twice below, so the mock answers the first call with the good result and
  // the second with the failed one.
  EXPECT_CALL(mock, RO_sio_get_by_location(testing::_, I(100), I(12), I(3)))
      .WillOnce(testing::Return(read))
      .WillOnce(testing::Return(failed));
  EXPECT_CALL(mock, RO_sio_get_all(testing::_, I(100), testing::_, testing::_, testing::_))
      .WillOnce(testing::Return(read))
      .WillOnce(testing::Return(failed));
  ShkInOfficeList got;
  // The taker collects into got by reference, so got is cleared before each run; otherwise items
  // of the run before would be counted in the next.
  const db_qxrbo::ItemStream_t::Each take = [&](const ShkInOffice& item) -> base::Status {
    got.push_back(item);
    return {};
  };
  const base::Context ctx = base::Context::Background();
  const std::pair<std::string, std::function<base::Status()>> streams[] = {
      {"by location", [&] { return db_qxrbo::SioGetByLocationEach(mock, ctx, I(100), I(12), I(3), take); }},
      {"all", [&] { return db_qxrbo::SioGetAllEach(mock, ctx, I(100), {}, std::nullopt, {}, take); }},
  };
  for (const auto& [name, stream] : streams) {
    got.clear();
    ASSERT_TRUE(stream()) << name;
    EXPECT_EQ(Texts(got), Texts(items)) << name;
    got.clear();
    auto st = stream();
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().Text(), "database is locked") << name;
    EXPECT_TRUE(got.empty()) << name;
  }
}

TEST_F(StockTest, ReadFailuresComeBackAsErrors) {
  Exec("insert into sio(shk_id, location_id, location_type_id) values (1, 1, 3)");
  Exec("insert into office(office_id, office_name, country, utc_time_zone) values (100, 'П', 'RU', 3)");
  // A coordinate that is not a number fails the row's scan; the records before it stay.
  Exec("insert into position(rv, rid, lat) values (1, 'BAD', 'north')");
  Exec("insert into sio(shk_id, location_id, location_type_id, rid) values (2, 1, 3, 'BAD')");
  auto out = store_->RO_sio_get_by_location(ctx_, I(100), {}, {});
  ASSERT_FALSE(out.ok());
  // The result holds a value and an error at the same time: item 1 was read before the row of item
  // 2 failed. A caller that looks only at the value would take a partial list for the whole one.
  EXPECT_EQ(Ids(out.value), std::set<std::int64_t>{1});
  // Takes the query files away under a store that is already built, which shows that the files are
  // looked up at the call. They need not be put back, as TearDown installs NoFiles_t too.
  SetFiles(std::make_shared<NoFiles_t>());
  auto none = store_->RO_sio_get_all(ctx_, I(100), {}, std::nullopt, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err->Text(), "sqlfiles not initialized");
}

// ---- The central stock write ----

class StockWriteTest : public StockTest {
 protected:
  // The base SetUp has to come first, because SeedOffice writes through the handle that it opens.
  // The stock itself starts empty here; tests that need the nine items call SeedStock themselves.
  void SetUp() override {
    StockTest::SetUp();
    SeedOffice();
  }
  // Returns the status instead of asserting on it, so the same helper serves writes that must
  // succeed and writes that must be refused.
  base::Status Write(const ShkInOfficeList& items, std::int64_t employee = 7) {
    return store_->RW_sio_set(ctx_, I(100), I(employee), items);
  }
  // The "sio" messages in queue order, as parsed JSON texts of one key.
  std::vector<std::string> Messages(const std::string& key) {
    std::vector<std::string> out;
    // A null or a missing key becomes the text 'null', so such a message still has an entry and
    // the results for different keys line up by index. Reading location_id after the two removals
    // gives {"7", "null"}, for example.
    auto rows = db_->Query(ctx_, "select coalesce(json_extract(data, '$." + key +
                                     "'), 'null') from queue_out where type = 'sio' order by log_id");
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) {
      const SqlValue& v = rows->Values()[0];
      // JSON numbers arrive as integers and texts as strings; both are turned into text so that
      // one vector can hold either. A value of another type adds no entry.
      if (auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
      if (auto* i = std::get_if<std::int64_t>(&v)) out.push_back(std::to_string(*i));
    }
    return out;
  }
};

TEST_F(StockWriteTest, PlacingAnItemWritesStockHistoryCounterAndMessage) {
  ShkInOffice it = Put(2001, 12, 3);
  it.Srid = S("R1");
  it.Price = null::Decimal64{99, 0, true};  // never stored: the position's price is
  ASSERT_TRUE(Write({it}));
  // All conditions sit in one count, so 1 means that a single row meets every one of them. The
  // element named only the place, the rid and a price; customer, article ids, currency and the
  // price 12345 were filled in from position R1.
  EXPECT_EQ(Int("select count(*) from sio where shk_id = 2001 and location_id = 12 and location_type_id = 3 "
                "and employee_id = 7 and user_id = 'U1' and rid = 'R1' and price = 12345 and chrt_id = 601 "
                "and nm_id = 501 and currency_iso = 'RUB' and context = 'sio_set' and first_on_place_dt is not null"),
            1);
  EXPECT_EQ(Int("select count(*) from hist_sio where shk_id = 2001 and is_deleted = 0"), 1);
  EXPECT_EQ(Int("select cnt from hist_shk_on_place_cnt where shk_id = 2001 and dt = date('now')"), 1);
  // Position R1 started in status 1, and placing its item on a shelf moved it to 28 within the
  // same call.
  EXPECT_EQ(Int("select status_id from position where rid = 'R1'"), 28);
  // The message's keys in their order.
  const std::string data = Text("select data from queue_out where type = 'sio'");
  std::vector<std::string> keys;
  {
    // json_each gives the keys in the order they have in the text, so the comparison below fails
    // on a moved key as well as on a missing or an added one.
    auto rows = db_->Query(ctx_, "select key from json_each((select data from queue_out where type = 'sio'))");
    ASSERT_TRUE(rows);
    while (rows->Next()) keys.push_back(std::get<std::string>(rows->Values()[0]));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"office_id",
                                            "db_id",
                                            "dt",
                                            "shk_id",
                                            "employee_id",
                                            "cancel_dt",
                                            "cancel_type",
                                            "return_dt",
                                            "barcode",
                                            "chrt_id",
                                            "nm_id",
                                            "rid",
                                            "user_id",
                                            "price",
                                            "currency_iso",
                                            "location_id",
                                            "location_type_id",
                                            "sfpack_id",
                                            "qxsticker_id",
                                            "sm_id",
                                            "is_deleted",
                                            "delete_type",
                                            "goods_sticker",
                                            "office_id_to_delete",
                                            "qx_item",
                                            "bag_id",
                                            "comment"}));
  EXPECT_TRUE(data.starts_with(R"({"office_id":100,"db_id":5,"dt":")")) << data;
  EXPECT_NE(data.find(R"("shk_id":2001,"employee_id":7,)"), std::string::npos) << data;
  EXPECT_NE(data.find(R"("price":12345,"currency_iso":"RUB","location_id":12,"location_type_id":3,)"),
            std::string::npos)
      << data;
}

TEST_F(StockWriteTest, AnEmptyListWritesNothing) {
  // An empty list is a success and not an error, and it leaves neither a message nor a history
  // row.
  ASSERT_TRUE(Write({}));
  EXPECT_EQ(Int("select count(*) from queue_out"), 0);
  EXPECT_EQ(Int("select count(*) from hist_sio"), 0);
}

TEST_F(StockWriteTest, TheDailyPlacementLimit) {
  for (int i = 0; i < 10; ++i) {
    // Even turns place the item on shelf 100 and odd turns on cell 101, so both types have to feed
    // the same counter. After the ten turns it stands at 10, which is the limit.
    ASSERT_TRUE(Write({Put(42, 100 + i % 2, i % 2 ? 6 : 3)})) << i;
  }
  // Moves to other location types and removals are not counted, and not refused.
  ASSERT_TRUE(Write({Put(42, 800, 2)}));
  auto refused = Write({Put(42, 12, 3)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Превышен лимит раскладки ШК 42 на полку за сутки.");
  // The refused placement left nothing behind. The counter is still 10, the queue holds eleven
  // messages, ten from the placements and one from the move into the return box, and the item
  // still lies in that box.
  EXPECT_EQ(Int("select cnt from hist_shk_on_place_cnt where shk_id = 42"), 10);
  EXPECT_EQ(Int("select count(*) from queue_out"), 11);
  EXPECT_EQ(Int("select location_type_id from sio where shk_id = 42"), 2);
  ASSERT_TRUE(Write({Remove(42)}));
  // Another day counts anew.
  Exec("update hist_shk_on_place_cnt set dt = date('now', '-1 day')");
  ASSERT_TRUE(Write({Put(42, 12, 3)}));
}

TEST_F(StockWriteTest, RefusalsLeaveEverythingAsItWas) {
  ASSERT_TRUE(Write({Put(43, 800, 2)}));
  const std::int64_t queued = Int("select count(*) from queue_out");
  struct Case {
    const char* name;
    ShkInOfficeList items;
    std::string text;
  };
  ShkInOffice no_id = Put(0, 12, 3);
  no_id.ShkId = {};
  // In both cases item 44 stands first and is valid by itself. The bad element comes after it, so
  // the checks further down can show that nothing of 44 was kept.
  const std::vector<Case> cases = {
      {"into the return box it lies in", {Put(44, 12, 3), Put(43, 800, 2)}, "ШК 43 уже находится в коробке 800."},
      {"an element without an item number", {Put(44, 12, 3), no_id}, "NOT NULL constraint failed: sio.shk_id"},
  };
  for (const Case& c : cases) {
    auto st = Write(c.items);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.text) << c.name;
  }
  // A failure in the middle of the create: the new item 45 names no location type, which the
  // stock requires, after item 44 was placed and queued in the same write.
  ShkInOffice no_type = Put(45, 12, 3);
  no_type.LocationTypeId = {};
  auto failed = Write({Put(44, 12, 3), no_type});
  ASSERT_FALSE(failed);
  // Only a part of the text is compared here, since the failure of the create may come with
  // further words around it, whereas the refusals above are compared in full.
  EXPECT_NE(failed.error().Text().find("NOT NULL constraint failed: sio.location_type_id"), std::string::npos)
      << failed.error().Text();
  // Stock, queue, placement counter and history all have to be without item 44. One transaction
  // covers the whole list, so an element that was already handled is undone together with the one
  // that failed.
  EXPECT_EQ(Int("select count(*) from sio where shk_id = 44"), 0);
  EXPECT_EQ(Int("select count(*) from queue_out"), queued);
  EXPECT_EQ(Int("select count(*) from hist_shk_on_place_cnt where shk_id = 44"), 0);
  EXPECT_EQ(Int("select count(*) from hist_sio where shk_id = 44"), 0);
  // The working table went with the rollback: the next write makes its own.
  ASSERT_TRUE(Write({Put(44, 12, 3)}));
}

TEST_F(StockWriteTest, AnItemFurtherOnNeverGoesBackIntoAnIncomingBox) {
  ASSERT_TRUE(Write({Put(46, 12, 3)}));
  const std::int64_t hist = Int("select count(*) from hist_sio");
  // The write reports success although the item is not moved. Such an element is passed over
  // without a history row and without a message, so the status alone does not tell a caller that
  // the move took place.
  ASSERT_TRUE(Write({Put(46, 700, 1)}));
  EXPECT_EQ(Int("select location_type_id from sio where shk_id = 46"), 3);
  EXPECT_EQ(Int("select count(*) from hist_sio"), hist);
  EXPECT_EQ(Int("select count(*) from queue_out"), 1);
  // A new item may come into an incoming box, and an item in one may be removed.
  ASSERT_TRUE(Write({Put(47, 700, 1)}));
  EXPECT_EQ(Int("select location_type_id from sio where shk_id = 47"), 1);
}

TEST_F(StockWriteTest, DerivedCancellations) {
  SeedStock();
  // Marks position R8 as cancelled, which is what makes item 2006 a cancellation for storage time.
  // The position's own status stays 1.
  Exec("insert into rid_canceled(rid) values ('R8')");
  ShkInOffice dup = Put(2002, 13, 6);
  dup.Srid = S("R1");  // 1001 on shelf 12 carries R1
  ShkInOffice sold = Put(2003, 14, 3);
  sold.Srid = S("R7");
  ShkInOffice sold_return = Put(2004, 14, 3);
  sold_return.Srid = S("R7");
  // The only difference from item 2003 is this return date. It keeps the rule for sold positions
  // from applying, so 2004 ends without a cancellation.
  sold_return.ReturnDt = null::Time{*base::ParseTime(base::kRFC3339, "2025-04-08T09:00:00Z"), true};
  ShkInOffice refused = Put(2005, 800, 2);
  refused.Srid = S("R4");
  ShkInOffice storage = Put(2006, 15, 3);
  storage.Srid = S("R8");
  ShkInOffice courier = Put(2007, 16, 3);
  courier.Office_id_to_delete = I(333);
  ShkInOffice passed = Put(2008, 17, 3);
  passed.CancelType = I(6);
  passed.CancelDt = null::Time{*base::ParseTime(base::kRFC3339, "2025-04-07T08:00:00Z"), true};
  // All seven elements go through one write, so the rules have to work element by element and must
  // not spill over from one to the next.
  ASSERT_TRUE(Write({dup, sold, sold_return, refused, storage, courier, passed}));

  struct Want {
    std::int64_t shk;
    std::string rid, user, cancel_type, comment;
    bool cancelled_now;
  };
  // The duplicate 2002 loses its rid and customer, so that R1 stays with item 1001 alone, while
  // the other cancelled items keep theirs. 2007 names no position and is cancelled with type 6
  // through its Office_id_to_delete. 2008 brought its own date and type, which are stored as
  // given.
  const Want wants[] = {
      {2002, "<null>", "<null>", "10", "Дубль ШК 1001 rid R1", true},
      {2003, "R7", "U6", "4", "Продан ШК 2003 rid R7", true},
      {2004, "R7", "U6", "<null>", "<null>", false},
      {2005, "R4", "U3", "4", "Отказной ШК 2005 rid R4", true},
      {2006, "R8", "U7", "4", "Отмена по сроку хранения ШК 2006 rid R8", true},
      {2007, "<null>", "<null>", "6", "<null>", true},
      {2008, "<null>", "<null>", "6", "Отмена передана в sio_set через cancel_dt", false},
  };
  for (const Want& w : wants) {
    const std::string where = " from sio where shk_id = " + std::to_string(w.shk);
    EXPECT_EQ(Text("select rid" + where), w.rid) << w.shk;
    EXPECT_EQ(Text("select user_id" + where), w.user) << w.shk;
    EXPECT_EQ(Text("select cast(cancel_type as text)" + where), w.cancel_type) << w.shk;
    EXPECT_EQ(Text("select comment" + where), w.comment) << w.shk;
    if (w.cancelled_now) {
      // 0.01 of a day is a little over 14 minutes, which leaves room for a slow run and still
      // tells a date set by this write from an older one.
      EXPECT_EQ(Int("select julianday('now') - julianday(cancel_dt) < 0.01" + where), 1) << w.shk;
    }
  }
  EXPECT_EQ(Text("select cancel_dt from sio where shk_id = 2008"), "2025-04-07T08:00:00Z");
  // The messages carry the element as completed.
  EXPECT_EQ(Messages("comment")[0], "Дубль ШК 1001 rid R1");
  EXPECT_EQ(Messages("rid")[0], "null");
  EXPECT_EQ(Messages("cancel_type")[0], "10");
  // A sold position does not become "placed".
  EXPECT_EQ(Int("select status_id from position where rid = 'R7'"), 16);
}

TEST_F(StockWriteTest, StoredCancellationsStay) {
  SeedStock();
  // 1006 carries cancel type 3; whatever the element gives, it keeps it.
  ShkInOffice it = Put(1006, 801, 2);
  it.CancelType = I(6);
  it.CancelDt = null::Time{*base::ParseTime(base::kRFC3339, "2025-04-07T08:00:00Z"), true};
  ASSERT_TRUE(Write({it}));
  EXPECT_EQ(Int("select cancel_type from sio where shk_id = 1006"), 3);
  // An item whose position was cancelled for storage time is cancelled anew at every write.
  Exec("insert into rid_canceled(rid) values ('R1')");
  ShkInOffice again = Put(1001, 13, 3);
  again.Srid = S("R1");
  // The old date makes the renewal visible: only a write that sets the cancellation again can
  // bring it to the present. The same update on 1007 below has the opposite outcome, since there
  // the date must disappear while the cancel type 2 remains.
  Exec("update sio set cancel_dt = '2020-01-01 00:00:00' where shk_id = 1001");
  ASSERT_TRUE(Write({again}));
  EXPECT_EQ(Int("select julianday('now') - julianday(cancel_dt) < 0.01 from sio where shk_id = 1001"), 1);
  EXPECT_EQ(Int("select cancel_type from sio where shk_id = 1001"), 4);
  // Back from the warehouse onto a shelf: the old cancel date is not inherited.
  Exec("update sio set cancel_dt = '2020-01-01 00:00:00', cancel_type = 2 where shk_id = 1007");
  ASSERT_TRUE(Write({Put(1007, 12, 3)}));
  EXPECT_EQ(Text("select cancel_dt from sio where shk_id = 1007"), "<null>");
  EXPECT_EQ(Int("select cancel_type from sio where shk_id = 1007"), 2);
}

TEST_F(StockWriteTest, MovesKeepTheFirstPlacementAndCountEachPlacement) {
  ASSERT_TRUE(Write({Put(48, 12, 3)}));
  // The first placement would otherwise be only moments old, and a wrongly renewed date could not
  // be told from a kept one.
  Exec("update sio set first_on_place_dt = '2020-01-01 00:00:00' where shk_id = 48");
  ShkInOffice move = Put(48, 7, 6);
  ASSERT_TRUE(Write({move}, 8));
  EXPECT_EQ(Text("select first_on_place_dt from sio where shk_id = 48"), "2020-01-01 00:00:00");
  EXPECT_EQ(Int("select cnt from hist_shk_on_place_cnt where shk_id = 48"), 2);
  EXPECT_EQ(Int("select employee_id from sio where shk_id = 48"), 8);
  // The placement, the test's own update and the move.
  EXPECT_EQ(Int("select count(*) from hist_sio where shk_id = 48"), 3);
  // A courier takes it: the position moves to status 7, its expected box contents with it.
  Exec(
      "update sio set rid = 'R5' where shk_id = 48;"
      "insert into stb(rid, shk_id, shk_type_id, dst_office_id, transfer_box_id, status_id) values "
      "('R5', 48, 1, 100, 700, null), ('R5', 49, 1, 100, 700, 16)");
  // The element names no position. R5 comes from the stored row, and through it the statuses of
  // the position and of the box contents are changed.
  ASSERT_TRUE(Write({Put(48, 900, 4)}));
  EXPECT_EQ(Int("select status_id from position where rid = 'R5'"), 7);
  EXPECT_EQ(Int("select status_id from stb where shk_id = 48"), 7);
  EXPECT_EQ(Int("select status_id from stb where shk_id = 49"), 16);  // sold stays sold
}

TEST_F(StockWriteTest, ElementPricesNeverReachTheStock) {
  SeedStock();
  // 1002 keeps its stored price: the element names no order position to take one from.
  ShkInOffice moved = Put(1002, 8, 6);
  moved.Price = null::Decimal64{99, 0, true};
  ASSERT_TRUE(Write({moved}));
  EXPECT_EQ(Int("select price from sio where shk_id = 1002"), 450);
  // The message carries the element as it was completed, not the stored row. No position was
  // named, so its price is null while the stock still holds 450.
  EXPECT_EQ(Messages("price"), std::vector<std::string>{"null"});
  // With a position the position's price, in kopecks, replaces it.
  ShkInOffice priced = Put(1002, 8, 6);
  priced.Srid = S("R2");
  priced.Price = null::Decimal64{99, 0, true};
  ASSERT_TRUE(Write({priced}));
  EXPECT_EQ(Int("select price from sio where shk_id = 1002"), 500);
}

TEST_F(StockWriteTest, PositionsOfOtherOfficesOrWithoutOfficeStay) {
  ShkInOffice other = Put(50, 12, 3);
  other.Srid = S("R3");  // destined for office 200
  ASSERT_TRUE(Write({other}));
  // The item itself is placed, but R3 belongs to office 200 and its status is not this office's to
  // change.
  EXPECT_EQ(Int("select status_id from position where rid = 'R3'"), 1);
  Exec("delete from office");
  ShkInOffice own = Put(51, 12, 3);
  own.Srid = S("R6");
  // Without a bound office the write still succeeds. Only the step that changes the position is
  // left out, since no destination can match.
  ASSERT_TRUE(Write({own}));
  EXPECT_EQ(Int("select status_id from position where rid = 'R6'"), 1);
}

TEST_F(StockWriteTest, Removals) {
  SeedStock();
  // 7777 is not in the stock. Removing it is not an error: it leaves no history row, as there was
  // nothing to record, but its message is queued all the same.
  ASSERT_TRUE(Write({Remove(1002), Remove(7777)}, 9));
  EXPECT_EQ(Int("select count(*) from sio where shk_id = 1002"), 0);
  // The history row is the stored row's, with the employee who wrote it last (none here).
  EXPECT_EQ(Int("select count(*) from hist_sio where shk_id = 1002 and is_deleted = 1 and delete_type = 7 and "
                "location_id = 7 and location_type_id = 6 and rid = 'R2' and employee_id is null and "
                "context = 'sio_set'"),
            1);
  EXPECT_EQ(Int("select count(*) from hist_sio where shk_id = 7777"), 0);
  // Both removals are queued; the first carries the item's old location.
  EXPECT_EQ(Messages("shk_id"), (std::vector<std::string>{"1002", "7777"}));
  EXPECT_EQ(Messages("is_deleted"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(Messages("delete_type"), (std::vector<std::string>{"7", "7"}));
  EXPECT_EQ(Messages("location_id"), (std::vector<std::string>{"7", "null"}));
  // The message names employee 9, who made the removal, while the history row keeps the employee
  // of the stored row. The two places answer different questions and need not agree.
  EXPECT_EQ(Messages("employee_id"), (std::vector<std::string>{"9", "9"}));
  EXPECT_EQ(Int("select count(*) from hist_shk_on_place_cnt"), 0);
}

TEST_F(StockWriteTest, V1ReturnsTheStateOfEachListedItem) {
  SeedStock();
  ShkInOffice it = Put(1001, 20, 3);
  // The same element stands twice with a removal in between. All three are written, which gives
  // three messages, but the answer has a record for each listed element that is still in the
  // stock, so two.
  auto out = store_->RW_sio_set_v1(ctx_, I(100), I(7), {it, Remove(1004), it});
  ASSERT_TRUE(out.ok()) << out.err->Text();
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 2u);  // none for the removed item, two for the item listed twice
  for (const models::Sio_set_v1_t& r : *out.value) {
    EXPECT_EQ(r.Shk_id, I(1001));
    EXPECT_EQ(r.Office_id, I(100));
    EXPECT_FALSE(r.Is_deleted.Valid);
    EXPECT_FALSE(r.Is_sold.Valid);
    EXPECT_EQ(r.Location_id, I(20));
    EXPECT_EQ(r.Location_type_id, I(3));
    // Sticker, rid and customer were not in the element. They come from the stored row, so the
    // answer shows the state after the write and not an echo of the input.
    EXPECT_EQ(r.Qxsticker_id, I(123));
    EXPECT_EQ(r.Rid, S("R1"));
    EXPECT_EQ(r.User_id, S("U1"));
  }
  EXPECT_EQ(Int("select count(*) from queue_out"), 3);
  auto refused = store_->RW_sio_set_v1(ctx_, I(100), I(7), {Put(1006, 800, 2)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err->Text(), "ШК 1006 уже находится в коробке 800.");
  // A refused write returns no list at all, not an empty one.
  EXPECT_FALSE(refused.value.has_value());
}

TEST_F(StockWriteTest, AFailedReadBackLeavesTheWriteCommitted) {
  // A sticker number that is not a number fails the read-back's scan of the item.
  Exec("insert into sio(shk_id, location_id, location_type_id, qxsticker_id) values (53, 12, 3, 'not a number')");
  CaptureLog log;
  auto out = store_->RW_sio_set_v1(ctx_, I(100), I(7), {Put(53, 7, 6)});
  ASSERT_FALSE(out.ok());
  EXPECT_FALSE(out.value.has_value());
  // The move to cell 7 stayed although the call returned an error. The read-back runs after the
  // commit, so an error from this method does not prove that nothing was written, and a caller
  // that repeats the write would count a second placement.
  EXPECT_EQ(Int("select location_type_id from sio where shk_id = 53"), 6);
  EXPECT_EQ(Int("select count(*) from queue_out"), 1);
  bool logged = false;
  // Only the start of the line is compared, as the rest holds the details of the scan failure. The
  // log is the other place where the error can be seen.
  for (const std::string& line : log.Lines()) logged |= line.starts_with("ERROR sio_set_create sql: Scan error");
  EXPECT_TRUE(logged);
}

TEST_F(StockWriteTest, ConcurrentWritersCannotPassTheLimitTogether) {
  // Nine placements leave room for exactly one more under the limit of ten.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(Write({Put(52, 12, 3)}));
  // Two writers each place item 52 once more: the check runs inside each write's transaction,
  // so exactly one of them gets the tenth placement.
  std::atomic<int> ok{0}, refused{0};
  auto writer = [&] {
    // Each thread has a store of its own over the shared handle, so no state in a store object can
    // put the writers in order. Only the database can.
    QXRBO_t store{db_qxrbo::DbEntry_t{db_, "localhost"}};
    auto st = store.RW_sio_set(ctx_, I(100), I(7), {Put(52, 12, 3)});
    (st ? ok : refused)++;
  };
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  // The counter confirms the outcome independently of the two tallies: it went from 9 to 10, and
  // not to 11.
  EXPECT_EQ(Int("select cnt from hist_shk_on_place_cnt where shk_id = 52"), 10);
}

// ---- A writer killed in the middle of a stream of writes ----

// Each write places two items together: item n on a shelf and item 1000000 + n on a cell.
constexpr std::int64_t kPairOffset = 1000000;
// How many writes the child makes at most; it is killed long before.
constexpr std::int64_t kCrashWrites = 100000;
// How many committed writes the parent waits for before the kill.
constexpr std::int64_t kWritesBeforeKill = 40;

// Run only as the child of the test below (its environment names the database).
TEST(StockCrashWriter, WritesUntilKilled) {
  // In an ordinary run the variable is not set, and the test is skipped at once. It writes only
  // when the parent test has started it with a database path.
  const char* path = std::getenv(kCrashDbEnv);
  if (path == nullptr) GTEST_SKIP() << "runs only as the writer of StockCrash";
  // Opens the parent's file, which has been migrated and seeded already, so there is no migration
  // here. The child is a separate process and has to install the query files for itself.
  auto db = sql::DB::Open("sqlite3", std::string("file:") + path + "?_journal_mode=WAL&_busy_timeout=5000");
  ASSERT_TRUE(db);
  SetFiles(std::make_shared<Files_t>());
  QXRBO_t store{db_qxrbo::DbEntry_t{*db, "localhost"}};
  base::Context ctx;
  // The numbers rise by one per write, so the parent can see from the highest number and the count
  // whether a write is missing. The upper bound stays below kPairOffset, which keeps shelf items
  // and cell items in separate ranges.
  for (std::int64_t n = 1; n <= kCrashWrites; ++n) {
    ASSERT_TRUE(store.RW_sio_set(ctx, I(100), I(7), {Put(n, 12, 3), Put(kPairOffset + n, 7, 6)}));
  }
}

TEST_F(StockTest, AKilledWriterLeavesOnlyWholeWrites) {
  // The office and the db_param row are enough here. The child's elements name no position, so
  // none has to be seeded.
  Exec(
      "insert into office(office_id, office_name, country, utc_time_zone) values (100, 'П', 'RU', 3);"
      "insert into db_param(db_id) values (5)");
  const std::string path = (dir_ / "database.sqlite").string();
  const std::string filter = "--gtest_filter=StockCrashWriter.WritesUntilKilled";
  const std::string env_db = std::string(kCrashDbEnv) + "=" + path;
  // The arrays hold plain pointers into filter and env_db, so those strings have to live until the
  // child has been started. /proc/self/exe starts the running test binary again, and the filter
  // narrows it to the one writer test. Both arrays must end with a null pointer.
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  // The child gets the whole environment of the parent plus the database path, so settings such as
  // the temporary directory or library paths stay the same.
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env_db.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number itself and 0 on success, so the comparison with 0 also
  // shows the cause of a failure.
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  // Wait (bounded) until the child has committed enough writes, then kill it mid-stream.
  constexpr auto kPoll = std::chrono::milliseconds(20);
  constexpr int kMaxPolls = 3000;  // a minute at most
  std::int64_t seen = 0;
  int status = 0;
  bool exited = false;
  // Each write queues two messages, so 40 writes correspond to 80 rows. The loop ends when they
  // are there, when the child has ended, or after 3000 polls of 20 ms.
  for (int i = 0; i < kMaxPolls && seen < 2 * kWritesBeforeKill; ++i) {
    std::this_thread::sleep_for(kPoll);
    // WNOHANG makes the call return at once while the child is running. If it gives the child's
    // id, the process has ended and has been collected, and its id must not be used again.
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    auto rows = db_->Query(ctx_, "select count(*) from queue_out");
    // A count that cannot be read, for instance because of a lock, leaves seen as it was, and the
    // next poll tries again.
    if (rows && rows->Next()) seen = std::get<std::int64_t>(rows->Values()[0]);
  }
  // Kills only a child that has not been collected yet, because its id could by now belong to
  // another process. The second waitpid blocks until the child is gone, so no write of its can
  // still change the tables while they are being checked.
  if (!exited) {
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  ASSERT_FALSE(exited) << "the writer ended by itself with status " << status;
  // Confirms that a signal ended the child and not a normal exit, which would mean that no write
  // could have been cut short.
  ASSERT_TRUE(WIFSIGNALED(status));

  // Every committed write is whole: both items, both history rows, both counters, both messages.
  EXPECT_EQ(Text("pragma integrity_check"), "ok");
  // Counts the shelf items only, which gives one per committed write. The number differs from run
  // to run, so all the checks below are stated relative to it.
  const std::int64_t writes = Int("select count(*) from sio where shk_id < " + std::to_string(kPairOffset));
  EXPECT_GE(writes, kWritesBeforeKill);
  EXPECT_EQ(Int("select count(*) from sio"), 2 * writes);
  // The numbers start at 1 and rise by one, so a highest number equal to the count means that no
  // write in between is missing. With 57 writes, for example, the highest shelf item must be 57.
  EXPECT_EQ(Int("select max(shk_id) from sio where shk_id < " + std::to_string(kPairOffset)), writes);
  // Counts the shelf items whose partner on the cell exists. Equal totals alone could hide a half
  // write, such as item 5 without 1000005 made up for by a stray cell item.
  EXPECT_EQ(Int("select count(*) from sio s where s.shk_id < " + std::to_string(kPairOffset) +
                " and exists (select 1 from sio p where p.shk_id = s.shk_id + " + std::to_string(kPairOffset) + ")"),
            writes);
  EXPECT_EQ(Int("select count(*) from hist_sio"), 2 * writes);
  EXPECT_EQ(Int("select count(*) from hist_shk_on_place_cnt"), 2 * writes);
  EXPECT_EQ(Int("select count(*) from queue_out"), 2 * writes);
  // The join ties each message to an item in the stock. Together with the plain count above it
  // shows that no message was left for an item whose write did not survive.
  EXPECT_EQ(Int("select count(*) from queue_out q join sio s on s.shk_id = json_extract(q.data, '$.shk_id')"),
            2 * writes);
  // The store goes on: the next write after the crash succeeds.
  ASSERT_TRUE(store_->RW_sio_set(ctx_, I(100), I(7), {Put(writes + 1, 12, 3)}));
}

}  // namespace
}  // namespace db_sqlite
