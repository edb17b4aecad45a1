/*
 * Pins the exact text for each sort of value; the helper starts from an empty string, so each
 * expectation covers the whole output.
 */
#include "lib/pacemeter/args.h"

#include <gtest/gtest.h>

namespace pacemeter {
namespace {

std::string Print(std::vector<base::SqlValue> args) {
  std::string out;
  Args(out, args);
  return out;
}

TEST(Args, PrintsEachKindOfArgument) {
  EXPECT_EQ(Print({std::string("abc"), std::int64_t{5}, nullptr}), "'abc',5,<nil>");
  // A quote inside a text comes out unchanged.
  EXPECT_EQ(Print({std::string("O'Brien")}), "'O'Brien'");
  EXPECT_EQ(Print({base::SqlBlob{"[1,2]"}}), "'[1,2]'");
  EXPECT_EQ(Print({2.5, true, base::Time::FromUnix(1744203907)}), "2.5,true,2025-04-09 13:05:07 +0000 UTC");
  EXPECT_EQ(Print({}), "");
}

}  // namespace
}  // namespace pacemeter
