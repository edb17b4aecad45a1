// The failover over real back-ends: the substitute pool in front of a local store.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/db_retry/db_retry.h"
#include "internal/nodb/nodb.h"
#include "internal/storage/db_pg/db_pg.h"
#include "internal/storage/db_sqlite/qxrbo.h"

namespace db_retry {
namespace {

using db_qxrbo::QXRBO;

// Runs the failover helper on real back-ends twice: first with the substitute alone, to see its
// error come back, then with a SQLite store behind it, to see that error passed over.
TEST(Backends, SubstituteFailsAndTheLocalStoreAnswers) {
  nodb::Register();
  auto nodb_pool = sql::DB::Open("nodb", "nodb://nodb?skip=dict_uio_set_v1&skip=uio_set");
  ASSERT_TRUE(nodb_pool);
  const auto dir = std::filesystem::temp_directory_path() / ("db_retry_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto local_pool = sql::DB::Open("sqlite3", "file:" + (dir / "database.sqlite").string() + "?_busy_timeout=5000");
  ASSERT_TRUE(local_pool);
  // The local store's answer comes from this row: the 28 inserted here is the Version expected at
  // the end.
  ASSERT_TRUE((*local_pool)
                  ->Exec(base::Context(),
                         "create table schema_migrations(version uint64 not null primary key, dirty boolean "
                         "not null); insert into schema_migrations values(28, 0)"));

  // With no back-end after it, the substitute's "NODB" is what the caller receives.
  const db_qxrbo::QXRBO_list substitute_only = {
      std::make_shared<db_pg::QXRBO_t>(db_qxrbo::DbEntry_t{*nodb_pool, "nodb"})};
  auto refused = Out2In0<&QXRBO::RO_db_version>(substitute_only, base::Context());
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err->Text(), "NODB");

  // Order matters: the substitute stays first, so an answer of 28 shows that its failure moved the
  // call on to the local store.
  db_qxrbo::QXRBO_list list = substitute_only;
  list.push_back(std::make_shared<db_sqlite::QXRBO_t>(db_qxrbo::DbEntry_t{*local_pool, "localhost"}));
  auto got = Out2In0<&QXRBO::RO_db_version>(list, base::Context());
  ASSERT_TRUE(got.ok()) << got.err->Text();
  EXPECT_EQ(got.value.Version, (null::Int64{28, true}));

  local_pool->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db_retry
