#include "lib/sql/postgres.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/sql/sql.h"

namespace sql {
namespace {

using namespace std::chrono_literals;

// The test command starts a server and names it here; without it these tests skip.
std::shared_ptr<DB> OpenTestServer() {
  const char* dsn = std::getenv("ULVO_TEST_PG_DSN");
  if (dsn == nullptr || *dsn == '\0') return nullptr;
  RegisterPostgres();
  auto db = DB::Open("postgres", dsn);
  EXPECT_TRUE(db) << db.error().Text();
  return db ? *db : nullptr;
}

#define REQUIRE_SERVER(db)                                        \
  auto db = OpenTestServer();                                     \
  if (!db) GTEST_SKIP() << "ULVO_TEST_PG_DSN is not set"

std::vector<std::vector<SqlValue>> All(base::Result<Rows> rows) {
  EXPECT_TRUE(rows) << rows.error().Text();
  std::vector<std::vector<SqlValue>> out;
  if (!rows) return out;
  while (rows->Next()) out.push_back(rows->Values());
  EXPECT_TRUE(rows->Err());
  return out;
}

// A driver that keeps no row of its own is read in place through Next: the same values, and
// views of its integers, floats and texts.
TEST(Postgres, RowsReadInPlaceComeThroughNext) {
  REQUIRE_SERVER(db);
  const std::string query = "select 7::int8, 'box'::text, 2.5::float8, null::text, true union all "
                            "select 8, '', -1, 'x', false";
  const auto want = All(db->Query({}, query));
  ASSERT_EQ(want.size(), 2u);
  auto rows = db->Query({}, query);
  ASSERT_TRUE(rows) << rows.error().Text();
  using Kind = ColumnView::Kind;
  std::size_t n = 0;
  while (rows->Step()) {
    ASSERT_LT(n, want.size());
    std::vector<ColumnView> views(5);
    rows->ColumnViews(views);
    EXPECT_EQ(views[0].kind, Kind::kInt);
    EXPECT_EQ(views[0].i, 7 + static_cast<std::int64_t>(n));
    EXPECT_EQ(views[1].kind, Kind::kText);
    EXPECT_EQ(views[1].text, n == 0 ? "box" : "");
    EXPECT_EQ(views[2].kind, Kind::kFloat);
    EXPECT_EQ(views[3].kind, n == 0 ? Kind::kOther : Kind::kText);
    EXPECT_EQ(views[4].kind, Kind::kOther);  // a boolean
    for (std::size_t i = 0; i < want[n].size(); ++i) {
      SqlValue v;
      rows->Value(i, v);
      EXPECT_TRUE(v == want[n][i]) << "row " << n << " column " << i;
    }
    ++n;
  }
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(n, 2u);
}

// A loopback port whose connections the kernel accepts and nobody ever answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Dsn(std::string_view extra = {}) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=x user=x sslmode=disable " + std::string(extra);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Generous against a loaded machine; the waits being bounded at all is the point.
constexpr auto kBound = 5s;

TEST(PostgresConnect, AServerThatNeverAnswersHoldsACallOnlyAsLongAsItsLimits) {
  RegisterPostgres();
  SilentServer server;
  struct Case {
    const char* name;
    std::string dsn;
    std::chrono::milliseconds limit;  // 0: a context without deadline
    bool cancel;                      // cancelled from another thread after 200 ms
    base::ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"deadline", server.Dsn(), 1000ms, false, base::ErrorKind::kDeadlineExceeded,
       "connect: context deadline exceeded"},
      {"connect_timeout", server.Dsn("connect_timeout=1"), 0ms, false, base::ErrorKind::kOther,
       "connect: failed to connect to server: timeout"},
      {"cancel", server.Dsn(), 0ms, true, base::ErrorKind::kCanceled, "connect: context canceled"},
  };
  for (const Case& c : cases) {
    auto db = DB::Open("postgres", c.dsn);
    ASSERT_TRUE(db) << c.name << ": " << db.error().Text();
    auto [ctx, cancel] = c.limit.count() > 0 ? base::Context().WithTimeout(c.limit) : base::Context().WithCancel();
    std::jthread canceller;
    if (c.cancel) canceller = std::jthread([cancel = cancel] {
      std::this_thread::sleep_for(200ms);
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto rows = (*db)->Query(ctx, "select 1");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(rows.error().Text(), c.text) << c.name;
    EXPECT_TRUE(rows.error().Is(c.kind)) << c.name;
    EXPECT_LT(took, kBound) << c.name;
    EXPECT_EQ((*db)->OpenConnections(), 0) << c.name;
    cancel();
  }
}

TEST(PostgresConnect, AConnectTimeoutThatIsNoNumberIsRefused) {
  RegisterPostgres();
  auto db = DB::Open("postgres", "host=127.0.0.1 connect_timeout=soon");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(), "postgres: invalid connect_timeout");
}

TEST(Postgres, ColumnsComeBackByType) {
  REQUIRE_SERVER(db);
  base::Context ctx;
  const SqlValue args[] = {std::int64_t{42}, std::string("O'Brien"), base::SqlBlob{std::string("\0\xff", 2)},
                           base::Time::FromUnix(1744203907, 500, 3 * 3600), 2.5, true, nullptr};
  auto all = All(db->Query(ctx,
                           "select $1::int8, $2::text, $3::bytea, $4::timestamptz at time zone 'UTC', "
                           "$5::float8, $6::bool, $7::int4, 12.30::numeric, '{1,2}'::int[], '{\"a\":1}'::json, "
                           "'2025-04-09'::date, 7::int2",
                           args));
  ASSERT_EQ(all.size(), 1u);
  const auto& r = all[0];
  EXPECT_EQ(std::get<std::int64_t>(r[0]), 42);
  EXPECT_EQ(std::get<std::string>(r[1]), "O'Brien");
  EXPECT_EQ(std::get<base::SqlBlob>(r[2]).bytes, std::string("\0\xff", 2));
  ASSERT_TRUE(std::holds_alternative<base::Time>(r[3]));
  EXPECT_EQ(std::get<base::Time>(r[3]).UnixSec(), 1744203907);  // the offset was honoured
  EXPECT_EQ(std::get<double>(r[4]), 2.5);
  EXPECT_EQ(std::get<bool>(r[5]), true);
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r[6]));
  EXPECT_EQ(std::get<std::string>(r[7]), "12.30");
  EXPECT_EQ(std::get<std::string>(r[8]), "{1,2}");
  EXPECT_EQ(std::get<std::string>(r[9]), "{\"a\":1}");
  EXPECT_EQ(std::get<base::Time>(r[10]).UnixSec(), 1744156800);
  EXPECT_EQ(std::get<std::int64_t>(r[11]), 7);
}

TEST(Postgres, ServerErrorsCarryCodeAndDetail) {
  REQUIRE_SERVER(db);
  base::Context ctx;
  auto res = db->Exec(ctx,
                      "do $$ begin raise exception 'Коробка уже закрыта' using detail = 'box 7', "
                      "errcode = 'P0001'; end $$");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "ERROR: Коробка уже закрыта (SQLSTATE P0001)");
  EXPECT_EQ(res.error().Detail(), "box 7");
  auto missing = db->Query(ctx, "select * from no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Detail(), "");
}

TEST(Postgres, CancelStopsARunningStatementAndTheConnectionRecovers) {
  REQUIRE_SERVER(db);
  db->SetMaxOpenConns(1);
  db->SetMaxIdleConns(1);
  auto [ctx, cancel] = base::Context().WithTimeout(100ms);
  auto res = db->Exec(ctx, "select pg_sleep(30)");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(base::ErrorKind::kDeadlineExceeded)) << res.error().Text();
  auto again = All(db->Query(base::Context(), "select 1::int4"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(again[0][0]), 1);
}

TEST(Postgres, TransactionsCommitAndRollBack) {
  REQUIRE_SERVER(db);
  base::Context ctx;
  ASSERT_TRUE(db->Exec(ctx, "drop table if exists sql_test_tx; create table sql_test_tx(v int)"));
  {
    auto tx = db->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec(ctx, "insert into sql_test_tx values(1)"));
  }
  {
    auto tx = db->Begin(ctx);
    ASSERT_TRUE(tx);
    const SqlValue two[] = {std::int64_t{2}};
    ASSERT_TRUE((*tx)->Exec(ctx, "insert into sql_test_tx values($1)", two));
    ASSERT_TRUE((*tx)->Commit());
  }
  auto all = All(db->Query(ctx, "select string_agg(v::text, ',') from sql_test_tx"));
  EXPECT_EQ(std::get<std::string>(all[0][0]), "2");
  auto bad = DB::Open("postgres", "host=x password='s3cret");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "postgres: invalid connection string");
}

// The pool drops idle connections the server has closed and connects anew.
TEST(Postgres, PoolSurvivesTheServerDroppingItsConnections) {
  REQUIRE_SERVER(db);
  db->SetMaxOpenConns(2);
  db->SetMaxIdleConns(2);
  base::Context ctx;
  auto pid = All(db->Query(ctx, "select pg_backend_pid()"));
  ASSERT_EQ(pid.size(), 1u);
  auto admin = OpenTestServer();
  const SqlValue args[] = {pid[0][0]};
  ASSERT_TRUE(All(admin->Query(ctx, "select pg_terminate_backend($1::int)", args)).size() == 1);
  for (int i = 0; i < 50; ++i) {  // the backend takes a moment to go
    auto alive = All(admin->Query(ctx, "select count(*) from pg_stat_activity where pid = $1::int", args));
    if (std::get<std::int64_t>(alive[0][0]) == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  // The dropped connection is noticed while idle, or at the latest by the statement that meets
  // it; either way it does not go back to the pool and the next statement works.
  auto first = db->Query(ctx, "select 1::int4");
  if (!first) {
    auto second = db->Query(ctx, "select 1::int4");
    ASSERT_TRUE(second) << second.error().Text();
  }
  EXPECT_LE(db->OpenConnections(), 1);
}

}  // namespace
}  // namespace sql
