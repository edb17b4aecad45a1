#include "internal/storage/db_pg/db_pg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "internal/db_retry/db_retry.h"
#include "internal/nodb/nodb.h"
#include "internal/storage/db_pg/pgtest/pgtest.h"
#include "lib/log/log.h"
#include "lib/log/testing.h"
#include "lib/sql/postgres.h"

namespace db_pg {
namespace {

using base::SqlValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A present integer; a default null::Int64 stands for NULL.
null::Int64 I(std::int64_t v) { return {v, true}; }

using logger::testing::CaptureLog;

TEST(Params, CallsAndArrays) {
  EXPECT_EQ(CallText("bo.defect_reason_get_all", 0), "bo.defect_reason_get_all()");
  EXPECT_EQ(CallText("ulvo.tb_out_doc_set", 3), "ulvo.tb_out_doc_set($1, $2, $3)");
  EXPECT_EQ(IntArray(std::nullopt), SqlValue(nullptr));
  // An empty list must stay distinct from the absent one above, which binds NULL.
  EXPECT_EQ(IntArray(std::vector<std::int64_t>{}), SqlValue(std::string("{}")));
  EXPECT_EQ(IntArray(std::vector<std::int64_t>{1, -2, 3}), SqlValue(std::string("{1,-2,3}")));
  EXPECT_EQ(TextArray(std::nullopt), SqlValue(nullptr));
  // Unquoted, NULL in an array literal would be a null element, and the comma and braces would
  // break up the third element.
  EXPECT_EQ(TextArray(std::vector<std::string>{"a", "NULL", "b,\"c\"\\{}"}),
            SqlValue(std::string(R"({"a","NULL","b,\"c\"\\{}"})")));
  EXPECT_EQ(JsonText(base::SqlBlob{"[1]"}), SqlValue(std::string("[1]")));
}

// Over the substitute pool only the skip-listed statements pass, with empty results.
TEST(Substitute, OnlySkipListedStatementsPass) {
  nodb::Register();
  // The skip list holds names without a schema, yet the call of ulvo.uio_set below is let through.
  auto pool = sql::DB::Open("nodb", "nodb://nodb?skip=dict_uio_set_v1&skip=uio_set");
  ASSERT_TRUE(pool);
  QXRBO_t store({*pool, "nodb"});
  auto version = store.RO_db_version(base::Context());
  // The version is read from a table by a statement that is not on the skip list, so the
  // substitute refuses it.
  ASSERT_TRUE(version.err);
  EXPECT_EQ(version.err->Text(), "NODB");
  const SqlValue args[] = {I(1).Value(), std::string("u1")};
  EXPECT_TRUE(Write(base::Context(), store.DB, "ulvo.uio_set", "ulvo.uio_set", args));
  // Same pool and same arguments as the write above; only the function name differs, so the
  // refusal depends on the statement alone.
  auto refused = Write(base::Context(), store.DB, "ulvo.tb_out_del", "ulvo.tb_out_del", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "NODB");
}

TEST(Substitute, EntryWithoutPoolFails) {
  // A default entry has no pool. The operation must come back with an error here, since going on
  // would dereference a null pointer.
  QXRBO_t store(db_qxrbo::DbEntry_t{});
  auto out = store.RO_db_version(base::Context());
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->Text(), "db_pg: no database pool");
}

// A loopback port whose connections the kernel accepts and nobody ever answers.
class SilentServer {
 public:
  // Listens but never calls accept: the kernel completes the TCP handshake from the backlog, so a
  // client connects and then waits for an answer that does not come. A closed port would be
  // refused at once and would not test the timeout.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel choose a free one, which getsockname then reads back; this
    // avoids clashes with other programs on the machine.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // A fatal ASSERT cannot be used in a constructor, so the failure is recorded and the port
      // stays 0.
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    // Also reached when bind or listen failed after the socket was opened; -1 means there is
    // nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Failover, ABackEndThatNeverAnswersGivesWayToTheNext) {
  sql::RegisterPostgres();
  nodb::Register();
  SilentServer server;
  // The one-second connect timeout is what ends the wait on the mute server. Opening the pool is
  // expected to succeed, so the trouble shows only once a statement runs.
  auto silent = sql::DB::Open("postgres", "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                              " dbname=x user=x sslmode=disable connect_timeout=1");
  ASSERT_TRUE(silent) << silent.error().Text();
  // The substitute lets uio_set through, so success can come only from the second entry of the
  // list.
  auto substitute = sql::DB::Open("nodb", "nodb://nodb?skip=uio_set");
  ASSERT_TRUE(substitute) << substitute.error().Text();
  // The order matters: with the substitute first, the mute server would not be tried and the test
  // would prove nothing.
  const db_qxrbo::QXRBO_list list = {std::make_shared<QXRBO_t>(db_qxrbo::DbEntry_t{*silent, "silent"}),
                                     std::make_shared<QXRBO_t>(db_qxrbo::DbEntry_t{*substitute, "nodb"})};
  CaptureLog log;
  auto [ctx, cancel] = base::Context().WithTimeout(std::chrono::seconds(60));
  const auto start = std::chrono::steady_clock::now();
  auto st = db_retry::Out1In3<&db_qxrbo::QXRBO::RW_uio_set>(list, ctx, I(1), null::String{"u1", true},
                                                            null::String{});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(st) << st.error().Text();
  // One connect timeout and a little: far below the context's minute.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// ---- Against the PostgreSQL stand-in ----

class OnlineStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a server the database stays null and SetUp skips each test. If a server is
    // configured but creation fails, SetUp reports a failure instead, so a broken setup does not
    // pass as a skip.
    if (pgtest::ServerDsn().empty()) return;
    auto db = pgtest::Db_t::Create("db_pg");
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }
  // Dropped here and not left to static destruction at the end of the process.
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override {
    if (pgtest::ServerDsn().empty()) GTEST_SKIP() << "ULVO_TEST_PG_DSN is not set";
    ASSERT_TRUE(db_) << "the stand-in database could not be made";
    // The tests count on a fresh start: one expects an empty migration table, others compare the
    // whole list of recorded calls.
    ASSERT_TRUE(db_->Reload());
  }
  static std::unique_ptr<pgtest::Db_t> db_;
  base::Context ctx_;
};
std::unique_ptr<pgtest::Db_t> OnlineStoreTest::db_;

TEST_F(OnlineStoreTest, DbVersionReadsTheMigrationTable) {
  QXRBO_t store(db_->Entry());
  // No row in the table is a success with a null version, not an error.
  auto empty = store.RO_db_version(ctx_);
  EXPECT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value.Version.Valid);
  ASSERT_TRUE(db_->Pool()->Exec(ctx_, "insert into schema_migrations values (28, false)"));
  auto got = store.RO_db_version(ctx_);
  ASSERT_TRUE(got.ok()) << got.err->Text();
  EXPECT_EQ(got.value.Version, I(28));
  EXPECT_EQ(got.value.Dirty, (null::Bool{false, true}));  // a boolean column fills the flag
}

TEST_F(OnlineStoreTest, WriteCallsTheFunctionWithItsArguments) {
  const SqlValue args[] = {I(7).Value(), I(123).Value(), null::Int64{}.Value(), std::int64_t{2}};
  ASSERT_TRUE(Write(ctx_, db_->Entry(), "ulvo.tb_out_create", "ulvo.tb_out_create", args));
  auto calls = db_->Calls();
  ASSERT_TRUE(calls);
  EXPECT_THAT(*calls, ElementsAre(pgtest::Call_t{"ulvo.tb_out_create", "[7, 123, null, 2]"}));
}

// A server refusal comes back with its detail after a blank and is logged under the label with
// the call description, which starts with the entry's host and the statement.
TEST_F(OnlineStoreTest, RefusalCarriesTheDetailAndIsLogged) {
  ASSERT_TRUE(db_->Fail("ulvo.tb_out_create", "Коробка 5 уже закрыта.", "closed at 10:00"));
  CaptureLog log;
  const SqlValue args[] = {I(7).Value(), I(5).Value(), I(9).Value(), std::int64_t{2}};
  // The entry is named "shard-3" so that the host can be recognized in the log line checked below.
  auto st = Write(ctx_, db_->Entry("shard-3"), "ulvo.tb_out_create", "ulvo.tb_out_create", args);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("Коробка 5 уже закрыта."));
  EXPECT_THAT(st.error().Text(), testing::EndsWith(" closed at 10:00"));
  // "уже закрыта" is an expected refusal: DEBUG, not ERROR.
  EXPECT_THAT(log.Lines(),
              ElementsAre(StartsWith("DEBUG ulvo.tb_out_create " + st.error().Text() +
                                     " shard-3 select ulvo.tb_out_create($1, $2, $3, $4)")));
}

// A boolean column, as the server functions deliver flags, fills an integer flag.
TEST_F(OnlineStoreTest, BooleanColumnFillsAnIntegerFlag) {
  null::Int64 on, off;
  // A whole statement with no server function behind it, which is why it goes through
  // ReadStatement and not Read.
  auto st = ReadStatement(ctx_, db_->Entry(), "kinds", "select true, false", "kinds", {},
                          [&](const Row& r) { return db_qxrbo::ScanRow(r, on, off); });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(on, I(1));
  EXPECT_EQ(off, I(0));
}

struct Task {
  null::Int64 N;  // the task uid read as a number, so a text that is none fails
  null::Time At;
};

// Rows read before a failing row come back with the error; no rows leave the list absent.
TEST_F(OnlineStoreTest, ReadListKeepsRowsBeforeAFailure) {
  // The fields are listed in the order of the selected columns, task_uid and then event_dt; values
  // are matched by position.
  auto scan = [](Task& t, db_qxrbo::RowView row) { return db_qxrbo::ScanRow(row, t.N, t.At); };
  const SqlValue office[] = {I(77).Value()};
  auto none = ReadList<Task>(ctx_, db_->Entry(), "ulvo.courier_task_get", "task_uid, event_dt",
                             "ulvo.courier_task_get", office, scan);
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none.value.has_value());

  // Six rows, of which the fifth has a uid that is no number. The first four must survive and the
  // sixth must not be read.
  ASSERT_TRUE(db_->Pool()->Exec(ctx_,
                                "insert into standin.courier_task values "
                                "(77, '1', '2025-04-09 10:00:00+00'), (77, '2', '2025-04-09 10:01:00+00'), "
                                "(77, '3', '2025-04-09 10:02:00+00'), (77, '4', '2025-04-09 10:03:00+00'), "
                                "(77, 'x', '2025-04-09 10:04:00+00'), (77, '6', '2025-04-09 10:05:00+00')"));
  CaptureLog log;
  auto out = ReadList<Task>(ctx_, db_->Entry(), "ulvo.courier_task_get", "task_uid, event_dt",
                            "ulvo.courier_task_get", office, scan);
  ASSERT_TRUE(out.err);
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 4u);
  EXPECT_EQ(out.value->back().N, I(4));
  EXPECT_TRUE(out.value->back().At.Valid);
  // Columns count from 0, so index 0 is task_uid, the one holding the 'x'.
  EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("ERROR ulvo.courier_task_get sql: Scan error on column index 0")));
  auto calls = db_->Calls();
  ASSERT_TRUE(calls);
  // One call for the empty read and one for the failing read: a row that cannot be scanned does
  // not make the function run again.
  EXPECT_EQ(calls->size(), 2u);
  EXPECT_EQ(calls->back(), (pgtest::Call_t{"ulvo.courier_task_get", "[77]"}));
}

TEST_F(OnlineStoreTest, MissingFunctionIsLoggedAtError) {
  CaptureLog log;
  // The scan does nothing because no row arrives: the server refuses the statement itself. With no
  // arguments the call is "ulvo.no_such_fn()", as the error text shows.
  auto out = ReadList<Task>(ctx_, db_->Entry(), "ulvo.no_such_fn", "a, b", "ulvo.no_such_fn", {},
                            [](Task&, db_qxrbo::RowView) -> base::Status { return {}; });
  ASSERT_TRUE(out.err);
  EXPECT_THAT(out.err->Text(), HasSubstr("ulvo.no_such_fn() does not exist"));
  // A missing function is not an expected refusal, so it keeps the default level, unlike the
  // closed box above.
  EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("ERROR ulvo.no_such_fn ")));
}

}  // namespace
}  // namespace db_pg
