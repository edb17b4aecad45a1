/*
 * Tests the shard table at three levels: the database reader against a real PostgreSQL database,
 * the in-memory table against scripted readers, and the two loops that repeat reads. The database
 * tests load the server function from a SQL file, steer it through rows in its helper tables and
 * skip themselves when no server is configured. FakeReader and FlakyReader replace the database
 * where a test needs to choose the exact moment of a failure. Loop tests use pauses of
 * milliseconds, and background changes are awaited by polling.
 */
#include "internal/shards/shards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "lib/log/testing.h"

namespace shards {
namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory database of the test's own with the stand-in shard function loaded.
std::unique_ptr<pgtest::Db_t> Directory() {
  auto db = pgtest::Db_t::Create("shards");
  if (!db) return nullptr;
  // Located through __FILE__, so the source tree must be present where the test runs.
  const auto sql = ReadText(std::filesystem::path(__FILE__).parent_path() / "testdata" / "shards_get_all.sql");
  auto r = (*db)->Pool()->Exec(base::Context(), sql);
  // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
  // that returns one.
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return std::move(*db);
}

// A failed ASSERT here leaves only this helper: the calling test is marked failed but runs on.
void Exec(pgtest::Db_t& db, const std::string& statement) {
  auto r = db.Pool()->Exec(base::Context(), statement);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself.
#define SKIP_WITHOUT_PG()                                                  \
  if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "ULVO_TEST_PG_DSN not set"

TEST(GetShardsDb, ReadsEveryColumnAndTheLastRowOfAnOfficeWins) {
  SKIP_WITHOUT_PG();
  auto db = Directory();
  ASSERT_TRUE(db);
  Exec(*db,
       "insert into shards.standin_rows(office_id, type_point, shard_id, close_date) values "
       "(2815, 1, 3, null), (2815, 1, 4, null), (77, 6, 12, '2024-05-01 10:00:00+00'), (78, null, null, null)");
  GetShardsDb_t reader(db->Pool(), "velmar-host");
  auto table = reader.Read(base::Context());
  ASSERT_TRUE(table.has_value()) << table.error().Text();
  // Four rows give three entries, as the two rows of office 2815 share a key; its shard must then
  // be 4, from the later row.
  ASSERT_EQ(table->size(), 3u);

  const ShardData_t& a = table->at(2815);
  EXPECT_EQ(a.ShardId.Data, 4);
  EXPECT_TRUE(a.ShardId.Valid);
  EXPECT_EQ(a.TypePoint.Data, 1);
  EXPECT_FALSE(a.CloseDt.Valid);

  const ShardData_t& b = table->at(77);
  EXPECT_EQ(b.OfficeId.Data, 77);
  EXPECT_EQ(b.TypePoint.Data, 6);
  EXPECT_EQ(b.ShardId.Data, 12);
  ASSERT_TRUE(b.CloseDt.Valid);
  // 2024-05-01 10:00:00 UTC in Unix seconds.
  EXPECT_EQ(b.CloseDt.Data.UnixSec(), 1714557600);

  EXPECT_FALSE(table->at(78).ShardId.Valid);
}

TEST(GetShardsDb, AServerFailureIsTheReadsError) {
  SKIP_WITHOUT_PG();
  auto db = Directory();
  ASSERT_TRUE(db);
  Exec(*db, "insert into shards.standin_fail values ('directory is down')");
  GetShardsDb_t reader(db->Pool(), "velmar-host");
  auto table = reader.Read(base::Context());
  ASSERT_FALSE(table.has_value());
  // Searches for the message instead of comparing the whole text, so wording added around it
  // doesn't matter.
  EXPECT_NE(table.error().Text().find("directory is down"), std::string::npos) << table.error().Text();
}

// A reader the test steers: the table it answers, or a failure.
struct FakeReader final : ReadShards {
  base::Result<Table_t> Read(const base::Context&) override {
    std::lock_guard lock(mu);
    ++reads;
    // Tested after the count goes up, so failed reads are counted too. Tests that change `table`
    // or `fail` directly must hold `mu`, as Put does.
    if (fail) return base::Fail(*fail);
    return table;
  }
  void Put(std::int64_t office, std::int64_t shard) {
    std::lock_guard lock(mu);
    ShardData_t r;
    r.OfficeId = {office, true};
    r.ShardId = {shard, true};
    table[office] = r;
  }
  std::mutex mu;
  Table_t table;
  std::optional<std::string> fail;
  int reads = 0;
};

TEST(Shards, ANewTableHoldsTheErrorEmptyUntilItsFirstRead) {
  auto reader = std::make_shared<FakeReader>();
  reader->Put(10, 3);
  Shards_t table(reader);
  auto before = table.Find(10);
  // The reader already has office 10, so an absent shard shows that constructing the table reads
  // nothing.
  EXPECT_FALSE(before.data.ShardId.Valid);
  ASSERT_TRUE(before.err.has_value());
  EXPECT_EQ(before.err->Text(), "empty");
  EXPECT_EQ(table.Size(), 0);

  ASSERT_TRUE(table.Read(base::Context()).has_value());
  auto after = table.Find(10);
  EXPECT_FALSE(after.err.has_value());
  EXPECT_EQ(after.data.ShardId.Data, 3);
  EXPECT_EQ(table.Size(), 1);
  // An unknown office is told by its absent shard alone, since it sets no error.
  EXPECT_FALSE(table.Find(11).data.ShardId.Valid);
}

TEST(Shards, AFailedRefreshKeepsTheLastTableAndHandsOutItsError) {
  logger::testing::CaptureLog log;
  auto reader = std::make_shared<FakeReader>();
  reader->Put(10, 3);
  Shards_t table(reader);
  ASSERT_TRUE(table.Read(base::Context()).has_value());

  {
    std::lock_guard lock(reader->mu);
    // The source is emptied as well as made to fail, so the shard 3 found below can only come from
    // the table kept in memory.
    reader->table.clear();
    reader->fail = "connection refused";
  }
  auto st = table.Read(base::Context());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "connection refused");
  auto found = table.Find(10);
  EXPECT_EQ(found.data.ShardId.Data, 3);
  ASSERT_TRUE(found.err.has_value());
  EXPECT_EQ(found.err->Text(), "connection refused");
  EXPECT_EQ(table.Size(), 1);

  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG SHARDS READ: size=1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR ReadShards: connection refused"), lines.end());
}

TEST(Shards, NoDirectoryGivesAnEmptyTableWithoutError) {
  Shards_t table(std::make_shared<NoReadShards_t>());
  ASSERT_TRUE(table.Read(base::Context()).has_value());
  EXPECT_FALSE(table.Find(0).err.has_value());
  EXPECT_EQ(table.Size(), 0);
}

// Waits (generously) until `pred` holds.
template <class Pred>
bool Eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last try, for a condition that came true during the final sleep.
  return pred();
}

TEST(CronShards, PicksUpANewShardWithinARefreshAndEndsWithItsContext) {
  SKIP_WITHOUT_PG();
  auto db = Directory();
  ASSERT_TRUE(db);
  Exec(*db, "insert into shards.standin_rows(office_id, type_point, shard_id) values (1, 1, 1)");
  Shards_t table(std::make_shared<GetShardsDb_t>(db->Pool(), "velmar-host"));
  ASSERT_TRUE(table.Read(base::Context()).has_value());

  auto [ctx, cancel] = base::Context().WithCancel();
  // The thread gets its own copy of the context but uses `table` by reference, so it must be
  // joined before `table` goes out of scope.
  std::thread cron([&, c = ctx] { CRON_shards(c, table, {.refresh = 20ms, .retry = 5ms}); });

  Exec(*db, "insert into shards.standin_rows(office_id, type_point, shard_id) values (2, 1, 7)");
  EXPECT_TRUE(Eventually([&] { return table.Find(2).data.ShardId.Data == 7; }));

  // A failing directory keeps the table the refresher read last.
  Exec(*db, "insert into shards.standin_fail values ('directory is down')");
  // Waits for the error first: only then is it certain that a refresh has failed, and the checks
  // on the kept table mean something.
  EXPECT_TRUE(Eventually([&] { return table.Find(2).err.has_value(); }));
  EXPECT_EQ(table.Find(2).data.ShardId.Data, 7);
  EXPECT_EQ(table.Size(), 2);

  Exec(*db, "delete from shards.standin_fail");
  EXPECT_TRUE(Eventually([&] { return !table.Find(2).err.has_value(); }));

  cancel();
  // Destroying a joinable std::thread terminates the program, so the test must reach this line.
  // That is why the checks since the thread started are EXPECTs, which don't return early; the
  // ASSERT inside Exec leaves only Exec.
  cron.join();
}

// Fails the first `failures` reads.
struct FlakyReader final : ReadShards {
  base::Result<Table_t> Read(const base::Context&) override {
    // The old count is compared, so with `failures` at 3 the reads numbered 0, 1 and 2 fail and
    // the fourth succeeds.
    if (reads++ < failures) return base::Fail("directory unreachable");
    // The fields follow the order of ShardData_t, shard before office: this is office 5 on shard
    // 2, stored under key 5.
    return Table_t{{5, ShardData_t{{2, true}, {5, true}, {}, {}}}};
  }
  int failures = 0;
  std::atomic<int> reads{0};
};

TEST(FirstRead, RetriesUntilTheTableIsRead) {
  logger::testing::CaptureLog log;
  auto reader = std::make_shared<FlakyReader>();
  reader->failures = 3;
  Shards_t table(reader);
  ASSERT_TRUE(FirstRead(base::Context(), table, 1ms).has_value());
  EXPECT_EQ(reader->reads, 4);
  EXPECT_EQ(table.Find(5).data.ShardId.Data, 2);
}

TEST(FirstRead, GivesUpOnlyWhenItsContextEnds) {
  logger::testing::CaptureLog log;
  auto reader = std::make_shared<FlakyReader>();
  // With 1 ms between tries, a million failures can't be used up within the 50 ms limit, so only
  // the deadline can end the loop.
  reader->failures = 1'000'000;
  Shards_t table(reader);
  auto [ctx, cancel] = base::Context().WithTimeout(50ms);
  auto st = FirstRead(ctx, table, 1ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kDeadlineExceeded));
  // More than one read shows that it kept trying and didn't give up at the first failure.
  EXPECT_GT(reader->reads, 1);
}

TEST(CronShards, ReturnsAtOnceOnAnEndedContext) {
  auto reader = std::make_shared<FakeReader>();
  Shards_t table(reader);
  auto [ctx, cancel] = base::Context().WithCancel();
  cancel();
  CRON_shards(ctx, table);  // the default minute-long wait would hang the test
  // The loop tests the context before its first read, so a context cancelled beforehand means no
  // read at all.
  EXPECT_EQ(reader->reads, 0);
}

}  // namespace
}  // namespace shards
