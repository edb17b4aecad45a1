/*
 * Checks AddSpan with a table of ordinary sums, carries, borrows and saturation at both ends, and
 * separately that the offset survives.
 */
#include "lib/ttlcache/cache_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace ttlcache {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(AddSpan, Table) {
  struct Case {
    const char* name;
    Time t;
    Span d;
    Time want;
  };
  // The carry and borrow rows at the limits matter because the span itself is only 1 ns:
  // 999'999'999 + 1 wraps to 0 and carries one second, and that carried second is what overflows
  // kMax. Checking the span's own seconds alone would miss it.
  const Case cases[] = {
      {"plain", Time::FromUnix(100, 5), 2s + 3ns, Time::FromUnix(102, 8)},
      {"nanosecond carry", Time::FromUnix(100, 999'999'999), 1ns, Time::FromUnix(101, 0)},
      {"nanosecond borrow", Time::FromUnix(100, 0), -1ns, Time::FromUnix(99, 999'999'999)},
      {"negative span", Time::FromUnix(100, 500), -2500ms, Time::FromUnix(97, 500'000'500)},
      {"zero span", Time::FromUnix(7, 7), 0ns, Time::FromUnix(7, 7)},
      {"the largest span from the zero time", Time(), Span::max(),
       Time::FromUnix(Time::kUnixToYear1 + 9'223'372'036, 854'775'807)},
      {"beyond the latest instant", Time::FromUnix(kMax - 1, 0), Span::max(), Time::FromUnix(kMax, 999'999'999)},
      {"carry beyond the latest instant", Time::FromUnix(kMax, 999'999'999), 1ns, Time::FromUnix(kMax, 999'999'999)},
      {"before the earliest instant", Time::FromUnix(kMin + 1, 0), Span::min(), Time::FromUnix(kMin, 0)},
      {"borrow before the earliest instant", Time::FromUnix(kMin, 0), -1ns, Time::FromUnix(kMin, 0)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Time got = AddSpan(tc.t, tc.d);
    EXPECT_EQ(got.UnixSec(), tc.want.UnixSec());
    EXPECT_EQ(got.Nanosecond(), tc.want.Nanosecond());
  }
}

TEST(AddSpan, KeepsTheOffset) {
  // The offset of 10'800 s must not enter the sum: 100 + 3600 gives 3700, and the offset comes
  // back unchanged.
  Time got = AddSpan(Time::FromUnix(100, 0, 3 * 3600), 1h);
  EXPECT_EQ(got.UnixSec(), 3700);
  EXPECT_EQ(got.OffsetSec(), 3 * 3600);
}

}  // namespace
}  // namespace ttlcache
