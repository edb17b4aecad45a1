/*
 * Checks that the two ScanRow overloads agree, over a small SQLite table made afresh for each
 * test. One side takes a row through Next and Values as a RowView, the other reads the row Step
 * stands on in place. Both go through the same Scan helper, so the fields, and the error texts
 * when a column is refused or the counts differ, can be compared directly.
 */
#include "internal/db_qxrbo/rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/null/null.h"
#include "lib/sql/sql.h"

namespace db_qxrbo {
namespace {

// The fields one row is read into: every kind a record holds.
struct Fields_t {
  // number_text is filled from a text column and from_int, a String, from an integer one, so
  // reading in place has to fall back to the field's own Scan there, while a non-null id is taken
  // directly.
  null::Int64 id, number_text;
  null::String name, empty, from_int;
  null::Float64 lat;
  null::Decimal64 price;
  null::Bool flag;
  null::Time at;

  std::vector<base::SqlValue> Values() const {
    return {id.Value(),  number_text.Value(), name.Value(),  empty.Value(), from_int.Value(),
            lat.Value(), price.Value(),       flag.Value(),  at.Value()};
  }
};

// Row is either RowView or sql::Rows and so picks the ScanRow overload. Columns are matched by
// position, not by name, so the fields must stand in the order of the table's columns.
template <class Row>
base::Status Scan(Fields_t& f, const Row& row) {
  return ScanRow(row, f.id, f.number_text, f.name, f.empty, f.from_int, f.lat, f.price, f.flag, f.at);
}

class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("rows_test_" + std::to_string(::getpid()) + ".sqlite");
    // A file left behind under the same process id would make the create table below fail.
    std::filesystem::remove(path_);
    auto db = sql::DB::Open("sqlite3", "file:" + path_.string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(db_->Exec(ctx_,
                          "create table t(id integer, number_text text, name text, empty text, from_int integer, "
                          "lat real, price real, flag boolean, at datetime);"
                          "insert into t values(1, '12', 'Футболка', '', 5, 55.75, 1299.9, 1, '2025-04-09 13:05:07');"
                          "insert into t values(2, null, 'a', null, null, 7, 3, 0, null);"
                          "insert into t values(null, '-4', null, 'x', -1, null, null, null, 1744203907);"));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove(path_);
  }

  // Every row read from its values into fresh fields.
  std::vector<std::vector<base::SqlValue>> FromValues(const std::string& query) {
    std::vector<std::vector<base::SqlValue>> out;
    auto rows = db_->Query(ctx_, query);
    EXPECT_TRUE(rows) << rows.error().Text();
    while (rows->Next()) {
      Fields_t f;
      EXPECT_TRUE(Scan(f, RowView(rows->Values())));
      out.push_back(f.Values());
    }
    return out;
  }

  base::Context ctx_;
  std::filesystem::path path_;
  std::shared_ptr<sql::DB> db_;
};

// Fields read in place hold what they hold when read from the row's values, also when one set
// of fields is read again row after row, as a streaming read does.
TEST_F(RowsTest, FieldsReadInPlaceHoldWhatTheRowValuesGive) {
  const std::string query = "select * from t order by rowid";
  const auto want = FromValues(query);
  ASSERT_EQ(want.size(), 3u);
  auto rows = db_->Query(ctx_, query);
  ASSERT_TRUE(rows);
  // One record serves all three rows: row 2 has nulls in number_text, empty, from_int and at,
  // which row 1 had set, so a value left over would differ from want.
  Fields_t f;
  std::size_t n = 0;
  while (rows->Step()) {
    ASSERT_TRUE(Scan(f, *rows)) << "row " << n;
    const auto got = f.Values();
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[n][i]) << "row " << n << " field " << i;
    ++n;
  }
  EXPECT_EQ(n, want.size());
  EXPECT_EQ(f.name.Data, "");  // a null text after a longer one
}

TEST_F(RowsTest, ARefusedColumnFailsInPlaceAsFromTheValues) {
  // The text 'abc' stands in column 1, which goes into the Int64 number_text: it is refused there,
  // and the error names column index 1.
  const std::string query = "select id, 'abc', name, empty, from_int, lat, price, flag, at from t order by rowid";
  auto whole = db_->Query(ctx_, query);
  ASSERT_TRUE(whole && whole->Next());
  Fields_t from_values;
  auto want = Scan(from_values, RowView(whole->Values()));
  ASSERT_FALSE(want);
  whole->Close();

  auto rows = db_->Query(ctx_, query);
  ASSERT_TRUE(rows && rows->Step());
  Fields_t in_place;
  auto got = Scan(in_place, *rows);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), want.error().Text());
  EXPECT_EQ(in_place.id.Data, 1);  // the fields before the refused one are read

  // One column against nine fields: the count check returns before a field is read.
  auto fewer = db_->Query(ctx_, "select id from t");
  ASSERT_TRUE(fewer && fewer->Step());
  Fields_t f;
  auto count = Scan(f, *fewer);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().Text(), ErrScanCount(1, 9).Text());
}

}  // namespace
}  // namespace db_qxrbo
