/*
 * Tests the query-file layer against a real SQLite database in a temporary folder, with a small
 * fixed set of files in place of the embedded ones. The parsing and list tests need no database
 * and call the functions directly. The others use a fixture that opens the database, creates two
 * tables and installs the files for the whole process. Outcomes are mostly judged by the rows left
 * in item and queue_out, the second showing whether the later pieces ran.
 */
#include "internal/storage/db_sqlite/db_sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace db_sqlite {
namespace {

using base::SqlValue;

// A small office of query files, as the embedded data would hold them.
const localdb::File kFiles[] = {
    {"queries/item_add_v001.sql", "insert into item(id, name) values(?1, ?2);"},
    {"queries/item_add_v002.sql",
     "insert into item(id, name) values(?1, ?2);\n-- CUT HERE\n"
     "insert into queue_out(msg) values('sio ' || ?1);"},
    {"queries/item_add_broken_v001.sql",
     "insert into item(id, name) values(?1, ?2);\n-- CUT HERE\n"
     "insert into queue_out(msg) values('sio');\n-- CUT HERE -- the third piece fails\n"
     "insert into missing_table values(1);"},
    {"queries/item_check_v001.sql", "select 'Вещь ' || ?1 || ' уже есть' from item where id = ?1"},
    {"queries/null_check_v001.sql", "select null"},
    {"queries/empty_check_v001.sql", "select ''"},
    {"queries/item_get_v001.sql", "select id, name from item where id >= ?1 order by id"},
    {"queries/tail_v001.sql", "insert into item(id, name) values(?1, ?2);\n-- CUT HERE\n  \n"},
    // The first piece names the kinds present (the names of the items); each tagged piece
    // writes one message only when one of its kinds is among them.
    {"queries/by_kind_v001.sql",
     "select name from item;\n-- CUT HERE\n"
     "-- only for: coat\ninsert into queue_out(msg) values('coat');\n-- CUT HERE\n"
     "\n-- only for:  hat ,scarf\ninsert into queue_out(msg) values('hat or scarf');\n-- CUT HERE\n"
     "-- untagged: always\ninsert into queue_out(msg) values('always');"},
};

// Gives each test its own database and query files. The files are process-wide state, so TearDown
// puts NoFiles_t back and a later test cannot lean on them by accident.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("db_sqlite_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left under the same name, since the create
    // table statements below would fail on an old database.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The busy timeout makes a writer wait for the lock instead of failing at once, which the
    // concurrent test depends on.
    auto db = sql::DB::Open("sqlite3", "file:" + (dir_ / "database.sqlite").string() +
                                           "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    ASSERT_TRUE(db);
    db_ = *db;
    db_->SetMaxOpenConns(2);
    db_->SetMaxIdleConns(1);
    ASSERT_TRUE(db_->Exec(ctx_, "create table item(id integer primary key, name text not null);"
                                "create table queue_out(msg text)"));
    // Files_t refers to kFiles without copying it; the array is static and so outlives every test.
    SetFiles(std::make_shared<Files_t>(kFiles));
  }
  void TearDown() override {
    SetFiles(std::make_shared<NoFiles_t>());
    // The pool is let go before its folder is deleted, so the database files are not removed under
    // an open connection.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A table name cannot be bound as a parameter, so it is pasted into the text; pass only the name
  // of a table that exists.
  std::int64_t Count(const char* table) {
    auto rows = db_->Query(ctx_, std::string("select count(*) from ") + table);
    EXPECT_TRUE(rows && rows->Next());
    return std::get<std::int64_t>(rows->Values()[0]);
  }

  base::Context ctx_;
  std::filesystem::path dir_;
  std::shared_ptr<sql::DB> db_;
};

TEST(QueryFiles, CutAndFind) {
  EXPECT_EQ(Cut("select 1"), std::vector<std::string>{"select 1"});
  // The text after the first marker stays on the second piece, and the marker at the very end
  // leaves an empty third one.
  EXPECT_EQ(Cut("a;\n-- CUT HERE -- note\nb;\n-- CUT HERE"),
            (std::vector<std::string>{"a;\n", " -- note\nb;\n", ""}));
  // The prefix also fits item_add_broken_v001, but 'v' sorts after 'b', so the versions of
  // item_add come out ahead of it.
  auto found = LoadFile(kFiles, "queries/item_add");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "queries/item_add_v002.sql");  // the greatest name of the prefix wins
  EXPECT_EQ(LoadFile(kFiles, "queries/nothing_v001").error().Text(), "no match: queries/nothing_v001");
  EXPECT_EQ(LoadFile(kFiles, "item_add").error().Text(), "no match: item_add");  // other folder
  EXPECT_EQ(NoFiles_t().Load("queries/item_add_v001").error().Text(), "sqlfiles not initialized");
}

TEST_F(LocalFilesTest, CreateRunsEveryPieceInOneTransaction) {
  const SqlValue args[] = {std::int64_t{1}, std::string("coat")};
  ASSERT_TRUE(SqlCreate(ctx_, *db_, "queries/item_add_v002", args));
  EXPECT_EQ(Count("item"), 1);
  EXPECT_EQ(Count("queue_out"), 1);
  // The second piece of this file holds only blanks, so it is skipped and the create still
  // succeeds.
  ASSERT_TRUE(SqlCreate(ctx_, *db_, "queries/tail_v001", std::vector<SqlValue>{std::int64_t{5}, std::string("x")}));

  // The third piece fails: the first two leave nothing behind.
  const SqlValue more[] = {std::int64_t{2}, std::string("hat")};
  auto st = SqlCreate(ctx_, *db_, "queries/item_add_broken_v001", more);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "no such table: missing_table");
  // The two items are ids 1 and 5 from the creates above; the failed one had already inserted id 2
  // and a message before its third piece broke.
  EXPECT_EQ(Count("item"), 2);
  EXPECT_EQ(Count("queue_out"), 1);
}

TEST(QueryFiles, PieceKinds) {
  using Kinds = std::vector<std::string_view>;
  // Blank lines and indentation before the tag are allowed.
  EXPECT_EQ(PieceKinds("\n  -- only for: sio\ninsert into t values(1);"), Kinds{"sio"});
  EXPECT_EQ(PieceKinds("-- only for:  a , b,c\n"), (Kinds{"a", "b", "c"}));
  EXPECT_EQ(PieceKinds("-- for: sio\n"), Kinds{});
  // The tag must open the piece; behind a statement it is an ordinary comment.
  EXPECT_EQ(PieceKinds("insert into t values(1); -- only for: sio"), Kinds{});
  EXPECT_EQ(PieceKinds(""), Kinds{});
}

TEST_F(LocalFilesTest, SelectedRunSkipsOnlyPiecesWhoseKindsAreAbsent) {
  // `items` become the rows the first piece reports as kinds, and `written` is the expected list
  // of messages, in the order of the file's pieces.
  struct Case {
    std::vector<const char*> items;
    const char* written;
  };
  const Case cases[] = {
      {{}, "always"},
      {{"coat"}, "coat,always"},
      {{"scarf", "coat"}, "coat,hat or scarf,always"},
      {{"boot"}, "always"},
  };
  for (const Case& c : cases) {
    // Both tables are emptied so that neither kinds nor messages carry over from the case before.
    ASSERT_TRUE(db_->Exec(ctx_, "delete from item; delete from queue_out"));
    std::int64_t id = 0;
    for (const char* name : c.items) {
      ASSERT_TRUE(db_->Exec(ctx_, "insert into item(id, name) values(?1, ?2)",
                            std::vector<SqlValue>{++id, std::string(name)}));
    }
    // SqlRunSelected works on the caller's transaction, so the test begins and commits it itself.
    auto tx = db_->Begin(ctx_);
    ASSERT_TRUE(tx);
    // For scarf and coat, the coat piece and the "hat ,scarf" piece both match and the untagged
    // one follows. For boot no tag matches, so only "always" is written.
    ASSERT_TRUE(SqlRunSelected(ctx_, **tx, "queries/by_kind", {}));
    ASSERT_TRUE((*tx)->Commit());
    // The inner query fixes the order by rowid, so the joined text shows the order in which the
    // pieces ran.
    auto rows = db_->Query(ctx_, "select group_concat(msg) from (select msg from queue_out order by rowid)");
    ASSERT_TRUE(rows && rows->Next());
    EXPECT_EQ(std::get<std::string>(rows->Values()[0]), c.written) << c.items.size();
  }
  // Run whole, the same file writes every piece's message.
  ASSERT_TRUE(db_->Exec(ctx_, "delete from queue_out"));
  // The item table still holds only boot from the last case, yet all three messages appear,
  // because SqlCreate pays no heed to tags.
  ASSERT_TRUE(SqlCreate(ctx_, *db_, "queries/by_kind", {}));
  EXPECT_EQ(Count("queue_out"), 3);
}

TEST_F(LocalFilesTest, CheckRefusesWithItsFirstValue) {
  const SqlValue args[] = {std::int64_t{1}, std::string("coat")};
  EXPECT_TRUE(SqlCheck(ctx_, *db_, "queries/item_check_v001", args));  // no row: passes
  ASSERT_TRUE(SqlCheckCreate(ctx_, *db_, "queries/item_check_v001", "queries/item_add_v002", args));
  // The first call has committed item 1, so the same check now returns a row and its text becomes
  // the error.
  auto refused = SqlCheckCreate(ctx_, *db_, "queries/item_check_v001", "queries/item_add_v002", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Вещь 1 уже есть");
  EXPECT_EQ(Count("queue_out"), 1);  // the refused create changed nothing
  EXPECT_EQ(SqlCheck(ctx_, *db_, "queries/null_check_v001", {}).error().Text(), "null");
  // An empty refusal text is still a refusal, told apart from a pass by there being an error at
  // all.
  EXPECT_EQ(SqlCheck(ctx_, *db_, "queries/empty_check_v001", {}).error().Text(), "");
}

// Four threads write the same id. The immediate transaction makes them take turns, so one commits
// and the other three find its row.
TEST_F(LocalFilesTest, ConcurrentWritesOfOneItemCannotBothPassTheCheck) {
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const SqlValue args[] = {std::int64_t{9}, std::string("bag")};
      auto st = SqlCheckCreate(ctx_, *db_, "queries/item_check_v001", "queries/item_add_v002", args);
      if (st) {
        ++ok;
      } else {
        // The text matters as much as the count: if two threads passed the check together, the
        // later insert would fail on the primary key with a different message.
        EXPECT_EQ(st.error().Text(), "Вещь 9 уже есть");
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 3);
}

TEST_F(LocalFilesTest, ReadHandsOverRowsAndStopsAtAFailingRow) {
  for (int id = 1; id <= 3; ++id) {
    // The full versioned name picks version 1 even though version 2 exists, because the prefix
    // "item_add_v001" fits no other file.
    ASSERT_TRUE(SqlCreate(ctx_, *db_, "queries/item_add_v001",
                          std::vector<SqlValue>{std::int64_t{id}, std::string("n" + std::to_string(id))}));
  }
  std::vector<std::string> names;
  auto st = SqlRead(ctx_, *db_, "queries/item_get_v001", "ulvo.item_get", std::vector<SqlValue>{std::int64_t{1}},
                    [&](const std::vector<SqlValue>& row) -> base::Status {
                      // Failing on the third row shows that the callback's own error comes back
                      // unchanged and that the two rows taken before it are kept.
                      if (std::get<std::int64_t>(row[0]) == 3) return base::Fail("bad row");
                      names.push_back(std::get<std::string>(row[1]));
                      return {};
                    });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "bad row");
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2"}));
}

TEST(ListArguments, JsonTextsAndAbsence) {
  EXPECT_EQ(std::get<base::SqlBlob>(Int64B{std::vector<std::int64_t>{1, 2, 3}}.Value()).bytes, "[1,2,3]");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(Int64B{}.Value()));
  // An empty list is present, so it gives "[]" and not NULL.
  EXPECT_EQ(std::get<std::string>(Int64S{std::vector<std::int64_t>{}}.Value()), "[]");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(Int64S{}.Value()));
  EXPECT_EQ(std::get<base::SqlBlob>(StringB{}.Value()).bytes, "null");
  EXPECT_EQ(std::get<base::SqlBlob>(StringB{std::vector<std::string>{"a\"b", "<"}}.Value()).bytes,
            "[\"a\\\"b\",\"\\u003c\"]");
}

}  // namespace
}  // namespace db_sqlite
