#include "lib/pacemeter/moving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

namespace pacemeter {
namespace {

using namespace std::chrono_literals;

// A whole multiple of 15 s, so also of the 234.375 ms bucket width (15/64 s).
const base::Time kT0 = base::Time::Date(2025, 4, 9, 13, 5, 0, 0);
base::Time At(base::Duration d) { return kT0.Add(d); }

struct MedianCase {
  const char* name;
  std::vector<std::int64_t> samples;  // all added at kT0
  std::int64_t median, mean, max, count;
};

TEST(MedianTest, AnswersOverTheLiveSamples) {
  const MedianCase cases[] = {
      {"three", {5, 1, 9}, 5, 5, 9, 3},
      {"two report the first middle", {1, 2}, 1, 1, 2, 2},
      {"equal values", {7, 7, 7}, 7, 7, 7, 3},
      {"one", {4}, 4, 4, 4, 1},
      {"mean truncates", {1, 2, 2}, 2, 1, 2, 3},
      {"negative mean truncates toward zero", {-1, -2, -2}, -2, -1, -1, 3},
  };
  for (const auto& c : cases) {
    Median_t<std::int64_t> m(10s, 100);
    MedianValue_t<std::int64_t> r;
    for (auto v : c.samples) r = m.Add(kT0, v);
    EXPECT_EQ(r.median, c.median) << c.name;
    EXPECT_EQ(r.mean, c.mean) << c.name;
    EXPECT_EQ(r.max, c.max) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
  }
}

TEST(MedianTest, SamplesExpireAtArrivalPlusTtl) {
  Median_t<std::int64_t> m(10s, 100);
  m.Add(At(0s), 5);
  m.Add(At(1s), 1);
  m.Add(At(2s), 9);
  EXPECT_EQ(m.Value(At(10s - 1ns)).count, 3);
  auto r = m.Value(At(10s));  // the first sample dies exactly at arrival + ttl
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.max, 9);
  r = m.Value(At(30s));
  EXPECT_EQ(r.median, 0);
  EXPECT_EQ(r.mean, 0);
  EXPECT_EQ(r.max, 0);
  EXPECT_EQ(r.count, 0);
  // An emptied median takes samples again.
  r = m.Add(At(31s), 3);
  EXPECT_EQ(r.median, 3);
  EXPECT_EQ(r.count, 1);
}

TEST(MedianTest, FullRingReplacesTheOldest) {
  Median_t<std::int64_t> m(10s, 100);
  for (int i = 1; i <= 100; ++i) m.Add(kT0, i * 10);  // sum 50500
  auto r = m.Add(kT0, 5);                             // replaces 10
  EXPECT_EQ(r.count, 100);
  EXPECT_EQ(r.mean, (50500 - 10 + 5) / 100);
  EXPECT_EQ(r.max, 1000);
  r = m.Add(kT0, 5000);  // replaces 20
  EXPECT_EQ(r.max, 5000);
  EXPECT_EQ(r.mean, (50500 - 10 + 5 - 20 + 5000) / 100);
}

TEST(MedianTest, DurationsAndPeek) {
  Median_t<base::Duration> m(10s, 100);
  m.Add(kT0, 300ms);
  m.Add(kT0, 100ms);
  auto r = m.Add(kT0, 200ms);
  EXPECT_EQ(r.median, 200ms);
  EXPECT_EQ(r.mean, 200ms);
  EXPECT_EQ(m.Peek(), 200ms);
  EXPECT_EQ(m.Value(At(11s)).count, 0);
  EXPECT_EQ(m.Peek(), 0ns);
}

TEST(MedianTest, ZeroLimitHoldsOneSample) {
  Median_t<std::int64_t> m(10s, 0);
  m.Add(kT0, 3);
  auto r = m.Add(kT0, 8);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.median, 8);
}

// The median against a brute-force model of the same window: count, mean and maximum must be
// exact and the median a middle value of the live samples. Small value ranges give many equal
// values, the case where the element's side of the median is not told by its value.
TEST(MedianTest, MatchesABruteForceModel) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 60; ++round) {
    const std::int64_t limit = 1 + static_cast<std::int64_t>(rng() % 12);
    const std::int64_t range = round % 3 == 0 ? 3 : 1000;
    Median_t<std::int64_t> m(5s, limit);
    struct S {
      base::Time dies;
      std::int64_t v;
    };
    std::deque<S> model;
    base::Time now = kT0;
    for (int step = 0; step < 400; ++step) {
      now = now.Add(std::chrono::milliseconds(rng() % 700));
      while (!model.empty() && !(now < model.front().dies)) model.pop_front();
      MedianValue_t<std::int64_t> got;
      if (rng() % 5 == 0) {
        got = m.Value(now);
      } else {
        const auto v = static_cast<std::int64_t>(rng() % range) - range / 3;
        if (static_cast<std::int64_t>(model.size()) == limit) model.pop_front();
        model.push_back({now.Add(5s), v});
        got = m.Add(now, v);
      }
      std::vector<std::int64_t> vs;
      std::int64_t sum = 0;
      for (auto& s : model) {
        vs.push_back(s.v);
        sum += s.v;
      }
      std::sort(vs.begin(), vs.end());
      const auto n = static_cast<std::int64_t>(vs.size());
      ASSERT_EQ(got.count, n) << "round " << round << " step " << step;
      if (n == 0) {
        ASSERT_EQ(got.median, 0);
        ASSERT_EQ(got.max, 0);
        ASSERT_EQ(got.mean, 0);
        continue;
      }
      ASSERT_EQ(got.mean, sum / n) << "round " << round << " step " << step;
      ASSERT_EQ(got.max, vs.back()) << "round " << round << " step " << step;
      const std::int64_t lo = vs[(n - 1) / 2];
      const std::int64_t hi = vs[n / 2];
      ASSERT_TRUE(got.median == lo || got.median == hi)
          << "round " << round << " step " << step << " median " << got.median << " not in [" << lo << "," << hi
          << "]";
    }
  }
}

// The settings of the request statistics: a minute in 256 buckets of 234.375 ms.
constexpr base::Duration kWindow = 60s;
constexpr base::Duration kBucket = 234375us;
constexpr std::int64_t kBuckets = 256;

TEST(AverageTest, SharedBucketAndExpiry) {
  Average_t<std::int64_t> a(kWindow, kBucket, kBuckets);
  // kT0 + 60 s is a bucket boundary: three adds within the width
  // share one bucket.
  a.Add(kT0, 10);
  a.Add(At(100ms), 20);
  auto r = a.Add(At(234ms), 33);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.mean, 21);
  EXPECT_EQ(a.Evict(At(234ms)), 1);
  // The next width opens a second bucket.
  a.Add(At(235ms), 0);
  EXPECT_EQ(a.Evict(At(235ms)), 2);
  r = a.Value(At(235ms + 61s));
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.mean, 0);
}

TEST(AverageTest, CountsUntilTheBucketLeavesTheWindow) {
  Average_t<std::int64_t> a(kWindow, kBucket, kBuckets);
  a.Add(At(100ms), 1);  // its bucket leaves at kT0 + 60 s, rounded down
  EXPECT_EQ(a.Value(At(60s - 1ns)).count, 1);
  EXPECT_EQ(a.Value(At(60s)).count, 0);
}

TEST(AverageTest, NeverMoreThanTheBucketLimit) {
  Average_t<std::int64_t> a(kWindow, 1ms, 4);
  for (int i = 0; i < 10; ++i) a.Add(At(std::chrono::milliseconds(i)), i);
  // Only the four newest buckets stay although none has expired.
  auto r = a.Value(At(10ms));
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.mean, (6 + 7 + 8 + 9) / 4);
}

TEST(AverageTest, DurationsAndEmpty) {
  Average_t<base::Duration> a(kWindow, kBucket, kBuckets);
  EXPECT_EQ(a.Value(kT0).count, 0);
  EXPECT_EQ(a.Value(kT0).mean, 0ns);
  a.Add(kT0, 0ns);
  auto r = a.Add(kT0, 0ns);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.mean, 0ns);
}

}  // namespace
}  // namespace pacemeter
