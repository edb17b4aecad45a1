/*
 * Adds a span to an instant by splitting the span into seconds and nanoseconds, settling the
 * carry, and clamping when the seconds overflow.
 */
#include "lib/ttlcache/cache_value.h"

namespace ttlcache {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinSec = std::numeric_limits<std::int64_t>::min();
}  // namespace

Time AddSpan(Time t, Span d) {
  std::int64_t dsec = d.count() / kNanosPerSecond;
  // Division truncates toward zero, so the remainder has the span's sign: -2500 ms gives -2 s and
  // -500'000'000 ns. Added to 500 ns that is -499'999'500, and the borrow makes it 500'000'500
  // with -3 s.
  std::int64_t nsec = std::int64_t{t.Nanosecond()} + d.count() % kNanosPerSecond;
  if (nsec < 0) {
    nsec += kNanosPerSecond;
    --dsec;  // |dsec| stays far below the 64-bit range: a span holds at most ~9.2e9 seconds
  } else if (nsec >= kNanosPerSecond) {
    nsec -= kNanosPerSecond;
    ++dsec;
  }
  std::int64_t sec;
  if (__builtin_add_overflow(t.UnixSec(), dsec, &sec)) {
    // A sum can overflow only in the direction of dsec, so its sign picks the end.
    return dsec > 0 ? Time::FromUnix(kMaxSec, kNanosPerSecond - 1, t.OffsetSec()) : Time::FromUnix(kMinSec, 0, t.OffsetSec());
  }
  return Time::FromUnix(sec, static_cast<std::int32_t>(nsec), t.OffsetSec());
}

}  // namespace ttlcache
