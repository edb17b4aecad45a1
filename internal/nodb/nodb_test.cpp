/*
 * Checks the driver through the SQL layer's pools and ParseName directly. The pool tests open a
 * data source and run statements that its pattern accepts or refuses; the table test compares
 * joined patterns and error texts. OpenPool registers the driver first, so the tests can run in
 * any order.
 */
#include "internal/nodb/nodb.h"

#include <gtest/gtest.h>

#include "lib/sql/sql.h"

namespace nodb {
namespace {

constexpr const char* kBuiltIn = "nodb://nodb?skip=dict_uio_set_v1&skip=uio_set";

std::shared_ptr<sql::DB> OpenPool(const char* dsn) {
  Register();
  auto db = sql::DB::Open("nodb", dsn);
  EXPECT_TRUE(db) << db.error().Text();
  return db ? *db : nullptr;
}

TEST(NoDb, OnlySkipListedStatementsSucceed) {
  auto db = OpenPool(kBuiltIn);
  base::Context ctx;
  const base::SqlValue args[] = {std::int64_t{1}, std::string("c"), std::string("name")};
  auto set = db->Exec(ctx, "select ulvo.uio_set($1, $2, $3)", args);
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->rows_affected, 0);
  EXPECT_EQ(set->last_insert_id, 0);

  // "uio_get" and "uio_del_by_user" contain neither alternative of the pattern, so both calls are
  // refused.
  auto get = db->Query(ctx, "select client_id from ulvo.uio_get($1)", args);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Text(), "NODB");
  EXPECT_EQ(db->Exec(ctx, "select ulvo.uio_del_by_user($1, $2, $3)", args).error().Text(), "NODB");

  auto tx = db->Begin(ctx);
  ASSERT_TRUE(tx);
  auto rows = (*tx)->Query(ctx, "select * from dict_uio_set_v1()");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->Columns().empty());
  EXPECT_FALSE(rows->Next());
  // A true status after the failed Next tells an empty result from a broken read.
  EXPECT_TRUE(rows->Err());
  EXPECT_TRUE((*tx)->Commit());
}

// Each pool keeps its own pattern, and one without values lets nothing through.
TEST(NoDb, PatternsBelongToTheirPools) {
  auto builtin = OpenPool(kBuiltIn);
  // Opened second, so a pattern shared between pools would show up in the checks below.
  auto empty = OpenPool("nodb://nodb");
  base::Context ctx;
  EXPECT_FALSE(empty->Exec(ctx, "select ulvo.uio_set($1)"));
  EXPECT_TRUE(builtin->Exec(ctx, "select ulvo.uio_set($1)"));
}

TEST(NoDb, DataSourcesAndTheirPatterns) {
  struct Case {
    const char* dsn;
    const char* pattern;
    const char* error;
  } cases[] = {
      {kBuiltIn, "dict_uio_set_v1|uio_set", nullptr},
      {"nodb://nodb", "", nullptr},
      {"a=x%7Cy&b=two+words", "x|y|two words", nullptr},
      {"skip=a&flag&empty=", "a", nullptr},
      {"a=%zz", nullptr, "invalid URL escape \"%zz\""},
      {"a=1;b=2", nullptr, "invalid semicolon separator in query"},
  };
  // A null error marks a case that must parse; "flag" and "empty=" both give empty values and
  // leave only "a".
  for (const auto& c : cases) {
    auto got = ParseName(c.dsn);
    if (c.error) {
      ASSERT_FALSE(got) << c.dsn;
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got) << c.dsn;
      EXPECT_EQ(*got, c.pattern);
    }
  }
  Register();
  // ParseName accepts this value; the opening fails when the unclosed group is compiled.
  EXPECT_FALSE(sql::DB::Open("nodb", "skip=(unclosed"));
}

}  // namespace
}  // namespace nodb
