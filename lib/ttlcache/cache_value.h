#pragma once
// What the TTL caches share: their notion of time, the values their lists hold, and the
// evict callbacks.
//
// Time: the caller passes now; the caches only ask whether one instant is strictly earlier
// than another and add a span to one. The sum never wraps around: beyond the latest (or before
// the earliest) representable instant it is that instant.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

#include "lib/base/time.h"

namespace ttlcache {

using Time = base::Time;
// A span of time: a signed 64-bit count of nanoseconds.
using Span = std::chrono::nanoseconds;

// What a negative limit or time to live means: no bound (about 292 years for a span).
inline constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
inline constexpr Span kNoExpiry = Span::max();

// t + d, saturated at the latest and the earliest instant a Time holds; keeps t's offset.
Time AddSpan(Time t, Span d);

// The value a fixed-TTL cache stores per key: the expiry and the caller's value.
template <class V>
struct FixValue_t {
  Time ts;  // the now of the entry's last write plus the cache's time to live
  V Value{};
};

// The value a per-entry TTL cache stores per key: the expiry and the caller's value.
template <class V>
struct VarValue_t {
  Time ts;  // the now of the entry's last write plus the span given with that write
  V Value{};
};

// Called for every entry a flush walk drops, after it has left the cache, with its key and
// value. It runs under the cache owner's lock and must not call into the same cache.
template <class K, class V>
using Evict = std::function<void(const K& key, const V& value)>;

// The evict callback that does nothing; every locked cache of the system is built with it.
struct Drop_t {
  template <class K, class V>
  void operator()(const K&, const V&) const {}
};
inline constexpr Drop_t Drop{};

}  // namespace ttlcache
