/*
 * Runs the SQL layer's SQLite driver through its public interface against real database files. The
 * fixture supplies a fresh directory and opens pools in it, and the tests then drive statements,
 * rows and transactions and compare values, error texts and pool figures. Small connection limits
 * are part of several tests: with one connection, a second call either reuses what the first left
 * behind or has to wait for it. Rows and transactions are therefore scoped so that they let go of
 * their connection before the next call needs it. The tests on waiting, cancelling and locking use
 * threads with short sleeps to put the calls in order.
 */
#include "lib/sql/sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <filesystem>
#include <thread>

namespace sql {
namespace {

using namespace std::chrono_literals;
using base::Context;

// Owns the directory in which a test's database files live. Tests share no files, so each one
// creates the tables it needs.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name keeps
    // tests within one process apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("sql_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again after a run that ended before TearDown, so leftovers go
    // first. Removing a directory that does not exist is no error.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns a pool on the test's one file, holding at most max_open connections and keeping one
  // idle. Calling it makes no connection yet; the first statement does.
  std::shared_ptr<DB> OpenDb(int max_open = 2) {
    auto db = DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() +
                                      "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    EXPECT_TRUE(db.has_value()) << db.error().Text();
    (*db)->SetMaxOpenConns(max_open);
    (*db)->SetMaxIdleConns(1);
    return *db;
  }

  std::filesystem::path dir_;
};

// Collects the rows from the current position to the end, so rows already taken with Next are not
// in the result. Reading to the end also gives a pool connection back.
std::vector<std::vector<SqlValue>> All(Rows& rows) {
  std::vector<std::vector<SqlValue>> out;
  while (rows.Next()) out.push_back(rows.Values());
  // Next returns false both at the end and on a failure, so Err tells them apart: a status with a
  // value means no failure. The error text is evaluated only when the check fails.
  EXPECT_TRUE(rows.Err().has_value()) << rows.Err().error().Text();
  return out;
}

TEST_F(SqliteTest, StatementsOfOneTextShareTheNumberedArguments) {
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table t(id integer primary key, name text, price real, at datetime, "
                            "ok boolean, raw blob);"));
  // The values bind to ?1 to ?5 in this order. The time is 2025-04-09 13:05:07 UTC carried with an
  // offset of three hours, which must survive the round trip.
  const SqlValue args[] = {std::int64_t{7}, std::string("box"), 12.5,
                           base::Time::FromUnix(1744203907, 0, 3 * 3600), true};
  // The second statement uses only ?2 and ?1; the first uses none.
  auto res = db->Exec(ctx,
                      "-- comment first\n delete from t; insert into t(id, name, price, at, ok) values(?1, ?2, ?3, ?4, ?5);"
                      " /* trailing */",
                      args);
  ASSERT_TRUE(res) << res.error().Text();
  // The table is empty when the delete runs, so the one affected row is the inserted one.
  EXPECT_EQ(res->rows_affected, 1);

  // The update runs to completion first, and the rows handed back are those of the select. Only ?1
  // is used here although five values are passed: extra values are accepted, too few are not.
  auto rows = db->Query(ctx, "update t set raw = x'0001' where id = ?1; select id, name, price, at, ok, raw, "
                             "null as empty_col from t",
                        args);
  ASSERT_TRUE(rows) << rows.error().Text();
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"id", "name", "price", "at", "ok", "raw", "empty_col"}));
  auto all = All(*rows);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(all[0][0]), 7);
  EXPECT_EQ(std::get<std::string>(all[0][1]), "box");
  EXPECT_EQ(std::get<double>(all[0][2]), 12.5);
  ASSERT_TRUE(std::holds_alternative<base::Time>(all[0][3]));
  EXPECT_EQ(std::get<base::Time>(all[0][3]).UnixSec(), 1744203907);
  EXPECT_EQ(std::get<base::Time>(all[0][3]).OffsetSec(), 3 * 3600);
  EXPECT_EQ(std::get<bool>(all[0][4]), true);
  // The length is given because the bytes start with a zero; without it the string would end there
  // and be empty.
  EXPECT_EQ(std::get<base::SqlBlob>(all[0][5]).bytes, std::string("\0\1", 2));
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(all[0][6]));
}

// Rows read in place give each column as Next gives it, and a view of what is a plain
// integer, float or text without making a value of it.
TEST_F(SqliteTest, RowsReadInPlaceGiveTheValuesOfNext) {
  auto db = OpenDb();
  Context ctx;
  // The columns are loosely typed, so a row can hold what its declaration does not suggest: the
  // second row has an integer in the datetime column, and the third has texts in the datetime,
  // boolean and blob columns.
  ASSERT_TRUE(db->Exec(ctx, "create table t(id integer, name text, price real, at datetime, ok boolean, raw blob);"
                            "insert into t values(7, 'box', 12.5, '2025-04-09 13:05:07', 1, x'0001');"
                            "insert into t values(-3, '', 2, 1744203907, 0, null);"
                            "insert into t values(null, 'tail', null, 'not a time', 'yes', 'text');"));
  const std::string query = "select id, name, price, at, ok, raw, id * 2 as twice from t order by rowid";
  auto whole = db->Query(ctx, query);
  ASSERT_TRUE(whole);
  // The same query read through Next is the reference that the in-place read is compared with,
  // column by column.
  const auto want = All(*whole);
  ASSERT_EQ(want.size(), 3u);

  auto rows = db->Query(ctx, query);
  ASSERT_TRUE(rows);
  using Kind = ColumnView::Kind;
  // The kind follows both the declared type and the stored value. For example, ok is kOther while
  // it holds 1 or 0, because the driver makes a boolean of it, but kText for 'yes'. A null is
  // kOther whatever the column, so id * 2 is kInt in two rows and kOther in the third.
  const std::vector<std::vector<Kind>> kinds = {
      {Kind::kInt, Kind::kText, Kind::kFloat, Kind::kOther, Kind::kOther, Kind::kOther, Kind::kInt},
      // The real column keeps 2 as a float.
      {Kind::kInt, Kind::kText, Kind::kFloat, Kind::kOther, Kind::kOther, Kind::kOther, Kind::kInt},
      // A text that is no time stays a text; a boolean column's text is a text.
      {Kind::kOther, Kind::kText, Kind::kOther, Kind::kOther, Kind::kText, Kind::kText, Kind::kOther},
  };
  std::size_t n = 0;
  while (rows->Step()) {
    // Stops before want and kinds are indexed past their end if Step yields more rows than Next
    // did.
    ASSERT_LT(n, want.size());
    // One view for each column, which is the most ColumnViews may be asked for.
    std::vector<ColumnView> views(want[n].size());
    rows->ColumnViews(views);
    for (std::size_t i = 0; i < want[n].size(); ++i) {
      SqlValue v;
      rows->Value(i, v);
      EXPECT_TRUE(v == want[n][i]) << "row " << n << " column " << i;
      const ColumnView c = views[i];
      EXPECT_EQ(c.kind, kinds[n][i]) << "row " << n << " column " << i;
      if (c.kind == Kind::kInt) {
        EXPECT_EQ(c.i, std::get<std::int64_t>(want[n][i]));
      } else if (c.kind == Kind::kFloat) {
        EXPECT_EQ(c.f, std::get<double>(want[n][i]));
      } else if (c.kind == Kind::kText) {
        // The text is compared before the next Step, since a view lives only as long as its row.
        EXPECT_EQ(c.text, std::get<std::string>(want[n][i]));
      }
    }
    ++n;
  }
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(n, want.size());
  EXPECT_FALSE(rows->Step());  // the end stays the end

  // A failing row ends the read in place with the driver's error, as Next does.
  auto failing = db->Query(ctx, "select json_extract(name, '$') from t order by rowid");
  // Query itself succeeds: the first row's 'box' is not JSON, but that shows only when the row is
  // computed, at the first Step.
  ASSERT_TRUE(failing);
  EXPECT_FALSE(failing->Step());
  ASSERT_FALSE(failing->Err());
  EXPECT_NE(failing->Err().error().Text().find("malformed JSON"), std::string::npos) << failing->Err().error().Text();
}

// The declared column type decides the conversion: the same text becomes a time under datetime and
// stays a text under text. A text that cannot be read as a time is returned unchanged rather than
// as an error.
TEST_F(SqliteTest, TimestampTextsOfTheDateFunctionsReadAsTimes) {
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table d(a datetime, b date, c text);"
                            "insert into d values('2025-04-09 13:05:07', '2025-04-09', '2025-04-09 13:05:07');"
                            "insert into d values('not a time', '2025-04-09T13:05:07.25Z', null);"));
  auto rows = db->Query(ctx, "select a, b, c from d order by rowid");
  ASSERT_TRUE(rows);
  auto all = All(*rows);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<base::Time>(all[0][0]).UnixSec(), 1744203907);
  // A date without a time is midnight UTC: 1744203907 less 47107 seconds (13:05:07) is 1744156800.
  EXPECT_EQ(std::get<base::Time>(all[0][1]).UnixSec(), 1744156800);
  EXPECT_EQ(std::get<std::string>(all[0][2]), "2025-04-09 13:05:07");  // a text column stays text
  EXPECT_EQ(std::get<std::string>(all[1][0]), "not a time");
  // A date column also takes the full form with T, a fraction and Z; .25 of a second is 250000000
  // nanoseconds.
  EXPECT_EQ(std::get<base::Time>(all[1][1]).Nanosecond(), 250000000);
}

TEST_F(SqliteTest, TransactionRollsBackWhenDroppedAndKeepsWhatItCommits) {
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table t(v integer)"));
  {
    // Leaves the block without Commit, so the destructor rolls the insert back and frees the
    // connection.
    auto tx = db->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec(ctx, "insert into t values(1)"));
  }
  {
    auto tx = db->Begin(ctx, {.immediate = true});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec(ctx, "insert into t values(2)"));
    ASSERT_TRUE((*tx)->Commit());
    // The first Commit ended the transaction, so a second one fails, and so does a statement on
    // it, with the text of ErrTxDone.
    EXPECT_FALSE((*tx)->Commit());
    EXPECT_EQ((*tx)->Exec(ctx, "select 1").error().Text(), ErrTxDone().Text());
  }
  auto rows = db->Query(ctx, "select group_concat(v) from t");
  ASSERT_TRUE(rows);
  auto all = All(*rows);
  // group_concat joins the values of all rows, so a surviving first insert would show up here as a
  // second number.
  EXPECT_EQ(std::get<std::string>(all[0][0]), "2");
}

TEST_F(SqliteTest, ErrorsCarrySqliteTexts) {
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table office(db_id integer not null)"));
  auto res = db->Exec(ctx, "insert into office values(null)");
  ASSERT_FALSE(res);
  // The text is SQLite's own message with nothing put in front of it.
  EXPECT_EQ(res.error().Text(), "NOT NULL constraint failed: office.db_id");
  auto bad = db->Query(ctx, "select * from missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no such table: missing");
  EXPECT_FALSE(DB::Open("nosuch", "x"));
}

// Gives the first column of the first row as a text, so that a failed query or an empty result can
// be told from a number by "?". The column must be an integer. The rows are destroyed on return,
// which frees their connection.
std::string Count(DB& db, const std::string& query) {
  auto rows = db.Query(Context{}, query);
  if (!rows || !rows->Next()) return "?";
  return std::to_string(std::get<std::int64_t>(rows->Values().at(0)));
}

TEST_F(SqliteTest, ATextGivenFewerValuesThanItsParametersRunsNothing) {
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table t(a integer, b integer)"));
  const SqlValue one[] = {std::int64_t{1}};
  struct Case {
    const char* text;
    const char* error;  // empty: runs
  };
  // The number of values needed is the highest parameter number in the whole text, not the number
  // of distinct parameters: ?1 and ?3 need three. A bare ? or a new name takes the number after
  // the highest so far, so after ?1 it is 2.
  const Case cases[] = {
      {"insert into t values(?1, ?2)", "sql: expected 2 arguments, got 1"},
      // the first statement needs only ?1, yet the text as a whole is refused before it runs
      {"insert into t values(?1, 0); insert into t values(?3, 0)", "sql: expected 3 arguments, got 1"},
      {"insert into t values(?1, ?)", "sql: expected 2 arguments, got 1"},
      {"insert into t values(?1, :named)", "sql: expected 2 arguments, got 1"},
      // a question mark in a literal, a quoted name or a comment is no parameter
      {"insert into t select ?1, length('?2 ?') -- ?3\n /* ?4 */ where \"?5\" is null", ""},
  };
  for (const Case& c : cases) {
    auto res = db->Exec(ctx, c.text, one);
    if (*c.error == 0) {
      // "?5" names no column, so SQLite reads it as a string, which is not null. The statement
      // runs but selects nothing, and the table stays empty.
      EXPECT_TRUE(res) << c.text << ": " << res.error().Text();
    } else {
      ASSERT_FALSE(res) << c.text;
      EXPECT_EQ(res.error().Text(), c.error) << c.text;
    }
  }
  // Shows that the refused texts wrote nothing, including the two-statement one whose first insert
  // had its value.
  EXPECT_EQ(Count(*db, "select count(*) from t"), "0");
  auto rows = db->Query(ctx, "select ?1, ?2", one);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Text(), "sql: expected 2 arguments, got 1");
}

TEST_F(SqliteTest, ATextRunAgainGivesFreshResults) {
  // With a single connection each run of a text meets whatever the connection kept from the run
  // before.
  auto db = OpenDb(1);
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table t(v integer)"));
  const std::string add = "insert into t values(?1); select count(*), sum(v) from t";
  for (std::int64_t i = 1; i <= 3; ++i) {
    const SqlValue arg[] = {i};
    // Declared inside the loop so that it is destroyed before the next pass; otherwise that Query
    // would wait for the only connection without a deadline.
    auto rows = db->Query(ctx, add, arg);
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_TRUE(rows->Next());
    // Each pass adds one row before counting, so the count is 1, 2 and then 3. A result left over
    // from the previous pass would be one behind.
    EXPECT_EQ(std::get<std::int64_t>(rows->Values()[0]), i);
  }
  // Rows of a text still open while the same text runs again on the connection.
  auto tx = db->Begin(ctx);
  ASSERT_TRUE(tx);
  const std::string list = "select v from t order by v";
  auto first = (*tx)->Query(ctx, list);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Next());
  auto second = (*tx)->Query(ctx, list);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(All(*second).size(), 3u);
  // The first rows had already moved past one of three rows, and reading the second ones in full
  // did not disturb their position.
  EXPECT_EQ(All(*first).size(), 2u);
  ASSERT_TRUE((*tx)->Commit());
  // A table made again with other columns: the kept statement follows the new schema.
  ASSERT_TRUE(db->Exec(ctx, "drop table t; create table t(w text, v integer); insert into t values('x', 9)"));
  auto rows = db->Query(ctx, list);
  ASSERT_TRUE(rows) << rows.error().Text();
  auto all = All(*rows);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(all[0][0]), 9);
  // A failed statement leaves the kept one usable.
  ASSERT_TRUE(db->Exec(ctx, "create unique index t_v on t(v)"));
  const SqlValue nine[] = {std::int64_t{9}};
  const std::string insert = "insert into t(v) values(?1)";
  // The value 9 is already in the table, so the unique index refuses it. The same text with 10
  // must then run as if the failure had not happened.
  EXPECT_FALSE(db->Exec(ctx, insert, nine));
  const SqlValue ten[] = {std::int64_t{10}};
  EXPECT_TRUE(db->Exec(ctx, insert, ten));
}

TEST_F(SqliteTest, RowsMayOutliveTheConnectionOfTheirTransaction) {
  auto db = OpenDb(1);
  db->SetMaxIdleConns(0);  // a connection given back is closed
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table t(v integer); insert into t values(1), (2)"));
  std::optional<Rows> rows;
  {
    auto tx = db->Begin(ctx);
    ASSERT_TRUE(tx);
    auto r = (*tx)->Query(ctx, "select v from t");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->Next());
    // Moved out with a row still unread, so the rows live on after the transaction is rolled back
    // and its connection is given back.
    rows.emplace(std::move(*r));
  }
  // With no idle connections kept, the returned connection left the pool at once, although rows
  // read from it still exist. Destroying them afterwards must work too.
  EXPECT_EQ(db->OpenConnections(), 0);
  rows.reset();
  EXPECT_EQ(Count(*db, "select count(*) from t"), "2");
}

TEST_F(SqliteTest, FullPoolWaitsAndAWaiterCanBeCancelled) {
  auto db = OpenDb(1);
  Context ctx;
  auto held = db->Query(ctx, "select 1");
  ASSERT_TRUE(held);
  // The only connection is held by the open rows, so this query can end only by its 50 ms running
  // out, and it must report the deadline as the reason.
  auto [waiting, cancel] = ctx.WithTimeout(50ms);
  auto blocked = db->Query(waiting, "select 2");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Is(base::ErrorKind::kDeadlineExceeded));

  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    held->Close();
  });
  auto next = db->Query(ctx, "select 3");  // gets the connection once the rows let it go
  // Joined before the check below, because a failed ASSERT returns from the test and destroying a
  // thread not yet joined ends the process.
  release.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(db->OpenConnections(), 1);
}

// A request whose context has already ended gets its reason back, for every kind of call,
// whether the pool has a free connection or none at all.
TEST_F(SqliteTest, AnEndedContextFailsEveryCallAtOnce) {
  auto db = OpenDb(1);
  auto [ended, cancel] = Context().WithCancel();
  cancel();
  // Brings the three calls to one status type, dropping their results, so that a single loop can
  // check them.
  const std::function<base::Status()> calls[] = {
      [&]() -> base::Status {
        auto r = db->Query(ended, "select 1");
        return r ? base::Status{} : std::unexpected(r.error());
      },
      [&]() -> base::Status {
        auto r = db->Exec(ended, "select 1");
        return r ? base::Status{} : std::unexpected(r.error());
      },
      [&]() -> base::Status {
        auto r = db->Begin(ended);
        return r ? base::Status{} : std::unexpected(r.error());
      },
  };
  for (bool pool_full : {false, true}) {
    // Lives for one pass only, so the connection taken when the pool is full is free again for the
    // query after the loop.
    std::optional<Rows> held;
    if (pool_full) {
      auto r = db->Query(Context(), "select 1");
      ASSERT_TRUE(r);
      held = std::move(*r);
    }
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      auto st = calls[i]();
      ASSERT_FALSE(st) << "call " << i << " pool_full " << pool_full;
      EXPECT_TRUE(st.error().Is(base::ErrorKind::kCanceled)) << "call " << i << " pool_full " << pool_full;
    }
  }
  // The pool has one connection and this context has no deadline, so the query returns only if
  // none of the failed calls kept the connection.
  auto again = db->Query(Context(), "select 1");
  ASSERT_TRUE(again);
  EXPECT_EQ(All(*again).size(), 1u);
}

TEST_F(SqliteTest, CancelInterruptsARunningQuery) {
  auto db = OpenDb();
  auto [ctx, cancel] = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  // The recursion has no end, so the count never finishes by itself and only the cancel can stop
  // it.
  auto rows = db->Query(ctx, "with recursive r(i) as (select 1 union all select i + 1 from r) "
                             "select count(*) from r");
  // The interruption may surface from Query or from a later Next, depending on where the driver
  // does the work; either counts if the reason is the cancel.
  bool ended_with_cancel = false;
  if (!rows) {
    ended_with_cancel = rows.error().Is(base::ErrorKind::kCanceled);
  } else {
    while (rows->Next()) {
    }
    ended_with_cancel = !rows->Err() && rows->Err().error().Is(base::ErrorKind::kCanceled);
  }
  canceller.join();
  EXPECT_TRUE(ended_with_cancel);
  // The connection is usable again afterwards.
  auto again = db->Query(Context(), "select 1");
  ASSERT_TRUE(again);
  EXPECT_EQ(All(*again).size(), 1u);
}

// A long write does not stop readers, and a second writer waits for it instead of failing.
TEST_F(SqliteTest, WriterWaitsForAnotherWriterAndReadersGoOn) {
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table t(v integer); insert into t values(0)"));
  // Taking the write lock at the start means the second writer below has something to wait for.
  auto tx = db->Begin(ctx, {.immediate = true});
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Exec(ctx, "insert into t values(1)"));

  // This source leaves out cache=shared, so the two pools meet through the file's locks and not
  // through a common cache. It need not ask for WAL, which the database file itself records.
  auto other = DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() + "?_busy_timeout=5000");
  ASSERT_TRUE(other);
  auto read = (*other)->Query(ctx, "select count(*) from t");
  ASSERT_TRUE(read) << read.error().Text();
  // The reader sees only the committed row 0, not the insert still pending in the transaction.
  EXPECT_EQ(std::get<std::int64_t>(All(*read)[0][0]), 1);

  std::atomic<bool> second_done{false};
  std::thread second([&] {
    auto res = (*other)->Exec(ctx, "insert into t values(2)");
    EXPECT_TRUE(res) << res.error().Text();
    second_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_done.load());
  ASSERT_TRUE((*tx)->Commit());
  second.join();
  auto count = db->Query(ctx, "select count(*) from t");
  // Rows 0, 1 and 2: the waiting insert went through after the commit.
  EXPECT_EQ(std::get<std::int64_t>(All(*count)[0][0]), 3);
}

// Fresh pools on a brand-new file switch it to WAL at the same moment without a locked error.
TEST_F(SqliteTest, ConnectionsOpeningANewFileTogetherAllSucceed) {
  const std::string dsn = "file:" + (dir_ / "fresh.sqlite").string() + "?_journal_mode=WAL&_busy_timeout=5000";
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i) {
    // Each thread has a pool of its own, and Open makes no connection, so the switch to WAL
    // happens in Exec. With "if not exists" the threads that come after the first creator succeed
    // as well.
    threads.emplace_back([&] {
      auto db = DB::Open("sqlite3", dsn);
      if (!db || !(*db)->Exec(Context(), "create table if not exists t(v integer)")) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
}

// Check and write inside one immediate transaction: of two concurrent claims only one passes.
// The level is lowered for the one transaction only: the same connection waits for the disk
// again afterwards, whether the transaction committed or rolled back.
TEST_F(SqliteTest, LazySyncHoldsForItsTransactionOnly) {
  auto db = OpenDb(1);
  Context ctx;
  // Reads the sync level through a pool or a transaction alike. Its rows are destroyed on return,
  // so the one connection is free for the next call.
  auto level = [&](Queryer& q) {
    auto rows = q.Query(ctx, "PRAGMA synchronous");
    EXPECT_TRUE(rows && rows->Next());
    return rows ? std::get<std::int64_t>(rows->Values()[0]) : -1;
  };
  ASSERT_TRUE(db->Exec(ctx, "create table t(id integer primary key)"));
  const std::int64_t before = level(*db);
  // SQLite numbers NORMAL as 1 and FULL as 2. The usual level must be above 1, or lowering it
  // could not be seen.
  ASSERT_GT(before, 1);
  for (bool commit : {true, false}) {
    auto tx = db->Begin(ctx, {.immediate = true, .lazy_sync = true});
    ASSERT_TRUE(tx) << tx.error().Text();
    EXPECT_EQ(level(**tx), 1);
    ASSERT_TRUE((*tx)->Exec(ctx, "insert into t default values"));
    ASSERT_TRUE(commit ? (*tx)->Commit() : (*tx)->Rollback());
    EXPECT_EQ(level(*db), before);
    EXPECT_EQ(db->OpenConnections(), 1);
  }
  auto rows = db->Query(ctx, "select count(*) from t");
  ASSERT_TRUE(rows && rows->Next());
  // Of the two passes only the committed one left its row.
  EXPECT_EQ(std::get<std::int64_t>(rows->Values()[0]), 1);
  rows->Close();

  // Outside WAL mode the commit waits as usual.
  auto plain = DB::Open("sqlite3", "file:" + (dir_ / "plain.sqlite").string());
  ASSERT_TRUE(plain);
  (*plain)->SetMaxOpenConns(1);
  auto tx = (*plain)->Begin(ctx, {.lazy_sync = true});
  ASSERT_TRUE(tx);
  // The file was opened without WAL, so the request for a lazy sync leaves the level where it was.
  EXPECT_EQ(level(**tx), before);
  ASSERT_TRUE((*tx)->Commit());
}

TEST_F(SqliteTest, ImmediateTransactionsSerialiseCheckThenWrite) {
  // The pool allows two connections, so both threads can hold one at once and it is the write
  // lock, not the pool, that puts them in order.
  auto db = OpenDb();
  Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "create table sale(shk_id integer)"));
  std::atomic<int> won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      // The later thread waits here until the earlier transaction ends, so its check already sees
      // the committed row. With a plain begin both could find no sale and go on to insert.
      auto tx = db->Begin(ctx, {.immediate = true});
      ASSERT_TRUE(tx) << tx.error().Text();
      auto rows = (*tx)->Query(ctx, "select 'sold already' from sale where shk_id = 5");
      ASSERT_TRUE(rows);
      const bool taken = rows->Next();
      rows->Close();
      if (taken) {
        ++refused;
        // Returning without Commit rolls the transaction back and gives up the write lock.
        return;
      }
      // Widens the gap between check and write, so that two transactions allowed to overlap would
      // both pass the check.
      std::this_thread::sleep_for(20ms);
      ASSERT_TRUE((*tx)->Exec(ctx, "insert into sale values(5)"));
      ASSERT_TRUE((*tx)->Commit());
      ++won;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), 1);
}

}  // namespace
}  // namespace sql
