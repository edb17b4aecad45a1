/*
 * Drives the per-entry TTL cache with hand-made instants around one fixed t0, so no real clock is
 * read and expiries can be checked to the nanosecond. Entries go in with their own spans, and
 * Order or LeastTs then shows where they stand and when they expire. The entry that expires first
 * stands in front, and both expiry and the size limit take entries from that end. An entry that is
 * due stays until a later operation walks it away, so several tests make a second call before they
 * check.
 */
#include "lib/ttlcache/cache_ttl_var.h"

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
Time At(Span d) { return AddSpan(t0, d); }

using Var = CacheVar_t<std::string, int>;

auto Set(int v) {
  return [v](int& x) { x = v; };
}
auto Nop = [](int&) {};

// The keys front to back with their expiries, read at a now at which nothing expires.
std::vector<std::pair<std::string, Time>> Order(Var& c, Time now) {
  std::vector<std::pair<std::string, Time>> out;
  // Returning true keeps the walk going; a false would end it after the first entry.
  c.RangeTs(now, [&](const std::string& k, const int&, Time ts) {
    out.emplace_back(k, ts);
    return true;
  });
  return out;
}

TEST(VarCache, OrderByExpiry) {
  Var c = NewVar<std::string, int>(100, Drop);
  c.Push(t0, 10s, "a", Set(1), Nop);
  // Written second but due five seconds earlier, so b must pass a; a list in write order would
  // fail here.
  c.Push(t0, 5s, "b", Set(2), Nop);
  EXPECT_THAT(Order(c, t0), ElementsAre(Pair("b", At(5s)), Pair("a", At(10s))));
  EXPECT_EQ(c.LeastTs(t0), std::make_pair(At(5s), true));
}

TEST(VarCache, PlacementTable) {
  // Each case starts from x (expiry t0 + 5 s), y (t0 + 10 s), z (t0 + 20 s), written at t0.
  enum Op { kPush, kCreate, kUpdate, kRefresh };
  struct Case {
    const char* name;
    Op op;
    std::string key;
    Span span;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"a new key with an equal expiry goes behind the equal ones", kPush, "n", 10s, {"x", "y", "n", "z"}},
      {"a new key that expires first goes to the front", kPush, "n", 1s, {"n", "x", "y", "z"}},
      {"a new key that expires last stays at the back", kPush, "n", 30s, {"x", "y", "z", "n"}},
      {"Push of a present key with a shorter span moves it forward", kPush, "z", 7s, {"x", "z", "y"}},
      {"Push of a present key with the longest expiry stays at the back", kPush, "x", 60s, {"y", "z", "x"}},
      {"Create of a present key keeps expiry and place", kCreate, "z", 1s, {"x", "y", "z"}},
      {"Create of a new key is placed", kCreate, "n", 6s, {"x", "n", "y", "z"}},
      {"Update places by the new expiry", kUpdate, "x", 15s, {"y", "x", "z"}},
      {"Refresh places by the new expiry", kRefresh, "z", 2s, {"z", "x", "y"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Var c(100, Drop);
    c.Push(t0, 5s, "x", Set(1), Nop);
    // z goes in before y on purpose: the starting order x, y, z already needs y (10 s) to be
    // placed between 5 s and 20 s.
    c.Push(t0, 20s, "z", Set(3), Nop);
    c.Push(t0, 10s, "y", Set(2), Nop);
    int olds = 0;
    auto count = [&](int&) { ++olds; };
    switch (tc.op) {
      case kPush: c.Push(t0, tc.span, tc.key, Set(9), count); break;
      case kCreate: c.Create(t0, tc.span, tc.key, Set(9), count); break;
      case kUpdate: c.Update(t0, tc.span, tc.key, count); break;
      case kRefresh: c.Refresh(t0, tc.span, tc.key); break;
    }
    std::vector<std::string> keys;
    // Starts as the zero Time, far earlier than t0, so the first comparison cannot fail. The check
    // allows equal neighbours, which the first case needs: y and n both expire at t0 + 10 s.
    Time last;
    for (const auto& [k, ts] : Order(c, t0)) {
      EXPECT_FALSE(ts < last) << "list out of expiry order at " << k;
      last = ts;
      keys.push_back(k);
    }
    EXPECT_EQ(keys, tc.order);
  }
}

TEST(VarCache, EqualExpiriesKeepWriteOrder) {
  Var c(100, Drop);
  c.Push(t0, 10s, "a", Set(1), Nop);
  c.Push(t0, 10s, "b", Set(2), Nop);
  // Reaches the same t0 + 10 s by another sum, 5 s + 5 s. Ties are decided by the expiry itself,
  // not by the span, so c goes behind a and b.
  c.Push(At(5s), 5s, "c", Set(3), Nop);
  EXPECT_THAT(Order(c, t0), ElementsAre(Pair("a", At(10s)), Pair("b", At(10s)), Pair("c", At(10s))));
}

TEST(VarCache, CreateOfAPresentKeyRunsOnlyTheExistingCallback) {
  Var c(100, Drop);
  c.Create(t0, 10s, "a", Set(1), Nop);
  int news = 0;
  // Were the 60 s span applied, the expiry would become t0 + 61 s; it must stay at t0 + 10 s while
  // the second callback still changes the value to 7.
  auto [e, created] = c.Create(At(1s), 60s, "a", [&](int&) { ++news; }, Set(7));
  EXPECT_FALSE(created);
  EXPECT_EQ(news, 0);
  EXPECT_EQ(e->Value.Value, 7);
  EXPECT_EQ(e->Value.ts, At(10s));
}

TEST(VarCache, BackwardTimesStillExpireEverything) {
  Var c(100, Drop);
  c.Push(t0, 60s, "long", Set(1), Nop);
  c.Push(At(-5s), 1s, "old", Set(2), Nop);  // expired at t0 - 4 s, yet written last
  // Placement by expiry puts old (t0 - 4 s) ahead of long (t0 + 60 s). In write order it would
  // stand behind a live entry, where a walk from the front that stops at the first live one would
  // not reach it.
  EXPECT_FALSE(c.Find(t0, "old").second);
  EXPECT_TRUE(c.Find(t0, "long").second);
}

TEST(VarCache, EntryGoesWhenNowEqualsItsExpiry) {
  Var c(100, Drop);
  c.Push(t0, 3s, "a", Set(1), Nop);
  EXPECT_TRUE(c.Find(At(3s - 1ns), "a").second);
  EXPECT_FALSE(c.Find(At(3s), "a").second);
}

TEST(VarCache, LimitDropsTheEntryThatExpiresFirst) {
  std::vector<std::pair<std::string, int>> seen;
  Var c(1, [&](const std::string& k, const int& v) { seen.emplace_back(k, v); });
  c.Create(t0, 10s, "a", Set(1), Nop);
  c.Create(t0, 5s, "b", Set(2), Nop);  // two entries, b in front, until the next operation
  EXPECT_TRUE(seen.empty());
  // This lookup first brings the two entries down to the limit of 1. Nothing has expired at t0, so
  // b goes merely because it stands in front, although it was written last.
  EXPECT_TRUE(c.Find(t0, "a").second);
  EXPECT_FALSE(c.Find(t0, "b").second);
  EXPECT_THAT(seen, ElementsAre(Pair("b", 2)));
}

TEST(VarCache, Limits) {
  Var none(-5, Drop);
  EXPECT_EQ(none.Limit(), 9'223'372'036'854'775'807);
  for (int i = 0; i < 100; ++i) none.Push(t0, 1h, std::to_string(i), Set(i), Nop);
  EXPECT_EQ(none.Size(t0), 100);

  // Zero is a real limit, unlike a negative one: the Push still makes its entry and reports true,
  // and the next call, Size, drops it before counting.
  Var zero(0, Drop);
  EXPECT_TRUE(zero.Push(t0, 1h, "a", Set(1), Nop).second);
  EXPECT_EQ(zero.Size(t0), 0);
}

TEST(VarCache, RemoveAndReplace) {
  int evicted = 0;
  Var c(100, [&](const std::string&, const int&) { ++evicted; });
  c.Push(t0, 5s, "a", Set(1), Nop);
  c.Push(t0, 10s, "b", Set(2), Nop);
  // Replace changes the value in place; the expiry stays at t0 + 5 s, so a keeps its position
  // before b.
  auto [e, ok] = c.Replace(t0, "a", Set(5));
  ASSERT_TRUE(ok);
  EXPECT_EQ(e->Value.ts, At(5s));
  EXPECT_THAT(Order(c, t0), ElementsAre(Pair("a", At(5s)), Pair("b", At(10s))));
  EXPECT_EQ(c.Find(t0, "a").first->Value.Value, 5);
  EXPECT_TRUE(c.Remove(t0, "a").second);
  // Neither Replace nor Remove reports to the evict callback, and at t0 no entry was due.
  EXPECT_EQ(evicted, 0);
}

TEST(VarCache, NonPositiveSpanGoesAtTheNextOperation) {
  // The expiries are t0 and t0 - 1 s, neither later than now. A negative span is taken as it is
  // here, not as "no bound" like the negative ttl of SyncCache_t.
  for (Span span : {Span(0ns), Span(-1s)}) {
    SCOPED_TRACE(span.count());
    Var c(100, Drop);
    EXPECT_TRUE(c.Push(t0, span, "a", Set(1), Nop).second);
    EXPECT_EQ(c.Size(t0), 0);
  }
}

}  // namespace
}  // namespace ttlcache
