/*
 * Checks the fixed-TTL cache on instants chosen by hand: time passes only because a later now is
 * handed in, so expiry can be tested to the nanosecond without sleeping. Cases build a small
 * cache, write to it at offsets from one base instant, then look at returned elements, list order
 * and the entries given to the evict callback. Operations walk and drop before doing their own
 * work, so an expectation that calls the cache can itself evict. The order of calls, and the now
 * given to each, are therefore part of what is tested.
 */
#include "lib/ttlcache/cache_ttl_fix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ttlcache {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

const Time t0 = Time::FromUnix(1'700'000'000);
// A negative span gives an instant before t0, which the case with a backward now relies on.
Time At(Span d) { return AddSpan(t0, d); }

// An evict callback that records what it saw.
struct Spy {
  // In order of eviction, so a test can check which entry went first and not just that it went.
  std::vector<std::pair<std::string, int>> seen;
  Evict<std::string, int> Fn() {
    // The callback holds a pointer to this Spy, so the Spy must stay in place and outlive the
    // cache; the tests declare it before the cache for that reason.
    return [this](const std::string& k, const int& v) { seen.emplace_back(k, v); };
  }
};

using Fix = Cache_t<std::string, int>;

auto Set(int v) {
  return [v](int& x) { x = v; };
}
auto Nop = [](int&) {};

// Range starts with the flush walk, so asking for the order at a given now also drops what is
// expired or over the limit at that now.
std::vector<std::string> Order(Fix& c, Time now) {
  std::vector<std::string> keys;
  c.Range(now, [&](const std::string& k, const int&) {
    keys.push_back(k);
    return true;
  });
  return keys;
}

TEST(FixCache, FoundOneNanosecondBeforeExpiryGoneAtIt) {
  Spy spy;
  Fix c = New<std::string, int>(100, 10s, spy.Fn());
  auto [e, created] = c.Push(t0, "a", Set(1), Nop);
  EXPECT_TRUE(created);
  EXPECT_EQ(e->Value.ts, At(10s));

  // The walk keeps the front while now is strictly earlier than its expiry: 9.999999999 s is
  // before 10 s, so the entry stays, while at exactly 10 s it goes.
  auto [f, ok] = c.Find(At(10s - 1ns), "a");
  EXPECT_TRUE(ok);
  EXPECT_EQ(f->Value.Value, 1);
  EXPECT_TRUE(spy.seen.empty());

  auto [g, ok2] = c.Find(At(10s), "a");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(g, nullptr);
  EXPECT_THAT(spy.seen, ElementsAre(Pair("a", 1)));
}

TEST(FixCache, ZeroTtlEntryGoesAtOnce) {
  Spy spy;
  Fix c(100, 0s, spy.Fn());
  auto [e, created] = c.Push(t0, "a", Set(1), Nop);
  EXPECT_TRUE(created);
  EXPECT_EQ(e->Value.Value, 1);
  // The expiry equals t0, and t0 is not strictly earlier than itself, so this walk drops the
  // entry. Push walked before inserting, which is why its own result was still there to read.
  EXPECT_EQ(c.Size(t0), 0);
  EXPECT_THAT(spy.seen, ElementsAre(Pair("a", 1)));
}

TEST(FixCache, LimitDropsTheEntryNearestToExpiry) {
  Spy spy;
  Fix c(2, 1h, spy.Fn());
  c.Push(t0, "a", Set(1), Nop);
  c.Push(At(1s), "b", Set(2), Nop);
  // The walk inside Push sees two entries against a limit of 2 and drops none; the third is added
  // afterwards. Size then finds 3 > 2 and drops the front, a, although it has almost an hour left.
  auto [e, created] = c.Push(At(2s), "c", Set(3), Nop);  // three entries until the next walk
  EXPECT_TRUE(created);
  EXPECT_TRUE(spy.seen.empty());
  EXPECT_EQ(c.Size(At(2s)), 2);
  EXPECT_THAT(spy.seen, ElementsAre(Pair("a", 1)));
  EXPECT_THAT(Order(c, At(2s)), ElementsAre("b", "c"));
}

TEST(FixCache, LimitZeroKeepsAnEntryUntilTheNextOperation) {
  Spy spy;
  Fix c(0, 1h, spy.Fn());
  EXPECT_TRUE(c.Push(t0, "a", Set(1), Nop).second);
  // One entry exceeds the limit of 0, so the walk evicts it before the lookup takes place.
  EXPECT_FALSE(c.Find(t0, "a").second);
  EXPECT_THAT(spy.seen, ElementsAre(Pair("a", 1)));
}

TEST(FixCache, RemoveDoesNotEvict) {
  Spy spy;
  Fix c(10, 1h, spy.Fn());
  c.Push(t0, "a", Set(1), Nop);
  auto [e, ok] = c.Remove(t0, "a");
  ASSERT_TRUE(ok);
  EXPECT_EQ(e->Value.Value, 1);  // still readable by the caller
  EXPECT_TRUE(spy.seen.empty());
  EXPECT_FALSE(c.Remove(t0, "a").second);
  EXPECT_TRUE(c.Create(t0, "a", Set(2), Nop).second);
}

// What each write does to a present key "a" of the list a (at t0), b (at t0 + 1 s), with a
// ttl of 10 s, when it runs at t0 + 5 s.
TEST(FixCache, WritesOnAPresentKey) {
  enum Op { kPush, kCreate, kUpdate, kRefresh, kReplace };
  struct Case {
    const char* name;
    Op op;
    // The second half of the returned pair: Push and Create report whether they made a new entry,
    // so false here, while Update, Refresh and Replace report whether they found the key, so true.
    bool flag;
    int value;
    Time expiry;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"Push extends and moves back", kPush, false, 100, At(15s), {"b", "a"}},
      {"Create keeps expiry and place", kCreate, false, 100, At(10s), {"a", "b"}},
      {"Update extends and moves back", kUpdate, true, 100, At(15s), {"b", "a"}},
      {"Refresh extends and moves back", kRefresh, true, 1, At(15s), {"b", "a"}},
      {"Replace keeps expiry and place", kReplace, true, 100, At(10s), {"a", "b"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Spy spy;
    Fix c(10, 10s, spy.Fn());
    c.Push(t0, "a", Set(1), Nop);
    c.Push(At(1s), "b", Set(2), Nop);
    int news = 0;
    auto on_new = [&](int&) { ++news; };
    std::pair<Fix::Elem, bool> got;
    const Time now = At(5s);
    switch (tc.op) {
      case kPush: got = c.Push(now, "a", on_new, Set(100)); break;
      case kCreate: got = c.Create(now, "a", on_new, Set(100)); break;
      case kUpdate: got = c.Update(now, "a", Set(100)); break;
      case kRefresh: got = c.Refresh(now, "a"); break;
      case kReplace: got = c.Replace(now, "a", Set(100)); break;
    }
    // A present key must never reach on_new, whichever operation runs.
    EXPECT_EQ(news, 0);
    EXPECT_EQ(got.second, tc.flag);
    ASSERT_NE(got.first, nullptr);
    EXPECT_EQ(got.first->Value.Value, tc.value);
    EXPECT_EQ(got.first->Value.ts, tc.expiry);
    // Nothing is dropped by this walk: at 5 s the earliest expiry in any of the cases is 10 s.
    EXPECT_EQ(Order(c, now), tc.order);
  }
}

TEST(FixCache, LookupsOfAMissingKeyCallNothing) {
  Fix c(10, 10s, Drop);
  int calls = 0;
  auto count = [&](int&) { ++calls; };
  EXPECT_FALSE(c.Find(t0, "x").second);
  EXPECT_FALSE(c.Remove(t0, "x").second);
  EXPECT_FALSE(c.Update(t0, "x", count).second);
  EXPECT_FALSE(c.Refresh(t0, "x").second);
  EXPECT_FALSE(c.Replace(t0, "x", count).second);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(c.Size(t0), 0);
}

TEST(FixCache, CreateDoesNotExtendLife) {
  Spy spy;
  Fix c(10, 10s, spy.Fn());
  EXPECT_TRUE(c.Create(t0, "a", Set(1), Nop).second);
  int olds = 0;
  // The entry keeps its expiry of 10 s. Had this call renewed it, it would last until 19 s and the
  // Find at 10 s would succeed.
  EXPECT_FALSE(c.Create(At(9s), "a", Set(2), [&](int&) { ++olds; }).second);
  EXPECT_EQ(olds, 1);
  EXPECT_FALSE(c.Find(At(10s), "a").second);
  // Once gone, the next Create makes it again.
  EXPECT_TRUE(c.Create(At(10s), "a", Set(3), Nop).second);
}

TEST(FixCache, ExpiredFrontEntryCountsAsAbsent) {
  Spy spy;
  Fix c(10, 10s, spy.Fn());
  c.Push(t0, "a", Set(1), Nop);
  int news = 0, olds = 0;
  // The walk evicts the old entry with its value 1 before the key is looked up, so Push takes the
  // path of an absent key and calls on_new.
  auto [e, created] = c.Push(At(10s), "a", [&](int& v) { ++news; v = 2; }, [&](int&) { ++olds; });
  EXPECT_TRUE(created);
  EXPECT_EQ(news, 1);
  EXPECT_EQ(olds, 0);
  EXPECT_THAT(spy.seen, ElementsAre(Pair("a", 1)));
}

TEST(FixCache, LeastTs) {
  Fix c(10, 10s, Drop);
  auto [z, ok] = c.LeastTs(t0);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(z.IsZero());
  c.Push(t0, "a", Set(1), Nop);
  c.Push(At(3s), "b", Set(1), Nop);
  EXPECT_EQ(c.LeastTs(At(1s)), std::make_pair(At(10s), true));
  // At 10 s the walk first drops a, so the answer comes from b, written at 3 s and expiring at 13
  // s. At 13 s b goes too and the cache is empty.
  EXPECT_EQ(c.LeastTs(At(10s)), std::make_pair(At(13s), true));
  EXPECT_FALSE(c.LeastTs(At(13s)).second);
}

TEST(FixCache, RangeStopsWhenVisitSaysSo) {
  Fix c(10, 10s, Drop);
  for (const char* k : {"a", "b", "c"}) c.Push(t0, k, Set(1), Nop);
  std::vector<std::string> seen;
  c.Range(t0, [&](const std::string& k, const int&) {
    seen.push_back(k);
    return false;
  });
  EXPECT_THAT(seen, ElementsAre("a"));
  std::vector<Time> expiries;
  c.RangeTs(At(1s), [&](const std::string&, const int&, Time ts) {
    expiries.push_back(ts);
    return true;
  });
  // Reading at 1 s renews nothing: the expiries still count from the write at t0.
  EXPECT_THAT(expiries, ElementsAre(At(10s), At(10s), At(10s)));
}

TEST(FixCache, FlushLimitZeroEmptiesFrontFirst) {
  Spy spy;
  Fix c(10, 10s, spy.Fn());
  c.Push(t0, "a", Set(1), Nop);
  c.Push(t0, "b", Set(2), Nop);
  c.Push(t0, "c", Set(3), Nop);
  // The count is compared with 0, so live entries go as well, although they have 10 s left.
  c.FlushLimit(t0, 0);
  EXPECT_THAT(spy.seen, ElementsAre(Pair("a", 1), Pair("b", 2), Pair("c", 3)));
  EXPECT_EQ(c.Size(t0), 0);
}

TEST(FixCache, NegativeBoundsMeanNone) {
  Fix c(-1, -1ns, Drop);
  EXPECT_EQ(c.Limit(), 9'223'372'036'854'775'807);
  EXPECT_EQ(c.TTL().count(), 9'223'372'036'854'775'807);
  for (int i = 0; i < 1000; ++i) c.Push(t0, std::to_string(i), Set(i), Nop);
  // The largest span is about 292 years in nanoseconds, so entries written at t0 are still live
  // 200 years on. The LL suffix keeps the product, about 6.3 billion seconds, from overflowing a
  // 32-bit int.
  const Time far = Time::FromUnix(t0.UnixSec() + 200LL * 365 * 24 * 3600);
  EXPECT_EQ(c.Size(far), 1000);
  // A write at the latest instants saturates instead of wrapping into the past.
  const Time latest = Time::FromUnix(std::numeric_limits<std::int64_t>::max() - 10);
  auto [e, created] = c.Push(latest, "late", Set(1), Nop);
  EXPECT_TRUE(created);
  // The expiry must be strictly later than now, or the walk in the Find below would drop the
  // entry.
  EXPECT_TRUE(latest < e->Value.ts);
  EXPECT_TRUE(c.Find(latest, "late").second);
}

TEST(FixCache, EarlierNowLeavesAnExpiredEntryBehindTheFront) {
  Fix c(10, 10s, Drop);
  c.Push(t0, "a", Set(1), Nop);        // expires t0 + 10 s
  c.Push(At(-5s), "b", Set(2), Nop);   // expires t0 + 5 s, but stands behind a
  // The walk stops at a, which lives until 10 s, and never looks at b behind it. At 10 s a is
  // dropped, b becomes the front and goes in the same walk.
  EXPECT_TRUE(c.Find(At(6s), "b").second);
  EXPECT_THAT(Order(c, At(6s)), ElementsAre("a", "b"));
  EXPECT_EQ(c.Size(At(10s)), 0);
}

}  // namespace
}  // namespace ttlcache
