/*
 * Checks which stores a frame hands out for an office, with sharding on and off, and when a
 * connection pool is made, reused or replaced by the substitute. A test fills the configuration of
 * a Fixture, calls Build, and passes the lists from GetRO and GetRW through Describe to compare
 * kinds, pools and hosts. StaticShards supplies the table of offices where sharding is on. The
 * sharded test needs a PostgreSQL server and is skipped when none is configured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "internal/frame/frame.h"
#include "internal/frame/testing.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_pg/db_pg.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "lib/log/testing.h"
#include "lib/pacemeter/storage.h"

namespace frame {
namespace {

using frame::testing::MinimalConfig;

struct Fixture {
  explicit Fixture(std::shared_ptr<shards::ReadShards> reader = std::make_shared<shards::NoReadShards_t>())
      : shrd(std::move(reader)) {}
  config::Config_t cfg;
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd;
  std::unique_ptr<Frame_t> h;

  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void Build() {
    auto made = New(cfg, pages, shrd);
    ASSERT_TRUE(made) << made.error().Text();
    h = std::move(*made);
  }
};

// A table of fixed offices and shards.
struct StaticShards final : shards::ReadShards {
  explicit StaticShards(std::map<std::int64_t, std::int64_t> m) : offices(std::move(m)) {}
  base::Result<shards::Table_t> Read(const base::Context&) override {
    shards::Table_t t;
    for (const auto& [office, shard] : offices) {
      shards::ShardData_t r;
      r.OfficeId = {office, true};
      // The shard must be marked valid: GetDb answers an office with a null shard like one without
      // a shard.
      r.ShardId = {shard, true};
      t[office] = r;
    }
    return t;
  }
  std::map<std::int64_t, std::int64_t> offices;
};

// What one back-end is: its kind and the pool and host it runs on.
struct Seen {
  std::string kind;
  std::shared_ptr<sql::DB> pool;
  std::string host;
};
// Keeps the order of the list, since GetRO puts the read store before the write store. The pools
// are shared pointers, so equal pointers mean that two stores run on one pool.
std::vector<Seen> Describe(const db_qxrbo::QXRBO_list& list) {
  std::vector<Seen> out;
  for (const auto& b : list) {
    if (auto* pg = dynamic_cast<db_pg::QXRBO_t*>(b.get())) {
      out.push_back({"pg", pg->DB.DB, pg->DB.Host});
    } else if (auto* lite = dynamic_cast<db_sqlite::QXRBO_t*>(b.get())) {
      out.push_back({"sqlite", lite->DB.DB, lite->DB.Host});
    } else {
      out.push_back({"?", nullptr, ""});
    }
  }
  return out;
}

// Compares whole lines, with the level in front, as in "ERROR NO SHARD FOR OFFICE: 99".
bool Logged(const logger::testing::CaptureLog& log, const std::string& line) {
  const auto lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Stores, OfflineBothOriginsAreTheLocalStore) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg, true);
  f.cfg.DB["sqlite"] = frame::testing::SqliteEntry(":memory:");
  // The values are the write origin, the read origin and NoShards. With shards off GetShardConn
  // gets a null shard, so its key is the plain name "sqlite" and the stored entry comes back with
  // its pool.
  f.cfg.Origin = {"sqlite", "sqlite", true};
  f.Build();
  const auto pool = f.cfg.DbGet("sqlite")->DB;
  // No office is looked up: an office outside the (empty) table still gets its stores.
  const auto ro = Describe(f.h->GetRO({42, true}));
  ASSERT_EQ(ro.size(), 2u);
  for (const auto& s : ro) {
    EXPECT_EQ(s.kind, "sqlite");
    EXPECT_EQ(s.pool, pool);
  }
  const auto rw = Describe(f.h->GetRW({}));
  ASSERT_EQ(rw.size(), 1u);
  EXPECT_EQ(rw[0].pool, pool);
}

TEST(Stores, WithoutShardsTheNamedEntriesServeAsTheyAre) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  f.cfg.Origin = {"rw", "ro", true};
  auto entry = [](std::string host) {
    config::DB_t e = frame::testing::NoDbEntry();
    e.Driver = "postgres";
    e.Host = std::move(host);
    return e;
  };
  f.cfg.DB["rw"] = entry("rw-host");
  f.cfg.DB["ro"] = entry("ro-host");
  f.cfg.DB["other"] = entry("other-host");
  f.cfg.DB["other"].Driver = "mysql";  // outside the driver table
  f.Build();
  const auto ro = Describe(f.h->GetRO({7, true}));
  ASSERT_EQ(ro.size(), 2u);
  EXPECT_EQ(ro[0].kind, "pg");
  EXPECT_EQ(ro[0].host, "ro-host");
  EXPECT_EQ(ro[1].host, "rw-host");
  EXPECT_EQ(Describe(f.h->GetRW({7, true}))[0].host, "rw-host");

  // An entry of another driver drops out: the list may be empty.
  f.cfg.Origin.RW = "other";
  EXPECT_TRUE(f.h->GetRW({7, true}).empty());
  // Only the entry without a back-end is skipped: "ro" and "other" go in, and the store of "ro"
  // comes out.
  EXPECT_EQ(Describe(f.h->GetRO({7, true})).size(), 1u);
}

// The test server's address and user, read from its keyword connection text.
struct Server {
  std::string host, port, user;
};
// Splits the text at spaces and each piece at its first "=". For "host=db port=6000" it returns
// db, 6000 and the preset user postgres. A piece without "=", such as the empty one between two
// spaces, is ignored, and a repeated key takes its last value.
Server ParseServer(const std::string& dsn) {
  Server s{"127.0.0.1", "5432", "postgres"};
  std::size_t i = 0;
  while (i < dsn.size()) {
    auto end = dsn.find(' ', i);
    if (end == std::string::npos) end = dsn.size();
    const std::string kv = dsn.substr(i, end - i);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) {
      const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "host") s.host = v;
      if (k == "port") s.port = v;
      if (k == "user") s.user = v;
    }
    i = end + 1;
  }
  return s;
}

// Databases of the test's own named <prefix><shard id>, so that a sharded entry's host can
// point at one of them through its shard id; dropped again at the end.
class ShardDatabases {
 public:
  // Failures are not reported here; a database that could not be created shows up later, when
  // CurrentDatabase returns "?".
  ShardDatabases(std::string prefix, std::vector<int> ids) : prefix_(std::move(prefix)), ids_(std::move(ids)) {
    auto admin = sql::DB::Open("postgres", pgtest::ServerDsn());
    if (!admin) return;
    for (int id : ids_) {
      (void)(*admin)->Exec(base::Context(), "create database \"" + prefix_ + std::to_string(id) + "\"");
    }
  }
  // "with (force)" ends sessions still connected to the database, which would otherwise block the
  // drop; "if exists" covers a database that was not created.
  ~ShardDatabases() {
    auto admin = sql::DB::Open("postgres", pgtest::ServerDsn());
    if (!admin) return;
    for (int id : ids_) {
      (void)(*admin)->Exec(base::Context(),
                           "drop database if exists \"" + prefix_ + std::to_string(id) + "\" with (force)");
    }
  }

 private:
  std::string prefix_;
  std::vector<int> ids_;
};

// Asks the server itself, which proves where the pool really connects and not just what its host
// text says. The "?" of a failed query cannot equal a name made from the test's prefix.
std::string CurrentDatabase(const std::shared_ptr<sql::DB>& pool) {
  auto rows = pool->Query(base::Context(), "select current_database()");
  if (!rows || !rows->Next()) return "?";
  return std::get<std::string>(rows->Values()[0]);
}

// A macro, because GTEST_SKIP returns from the function it stands in and has to end the test
// itself.
#define SKIP_WITHOUT_PG() \
  if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "ULVO_TEST_PG_DSN not set"

TEST(Stores, ShardedOfficesRunOnTheirShardsPoolsOpenedOnFirstUse) {
  SKIP_WITHOUT_PG();
  logger::testing::CaptureLog log;
  // Registers the PostgreSQL driver for the pools below.
  auto directory = pgtest::Db_t::Create("h_stores");
  ASSERT_TRUE(directory) << directory.error().Text();
  // The process id keeps the databases of test runs on the same machine apart.
  const std::string prefix = "ulvo_t_h_shard_" + std::to_string(::getpid()) + "_";
  // Comes after the directory, because the constructor already opens a "postgres" connection, and
  // before the fixture, so that the databases are dropped after the frame and its configuration
  // are gone.
  ShardDatabases dbs(prefix, {3, 4});

  Fixture f(std::make_shared<StaticShards>(std::map<std::int64_t, std::int64_t>{{10, 3}, {11, 4}}));
  // Loads the offices into shrd; the lookups below rely on it.
  ASSERT_TRUE(f.shrd.Read(base::Context()));
  MinimalConfig(f.cfg);
  const Server server = ParseServer(pgtest::ServerDsn());
  auto origin = [&](std::string mark) {
    config::DB_t e;
    e.Driver = "postgres";
    e.Scheme = "postgres";
    e.User = server.user;
    // The shard id picks the database; the query part only tells the two origins apart.
    e.Host = server.host + ":" + server.port + "/" + prefix + "%d";
    e.RawQuery = "application_name=" + mark;
    e.MaxOpen = 2;
    e.MaxIdle = 1;
    return e;
  };
  f.cfg.DB["rw"] = origin("rw");
  f.cfg.DB["ro"] = origin("ro");
  // With NoShards false the shard id becomes part of the key: office 10 is on shard 3, so its
  // entries are "ro3" and "rw3".
  f.cfg.Origin = {"rw", "ro", false};
  f.Build();

  // Neither key exists yet, so GetShardConn copies the plain entry, puts 3 in place of "%d", opens
  // a pool and stores the copy.
  const auto ro = Describe(f.h->GetRO({10, true}));
  ASSERT_EQ(ro.size(), 2u);
  EXPECT_EQ(ro[0].kind, "pg");
  EXPECT_EQ(ro[0].host, server.host + ":" + server.port + "/" + prefix + "3");
  EXPECT_EQ(CurrentDatabase(ro[0].pool), prefix + "3");
  EXPECT_EQ(CurrentDatabase(ro[1].pool), prefix + "3");
  // Both pools reach the same database, but a pool belongs to a pair of origin and shard, not to a
  // database.
  EXPECT_NE(ro[0].pool, ro[1].pool);

  const auto rw4 = Describe(f.h->GetRW({11, true}));
  ASSERT_EQ(rw4.size(), 1u);
  EXPECT_EQ(CurrentDatabase(rw4[0].pool), prefix + "4");

  // Kept: the map holds the pools under origin and shard, and later calls reuse them.
  auto kept = f.cfg.DbGet("rw3");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->DB, ro[1].pool);
  EXPECT_EQ(Describe(f.h->GetRW({10, true}))[0].pool, ro[1].pool);
  // The shard id went into a copy, so the plain entry keeps its "%d" for the next shard.
  EXPECT_EQ(f.cfg.DbGet("rw")->Host, server.host + ":" + server.port + "/" + prefix + "%d");

  // Concurrent first uses of one pair make one pool.
  std::vector<std::shared_ptr<sql::DB>> pools(8);
  std::vector<std::thread> threads;
  // "ro4" does not exist yet, since office 11 has asked just for its write store "rw4". The
  // threads therefore compete to create it, and the map's lock lets one open the pool while the
  // others find it stored. Each thread writes its own element, so pools needs no lock.
  for (std::size_t i = 0; i < pools.size(); ++i) {
    threads.emplace_back([&, i] { pools[i] = f.h->GetShardConn("ro", {4, true})->DB; });
  }
  for (auto& t : threads) t.join();
  for (const auto& p : pools) EXPECT_EQ(p, pools[0]);

  // An office outside the table, or no office at all: the substitute store alone.
  for (const null::Int64& office : {null::Int64{99, true}, null::Int64{}}) {
    // GetDb returns before it looks at the origins, which is why even GetRO gives one store here
    // and not two.
    const auto none = Describe(f.h->GetRO(office));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].pool, f.h->nodb.DB);
    EXPECT_EQ(Describe(f.h->GetRW(office))[0].pool, f.h->nodb.DB);
  }
  EXPECT_TRUE(Logged(log, "ERROR NO SHARD FOR OFFICE: 99"));
  EXPECT_TRUE(Logged(log, "ERROR NO SHARD FOR OFFICE: null"));

  // A read origin naming no entry: the substitute in its place, the write store after it.
  f.cfg.Origin.RO = "";
  const auto half = Describe(f.h->GetRO({10, true}));
  // A failing origin costs just its own place: GetDb puts the substitute there and goes on, so the
  // write store stays second and keeps its pool.
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(half[0].pool, f.h->nodb.DB);
  EXPECT_EQ(half[1].pool, ro[1].pool);
  EXPECT_TRUE(Logged(log, "ERROR CreateShardConn: no origin: \"\""));
}

TEST(Stores, AShardHostTakesExactlyOneIntegerConversion) {
  logger::testing::CaptureLog log;
  Fixture f;
  MinimalConfig(f.cfg);
  f.Build();
  struct Case {
    std::string host;
    std::string formatted;  // empty: refused
  };
  // FormatHost accepts a host when exactly one conversion was counted. "db" ends with 0; a second
  // "%d", another letter or a lone "%" at the end sets the count to -1.
  const Case cases[] = {
      {"db-%d.local", "db-7.local"},
      {"db-%v", "db-7"},
      {"db", ""},
      {"db-%d-%d", ""},
      {"db-%s", ""},
      {"db-%x", ""},
      {"db-%", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each row keeps the entry stored for one host from answering for the next: the
    // first row uses "o0" and is stored as "o07".
    const std::string origin = "o" + std::to_string(n++);
    config::DB_t e = frame::testing::NoDbEntry();
    e.Host = c.host;
    // Added through DbFunc, the same locked access to the map that GetShardConn uses.
    f.cfg.DbFunc([&](config::DbMap& m) { m[origin] = e; });
    auto got = f.h->GetShardConn(origin, {7, true});
    if (c.formatted.empty()) {
      ASSERT_FALSE(got) << c.host;
      EXPECT_EQ(got.error().Text(), "bad host format \"" + c.host + "\"");
      // The refusal returns before the map is written, so no entry for shard 7 is left behind.
      EXPECT_FALSE(f.cfg.DbGet(origin + "7")) << c.host;
    } else {
      ASSERT_TRUE(got) << c.host << " " << got.error().Text();
      EXPECT_EQ(got->Host, c.formatted);
      ASSERT_TRUE(got->DB);
    }
  }
}

TEST(Stores, APoolThatCannotBeMadeIsTriedAgainEveryTime) {
  logger::testing::CaptureLog log;
  Fixture f(std::make_shared<StaticShards>(std::map<std::int64_t, std::int64_t>{{10, 3}}));
  ASSERT_TRUE(f.shrd.Read(base::Context()));
  MinimalConfig(f.cfg);
  config::DB_t e = frame::testing::NoDbEntry();
  // The host is valid, so the failure comes from opening the pool and not from FormatHost.
  e.Driver = "no-such-driver";
  e.Host = "h%d";
  f.cfg.DB["rw"] = e;
  f.cfg.Origin = {"rw", "rw", false};
  f.Build();
  // Two rounds show that the failure is not remembered: the second call finds no "rw3" and tries
  // to open the pool again.
  for (int i = 0; i < 2; ++i) {
    const auto rw = Describe(f.h->GetRW({10, true}));
    ASSERT_EQ(rw.size(), 1u);
    EXPECT_EQ(rw[0].pool, f.h->nodb.DB);
  }
  EXPECT_FALSE(f.cfg.DbGet("rw3"));
  const auto lines = log.Lines();
  // Counts by prefix, because the rest of the line is the error text of the failed opening. GetRW
  // asks for one origin, so two rounds give two lines.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("ERROR CreateShardConn: ", 0) == 0; }),
            2);
}

}  // namespace
}  // namespace frame
