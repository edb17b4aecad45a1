#include "internal/messages/messages.h"

#include <gtest/gtest.h>

namespace messages {
namespace {

TEST(Messages, TextsAndValues) {
  Set({{"BoxNotFound", "Коробка не найдена"}, {"Empty", ""}});
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {Get("BoxNotFound"), "Коробка не найдена"},
      {Get("BoxNotFound", 17), "Коробка не найдена '17'"},
      {Get("Empty"), ""},
      {Get("NoShk"), "UNDEFINED_NoShk"},
      {Get("NoShk", "a b", 2.5), "UNDEFINED_NoShk 'a b' '2.5'"},
      {Get("boxnotfound"), "UNDEFINED_boxnotfound"},  // keys are exact
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Messages, SetReplacesTheWholeMap) {
  Set({{"A", "1"}});
  Set({{"B", "2"}});
  EXPECT_EQ(Get("A"), "UNDEFINED_A");
  EXPECT_EQ(Get("B"), "2");
}

}  // namespace
}  // namespace messages
