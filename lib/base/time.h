#pragma once
// Time is an instant with nanoseconds and the UTC offset it was read or made in, covering
// year 1 to far beyond 9999 (a single 64-bit nanosecond count would cover only 1677-2262).
// The zero Time is 0001-01-01 00:00:00 UTC, as the stored and exchanged records expect.
// A plain value: safe to copy between threads.
#include <compare>
#include <cstdint>
#include <string>

namespace base {

class Time {
 public:
  // Seconds from 1970-01-01 UTC to 0001-01-01 UTC.
  static constexpr std::int64_t kUnixToYear1 = -62135596800;

  constexpr Time() = default;
  static constexpr Time FromUnix(std::int64_t sec, std::int32_t nsec = 0, std::int32_t offset_sec = 0) {
    Time t;
    t.unix_sec_ = sec;
    t.nsec_ = nsec;
    t.offset_sec_ = offset_sec;
    return t;
  }

  constexpr std::int64_t UnixSec() const { return unix_sec_; }
  constexpr std::int32_t Nanosecond() const { return nsec_; }
  // Seconds east of UTC of the zone this instant is shown in.
  constexpr std::int32_t OffsetSec() const { return offset_sec_; }
  constexpr bool IsZero() const { return unix_sec_ == kUnixToYear1 && nsec_ == 0; }
  // The same instant shown in another offset.
  constexpr Time In(std::int32_t offset_sec) const { return FromUnix(unix_sec_, nsec_, offset_sec); }

  // Instants compare by the moment they name, whatever their offsets.
  friend constexpr bool operator==(const Time& a, const Time& b) {
    return a.unix_sec_ == b.unix_sec_ && a.nsec_ == b.nsec_;
  }
  friend constexpr std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.unix_sec_ <=> b.unix_sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  std::int64_t unix_sec_ = kUnixToYear1;
  std::int32_t nsec_ = 0;  // 0..999'999'999
  std::int32_t offset_sec_ = 0;
};

}  // namespace base
