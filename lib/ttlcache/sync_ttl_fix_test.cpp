/*
 * Tests the locked fixed-TTL cache in two parts: its rules for limits, expiry, callbacks and
 * returned copies from a single thread, and its locking from several. The stored type holds a
 * shared pointer next to a plain list, which shows what a copy shares with the stored value and
 * what it does not. Times are passed in, so expiry is exact even in the threaded tests.
 */
#include "lib/ttlcache/sync_ttl_fix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ttlcache {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const Time t0 = Time::FromUnix(1'700'000'000);
Time At(Span d) { return AddSpan(t0, d); }

// The shape of the loader values: a shared wait handle and a list.
struct Handle {};
// Copying it shares the object behind Wg but duplicates Data.
struct Loaded {
  std::shared_ptr<Handle> Wg;
  std::vector<int> Data;
};
struct Empty {};

using Sync = SyncCache_t<std::int64_t, Loaded>;

auto Nop = [](Loaded&) {};

TEST(SyncCache, NegativeBoundsMeanNone) {
  auto c = NewSync<std::int64_t, Loaded>(-1, -1ns, Drop);
  EXPECT_EQ(c->Limit(), 9'223'372'036'854'775'807);
  EXPECT_EQ(c->TTL().count(), 9'223'372'036'854'775'807);
  for (std::int64_t k = 0; k < 100; ++k) c->Push(t0, k, Nop, Nop);
  // Looks 100 years ahead, 3'153'600'000 s, still within the roughly 9'223'372'036 s of the
  // largest span, so the entries are live.
  EXPECT_EQ(c->Size(Time::FromUnix(t0.UnixSec() + 100LL * 365 * 24 * 3600)), 100);
}

TEST(SyncCache, LimitZero) {
  auto c = NewSync<std::int64_t, Loaded>(0, 1h, Drop);
  // The new value comes back even with limit 0, because the entry is dropped by a later operation
  // and not by the one that makes it.
  auto [v, created] = c->Create(t0, 1, [](Loaded& l) { l.Data = {1}; }, Nop);
  EXPECT_TRUE(created);
  EXPECT_THAT(v.Data, ElementsAre(1));
  EXPECT_TRUE(c->Push(t0, 2, [](Loaded& l) { l.Data = {2}; }, Nop).second);
  EXPECT_EQ(c->Size(t0), 0);
}

TEST(SyncCache, TtlZeroMakesEveryCreateACreator) {
  auto c = NewSync<std::int64_t, Loaded>(10, 0s, Drop);
  EXPECT_TRUE(c->Create(t0, 1, Nop, Nop).second);
  // The first entry expires at t0 + 0 s, which is not later than now, so it is gone before this
  // lookup and the key counts as absent again.
  EXPECT_TRUE(c->Create(t0, 1, Nop, Nop).second);
}

TEST(SyncCache, FindAtTheFrontExpiryMisses) {
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, Drop);
  c->Push(t0, 1, [](Loaded& l) { l.Data = {1}; }, Nop);
  // One nanosecond before the expiry still hits; the expiry instant itself misses.
  EXPECT_TRUE(c->Find(At(10s - 1ns), 1).second);
  auto [v, ok] = c->Find(At(10s), 1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(v.Wg, nullptr);
  EXPECT_TRUE(v.Data.empty());
}

TEST(SyncCache, MissingKeyGivesTheEmptyValue) {
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, Drop);
  c->Push(t0, 1, [](Loaded& l) { l.Data = {1}; }, Nop);
  int calls = 0;
  auto count = [&](Loaded&) { ++calls; };
  // Only key 1 exists, so all five operations on key 2 miss. Update and Replace must not run their
  // function then, as there is no value to hand it.
  for (auto [v, ok] : {c->Find(t0, 2), c->Remove(t0, 2), c->Update(t0, 2, count), c->Refresh(t0, 2),
                       c->Replace(t0, 2, count)}) {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(v.Data.empty());
  }
  EXPECT_EQ(calls, 0);
}

TEST(SyncCache, PushAndCreateOnAPresentKey) {
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, Drop);
  c->Push(t0, 1, [](Loaded& l) { l.Data = {1}; }, Nop);
  // The copy is taken after the callback has run, so it already holds the appended 2. The push at
  // 4 s also moves the expiry to t0 + 14 s.
  auto [v, created] = c->Push(At(4s), 1, Nop, [](Loaded& l) { l.Data.push_back(2); });
  EXPECT_FALSE(created);
  EXPECT_THAT(v.Data, ElementsAre(1, 2));
  EXPECT_EQ(c->LeastTs(At(4s)), std::make_pair(At(14s), true));

  auto [w, created2] = c->Create(At(6s), 1, Nop, [](Loaded& l) { l.Data.push_back(3); });
  EXPECT_FALSE(created2);
  EXPECT_THAT(w.Data, ElementsAre(1, 2, 3));
  // Create at 6 s changes the value but not the life: the expiry stays t0 + 14 s and does not
  // become t0 + 16 s.
  EXPECT_EQ(c->LeastTs(At(6s)), std::make_pair(At(14s), true));
}

TEST(SyncCache, RemoveReturnsTheValueWithoutEvict) {
  int evicted = 0;
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, [&](const std::int64_t&, const Loaded&) { ++evicted; });
  c->Push(t0, 1, [](Loaded& l) { l.Data = {7}; }, Nop);
  auto [v, ok] = c->Remove(t0, 1);
  EXPECT_TRUE(ok);
  EXPECT_THAT(v.Data, ElementsAre(7));
  // The evict callback is for entries dropped by the flush walk; a removed one goes back to its
  // caller instead.
  EXPECT_EQ(evicted, 0);
  EXPECT_EQ(c->Size(t0), 0);
}

TEST(SyncCache, VisitsAndTheUnlockedReads) {
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, Drop);
  for (std::int64_t k : {1, 2, 3}) c->Push(t0, k, Nop, Nop);
  int visits = 0;
  std::int64_t limit = 0;
  Span ttl{};
  // TTL and Limit take no lock, so calling them from inside a visit returns at once.
  c->Range(t0, [&](const std::int64_t&, const Loaded&) {
    ++visits;
    limit = c->Limit();
    ttl = c->TTL();
    // Ends the walk after the first of three entries, hence the single visit.
    return false;
  });
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(limit, 10);
  EXPECT_EQ(ttl, 10s);
  std::vector<Time> expiries;
  c->RangeTs(t0, [&](const std::int64_t&, const Loaded&, Time ts) {
    expiries.push_back(ts);
    return true;
  });
  EXPECT_THAT(expiries, ElementsAre(At(10s), At(10s), At(10s)));
}

TEST(SyncCache, ThrowingCallbackLeavesTheCacheUnlocked) {
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, Drop);
  // The guard unlocks while the exception unwinds, and the half-made entry must go too; otherwise
  // the Create below would find the key and report false.
  EXPECT_THROW(c->Create(t0, 1, [](Loaded&) { throw std::runtime_error("boom"); }, Nop), std::runtime_error);
  EXPECT_FALSE(c->Find(t0, 1).second);  // would block for ever if the lock were still held
  EXPECT_TRUE(c->Create(t0, 1, Nop, Nop).second);
}

TEST(SyncCache, CopiesAreShallow) {
  auto c = NewSync<std::int64_t, Loaded>(10, 10s, Drop);
  auto [made, created] = c->Create(
      t0, 1,
      [](Loaded& l) {
        l.Wg = std::make_shared<Handle>();
        l.Data = {1, 2};
      },
      Nop);
  ASSERT_TRUE(created);
  auto [copy, ok] = c->Find(t0, 1);
  ASSERT_TRUE(ok);
  copy.Data = {9};  // replacing a member of the copy leaves the stored value alone
  // Both copies point to the same Handle, so a change made through one would be seen through the
  // other and through the stored value.
  EXPECT_EQ(copy.Wg, made.Wg);
  EXPECT_THAT(c->Find(t0, 1).first.Data, ElementsAre(1, 2));
  EXPECT_EQ(c->Find(t0, 1).first.Wg, made.Wg);
}

TEST(SyncCache, ManyThreadsCreateOneKeyExactlyOneWins) {
  constexpr int kThreads = 32;
  auto c = NewSync<std::int64_t, Loaded>(1 << 20, 1h, Drop);
  std::atomic<int> creators{0};
  // One slot per thread, read after the joins, so the vectors need no lock of their own.
  std::vector<std::shared_ptr<Handle>> seen_in_callback(kThreads), seen_in_copy(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto [v, created] = c->Create(
          t0, 7, [](Loaded& l) { l.Wg = std::make_shared<Handle>(); },
          [&](Loaded& l) { seen_in_callback[i] = l.Wg; });
      if (created) {
        ++creators;
        // The winner's second callback does not run, so its slot is filled from the returned copy;
        // left null, it would fail the comparison below.
        seen_in_callback[i] = v.Wg;
      }
      seen_in_copy[i] = v.Wg;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(creators.load(), 1);
  ASSERT_NE(seen_in_copy[0], nullptr);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen_in_copy[i], seen_in_copy[0]) << i;
    EXPECT_EQ(seen_in_callback[i], seen_in_copy[0]) << i;
  }
}

// The by-subject caches: an inner locked set per subject, held by shared pointer and filled
// inside the outer cache's callbacks (outer lock first, inner second).
TEST(SyncCache, InnerSetsHeldByPointer) {
  using Inner = SyncCache_t<std::int64_t, Empty>;
  auto outer = NewSync<std::int64_t, std::shared_ptr<Inner>>(1 << 20, 1h, Drop);
  auto put = [&](std::int64_t subject, std::int64_t reason) {
    // Push either builds the inner set with its first reason or adds to the one already there.
    // Both happen under the outer lock, so two callers cannot each make a set for the same
    // subject.
    outer->Push(
        t0, subject,
        [&](std::shared_ptr<Inner>& set) {
          set = NewSync<std::int64_t, Empty>(1 << 20, 1h, Drop);
          set->Push(t0, reason, [](Empty&) {}, [](Empty&) {});
        },
        [&](std::shared_ptr<Inner>& set) { set->Push(t0, reason, [](Empty&) {}, [](Empty&) {}); });
  };
  put(10, 1);
  put(10, 2);
  put(20, 3);
  // Copies the pointer, not the set. The outer lock is free again afterwards, and the walk below
  // takes just the inner one.
  auto [set, ok] = outer->Find(t0, 10);
  ASSERT_TRUE(ok);
  std::vector<std::int64_t> reasons;
  set->Range(t0, [&](const std::int64_t& r, const Empty&) {
    reasons.push_back(r);
    return true;
  });
  EXPECT_THAT(reasons, ElementsAre(1, 2));
  EXPECT_EQ(outer->Find(t0, 20).first->Size(t0), 1);
}

TEST(SyncCache, ConcurrentMixedUse) {
  // Pushes, finds, removes and walks from several threads; ASan/UBSan and the final count
  // catch a missing lock.
  auto c = NewSync<std::int64_t, Loaded>(64, 1h, Drop);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads start 7 keys apart and run over the same 100 keys, so they meet: thread 0 at i =
        // 7 and thread 1 at i = 0 both use key 7. With 100 keys against a limit of 64, entries are
        // also pushed out along the way.
        std::int64_t k = (t * 7 + i) % 100;
        // Each thread counts its own time, so the cache may see now go backwards between calls.
        // The latest is t0 + 1.999 s, far below the 1 h life, so nothing expires.
        Time now = At(std::chrono::milliseconds(i));
        c->Push(now, k, [&](Loaded& l) { l.Data = {t}; }, [&](Loaded& l) { l.Data.push_back(i); });
        c->Find(now, (k + 1) % 100);
        if (i % 5 == 0) c->Remove(now, k);
        if (i % 50 == 0) c->Range(now, [](const std::int64_t&, const Loaded&) { return true; });
      }
    });
  }
  for (auto& th : threads) th.join();
  // Size brings the cache down to its limit before counting, so 64 is the most it may answer;
  // removes can leave fewer.
  EXPECT_LE(c->Size(At(2s)), 64);
}

}  // namespace
}  // namespace ttlcache
