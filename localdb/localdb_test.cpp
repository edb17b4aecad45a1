/*
 * Checks lookups against the files really embedded in the program, and Match against a table of
 * patterns, so renaming or adding embedded files can change the results.
 */
#include "localdb/localdb.h"

#include <gtest/gtest.h>

namespace localdb {
namespace {

TEST(LocalDb, EmbeddedFilesAreSortedAndReadable) {
  const auto files = Files();
  ASSERT_FALSE(files.empty());
  // Strictly less also rules out duplicate names.
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].name, files[i].name);
  auto app = Read("queries/app_ver_set_v001.sql");
  ASSERT_TRUE(app.has_value());
  EXPECT_NE(app->find("-- CUT HERE"), std::string_view::npos);
  // Leaving off the extension must miss, since Read takes no prefixes.
  EXPECT_FALSE(Read("queries/app_ver_set_v001").has_value());
}

TEST(LocalDb, ShellPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"app_ver_set_v001*", "app_ver_set_v001.sql", true},
      {"tb_out*", "tb_out_in_work_get_v002.sql", true},
      {"tb_out*", "tb_in.sql", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"*", "a/b", false},
      {"a\\*", "a*", true},
      {"*.sql", "x.sql", true},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  // Holds only while exactly one embedded query name starts with app_ver_set.
  EXPECT_EQ(Glob("queries", "app_ver_set*").size(), 1u);
  EXPECT_TRUE(Glob("queries", "missing*").empty());
  // A mere prefix of a folder name must find nothing.
  EXPECT_TRUE(Glob("querie", "*").empty());
}

}  // namespace
}  // namespace localdb
