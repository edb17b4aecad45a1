#include "internal/frame/detached.h"

#include <gtest/gtest.h>

#include <string>

namespace frame {
namespace {

using namespace std::chrono_literals;

inline const base::ContextKey<std::string> kUserKey{"test.user"};

TEST(Detached, KeepsTheRequestsValuesAndOutlivesItsCancellation) {
  auto [req, cancel] = base::Context().WithValue(kUserKey, std::string("emp-5")).WithCancel();
  const Detached_t d(req);
  cancel();
  ASSERT_TRUE(req.Done());
  EXPECT_FALSE(d.Context().Done());
  ASSERT_NE(d.Context().Value(kUserKey), nullptr);
  EXPECT_EQ(*d.Context().Value(kUserKey), "emp-5");
  const bool ran = d.Store([](const base::Context& c) {
    EXPECT_FALSE(c.Done());
    EXPECT_NE(c.Value(kUserKey), nullptr);
    return true;
  });
  EXPECT_TRUE(ran);
}

TEST(Detached, EachStoreCallGetsItsOwnLimit) {
  const Detached_t d(base::Context(), 50ms);
  // A call that hangs until its context ends: it ends by the limit with the deadline error.
  auto first = d.Store([](const base::Context& c) {
    EXPECT_TRUE(c.Deadline().has_value());
    c.WaitFor(60s);
    return c.Err();
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->Is(base::ErrorKind::kDeadlineExceeded));
  // The next call starts with a whole limit of its own.
  auto second = d.Store([](const base::Context& c) { return c.Done(); });
  EXPECT_FALSE(second);
  EXPECT_FALSE(d.Context().Deadline().has_value());
}

TEST(Detached, TheProductionLimitIsOneMinute) {
  const Detached_t d{base::Context()};
  auto deadline = d.Store([](const base::Context& c) { return c.Deadline(); });
  ASSERT_TRUE(deadline.has_value());
  const auto left = *deadline - base::Context::Clock::now();
  EXPECT_GT(left, 55s);
  EXPECT_LE(left, 60s);
}

}  // namespace
}  // namespace frame
