/*
 * Builds a database with the program's own migrations and query files, so tests meet the real
 * tables and not a hand-written copy. SetUp opens the pool, migrates, installs the files and then
 * makes the store; TearDown takes these down so that nothing holds the pool when the folder is
 * deleted. Tests write with Exec and read back through Rows, which One and Column build on and
 * which turns values into text for easy comparison.
 */
#pragma once
// A fresh, migrated local database per test for the hand-out, office-binding and maintenance
// tests, with small helpers to seed rows and read them back. Include only from *_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/migration/migration.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "lib/sql/sql.h"
#include "localdb/localdb.h"

namespace db_sqlite::handout_testing {

inline null::Int64 I(std::int64_t v) { return {v, true}; }
inline null::String S(std::string v) { return {std::move(v), true}; }

class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("handout_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "database.sqlite";
    auto db = sql::DB::Open("sqlite3", "file:" + file_.string() + "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    db_->SetMaxOpenConns(2);
    db_->SetMaxIdleConns(1);
    // The source has to be registered under "embed" before Migrate can resolve the "embed:"
    // address below.
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    ASSERT_TRUE(migration::Migrate("embed:///migrate", *db_));
    SetFiles(std::make_shared<Files_t>());
    entry_ = db_qxrbo::DbEntry_t{db_, "localhost"};
    store_ = std::make_unique<QXRBO_t>(entry_);
  }
  void TearDown() override {
    SetFiles(std::make_shared<NoFiles_t>());
    // The store and the entry were made from the pool, so they are dropped before db_ itself.
    store_.reset();
    entry_ = {};
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A failed ASSERT here returns only from this helper: the test is marked as failed but goes on
  // with its next line.
  void Exec(const std::string& sql) {
    auto r = db_->Exec(ctx_, sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }

  // Every row of a query, each value as text ("<null>" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& query) {
    std::vector<std::vector<std::string>> out;
    auto rows = db_->Query(ctx_, query);
    EXPECT_TRUE(rows) << query << ": " << (rows ? "" : rows.error().Text());
    if (!rows) return out;
    while (rows->Next()) {
      std::vector<std::string> row;
      for (const base::SqlValue& v : rows->Values()) row.push_back(AsText(v));
      out.push_back(std::move(row));
    }
    // Next also gives false on a failure, so this tells a finished result from a broken one.
    EXPECT_TRUE(rows->Err()) << query;
    return out;
  }
  // The first column of the first row ("<no row>" without one).
  std::string One(const std::string& query) {
    // A row whose first value is NULL gives "<null>", so a missing row and a missing value stay
    // distinct.
    auto rows = Rows(query);
    if (rows.empty() || rows[0].empty()) return "<no row>";
    return rows[0][0];
  }
  // The first column of every row.
  std::vector<std::string> Column(const std::string& query) {
    std::vector<std::string> out;
    for (auto& r : Rows(query)) out.push_back(r.empty() ? "" : r[0]);
    return out;
  }

  static std::string AsText(const base::SqlValue& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return "<null>";
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    // std::to_string writes six decimals, so 1.5 is compared as "1.500000".
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<base::SqlBlob>(&v)) return b->bytes;
    if (auto* t = std::get_if<base::Time>(&v)) return t->Format("2006-01-02 15:04:05");
    return "?";
  }

  base::Context ctx_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::shared_ptr<sql::DB> db_;
  db_qxrbo::DbEntry_t entry_;
  std::unique_ptr<QXRBO_t> store_;
};

}  // namespace db_sqlite::handout_testing
