#include "lib/unique/often.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace unique {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Stands in for the page counter record of the request statistics: the table reaches only
// its admission counter, through these two calls.
struct FakeCounter {
  std::int64_t sampling = 0;
  std::int64_t hits = 0;
  void CounterAdd(std::int64_t n) { sampling += n; }
  std::int64_t CounterGet() const { return sampling; }
};
using Ref = std::shared_ptr<FakeCounter>;
using Table = Often_t<std::string, Ref>;

auto Fresh = [](Ref& v) { v = std::make_shared<FakeCounter>(); };

struct Spy {
  std::vector<std::string> seen;
  Evict_t<std::string, Ref> Fn() {
    return [this](const std::string& k, const Ref&) { seen.push_back(k); };
  }
};

// (key, counter) front to back.
std::vector<std::pair<std::string, std::int64_t>> Counts(Table& t) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  t.Range([&](const std::string& k, const Ref& v) {
    out.emplace_back(k, v->CounterGet());
    return true;
  });
  return out;
}

TEST(Often, LimitTwoTables) {
  struct Case {
    const char* name;
    std::vector<std::string> adds;  // the last one is the Add under test
    bool created;
    std::int64_t counter;
    std::vector<std::string> evicted;
    std::vector<std::pair<std::string, std::int64_t>> left;
  };
  const Case cases[] = {
      {"a b c: a counted down to 0 and dropped, b not visited",
       {"a", "b", "c"},
       true,
       1,
       {"a"},
       {{"b", 1}, {"c", 1}}},
      {"a a b b c: a and b counted down to 1, c dropped",
       {"a", "a", "b", "b", "c"},
       true,
       0,
       {"c"},
       {{"a", 1}, {"b", 1}}},
      {"a b a: a held key at the limit does not walk", {"a", "b", "a"}, false, 2, {}, {{"a", 2}, {"b", 1}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Spy spy;
    Table t = NewOften<std::string, Ref>(2, spy.Fn());
    std::pair<Ref, bool> got;
    for (const std::string& k : tc.adds) got = t.Add(k, Fresh);
    EXPECT_EQ(got.second, tc.created);
    ASSERT_NE(got.first, nullptr);
    EXPECT_EQ(got.first->CounterGet(), tc.counter);
    EXPECT_EQ(spy.seen, tc.evicted);
    EXPECT_EQ(Counts(t), tc.left);
    EXPECT_EQ(t.Get(tc.adds.back()).second, tc.counter >= 1);
  }
}

TEST(Often, HeldKeyAboveTheLimitWalks) {
  // Values that start above 0 can leave the table above its limit; an Add of a held key then
  // walks as for a new one.
  Spy spy;
  Table t(1, spy.Fn());
  auto warm = [](Ref& v) {
    v = std::make_shared<FakeCounter>();
    v->sampling = 5;
  };
  t.Add("a", warm);
  t.Add("b", warm);  // a 6 -> 5 and b 6 -> 5, both kept: two entries over a limit of 1
  EXPECT_EQ(t.Size(), 2);
  EXPECT_TRUE(spy.seen.empty());
  t.Add("b", warm);  // b up to 6, then the walk: a 5 -> 4, b 6 -> 5
  EXPECT_THAT(Counts(t), ElementsAre(Pair("a", 4), Pair("b", 5)));
}

TEST(Often, DelAndClearDoNotEvict) {
  Spy spy;
  Table t(10, spy.Fn());
  for (const char* k : {"a", "b", "c"}) t.Add(k, Fresh);
  EXPECT_TRUE(t.Del("b"));
  EXPECT_FALSE(t.Del("b"));
  EXPECT_EQ(t.Size(), 2);
  t.Clear();
  EXPECT_EQ(t.Size(), 0);
  for (const char* k : {"a", "b", "c"}) EXPECT_FALSE(t.Get(k).second);
  EXPECT_TRUE(spy.seen.empty());
}

TEST(Often, RangeMayDeleteTheKeyItIsGiven) {
  Table t(10, nullptr);
  for (const char* k : {"a", "b", "c", "d"}) t.Add(k, Fresh);
  std::vector<std::string> visited;
  t.Range([&](const std::string& k, const Ref&) {
    visited.push_back(k);
    t.Del(k);
    return true;
  });
  EXPECT_THAT(visited, ElementsAre("a", "b", "c", "d"));
  EXPECT_EQ(t.Size(), 0);
}

TEST(Often, RangeSortPutsTheMostHitFirstAndTheWalkStartsThere) {
  Spy spy;
  Table t(3, spy.Fn());
  for (auto [k, hits] : {std::pair{"x", 1}, {"y", 5}, {"z", 3}}) {
    for (int i = 0; i < hits; ++i) t.Add(k, Fresh).first->hits++;
  }
  auto less_hits = [](const cache::Value_t<std::string, Ref>& a, const cache::Value_t<std::string, Ref>& b) {
    return a.Value->hits < b.Value->hits;
  };
  std::vector<std::string> order;
  t.RangeSort(less_hits, [&](const std::string& k, const Ref&) {
    order.push_back(k);
    return true;
  });
  EXPECT_THAT(order, ElementsAre("y", "z", "x"));
  // The next over-limit Add counts y down first (5 -> 4), then z (3 -> 2), then x (1 -> 0).
  t.Add("w", Fresh);
  EXPECT_THAT(spy.seen, ElementsAre("x"));
  EXPECT_THAT(Counts(t), ElementsAre(Pair("y", 4), Pair("z", 2), Pair("w", 1)));
}

TEST(Often, GetCountsNothing) {
  Table t(10, nullptr);
  t.Add("a", Fresh);
  for (int i = 0; i < 3; ++i) {
    auto [v, ok] = t.Get("a");
    ASSERT_TRUE(ok);
    EXPECT_EQ(v->CounterGet(), 1);
  }
  auto [none, ok] = t.Get("b");
  EXPECT_FALSE(ok);
  EXPECT_EQ(none, nullptr);
}

TEST(Often, ReturnedValueOutlivesItsDrop) {
  Table t(0, [](const std::string&, const Ref&) {});
  auto [v, created] = t.Add("a", Fresh);  // dropped by its own walk
  EXPECT_TRUE(created);
  EXPECT_EQ(t.Size(), 0);
  v->CounterAdd(10);
  EXPECT_EQ(v->CounterGet(), 10);
}

TEST(Often, NegativeLimitMeansNoBound) {
  Spy spy;
  Table t(-1, spy.Fn());
  for (int i = 0; i < 500; ++i) t.Add(std::to_string(i), Fresh);
  EXPECT_EQ(t.Size(), 500);
  EXPECT_TRUE(spy.seen.empty());
}

}  // namespace
}  // namespace unique
