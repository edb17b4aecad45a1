/*
 * Checks the message map through Set and Get: texts, appended values, replacement and reads across
 * threads. The map is shared by the whole process, so each test installs its own first. The last
 * test ends by installing an empty one.
 */
#include "internal/messages/messages.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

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

// A thread that read the texts before a Set made on another thread reads the new ones after it.
TEST(Messages, ASetReachesThreadsThatReadTheOldMap) {
  Set({{"A", "old"}});
  // The two promises fix the order: the reader takes the old map before the second Set and reads
  // again only after it. Without them `before` could already be "new".
  std::promise<void> read_old, set_done;
  std::string before, after;
  std::thread reader([&] {
    before = Get("A");
    read_old.set_value();
    set_done.get_future().wait();
    after = Get("A");
  });
  read_old.get_future().wait();
  Set({{"A", "new"}});
  set_done.set_value();
  reader.join();
  EXPECT_EQ(before, "old");
  EXPECT_EQ(after, "new");
  EXPECT_EQ(Get("A"), "new");
  Set({});
}

}  // namespace
}  // namespace messages
