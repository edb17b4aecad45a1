/*
 * Follows one in-memory SQLite connection through the pool's counters: none after open, idle after
 * a statement, in use during a transaction, idle again after rollback.
 */
#include <gtest/gtest.h>

#include "lib/sql/sql.h"

namespace sql {
namespace {

TEST(Stats, CountConnectionsInUseAndIdle) {
  auto db = DB::Open("sqlite3", ":memory:");
  ASSERT_TRUE(db) << db.error().Text();
  (*db)->SetMaxOpenConns(3);
  DBStats st = (*db)->Stats();
  EXPECT_EQ(st.MaxOpenConnections, 3);
  EXPECT_EQ(st.OpenConnections, 0);

  ASSERT_TRUE((*db)->Exec(base::Context(), "select 1"));
  st = (*db)->Stats();
  EXPECT_EQ(st.OpenConnections, 1);
  EXPECT_EQ(st.Idle, 1);
  EXPECT_EQ(st.InUse, 0);

  // The transaction takes the idle connection rather than opening a second, so the total stays 1.
  auto tx = (*db)->Begin(base::Context());
  ASSERT_TRUE(tx) << tx.error().Text();
  st = (*db)->Stats();
  EXPECT_EQ(st.OpenConnections, 1);
  EXPECT_EQ(st.InUse, 1);
  EXPECT_EQ(st.Idle, 0);
  ASSERT_TRUE((*tx)->Rollback());
  EXPECT_EQ((*db)->Stats().Idle, 1);
}

}  // namespace
}  // namespace sql
