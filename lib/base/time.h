#pragma once
// Time is an instant with nanoseconds and the UTC offset it was read or made in, covering
// year 1 to far beyond 9999 (a single 64-bit nanosecond count would cover only 1677-2262).
// The zero Time is 0001-01-01 00:00:00 UTC, as the stored and exchanged records expect.
// A plain value: safe to copy between threads; every function here is safe from any thread.
//
// Text forms use the reference-date layout notation: the moment Mon Jan 2 15:04:05 MST 2006
// (offset -0700) written the way the wanted text should look, for example
// "2006-01-02 15:04:05.000" for a log line's date or "logs-offline-ulvo-2006-01-02" for a
// daily index name. Elements: "2006" "06" year; "01" "1" "Jan" "January" month; "02" "2" "_2"
// day; "002" "__2" day of year; "Mon" "Monday" weekday; "15" hour; "03" "3" hour of 12 with
// "PM" "pm"; "04" "4" minute; "05" "5" second; ".000" (any count of 0s, or ",000") a fixed
// fraction; ".999" (any count of 9s) a fraction with trailing zeros cut; "Z07:00" "Z0700"
// "Z07" "Z07:00:00" "Z070000" (Z for UTC) and "-07:00" "-0700" "-07" "-07:00:00" "-070000"
// offsets; "MST" the zone's abbreviation. Everything else is literal text.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/format.h"

namespace base {

// A signed span of time in nanoseconds (about ±292 years).
using Duration = std::chrono::nanoseconds;

// Layouts the system exchanges.
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kDateOnly = "2006-01-02";
inline constexpr std::string_view kTimeOnly = "15:04:05";

// The calendar fields of an instant as seen in its own offset.
struct CivilTime {
  std::int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 1;  // 0 Sunday .. 6 Saturday
  int yday = 1;     // 1..366
};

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
  // The instant of a calendar date and clock time in the given offset. Out-of-range fields
  // carry over as in ordinary date arithmetic (month 13 is January of the next year,
  // day 0 the last day of the previous month).
  static Time Date(std::int64_t year, int month, int day, int hour, int minute, int second, int nsec,
                   std::int32_t offset_sec = 0);
  // The system clock's current instant, shown in the process's local offset.
  static Time Now();

  constexpr std::int64_t UnixSec() const { return unix_sec_; }
  constexpr std::int32_t Nanosecond() const { return nsec_; }
  // Milliseconds and nanoseconds since 1970-01-01 UTC; saturate at the 64-bit limits.
  std::int64_t UnixMilli() const;
  std::int64_t UnixNano() const;
  // Seconds east of UTC of the zone this instant is shown in.
  constexpr std::int32_t OffsetSec() const { return offset_sec_; }
  constexpr bool IsZero() const { return unix_sec_ == kUnixToYear1 && nsec_ == 0; }
  // The same instant shown in another offset.
  constexpr Time In(std::int32_t offset_sec) const { return FromUnix(unix_sec_, nsec_, offset_sec); }
  constexpr Time UTC() const { return In(0); }
  // The same instant shown in the process's local offset at that instant.
  Time Local() const;

  CivilTime Civil() const;
  std::int64_t Year() const { return Civil().year; }
  int Month() const { return Civil().month; }
  int Day() const { return Civil().day; }

  // Arithmetic saturates at the ends of the representable range instead of wrapping.
  Time Add(Duration d) const;
  // Adds calendar years, months and days in the instant's own offset (normalised as Date).
  Time AddDate(int years, int months, int days) const;
  // this - other, saturated to the Duration range.
  Duration Sub(const Time& other) const;

  // Rounds down (toward the past) to a whole multiple of d counted from the zero time
  // 0001-01-01 00:00:00 UTC, so hourly and daily periods begin at whole UTC hours and at
  // midnight UTC; the offset is kept. d <= 0 leaves the instant unchanged.
  Time Truncate(Duration d) const;
  // Rounds to the nearest multiple of d from the zero time, halves away from the past.
  Time Round(Duration d) const;

  // The text of this instant in the layout, in its own offset.
  std::string Format(std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST", the default text of an instant.
  std::string String() const;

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

// Reads text written in a layout. The whole text must be used; fields must lie in range
// (day against the length of its month); a fraction of a second after the seconds is taken
// even where the layout names none; a blank in the layout matches one blank or a run of them.
// A text without a zone is UTC; a text with an offset keeps that offset. A zone abbreviation
// ("MST") other than UTC or GMT carries no offset of its own and reads as the local offset when
// it is the local zone's abbreviation, else as UTC. Errors read
// `parsing time "x" as "2006-01-02": cannot parse "x" as "2006"`.
Result<Time> ParseTime(std::string_view layout, std::string_view text);
// ParseTime without the error text, for callers that try several layouts in turn.
std::optional<Time> TryParseTime(std::string_view layout, std::string_view text);

// %v prints String(), %T "time.Time".
inline Arg ToArg(const Time& t) { return Arg::Custom("time.Time", t.String()); }

// Seconds east of UTC of the process's local zone at the instant.
std::int32_t LocalOffsetAt(std::int64_t unix_sec);

}  // namespace base
