/*
 * Runs the call wrappers against a throwaway SQLite file, and against a PostgreSQL server when the
 * environment names one. The description form and the statistics store are process-wide settings,
 * so a test that changes one puts it back before it ends. The SQLite test follows one successful
 * and one failing call from the wrapper through a recording statistics store to the returned
 * description and error text.
 */
#include "internal/storage/storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "internal/views_sql/views_sql.h"
#include "lib/sql/postgres.h"

namespace storage {
namespace {

// Turns each Begin and End into one short string, so a test can compare whole call sequences at
// once. The mutex guards both lists because the wrappers may be called from several threads.
class FakeStats : public views_sql::Store {
 public:
  std::shared_ptr<void> Begin(std::string_view entry, std::string_view name, base::Time) override {
    std::lock_guard lock(mu);
    begun.push_back(std::string(entry) + "|" + std::string(name));
    // The token only has to be non-null; End ignores which one it gets back.
    return std::make_shared<int>(0);
  }
  void End(const std::shared_ptr<void>&, base::Time, base::Time, std::int64_t n, std::string_view status,
           std::string_view) override {
    std::lock_guard lock(mu);
    // Status and count are joined, so status 200 with a count of 1 is recorded as "200x1".
    ended.push_back(std::string(status) + "x" + std::to_string(n));
  }
  std::mutex mu;
  std::vector<std::string> begun, ended;
};

TEST(Storage, DescriptionsInBothForms) {
  // One integer and one text show the two renderings: the number stays bare and the text is
  // quoted, giving 1,'box'.
  const base::SqlValue args[] = {std::int64_t{1}, std::string("box")};
  SetShortDescription(false);
  EXPECT_EQ(Describe("localhost", "queries/tb_out_in_work_get_v002.sql", "select 1", args),
            "localhost select 1 1,'box'");
  SetShortDescription(true);
  EXPECT_EQ(Describe("localhost", "queries/tb_out_in_work_get_v002.sql", "select 1", args),
            "queries/tb_out_in_work_get_v002.sql 1,'box'");
  // Back to the long form, which the next test relies on when it expects the host and statement
  // text.
  SetShortDescription(false);
}

TEST(Storage, CallsAreCountedAsSuccessOrFailure) {
  auto dir = std::filesystem::temp_directory_path() / ("storage_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto db = Open("sqlite3", "file:" + (dir / "database.sqlite").string(), 2, 1);
  ASSERT_TRUE(db);
  auto stats = std::make_shared<FakeStats>();
  views_sql::SetStore(stats);
  base::Context ctx;
  auto ok = QueryContext(ctx, **db, "localhost", "queries/x_v001.sql", "select ?1", std::vector<base::SqlValue>{std::int64_t{3}});
  ASSERT_TRUE(ok.result);
  EXPECT_EQ(ok.description, "localhost select ?1 3");
  auto bad = ExecContext(ctx, **db, "localhost", "queries/y_v001.sql", "insert into nowhere values(1)", {});
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().Text(), "no such table: nowhere");
  // Detaches the recorder before its lists are read, and keeps later tests from recording into it.
  views_sql::SetStore(nullptr);
  // Both calls are begun under host and name, whatever their outcome; the outcome shows only in
  // the ended list, 200 for the select and 400 for the refused insert.
  EXPECT_EQ(stats->begun, (std::vector<std::string>{"localhost|queries/x_v001.sql", "localhost|queries/y_v001.sql"}));
  EXPECT_EQ(stats->ended, (std::vector<std::string>{"200x1", "400x1"}));
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(Open("nosuch", "", 1, 1));
}

TEST(Storage, ServerDetailFollowsTheMessage) {
  const char* dsn = std::getenv("ULVO_TEST_PG_DSN");
  // An unset and an empty variable both skip, so the suite passes on a machine without a server.
  if (dsn == nullptr || *dsn == '\0') GTEST_SKIP() << "ULVO_TEST_PG_DSN is not set";
  sql::RegisterPostgres();
  auto db = Open("postgres", dsn, 2, 1);
  ASSERT_TRUE(db);
  base::Context ctx;
  // The server sends its detail apart from the message; the wrapper joins it after one space, and
  // the second call shows that nothing is added when there is none.
  auto with = ExecContext(ctx, **db, "pg", "ulvo.f",
                          "do $$ begin raise exception 'boom' using detail = 'why'; end $$", {});
  ASSERT_FALSE(with.result);
  EXPECT_EQ(with.result.error().Text(), "ERROR: boom (SQLSTATE P0001) why");
  auto without = ExecContext(ctx, **db, "pg", "ulvo.f", "do $$ begin raise exception 'boom'; end $$", {});
  ASSERT_FALSE(without.result);
  EXPECT_EQ(without.result.error().Text(), "ERROR: boom (SQLSTATE P0001)");
}

}  // namespace
}  // namespace storage
