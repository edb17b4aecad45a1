/*
 * Checks how cancellation, deadlines and values travel through a tree of contexts, and how wrapped
 * errors keep their kind. Each context test derives from Context::Background(), and a context ends
 * either through its cancel function or by its deadline. Err() then gives the general reason and
 * Cause() the specific one. Tests that wait for a deadline use WaitFor(5s) as an upper limit, so a
 * timer that fails to fire is reported instead of hanging the run.
 */
#include "lib/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

const ContextKey<std::string> kName{"test.name"};
const ContextKey<int> kNumber{"test.number"};

TEST(Context, ValuesAreFoundThroughChildrenAndDetachedCopies) {
  Context ctx = Context::Background().WithValue(kName, std::string("req-1")).WithValue(kNumber, 7);
  auto [child, cancel] = ctx.WithCancel();
  // The copy is made from child, which adds no values itself, so both lookups must pass through to
  // the WithValue layers above it.
  Context detached = child.WithoutCancel();
  ASSERT_NE(detached.Value(kName), nullptr);
  EXPECT_EQ(*detached.Value(kName), "req-1");
  EXPECT_EQ(*child.Value(kNumber), 7);
  EXPECT_EQ(Context::Background().Value(kName), nullptr);
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(detached.Done());
}

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  auto [parent, cancel] = Context::Background().WithCancel();
  auto [child, child_cancel] = parent.WithCancel();
  std::atomic<int> calls{0};
  auto reg = child.OnDone([&] { ++calls; });
  cancel();
  // The second call must do nothing: calls is still 1 below.
  cancel();
  ASSERT_TRUE(child.Done());
  EXPECT_TRUE(child.Err()->Is(ErrorKind::kCanceled));
  EXPECT_EQ(child.Err()->Text(), "context canceled");
  EXPECT_EQ(calls.load(), 1);
  // Registering on a context that has ended runs the callback before OnDone returns, so the count
  // is 2 straight away.
  auto late = child.OnDone([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, DeadlineKeepsTheOrdinaryErrorAndTellsItsCauseApart) {
  // What store and remote calls wrap is Err(): it must read as any other deadline.
  auto [ctx, cancel] = Context::Background().WithTimeout(20ms, "WRITE TIMEOUT");
  EXPECT_FALSE(ctx.Cause().has_value());
  EXPECT_TRUE(ctx.WaitFor(5s));
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(ctx.Err()->Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(ctx.Err()->Text(), "context deadline exceeded");
  ASSERT_TRUE(ctx.Cause().has_value());
  EXPECT_EQ(ctx.Cause()->Text(), "WRITE TIMEOUT");
  EXPECT_TRUE(ctx.Cause()->Is(ErrorKind::kDeadlineExceeded));

  // Without a cause, or cancelled before the deadline, the cause is the error itself.
  auto [plain, c2] = Context::Background().WithTimeout(1ms);
  EXPECT_TRUE(plain.WaitFor(5s));
  EXPECT_EQ(plain.Cause()->Text(), "context deadline exceeded");
  auto [early, c3] = Context::Background().WithTimeout(1h, "WRITE TIMEOUT");
  // The one-hour deadline cannot pass during the test, so this cancel decides both texts, and
  // "WRITE TIMEOUT" must not appear.
  c3();
  EXPECT_EQ(early.Err()->Text(), "context canceled");
  EXPECT_EQ(early.Cause()->Text(), "context canceled");

  // A deadline already passed ends at once, the same way.
  auto [past, c4] = Context::Background().WithDeadline(Context::Clock::now() - 1s, "WRITE TIMEOUT");
  // Nothing waits here, so the context must already have ended when WithDeadline returned.
  EXPECT_EQ(past.Err()->Text(), "context deadline exceeded");
  EXPECT_EQ(past.Cause()->Text(), "WRITE TIMEOUT");
}

TEST(Context, ChildrenEndWithTheParentsErrorAndCause) {
  // A store call's own longer limit under a route's limit: the route's deadline ends it.
  auto [parent, c1] = Context::Background().WithTimeout(10ms, "parent");
  auto [child, c2] = parent.WithTimeout(1h, "child");
  auto [grandchild, c3] = child.WithCancel();
  // Only the grandchild is waited for. The child's own limit is an hour, so the texts below can
  // only have come down from the parent's 10ms deadline.
  EXPECT_TRUE(grandchild.WaitFor(5s));
  EXPECT_EQ(child.Err()->Text(), "context deadline exceeded");
  EXPECT_EQ(child.Cause()->Text(), "parent");
  EXPECT_EQ(grandchild.Err()->Text(), "context deadline exceeded");
  EXPECT_EQ(grandchild.Cause()->Text(), "parent");
  // Made after the parent ended.
  auto [late, c4] = parent.WithCancel();
  EXPECT_EQ(late.Err()->Text(), "context deadline exceeded");
  EXPECT_EQ(late.Cause()->Text(), "parent");
}

TEST(Context, UnregisteredCallbackIsNotCalled) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  bool called = false;
  { auto reg = ctx.OnDone([&] { called = true; }); }
  // The registration was destroyed at the closing brace above, which must remove the callback
  // before this cancel.
  cancel();
  EXPECT_FALSE(called);
}

TEST(Context, ManyShortLivedDeadlinesFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        // Timeouts run from 0 to 49 microseconds, so deadlines pass during creation, cancellation
        // or destruction. There are no expectations: 8 threads with 2000 rounds each must simply
        // finish.
        auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::microseconds(i % 50));
        if (i % 2) cancel();
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Error, WrapKeepsKindAndText) {
  Error e = Canceled().Wrap("MIGRATE");
  EXPECT_EQ(e.Text(), "MIGRATE: context canceled");
  EXPECT_TRUE(e.Is(ErrorKind::kCanceled));
  EXPECT_FALSE(e.Is(ErrorKind::kNoRows));
  Error custom("outer text", NoRows());
  EXPECT_TRUE(custom.Is(ErrorKind::kNoRows));
  EXPECT_EQ(custom.Cause()->Text(), "sql: no rows in result set");
}

}  // namespace
}  // namespace base
