#include "lib/logship/rps.h"

#include <gtest/gtest.h>

namespace logship {
namespace {

using namespace std::chrono_literals;

// 12:00:00.005 in the +03:00 offset.
const base::Time kT = base::Time::Date(2025, 4, 9, 12, 0, 0, 5'000'000, 3 * 3600);

TEST(RpsTest, LimitWithinTheWindow) {
  Rps_t r(1s, 10ms, 100, 2);
  EXPECT_TRUE(r.Add(kT));
  EXPECT_TRUE(r.Add(kT));
  EXPECT_FALSE(r.Add(kT));
  EXPECT_EQ(r.Count(), 2);
  EXPECT_EQ(r.Size(kT), 1);
  EXPECT_TRUE(r.Add(kT.Add(1s)));
  EXPECT_EQ(r.Count(), 1);
}

TEST(RpsTest, AdmissionCountsUntilTheRoundedEndOfItsWindow) {
  // Admitted at .005, the bucket ends at 12:00:01.000 (1 s later, rounded down to 10 ms).
  Rps_t r(1s, 10ms, 100, 1);
  EXPECT_TRUE(r.Add(kT));
  EXPECT_FALSE(r.Add(kT.Add(994ms)));  // 12:00:00.999
  EXPECT_EQ(r.Size(kT.Add(994ms)), 1);
  EXPECT_EQ(r.Size(kT.Add(995ms)), 0);  // 12:00:01.000
  EXPECT_TRUE(r.Add(kT.Add(995ms)));
}

TEST(RpsTest, SurplusBucketsLeaveFromTheOldest) {
  Rps_t r(1s, 10ms, 3, 1000);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(r.Add(kT.Add(i * 10ms)));
  EXPECT_EQ(r.Count(), 4);
  EXPECT_EQ(r.Size(kT.Add(30ms)), 3);
  EXPECT_EQ(r.Count(), 3);
}

TEST(RpsTest, OlderBatchWaitsBehindNewerBuckets) {
  Rps_t r(1s, 10ms, 100, 1000);
  EXPECT_TRUE(r.Add(kT.Add(500ms)));  // ends at 12:00:01.500
  EXPECT_TRUE(r.Add(kT));             // ends at 12:00:01.000, behind the first
  // Its end has passed, but the walk stops at the newer bucket in front of it.
  EXPECT_EQ(r.Size(kT.Add(1200ms)), 2);
  EXPECT_EQ(r.Count(), 2);
  EXPECT_EQ(r.Size(kT.Add(1500ms)), 0);
  EXPECT_EQ(r.Count(), 0);
}

TEST(RpsTest, OneInstantInTwoOffsetsIsOneBucket) {
  Rps_t r(1s, 10ms, 100, 1000);
  EXPECT_TRUE(r.Add(kT));
  EXPECT_TRUE(r.Add(kT.UTC()));
  EXPECT_EQ(r.Size(kT), 1);
  EXPECT_EQ(r.Count(), 2);
}

}  // namespace
}  // namespace logship
