/*
 * Exercises the local store's reads and writes against a real SQLite file and an in-memory set of
 * query files. The fixture opens the pool, creates two tables, installs the query files and last
 * starts capturing the log, so a test can compare returned values, error texts and log lines
 * together. Queries are named by path without the ".sql" ending. The installed files live outside
 * the fixture object, so TearDown has to replace them.
 */
#include "internal/storage/db_sqlite/qxrbo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "internal/storage/db_sqlite/db_sqlite.h"
#include "lib/log/log.h"
#include "lib/log/testing.h"

namespace db_sqlite {
namespace {

using base::SqlValue;
using ::testing::ElementsAre;
using ::testing::StartsWith;


// The check yields a row when the box exists, and its text becomes the refusal; no row lets the
// add go ahead. The add file holds two statements parted by the CUT HERE line, and the second uses
// ?1 alone although two values are passed.
const localdb::File kFiles[] = {
    {"queries/box_add_check_v001.sql", "select 'Коробка ' || ?1 || ' уже закрыта.' from box where id = ?1"},
    {"queries/box_add_v001.sql",
     "insert into box(id, n) values(?1, ?2);\n-- CUT HERE\ninsert into queue_out(msg) values('box ' || ?1);"},
    {"queries/box_get_v001.sql", "select id, n from box where id >= ?1 order by id"},
};

struct Box {
  null::Int64 Id;
  null::Int64 N;
};
// Columns are matched by position: id is index 0 and n is index 1, the index that the scan error
// in the list test names.
base::Status ScanBox(Box& b, db_qxrbo::RowView row) { return db_qxrbo::ScanRow(row, b.Id, b.N); }

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qxrbo_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name carries the process id and the test's name, so tests run in parallel processes get
    // separate folders. A folder left by an earlier process with the same id is cleared first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto db = sql::DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() +
                                           "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    ASSERT_TRUE(db);
    (*db)->SetMaxOpenConns(2);
    (*db)->SetMaxIdleConns(1);
    entry_ = {*db, "localhost"};
    // Column n has no declared type, so SQLite stores a number as a number and the text 'x' of a
    // later test as text.
    ASSERT_TRUE(entry_.DB->Exec(ctx_, "create table box(id integer primary key, n); create table queue_out(msg text)"));
    SetFiles(std::make_shared<Files_t>(kFiles));
    // Capture begins last, so the lines a test compares hold nothing from the set-up.
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    SetFiles(std::make_shared<NoFiles_t>());
    // Lets go of the fixture's share of the pool before the folder with the database is deleted.
    entry_ = {};
    std::filesystem::remove_all(dir_);
  }
  std::int64_t Count(const char* table) {
    // A table name cannot be a bound parameter, hence the joined text. count(*) yields one row
    // even for an empty table.
    auto rows = entry_.DB->Query(ctx_, std::string("select count(*) from ") + table);
    EXPECT_TRUE(rows && rows->Next());
    return std::get<std::int64_t>(rows->Values()[0]);
  }

  base::Context ctx_;
  std::filesystem::path dir_;
  db_qxrbo::DbEntry_t entry_;
  std::optional<logger::testing::CaptureLog> log_;
};

TEST_F(LocalStoreTest, DbVersionReadsTheMigrationTable) {
  QXRBO_t store(entry_);
  auto missing = store.RO_db_version(ctx_);
  ASSERT_TRUE(missing.err);
  EXPECT_THAT(missing.err->Text(), StartsWith("no such table: schema_migrations"));
  EXPECT_THAT(log_->Lines(), ElementsAre(StartsWith("ERROR db_version no such table: schema_migrations")));

  ASSERT_TRUE(entry_.DB->Exec(ctx_, "create table schema_migrations(version uint64 not null primary key, dirty "
                                    "boolean not null)"));
  // A table without rows is no error: Version comes back as not valid, which differs from a stored
  // 0.
  auto empty = store.RO_db_version(ctx_);
  EXPECT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value.Version.Valid);

  ASSERT_TRUE(entry_.DB->Exec(ctx_, "insert into schema_migrations values(27, 0)"));
  auto got = store.RO_db_version(ctx_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.Version, (null::Int64{27, true}));
  EXPECT_EQ(got.value.Dirty, (null::Bool{false, true}));
}

// A read that fails on its fifth row returns the four records before it and the error, logged
// under the operation's label; no rows leave the list absent.
TEST_F(LocalStoreTest, ReadListKeepsRowsBeforeAFailure) {
  // The fifth row's n is a text that no integer reads.
  ASSERT_TRUE(entry_.DB->Exec(ctx_, "insert into box values(1, 10), (2, 20), (3, 30), (4, 40), (5, 'x'), (6, 60)"));
  const SqlValue from1[] = {std::int64_t{1}};
  auto out = ReadList<Box>(ctx_, entry_, "queries/box_get_v001", "box_get", from1, ScanBox);
  ASSERT_TRUE(out.err);
  EXPECT_THAT(out.err->Text(), StartsWith("sql: Scan error on column index 1"));
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 4u);
  EXPECT_EQ(out.value->back().N, (null::Int64{40, true}));
  EXPECT_THAT(log_->Lines(), ElementsAre(StartsWith("ERROR box_get sql: Scan error on column index 1")));

  const SqlValue from7[] = {std::int64_t{7}};
  // The highest id is 6, so id >= 7 matches nothing.
  auto none = ReadList<Box>(ctx_, entry_, "queries/box_get_v001", "box_get", from7, ScanBox);
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none.value.has_value());

  // One value: that of the last row read.
  const SqlValue from6[] = {std::int64_t{6}};
  // Starting at 6 passes over the unreadable fifth row.
  auto one = ReadOne<Box>(ctx_, entry_, "queries/box_get_v001", "box_get", from6, ScanBox);
  EXPECT_TRUE(one.ok());
  EXPECT_EQ(one.value.N, (null::Int64{60, true}));
}

// A missing query file is returned without a log line.
TEST_F(LocalStoreTest, ReadOfMissingFileIsNotLogged) {
  auto out = ReadVector<Box>(ctx_, entry_, "queries/nothing_v001", "nothing", {}, ScanBox);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->Text(), "no match: queries/nothing_v001");
  EXPECT_TRUE(out.value.empty());
  EXPECT_TRUE(log_->Lines().empty());
}

TEST_F(LocalStoreTest, WriteChecksThenCreatesInOneTransaction) {
  const SqlValue args[] = {std::int64_t{9}, std::int64_t{3}};
  ASSERT_TRUE(Write(ctx_, entry_, "queries/box_add_check_v001", "queries/box_add_v001", args));
  EXPECT_EQ(Count("box"), 1);
  EXPECT_EQ(Count("queue_out"), 1);
  // Box 9 exists by now, so the check yields its text and neither insert runs.
  auto again = Write(ctx_, entry_, "queries/box_add_check_v001", "queries/box_add_v001", args);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "Коробка 9 уже закрыта.");
  EXPECT_EQ(Count("queue_out"), 1);  // the refusal changed nothing
}

// Needs no fixture: a default entry holds no pool, and the read has to report that as an ordinary
// error.
TEST(LocalStore, EntryWithoutPoolFails) {
  QXRBO_t store(db_qxrbo::DbEntry_t{});
  auto out = store.RO_db_version(base::Context());
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->Text(), "db_sqlite: no database pool");
}

}  // namespace
}  // namespace db_sqlite
