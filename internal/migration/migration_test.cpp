/*
 * Runs Migrate on real SQLite files and checks the schema, bookkeeping row and log it leaves, then
 * checks the source alone, from file name to migration text. The fixture gives each of its tests a
 * fresh database and registers the embedded migrations; tests that need another set register a cut
 * or altered copy under their own scheme. Progress is kept in the database, not in the source, so
 * a test can stop early with one source and go on with another. The expected schema is held as
 * text, so a migration that changes tables or indexes needs its entry here changed too.
 */
#include "internal/migration/migration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "lib/log/log.h"
#include "lib/log/testing.h"

namespace migration {
namespace {


// The final schema: per table its columns as "name type [nn] [default] [pk]". Defaults: now
// and today are SQLite's current time and date; keys are listed in column order.
const std::map<std::string, std::string> kTables = {
    {"db_param", "cr_dt integer nn now, ch_dt integer nn now, db_id integer nn pk"},
    {"app_param", "cr_dt integer nn now, ch_dt integer nn now, app_ver text nn"},
    {"office",
     "cr_dt integer nn now, ch_dt integer nn now, office_id integer nn pk, office_name text nn, country text nn, "
     "utc_time_zone integer nn, old_office_ids text"},
    {"employee",
     "cr_dt integer nn now, employee_id integer nn pk, employee_name text, login_name text, pass_hash text, "
     "token text"},
    {"status", "status_id integer nn pk, status_name text nn, is_final integer nn"},
    {"payment_type",
     "payment_type_id integer nn pk, payment_type_name text nn, "
     "when_detail_status_is_final_then_set_payment_type_0 integer nn, "
     "when_detail_status_16_then_set_payment_type_0 integer nn, is_prepayed integer nn, "
     "can_be_grouped_to_one_transaction integer nn"},
    {"payment_type_from_cc",
     "payment_type text nn pk, payment_type_id integer nn, descr text, household_needs integer, "
     "is_supplier_return integer, user_cancel_enabled integer, utilization_after_cancel integer, "
     "utilization_after_cancel_jewelry integer"},
    {"defect_reason",
     "defect_reason_id integer nn pk, defect_reason_name text nn, subject_ids text, dt integer nn now, "
     "is_deleted integer"},
    {"substitution_reason",
     "substitution_reason_id integer nn pk, substitution_reason_name text nn, subject_ids text, "
     "dt integer nn now"},
    {"tare_offices", "cr_dt integer nn now, src_office_id integer nn pk, dst_office_id integer nn pk"},
    {"shipping",
     "cr_dt integer nn now, transfer_box_id integer nn pk, dst_office_id integer nn pk, ttn_id integer nn pk, "
     "shipping_id integer nn pk"},
    {"user_codes", "cr_dt integer nn now, user_id integer nn pk, date integer nn pk, hash_code text"},
    {"courier_task",
     "cr_dt integer nn now, task_uid text nn pk, event_name text nn, event_dt integer nn, sm_id integer"},
    {"shk_repo",
     "cr_dt integer nn, shk_id integer nn pk, qxsticker_id integer, chrt_id integer, nm_id integer, "
     "barcode text, qxsticker_id_old integer, rv integer"},
    {"sio",
     "rv integer nn 0, ch_dt integer nn now, shk_id integer nn pk, location_id integer nn, "
     "location_type_id integer nn, employee_id integer, user_id text, rid text, price integer, "
     "currency_iso text, cancel_dt integer, cancel_type integer, return_dt integer, first_on_place_dt integer, "
     "comment text, chrt_id integer, nm_id integer, sm_id integer, barcode text, sfpack_id integer, "
     "qxsticker_id integer, goods_sticker text, qx_item text, context text, bag_id integer"},
    {"position",
     "rv integer nn, cr_dt integer nn now, ch_dt integer nn now, rid text nn pk, dst_office_id integer, "
     "user_shard text, user_id text, user_name text, user_phone integer, locale text, status_id integer, "
     "nm_id integer, chrt_id integer, payment_type text, currency_iso text, price integer, sm_id integer, "
     "photo_count integer, brand_name text, contents text, imt_name text, imt_descr_name text, tech_size text, "
     "no_return_map integer, entry text, order_shard text, order_id text, subject_id integer, "
     "sale_conditions integer, lat text, lon text, payment_type_from_qxx_oof integer, discount integer, "
     "discount_conditions_bitmask integer, is_paid integer, need_payment_for_giveout integer, "
     "expiration integer, is_adult integer, use_cashback boolean, dtype integer, return_days integer, "
     "pay_mode_from_qxx_oof integer"},
    {"rid_canceled", "cr_dt integer nn now, rid text nn pk"},
    {"stb",
     "cr_dt integer nn now, ch_dt integer nn now, rid text nn pk, shk_id integer nn pk, "
     "shk_type_id integer nn pk, dst_office_id integer nn, transfer_box_id integer nn, barcode text, "
     "qxsticker_id integer, sfpack_id integer, status_id integer, sm_id integer, qx_item text, entry text, "
     "nm_id integer, user_id text, chrt_id integer"},
    {"tb_in_in_work",
     "cr_dt integer nn now, ch_dt integer nn now, transfer_box_id integer nn pk, shipping_id integer, "
     "ttn_id integer, accept_employee_id integer, accept_dt integer, driver_id text, task_id integer"},
    {"tb_io",
     "cr_dt integer nn now, employee_id integer nn, transfer_box_id integer nn pk, tare_sticker text, "
     "shk_count integer, date integer"},
    {"tb_out_in_work",
     "cr_dt integer nn now, transfer_box_id integer nn pk, create_employee_id integer nn, close_dt integer"},
    {"tb_out",
     "date integer nn today, cr_dt integer nn now, transfer_box_id integer nn pk, office_id integer nn, "
     "create_dt integer nn now, create_employee_id integer nn, create_entry text, close_dt integer, "
     "close_employee_id integer, close_entry text, carton_count integer, tare_type text, tare_declaration text"},
    {"tb_out_doc",
     "dt integer nn now, employee_id integer nn, shk_id integer nn pk, shk_type_id integer nn pk, "
     "transfer_box_id integer nn"},
    {"uio", "cr_dt integer nn now, user_id text nn pk, user_name text, avatar_id integer"},
    {"uio_avatar", "pkey integer nn pk, avatar_id integer nn"},
    {"hist_sio",
     "log_id integer nn pk, log_dt integer nn now, log_date integer nn today, employee_id integer, "
     "location_id integer, location_type_id integer, rid text, user_id text, is_deleted integer, "
     "delete_type integer, shk_id integer, barcode text, cancel_dt integer, cancel_type integer, "
     "sfpack_id integer, qxsticker_id integer, comment text, goods_sticker text, qx_item text, context text, "
     "bag_id integer"},
    {"hist_sale_tran_create", "log_id integer nn pk, log_dt integer nn now, data text, user_id text"},
    {"hist_saled", "log_id integer nn pk, log_dt integer nn now, shk_id integer, rid text, user_id text"},
    {"hist_shk_on_place_cnt", "dt date nn pk, shk_id integer nn pk, cnt integer nn"},
    {"hist_sale_by_user",
     "log_dt integer nn now, date integer nn today pk, user_id text nn pk, sale_count_nm_157080896 integer nn 0, "
     "sale_count_nm_144377946 integer nn 0, sale_count_nm_144376875 integer nn 0, "
     "sale_count_nm_144377664 integer nn 0"},
    {"queue_in",
     "log_id integer nn pk, log_dt integer nn now, type text nn, data text nn, err_txt text, "
     "err_cnt integer nn 0"},
    {"queue_in_received", "db_id integer nn pk, log_id integer nn pk, cr_dt integer nn now"},
    {"queue_out", "log_id integer nn pk, log_dt integer nn now, type text nn, data text nn, err_txt text"},
    {"schema_migrations", "version uint64, dirty bool"},
    {"sqlite_sequence", "name , seq "},
};

// Named indexes: "table(columns)" and, for partial ones, " where <predicate>".
const std::map<std::string, std::string> kIndexes = {
    {"ix_sio_user_id", "sio(user_id)"},
    {"ix_sio_location_id", "sio(location_id)"},
    {"ix_sio_location_type_id", "sio(location_type_id)"},
    {"ix_sio_shk_id", "sio(shk_id)"},
    {"ix_sio_qxsticker_id", "sio(qxsticker_id) where qxsticker_id is not null"},
    {"ix_sio_sfpack_id", "sio(sfpack_id) where sfpack_id is not null"},
    {"ix_sio_qx_item", "sio(qx_item) where qx_item is not null"},
    {"ix_stb_shk_id", "stb(shk_id)"},
    {"ix_stb_transfer_box_id", "stb(transfer_box_id)"},
    {"ix_stb_qxsticker_id", "stb(qxsticker_id) where qxsticker_id is not null"},
    {"ix_stb_sfpack_id", "stb(sfpack_id) where sfpack_id is not null"},
    {"ix_stb_qx_item", "stb(qx_item) where qx_item is not null"},
    {"ix_stb_user_id_with_status_null", "stb(user_id) where status_id is null"},
    {"ix_dict_stb_v1_status_id_transfer_box_id_check",
     "stb(rid,shk_id,dst_office_id) where status_id is null and transfer_box_id > 0 and shk_type_id = 1"},
    {"ix_user_codes_date", "user_codes(date)"},
    {"ix_shk_repo_qxsticker_id", "shk_repo(qxsticker_id) where qxsticker_id is not null"},
    {"ix_shk_repo_qxsticker_id_old", "shk_repo(qxsticker_id_old) where qxsticker_id_old is not null"},
    {"ix_tb_io_date", "tb_io(date)"},
    {"ix_tb_out_date", "tb_out(date)"},
    {"ix_tb_out_doc_transfer_box_id", "tb_out_doc(transfer_box_id)"},
    {"ix_hist_sio_shk_id", "hist_sio(shk_id)"},
    {"ix_hist_sio_log_date", "hist_sio(log_date)"},
    {"ix_hist_sio_qx_item", "hist_sio(qx_item) where qx_item is not null"},
    // On the transaction id inside the recorded sale document (an expression, hence no column name).
    {"ix_hist_sale_tran_create_tran_uid", "hist_sale_tran_create()"},
    {"version_unique", "schema_migrations(version) unique"},
};

// Null and the empty string both come out as "", so a comparison with "" cannot tell them apart. A
// value of a kind not handled here fails the test instead of passing as some text.
std::string Text(const base::SqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (std::holds_alternative<std::nullptr_t>(v)) return "";
  ADD_FAILURE() << "unexpected value kind";
  return "?";
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Owns one database file per test. It has to be a file and not a database in memory, because one
// test opens a second pool on the same store and another deletes the store and starts over.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart when several test processes run at once.
    // What an earlier run with the same id left behind is removed before the directory is made.
    dir_ = std::filesystem::temp_directory_path() /
           ("migration_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = Open();
    // The registry outlives the test, so this replaces the entry made by the test before. The log
    // capture starts last, so its lines begin with the test's own work.
    RegisterSource("embed", std::make_shared<Driver_t>(localdb::Files()));
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    // The pool is let go before its directory is deleted, so that no connection still holds the
    // files.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<sql::DB> Open() {
    auto db = sql::DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() +
                                           "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    EXPECT_TRUE(db);
    (*db)->SetMaxOpenConns(2);
    (*db)->SetMaxIdleConns(1);
    return *db;
  }
  // Reads the result to its end before returning, so no open cursor is left to hold a connection
  // of the small pool. A failed query is recorded as a test failure and gives an empty list, so a
  // caller that indexes into the result has to check its size first.
  std::vector<std::vector<base::SqlValue>> Rows(const std::string& q) {
    auto rows = db_->Query(ctx_, q);
    EXPECT_TRUE(rows) << q << ": " << (rows ? "" : rows.error().Text());
    std::vector<std::vector<base::SqlValue>> out;
    if (!rows) return out;
    while (rows->Next()) out.push_back(rows->Values());
    // Next also returns false on an error, so this tells a complete result from one that broke
    // off.
    EXPECT_TRUE(rows->Err());
    return out;
  }
  // Joins all rows and not just the first, so a second bookkeeping row would show: "27,0" is one
  // clean row, while "27,0;28,0" would be two.
  std::string Version() {
    auto rows = Rows("select version, dirty from schema_migrations");
    std::string out;
    for (auto& r : rows) out += (out.empty() ? "" : ";") + Text(r[0]) + "," + Text(r[1]);
    return out;
  }
  // The version a full run ends at: the newest embedded migration, clean.
  std::string Latest() { return std::to_string(EmbeddedMigrations().size()) + ",0"; }
  // The whole schema as text, to tell whether a run changed anything.
  std::string Dump() {
    std::string out;
    for (auto& r : Rows("select type, name, sql from sqlite_master order by type, name")) {
      out += Text(r[0]) + " " + Text(r[1]) + " " + Text(r[2]) + "\n";
    }
    return out;
  }
  // Gives a copy of the list, in the order of the embedded files, which tests may shorten or edit.
  // A Driver_t made over it keeps only a span, so the vector must stay alive and keep its size
  // while Migrate uses that source. The count also serves as the newest version number, which
  // holds only while the numbers run from 1 without a gap; WalksTheEmbeddedFolder checks that.
  std::vector<localdb::File> EmbeddedMigrations() {
    std::vector<localdb::File> files;
    for (const localdb::File& f : localdb::Files()) {
      if (f.name.starts_with("migrate/")) files.push_back(f);
    }
    return files;
  }

  base::Context ctx_;
  std::filesystem::path dir_;
  std::shared_ptr<sql::DB> db_;
  std::optional<logger::testing::CaptureLog> log_;
};

// Rebuilds the text form of kTables and kIndexes from SQLite's own catalogue, so the comparison is
// with what the migrations really produced and does not depend on how their statements are laid
// out.
TEST_F(MigrationTest, FreshFileGetsTheWholeSchema) {
  ASSERT_TRUE(Migrate("embed:///migrate", *db_));
  EXPECT_EQ(Version(), Latest());

  std::map<std::string, std::string> tables;
  for (auto& r : Rows("select name from sqlite_master where type = 'table' order by name")) {
    const std::string name = Text(r[0]);
    std::string cols;
    for (auto& c : Rows("pragma table_info(" + name + ")")) {
      // cid, name, type, notnull, dflt_value, pk
      std::string col = Text(c[1]) + " " + Lower(Text(c[2]));
      if (Text(c[3]) == "1") col += " nn";
      // Defaults come back as the text of the expression, so they are lowered and shortened to the
      // words of kTables. An INTEGER column that is not null with default CURRENT_TIMESTAMP and
      // outside the key becomes "cr_dt integer nn now".
      std::string dflt = Lower(Text(c[4]));
      if (dflt == "current_timestamp") dflt = "now";
      if (dflt == "current_date") dflt = "today";
      if (!dflt.empty()) col += " " + dflt;
      // The pk field is the column's place in the key, counted from 1, and 0 outside it. A test
      // for "1" would miss the later columns of a composite key.
      if (Text(c[5]) != "0") col += " pk";
      // A column without a type keeps the blank after its name, which is why sqlite_sequence is
      // expected as "name , seq " with a blank at the end.
      cols += (cols.empty() ? "" : ", ") + col;
    }
    tables[name] = cols;
  }
  // 33 of the store, the runner's bookkeeping, and SQLite's own table of the queue's last id.
  EXPECT_EQ(tables.size(), 35u);
  // For a missing table operator[] inserts an empty text, so the mismatch is reported under its
  // name. That insertion changes the map's size, so the count has to be checked before this loop.
  // The loop after it finds tables that kTables does not list.
  for (const auto& [name, cols] : kTables) EXPECT_EQ(tables[name], cols) << name;
  for (const auto& [name, cols] : tables) EXPECT_TRUE(kTables.contains(name)) << "unexpected table " << name;

  // Composite keys in the order the columns are listed.
  for (auto& c : Rows("pragma table_info(stb)")) {
    // The "pk" marks in kTables do not show the order within a key. The key of stb has three
    // columns, so place 1 for rid and 3 for shk_type_id leave place 2 to shk_id.
    if (Text(c[1]) == "rid") {
      EXPECT_EQ(Text(c[5]), "1");
    }
    if (Text(c[1]) == "shk_type_id") {
      EXPECT_EQ(Text(c[5]), "3");
    }
  }

  std::map<std::string, std::string> indexes;
  // Indexes that SQLite makes by itself for primary keys and unique constraints have no sql text;
  // the condition leaves them out, so only those created by a statement are compared.
  for (auto& r : Rows("select name, tbl_name, sql from sqlite_master where type = 'index' and sql is not null")) {
    const std::string name = Text(r[0]);
    std::string desc = Text(r[1]) + "(";
    auto cols = Rows("pragma index_info(" + name + ")");
    // Field 2 of index_info is the column name, and it is null for an expression. Text turns that
    // into "", which gives the empty brackets expected for the index on the transaction id.
    for (std::size_t i = 0; i < cols.size(); ++i) desc += (i ? "," : "") + Text(cols[i][2]);
    desc += ")";
    const std::string sql = Lower(Text(r[2]));
    // The word is found only with a plain blank on both sides; a line break right before or after
    // it would drop the predicate from the description and fail the comparison. The +1 skips the
    // leading blank, which is added again when the predicate is appended.
    if (auto at = sql.find(" where "); at != std::string::npos) {
      std::string pred = sql.substr(at + 1);
      std::string norm;
      // Turns tabs and line breaks into blanks and keeps one blank of each run, so a predicate
      // wrapped over several lines in the migration still equals the one-line text in kIndexes.
      // Letter case is already gone, since the whole statement was lowered.
      for (char ch : pred) {
        if (ch == '\n' || ch == '\t') ch = ' ';
        if (ch == ' ' && !norm.empty() && norm.back() == ' ') continue;
        norm += ch;
      }
      desc += " " + norm;
    }
    if (sql.starts_with("create unique")) desc += " unique";
    indexes[name] = desc;
  }
  // Compared before the loop, because operator[] inserts missing names. With equal counts and each
  // listed index found, no unlisted one can be left, so no second loop is needed as for the
  // tables.
  EXPECT_EQ(indexes.size(), kIndexes.size());
  for (const auto& [name, desc] : kIndexes) EXPECT_EQ(indexes[name], desc) << name;

  auto triggers = Rows("select name, tbl_name from sqlite_master where type = 'trigger' order by name");
  // Stops the test when the count is wrong, as the lines below index into the list. The query
  // sorts by name, so sio_insert_trg comes before sio_update_trg.
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_EQ(Text(triggers[0][0]), "sio_insert_trg");
  EXPECT_EQ(Text(triggers[1][0]), "sio_update_trg");
  EXPECT_EQ(Text(triggers[0][1]), "sio");
}

// On the second run the first Step finds no migration after the newest one, so Up ends with "no
// change". Migrate logs that as an error line but returns success.
TEST_F(MigrationTest, SecondStartChangesNothing) {
  ASSERT_TRUE(Migrate("embed:///migrate", *db_));
  const std::string before = Dump();
  ASSERT_TRUE(Migrate("embed:///migrate", *db_)) << "the no-change outcome is success";
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Version(), Latest());
  auto lines = log_->Lines();
  // Exactly one such line is expected: the first run applied migrations, so only the second one
  // ends in the no-change outcome.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR MIGRATE: up: no change"), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG MIGRATE: sourceURL: embed:///migrate"), lines.end());
}

TEST_F(MigrationTest, FailedMigrationStaysAtTheLastCleanVersionAndIsRetried) {
  auto files = EmbeddedMigrations();
  // Resizing a shorter list would add empty entries instead of cutting it, so the size is checked
  // first. The name check then makes sure that the file about to be altered is number 28.
  ASSERT_GE(files.size(), 28u);
  files.resize(28);
  ASSERT_EQ(files.back().name, "migrate/000028_db.up.sql");
  // The first statement is valid and the second fails, so the migration breaks off halfway. Only
  // then does the test show that work already done inside the transaction is undone as well.
  files.back().content = "alter table position add column pay_mode_from_qxx_oof integer;\n"
                         "insert into no_such_table values (1);";
  RegisterSource("broken", std::make_shared<Driver_t>(files));

  auto st = Migrate("broken:///migrate", *db_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("no such table: no_such_table"), std::string::npos) << st.error().Text();
  EXPECT_NE(st.error().Text().find("migrate/000028_db.up.sql"), std::string::npos) << st.error().Text();
  // The mark "28, dirty" was written in the same transaction as the failing text, so it vanishes
  // with it. Up still seals the 27 migrations that were committed, which writes version 27 again
  // as clean.
  EXPECT_EQ(Version(), "27,0");
  // The failing migration's first statement went with it.
  for (auto& c : Rows("pragma table_info(position)")) EXPECT_NE(Text(c[1]), "pay_mode_from_qxx_oof");

  // The next start, with a good file, goes on from 27.
  ASSERT_TRUE(Migrate("embed:///migrate", *db_));
  EXPECT_EQ(Version(), Latest());
  EXPECT_EQ(Rows("select 1 from pragma_table_info('position') where name = 'pay_mode_from_qxx_oof'").size(), 1u);
}

// With the mark at 5 and dirty, Step takes Prev(5), which is 4, as the last finished migration,
// and Next(4) leads it back to 5. A runner that took the mark as done would go on with 6.
TEST_F(MigrationTest, DirtyMarkOfAnInterruptedRunIsTakenUpAgain) {
  auto files = EmbeddedMigrations();
  files.resize(4);
  RegisterSource("first4", std::make_shared<Driver_t>(files));
  ASSERT_TRUE(Migrate("first4:///migrate", *db_));
  EXPECT_EQ(Version(), "4,0");
  // A run that stopped inside migration 5 left its mark; 5 never committed.
  ASSERT_TRUE(db_->Exec(ctx_, "update schema_migrations set version = 5, dirty = 1"));
  ASSERT_TRUE(Migrate("embed:///migrate", *db_));
  EXPECT_EQ(Version(), Latest());
  // The text of migration 5 contains "drop column log_id", so the missing column is the trace that
  // 5 was run and not skipped.
  EXPECT_TRUE(Rows("select 1 from pragma_table_info('hist_sale_by_user') where name = 'log_id'").empty());
}

// Each Step reads the version inside an immediate transaction. If both runs are about to apply 3,
// the one that has to wait reads 3 as done once it gets the lock and goes on with 4. A run that
// finds everything applied by the other ends in the no-change outcome, so both must report
// success.
TEST_F(MigrationTest, ConcurrentStartsApplyEachMigrationOnce) {
  auto other = Open();
  // Both pools connect first: switching a new file to WAL is not covered by the busy wait.
  ASSERT_TRUE(db_->Exec(ctx_, "select 1"));
  ASSERT_TRUE(other->Exec(ctx_, "select 1"));
  std::thread t([&] {
    auto st = Migrate("embed:///migrate", *other);
    EXPECT_TRUE(st) << st.error().Text();
  });
  EXPECT_TRUE(Migrate("embed:///migrate", *db_));
  // The thread uses `other` and writes to the same database, so it has to end before the version
  // is read and before the pool goes out of scope.
  t.join();
  EXPECT_EQ(Version(), Latest());
}

// Covers three ways to fail before any migration is applied: a scheme that nobody registered, an
// address without "://", and a folder that holds no files.
TEST_F(MigrationTest, UnknownSourceAndBadAddressFail) {
  auto st = Migrate("nowhere:///migrate", *db_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unknown migration source \"nowhere\"");
  EXPECT_FALSE(Migrate("migrate", *db_));
  auto empty = Migrate("embed:///no_folder", *db_);
  ASSERT_FALSE(empty);
  // The error text begins with "open no_folder", so comparing the whole text would not match.
  // IsNotExist walks down the causes and finds the wrapped not-found error.
  EXPECT_TRUE(IsNotExist(empty.error()));
  auto lines = log_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR MIGRATE: database: unknown migration source \"nowhere\""),
            lines.end());
}

TEST_F(MigrationTest, HistoryTriggersRecordInsertAndUpdateOnly) {
  ASSERT_TRUE(Migrate("embed:///migrate", *db_));
  // Three changes but two history rows: the insert records type 3, the update records the new type
  // 6 and not the old 3, and the delete adds nothing.
  ASSERT_TRUE(db_->Exec(ctx_,
                        "insert into sio (shk_id, location_id, location_type_id, bag_id, context) "
                        "values (-5, 10, 3, 77, 'sio_set');"
                        "update sio set location_type_id = 6 where shk_id = -5;"
                        "delete from sio where shk_id = -5;"));
  auto hist = Rows("select location_type_id, is_deleted, bag_id, context, delete_type from hist_sio order by log_id");
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(Text(hist[0][0]), "3");
  EXPECT_EQ(Text(hist[1][0]), "6");
  for (auto& h : hist) {
    EXPECT_EQ(Text(h[1]), "0");
    EXPECT_EQ(Text(h[2]), "77");
    EXPECT_EQ(Text(h[3]), "sio_set");
    // The expected "" stands for a delete_type that was left null.
    EXPECT_EQ(Text(h[4]), "");
  }
}

// The server knows an outgoing message by its id, so an id freed at the top of the queue is
// never handed out again; incoming ids may be.
TEST_F(MigrationTest, OutgoingIdsAreNeverHandedOutTwice) {
  ASSERT_TRUE(Migrate("embed:///migrate", *db_));
  ASSERT_TRUE(db_->Exec(ctx_, "insert into queue_out (type, data) values ('png', '{}'), ('png', '{}');"
                              "delete from queue_out;"
                              "insert into queue_out (type, data) values ('png', '{}');"));
  auto ids = Rows("select log_id from queue_out");
  ASSERT_EQ(ids.size(), 1u);
  // Ids 1 and 2 were handed out and deleted, leaving the table empty. Plain row ids would start at
  // 1 again; the id 3 shows that the last one given is remembered apart from the rows.
  EXPECT_EQ(Text(ids[0][0]), "3");
}

// A store that was in use when the queue was rebuilt: its waiting rows keep their ids and
// columns, and a bound store's next id lies beyond any id its plain row ids could have reached.
TEST_F(MigrationTest, TheQueueRebuildKeepsRowsAndIds) {
  auto files = EmbeddedMigrations();
  // Brings the store to version 28 only, so that it can be filled in its earlier shape; the later
  // run with the embedded source applies what follows.
  files.resize(28);
  RegisterSource("first28", std::make_shared<Driver_t>(files));
  // `bound` means that db_param has a row, `empty` that no messages wait in the queue. The next id
  // must lie from next_at_least up to but not including next_below, so 41 and 42 allow only 41,
  // one past the highest waiting id 40.
  struct Case {
    bool bound;
    bool empty;
    std::int64_t next_at_least, next_below;
  };
  // Taken once before the loop, in seconds, as the lower limit for a bound store's next id. The
  // 600 above it leaves ten minutes for the cases to run.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  for (const Case c : {Case{false, false, 41, 42}, Case{false, true, 1, 2}, Case{true, false, now, now + 600},
                       Case{true, true, now, now + 600}}) {
    SCOPED_TRACE(std::string(c.bound ? "bound" : "fresh") + (c.empty ? ", empty" : ", with rows"));
    // The pool goes first, then the database with its -wal and -shm files, so that the next case
    // does not open a new file beside the log of an old one. remove_all does not mind when one of
    // them is absent.
    db_.reset();
    std::filesystem::remove_all(dir_ / "database.sqlite");
    std::filesystem::remove_all(dir_ / "database.sqlite-wal");
    std::filesystem::remove_all(dir_ / "database.sqlite-shm");
    db_ = Open();
    ASSERT_TRUE(Migrate("first28:///migrate", *db_));
    if (c.bound) {
      ASSERT_TRUE(db_->Exec(ctx_, "insert into db_param (db_id) values (5)"));
    }
    if (!c.empty) {
      // The ids leave gaps, so renumbering would show, and one row has a null err_txt while the
      // other has a text, so a mixed-up column would show too.
      ASSERT_TRUE(db_->Exec(ctx_, "insert into queue_out (log_id, log_dt, type, data, err_txt) values"
                                  " (7, '2026-01-02 03:04:05', 'sio', '{\"a\":1}', null),"
                                  " (40, '2026-01-02 03:04:06', 'png', '{}', 'refused')"));
    }
    ASSERT_TRUE(Migrate("embed:///migrate", *db_));
    EXPECT_EQ(Version(), Latest());
    std::string kept;
    for (auto& r : Rows("select log_id, log_dt, type, data, err_txt from queue_out order by log_id")) {
      kept += Text(r[0]) + "|" + Text(r[1]) + "|" + Text(r[2]) + "|" + Text(r[3]) + "|" + Text(r[4]) + ";";
    }
    EXPECT_EQ(kept, c.empty ? "" : "7|2026-01-02 03:04:05|sio|{\"a\":1}|;40|2026-01-02 03:04:06|png|{}|refused;");
    ASSERT_TRUE(db_->Exec(ctx_, "insert into queue_out (type, data) values ('sio', '{}')"));
    // The row just added got its id from the table, and the greatest id is its own, as the kept
    // rows go no higher than 40.
    auto next = Rows("select max(log_id) from queue_out");
    ASSERT_EQ(next.size(), 1u);
    const std::int64_t id = std::get<std::int64_t>(next[0][0]);
    EXPECT_GE(id, c.next_at_least);
    EXPECT_LT(id, c.next_below);
  }
}

TEST(MigrationSource, VersionsFromFileNames) {
  struct Case {
    const char* name;
    std::uint64_t version;  // 0: not a migration
  } cases[] = {
      {"000018_db.up.sql", 18}, {"000001_db.up.sql", 1},   {"1_x.sql", 1},    {"x20y3.sql", 20},
      {"000000_db.up.sql", 0},  {"abc.sql", 0},            {"", 0},           {"000100_db.up.sql", 100},
  };
  for (const auto& c : cases) {
    auto v = GetVersion(c.name);
    // Zero can mark "not a migration" because a number found by GetVersion starts with a digit
    // from 1 to 9. "x20y3.sql" gives 20, as the run ends at y and the 3 is not looked at; "000100"
    // gives 100, as zeros after the first digit belong to the number.
    if (c.version == 0) {
      ASSERT_FALSE(v) << c.name;
      EXPECT_TRUE(IsNotExist(v.error()));
    } else {
      ASSERT_TRUE(v) << c.name;
      EXPECT_EQ(*v, c.version) << c.name;
    }
  }
}

TEST(MigrationSource, WalksTheEmbeddedFolder) {
  Driver_t root(localdb::Files());
  auto src = root.Open("embed:///migrate");
  ASSERT_TRUE(src);
  const auto& versions = (*src)->versions();
  ASSERT_EQ(versions.size(), localdb::Glob("migrate", "*.up.sql").size());
  ASSERT_GE(versions.size(), 28u);
  // Version i + 1 at index i means numbers from 1 without gaps or duplicates, so index 17 holds
  // migration 18. The fixture relies on this when it takes the number of files as the newest
  // version.
  for (std::size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(versions[i].Version, i + 1);
  EXPECT_EQ(versions[17].Name_up, "migrate/000018_db.up.sql");

  EXPECT_EQ((*src)->First().value(), 1u);
  EXPECT_EQ((*src)->Next(1).value(), 2u);
  const std::uint64_t last = versions.back().Version;
  EXPECT_EQ((*src)->Prev(28).value(), 27u);
  // Both ends of the list and a number it does not contain give the same not-found error, which
  // Step takes from Next as the end of its work. The number 99 has to stay beyond the newest
  // migration for these cases to hold.
  for (auto r : {(*src)->Next(last), (*src)->Prev(1), (*src)->Next(99), (*src)->Prev(99)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsNotExist(r.error()));
  }
  auto up = (*src)->ReadUp(5);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->identifier, "migrate/000005_db.up.sql");
  EXPECT_NE(up->body.find("drop column log_id"), std::string_view::npos);
  EXPECT_FALSE((*src)->ReadUp(last + 1));
  // ReadDown answers alike for versions that exist and for one past the end.
  for (std::uint64_t v : {std::uint64_t{1}, std::uint64_t{5}, last, last + 1}) {
    auto down = (*src)->ReadDown(v);
    ASSERT_FALSE(down);
    EXPECT_TRUE(IsNotExist(down.error()));
  }
}

TEST(MigrationSource, SkipsFilesWithoutANumberAndOtherFolders) {
  // The entries are in name order, and must stay so, because ReadUp finds the text by binary
  // search over the files. Only 2 and 10 remain: the zero file and README have no number, sub/
  // lies one folder deeper, and queries/ is another folder.
  const localdb::File files[] = {
      {"migrate/000000_zero.sql", "x"},
      {"migrate/000002_b.up.sql", "b"},
      {"migrate/000010_c.up.sql", "c"},
      {"migrate/README", "r"},
      {"migrate/sub/000003_x.sql", "x"},
      {"queries/000004_q.sql", "q"},
  };
  Driver_t root(files);
  // Open uses only the folder of the address, so the scheme need not be registered here.
  auto src = root.Open("test:///migrate");
  ASSERT_TRUE(src);
  ASSERT_EQ((*src)->versions().size(), 2u);
  EXPECT_EQ((*src)->First().value(), 2u);
  // Next goes to the neighbour in the list and does not add one, so gaps between numbers are
  // allowed: after 2 comes 10.
  EXPECT_EQ((*src)->Next(2).value(), 10u);
  EXPECT_EQ((*src)->ReadUp(10)->body, "c");
}

}  // namespace
}  // namespace migration
