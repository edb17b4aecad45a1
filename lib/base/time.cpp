/*
 * Converts instants to calendar fields and back, does time arithmetic, and writes and reads times
 * by example layouts. Format and Parse both walk a layout with NextChunk, which hands out one
 * element at a time, so a change there alters both directions. Arithmetic goes through AbsNanos to
 * a 128-bit count of nanoseconds since year 1 and returns through FromAbsNanos, which clamps to
 * what 64-bit seconds can hold. Parse collects fields first, then settles AM/PM, day of year, date
 * and zone, and ends in Time::Date. Local offsets and zone names come from localtime_r.
 */
#include "lib/base/time.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <limits>

namespace base {
namespace {

// 64-bit seconds times 1'000'000'000 do not fit in 64 bits, so counts of nanoseconds need 128.
// __extension__ silences the pedantic warning about the non-standard type.
__extension__ typedef __int128 Int128;

constexpr std::int64_t kSecPerDay = 86400;
constexpr std::int64_t kNsPerSec = 1'000'000'000;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// A little beyond the years that 64-bit seconds since 1970 reach (about 292 billion).
constexpr std::int64_t kMaxYear = 300'000'000'000;

// C++ division cuts toward zero, but dates before an origin need rounding down: -1 / 12 is 0 with
// remainder -1, the signs differ, so the result becomes -1. FloorMod(-1, 12) is then 11.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (any year, month 1..12).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The year is taken to start in March, so a leap day is the last day of its year and the months
  // before it need no correction. January and February count to the year before.
  y -= m <= 2;
  // Eras are blocks of 400 years. Subtracting 399 first makes the division round down for negative
  // years: year -1 gives -400 / 400 = -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * k + 2) / 5 is the number of days before month k counted from March: 31 for April (k =
  // 1) and 61 for May (k = 2).
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // itself y is 1969, era 4 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Ymd {
  std::int64_t y;
  int m;
  int d;
};

// Inverse of DaysFromCivil, by the same March-based years and eras. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which is 1 January of 1969 + 1 = 1970.
constexpr Ymd CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Ties Time::kUnixToYear1 to the date formulas at compile time. It is negative, since year 1 lies
// before 1970, and the conversions below depend on that sign: subtracting it moves the origin from
// 1970 back to year 1.
static_assert(DaysFromCivil(1, 1, 1) * kSecPerDay == Time::kUnixToYear1);
static_assert(CivilFromDays(0).y == 1970);

constexpr bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1 to 12, as it indexes the table unchecked.
constexpr int DaysIn(int month, std::int64_t year) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

constexpr std::array<std::string_view, 12> kLongMonth = {"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kLongDay = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// Nanoseconds since the zero time (0001-01-01 UTC) as a 128-bit count.
Int128 AbsNanos(const Time& t) {
  return (static_cast<Int128>(t.UnixSec()) - Time::kUnixToYear1) * kNsPerSec + t.Nanosecond();
}

// Inverse of AbsNanos, with the offset passed along. Counts outside 64-bit seconds clamp to the
// first or last instant instead of wrapping.
Time FromAbsNanos(Int128 ns, std::int32_t offset) {
  Int128 sec = ns / kNsPerSec;
  Int128 rem = ns % kNsPerSec;
  // Nanoseconds must count forward from their second, so a negative remainder borrows one: -1 ns
  // becomes second -1 and 999'999'999 ns.
  if (rem < 0) {
    rem += kNsPerSec;
    sec -= 1;
  }
  sec += Time::kUnixToYear1;
  if (sec > kInt64Max) return Time::FromUnix(kInt64Max, kNsPerSec - 1, offset);
  if (sec < kInt64Min) return Time::FromUnix(kInt64Min, 0, offset);
  return Time::FromUnix(static_cast<std::int64_t>(sec), static_cast<std::int32_t>(rem), offset);
}

// ---- layout elements --------------------------------------------------------------------

enum class Std {
  kNone,
  kLongMonth,       // "January"
  kMonth,           // "Jan"
  kNumMonth,        // "1"
  kZeroMonth,       // "01"
  kLongWeekDay,     // "Monday"
  kWeekDay,         // "Mon"
  kDay,             // "2"
  kUnderDay,        // "_2"
  kZeroDay,         // "02"
  kUnderYearDay,    // "__2"
  kZeroYearDay,     // "002"
  kHour,            // "15"
  kHour12,          // "3"
  kZeroHour12,      // "03"
  kMinute,          // "4"
  kZeroMinute,      // "04"
  kSecond,          // "5"
  kZeroSecond,      // "05"
  kLongYear,        // "2006"
  kYear,            // "06"
  kPM,              // "PM"
  kpm,              // "pm"
  kTZ,              // "MST"
  kISO8601TZ,       // "Z0700"
  kISO8601SecondsTZ,       // "Z070000"
  kISO8601ShortTZ,         // "Z07"
  kISO8601ColonTZ,         // "Z07:00"
  kISO8601ColonSecondsTZ,  // "Z07:00:00"
  kNumTZ,                  // "-0700"
  kNumSecondsTz,           // "-070000"
  kNumShortTZ,             // "-07"
  kNumColonTZ,             // "-07:00"
  kNumColonSecondsTZ,      // "-07:00:00"
  kFracSecond0,            // ".0", ".00", ... fixed digits
  kFracSecond9,            // ".9", ".99", ... trailing zeros cut
};

// The zone elements that write UTC as "Z" rather than as a zero offset.
bool IsIsoZone(Std std) {
  return std == Std::kISO8601TZ || std == Std::kISO8601ColonTZ || std == Std::kISO8601SecondsTZ ||
         std == Std::kISO8601ShortTZ || std == Std::kISO8601ColonSecondsTZ;
}

// One step through a layout. The views point into the layout text, so that text must outlive the
// chunk.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Std std = Std::kNone;
  std::string_view element;  // the element as written in the layout
  std::string_view suffix;   // the layout after the element
  int frac_digits = 0;       // for the fraction elements
  char frac_sep = '.';
};

// Keeps a word such as Janet literal: Jan followed by a small letter is not the month element.
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Splits the layout at its first element.
Chunk NextChunk(std::string_view layout) {
  auto make = [&](std::size_t i, std::size_t len, Std std) {
    return Chunk{layout.substr(0, i), std, layout.substr(i, len), layout.substr(i + len)};
  };
  auto at = [&](std::size_t i, std::string_view s) { return layout.substr(i, s.size()) == s; };
  for (std::size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return make(i, 7, Std::kLongMonth);
          if (!StartsWithLower(layout.substr(i + 3))) return make(i, 3, Std::kMonth);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return make(i, 6, Std::kLongWeekDay);
          if (!StartsWithLower(layout.substr(i + 3))) return make(i, 3, Std::kWeekDay);
        }
        if (at(i, "MST")) return make(i, 3, Std::kTZ);
        break;
      case '0':
        // 01 to 06 are elements chosen by their second digit, with 06 as the two-digit year. A 0
        // followed by anything else stays literal unless it starts 002.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          constexpr Std kZero[] = {Std::kZeroMonth,  Std::kZeroDay,    Std::kZeroHour12,
                                   Std::kZeroMinute, Std::kZeroSecond, Std::kYear};
          return make(i, 2, kZero[layout[i + 1] - '1']);
        }
        if (at(i, "002")) return make(i, 3, Std::kZeroYearDay);
        break;
      case '1':
        if (at(i, "15")) return make(i, 2, Std::kHour);
        // The digits 1 to 5 start an element wherever the scan reaches them, so a layout cannot
        // hold them as literal text.
        return make(i, 1, Std::kNumMonth);
      case '2':
        if (at(i, "2006")) return make(i, 4, Std::kLongYear);
        return make(i, 1, Std::kDay);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal underscore before the year.
          if (at(i + 1, "2006")) return make(i + 1, 4, Std::kLongYear);
          return make(i, 2, Std::kUnderDay);
        }
        if (at(i, "__2")) return make(i, 3, Std::kUnderYearDay);
        break;
      case '3':
        return make(i, 1, Std::kHour12);
      case '4':
        return make(i, 1, Std::kMinute);
      case '5':
        return make(i, 1, Std::kSecond);
      case 'P':
        if (at(i, "PM")) return make(i, 2, Std::kPM);
        break;
      case 'p':
        if (at(i, "pm")) return make(i, 2, Std::kpm);
        break;
      case '-':
        // Longest form first, since -07:00 and -07 are prefixes of longer ones and would match too
        // early. The Z forms below follow the same rule.
        if (at(i, "-07:00:00")) return make(i, 9, Std::kNumColonSecondsTZ);
        if (at(i, "-070000")) return make(i, 7, Std::kNumSecondsTz);
        if (at(i, "-07:00")) return make(i, 6, Std::kNumColonTZ);
        if (at(i, "-0700")) return make(i, 5, Std::kNumTZ);
        if (at(i, "-07")) return make(i, 3, Std::kNumShortTZ);
        break;
      case 'Z':
        if (at(i, "Z07:00:00")) return make(i, 9, Std::kISO8601ColonSecondsTZ);
        if (at(i, "Z070000")) return make(i, 7, Std::kISO8601SecondsTZ);
        if (at(i, "Z07:00")) return make(i, 6, Std::kISO8601ColonTZ);
        if (at(i, "Z0700")) return make(i, 5, Std::kISO8601TZ);
        if (at(i, "Z07")) return make(i, 3, Std::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        // A fraction is a point or comma with a run of 0 or of 9. For .000 frac_digits becomes 3,
        // and the separator is kept so that Format writes the same one.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char ch = layout[i + 1];
          std::size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of one digit kind that ends the number is a fraction (".0001" is not).
          if (!IsDigitAt(layout, j)) {
            Chunk c = make(i, j - i, ch == '0' ? Std::kFracSecond0 : Std::kFracSecond9);
            c.frac_digits = static_cast<int>(j - i - 1);
            c.frac_sep = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{layout, Std::kNone, {}, {}};
}

// width counts digits without the sign, so -5 in width 4 gives -0005; longer numbers are not cut.
void AppendInt(std::string& out, std::int64_t v, int width) {
  std::uint64_t u;
  if (v < 0) {
    out.push_back('-');
    // Negating the smallest value would overflow, so 1 is added first and put back after the
    // change to unsigned.
    u = static_cast<std::uint64_t>(-(v + 1)) + 1;
  } else {
    u = static_cast<std::uint64_t>(v);
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int k = n; k < width; ++k) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Writes the sign and then works on the magnitude, so that quotients and remainders carry no sign
// of their own. 19800 gives 19800 / 3600 = 5 and 330 % 60 = 30, so +0530 or, with colon, +05:30.
// Parts the form leaves out are dropped without rounding.
void AppendOffset(std::string& out, std::int32_t offset, bool colon, bool short_form, bool seconds) {
  std::int32_t zone = offset;
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
  } else {
    out.push_back('+');
  }
  AppendInt(out, zone / 3600, 2);
  if (!short_form) {
    if (colon) out.push_back(':');
    AppendInt(out, zone / 60 % 60, 2);
  }
  if (seconds) {
    if (colon) out.push_back(':');
    AppendInt(out, zone % 60, 2);
  }
}

// The zone abbreviation of an instant: UTC, the local zone's own name when the instant is
// shown in the local offset, else the numeric offset (no name is known for it).
std::string ZoneName(const Time& t) {
  if (t.OffsetSec() == 0) return "UTC";
  const time_t secs = static_cast<time_t>(t.UnixSec());
  struct tm tm{};
  // The local zone's offset can change over the year, so it is looked up for this very instant,
  // and its name is used just when that offset is the one shown.
  if (localtime_r(&secs, &tm) != nullptr && tm.tm_gmtoff == t.OffsetSec() && tm.tm_zone != nullptr &&
      tm.tm_zone[0] != '\0') {
    return tm.tm_zone;
  }
  std::string out;
  AppendOffset(out, t.OffsetSec(), false, false, false);
  return out;
}

// How the time package quotes texts in its errors: every byte outside printable ASCII as \xNN.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

// ---- parsing helpers --------------------------------------------------------------------

std::string_view CutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal prefix; a blank matches any run of blanks (or none at the end).
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout fails on a non-blank character, but matches when the text has ended.
      // Both runs are then dropped, so their lengths need not agree.
      if (!value.empty() && value[0] != ' ') return false;
      prefix = CutSpace(prefix);
      value = CutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits; exactly two when fixed.
bool GetNum(std::string_view& value, bool fixed, int& out) {
  // Without fixed, a second digit is taken whenever there is one: 7 gives 7, and 123 gives 12 and
  // leaves 3. On failure value and out stay as they were.
  if (!IsDigitAt(value, 0)) return false;
  if (!IsDigitAt(value, 1)) {
    if (fixed) return false;
    out = value[0] - '0';
    value.remove_prefix(1);
    return true;
  }
  out = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return true;
}

// Three digits, or fewer when not fixed (day of year).
bool GetNum3(std::string_view& value, bool fixed, int& out) {
  int n = 0;
  std::size_t i = 0;
  for (; i < 3 && IsDigitAt(value, i); ++i) n = n * 10 + (value[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  value.remove_prefix(i);
  return true;
}

// A case-insensitive name out of the table; returns its index.
bool Lookup(std::string_view& value, std::span<const std::string_view> names, std::size_t len, int& out) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    // len 0 compares the full names, 3 the first three letters, and value moves on by the length
    // compared.
    std::string_view name = names[k].substr(0, len == 0 ? names[k].size() : len);
    if (value.size() < name.size()) continue;
    bool eq = true;
    for (std::size_t i = 0; i < name.size() && eq; ++i) {
      char a = value[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      eq = a == b;
    }
    if (eq) {
      out = static_cast<int>(k);
      value.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// Digits after the point or comma; those after the ninth are ignored.
int ParseNanos(std::string_view digits) {
  int ns = 0;
  int k = 0;
  // Reads the digits, then scales them to nine places: 25 is multiplied by 10 seven times and
  // gives 250'000'000. Nine digits fit in an int, which is why reading stops there.
  for (; k < 9 && k < static_cast<int>(digits.size()); ++k) ns = ns * 10 + (digits[k] - '0');
  for (; k < 9; ++k) ns *= 10;
  return ns;
}

// A zone abbreviation as Go reads it: three to five upper-case letters, or "GMT" with an
// optional signed hour.
std::size_t ZoneAbbrevLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  if (value.substr(0, 3) == "GMT") {
    std::size_t n = 3;
    // Up to two digits after the sign belong to the name, so GMT+3 has length 5. A sign without a
    // digit is left out and the length stays 3.
    if (n < value.size() && (value[n] == '+' || value[n] == '-')) {
      std::size_t k = n + 1;
      while (IsDigitAt(value, k) && k < n + 3) ++k;
      if (k > n + 1) n = k;
    }
    return n;
  }
  // Counting to six lets a sixth capital letter rule the word out, instead of cutting it after
  // five.
  std::size_t n = 0;
  while (n < value.size() && n < 6 && value[n] >= 'A' && value[n] <= 'Z') ++n;
  if (n == 3 || n == 4 || n == 5) return n;
  return 0;
}

}  // namespace

Time Time::Date(std::int64_t year, int month, int day, int hour, int minute, int second, int nsec,
                std::int32_t offset_sec) {
  // Years beyond what 64-bit seconds can hold would overflow the day count; such instants
  // saturate anyway, so the year is bounded first.
  year = std::clamp(year, -kMaxYear, kMaxYear);
  // Carry each field into the next larger one, as wall-clock arithmetic does.
  std::int64_t m = static_cast<std::int64_t>(month) - 1;
  // Month 0 gives m = -1, so the year drops by 1 and the month becomes 12; month 13 gives January
  // of the next year.
  year += FloorDiv(m, 12);
  m = FloorMod(m, 12) + 1;
  // The day is added to the first of the month, so day 0 is the last day of the month before and
  // 30 February runs into March.
  Int128 total = static_cast<Int128>(DaysFromCivil(year, static_cast<int>(m), 1)) + day - 1;
  total = total * 24 + hour;
  total = total * 60 + minute;
  total = total * 60 + second;
  total -= offset_sec;
  total = total * kNsPerSec + nsec;
  // total counts from 1970, while FromAbsNanos counts from year 1. The constant is negative, so
  // subtracting it adds the distance.
  return FromAbsNanos(total - static_cast<Int128>(kUnixToYear1) * kNsPerSec, offset_sec);
}

Time Time::Now() {
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::int64_t sec = ts.tv_sec;
  return FromUnix(sec, static_cast<std::int32_t>(ts.tv_nsec), LocalOffsetAt(sec));
}

// Offset from UTC in seconds, daylight saving included, or 0 when localtime_r cannot convert the
// instant.
std::int32_t LocalOffsetAt(std::int64_t unix_sec) {
  const time_t secs = static_cast<time_t>(unix_sec);
  struct tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

Time Time::Local() const { return In(LocalOffsetAt(unix_sec_)); }

std::int64_t Time::UnixMilli() const {
  // nsec_ counts forward from the second, so times before 1970 round down: -1 s plus 999'999'999
  // ns is -1000 + 999 = -1 ms.
  const Int128 ms = static_cast<Int128>(unix_sec_) * 1000 + nsec_ / 1'000'000;
  if (ms > kInt64Max) return kInt64Max;
  if (ms < kInt64Min) return kInt64Min;
  return static_cast<std::int64_t>(ms);
}

// 64-bit nanoseconds reach about 292 years to either side of 1970; instants beyond give the nearer
// limit.
std::int64_t Time::UnixNano() const {
  const Int128 ns = static_cast<Int128>(unix_sec_) * kNsPerSec + nsec_;
  if (ns > kInt64Max) return kInt64Max;
  if (ns < kInt64Min) return kInt64Min;
  return static_cast<std::int64_t>(ns);
}

CivilTime Time::Civil() const {
  CivilTime c;
  // The local seconds of an instant near the 64-bit limits can leave the range: use 128 bits.
  const Int128 local = static_cast<Int128>(unix_sec_) + offset_sec_;
  Int128 days = local / kSecPerDay;
  Int128 secs = local % kSecPerDay;
  // Rounds down to the day: local second -1 becomes day -1 at 86399 s, which is 23:59:59.
  if (secs < 0) {
    secs += kSecPerDay;
    days -= 1;
  }
  const Ymd ymd = CivilFromDays(static_cast<std::int64_t>(days));
  c.year = ymd.y;
  c.month = ymd.m;
  c.day = ymd.d;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  // FloorMod keeps days before 1970 in 0 to 6, with Sunday as 0: day -1 gives 3, a Wednesday.
  c.weekday = static_cast<int>(FloorMod(static_cast<std::int64_t>(days) + 4, 7));  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(static_cast<std::int64_t>(days) - DaysFromCivil(ymd.y, 1, 1) + 1);
  return c;
}

Time Time::Add(Duration d) const { return FromAbsNanos(AbsNanos(*this) + d.count(), offset_sec_); }

// Adds to the calendar fields and lets Date carry: 31 January plus one month is 31 February, which
// becomes 3 March, or 2 March in a leap year. The stored offset is kept, so a daylight saving
// change in between does not alter it.
Time Time::AddDate(int years, int months, int days) const {
  const CivilTime c = Civil();
  return Date(c.year + years, c.month + months, c.day + days, c.hour, c.minute, c.second, c.nanosecond,
              offset_sec_);
}

Duration Time::Sub(const Time& other) const {
  const Int128 d = AbsNanos(*this) - AbsNanos(other);
  if (d > kInt64Max) return Duration(kInt64Max);
  if (d < kInt64Min) return Duration(kInt64Min);
  return Duration(static_cast<std::int64_t>(d));
}

// Multiples of d count from year 1 in UTC, so truncating to 24 hours gives midnight UTC and not
// local midnight. A zero or negative d returns the time as it is, which also avoids a division by
// zero.
Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  const Int128 ns = AbsNanos(*this);
  Int128 r = ns % d.count();
  // Before year 1 the remainder is negative; adding d makes the step go down rather than up.
  if (r < 0) r += d.count();
  return FromAbsNanos(ns - r, offset_sec_);
}

Time Time::Round(Duration d) const {
  if (d.count() <= 0) return *this;
  const Int128 ns = AbsNanos(*this);
  Int128 r = ns % d.count();
  if (r < 0) r += d.count();
  // Exactly half goes up: for 1.5 s and a d of 1 s, r is 0.5 s, r + r is not below d, and the
  // result is 2 s.
  if (r + r < d.count()) return FromAbsNanos(ns - r, offset_sec_);
  return FromAbsNanos(ns + (d.count() - r), offset_sec_);
}

std::string Time::Format(std::string_view layout) const {
  const CivilTime c = Civil();
  std::string out;
  out.reserve(layout.size() + 10);
  while (!layout.empty()) {
    const Chunk ch = NextChunk(layout);
    out.append(ch.prefix);
    if (ch.std == Std::kNone) break;
    layout = ch.suffix;
    switch (ch.std) {
      case Std::kNone:
        break;
      case Std::kYear:
        // FloorMod keeps the two digits free of a sign for years below 0: -1 gives 99.
        AppendInt(out, FloorMod(c.year, 100), 2);
        break;
      case Std::kLongYear:
        AppendInt(out, c.year, 4);
        break;
      case Std::kMonth:
        out.append(kLongMonth[c.month - 1].substr(0, 3));
        break;
      case Std::kLongMonth:
        out.append(kLongMonth[c.month - 1]);
        break;
      case Std::kNumMonth:
        AppendInt(out, c.month, 0);
        break;
      case Std::kZeroMonth:
        AppendInt(out, c.month, 2);
        break;
      case Std::kWeekDay:
        out.append(kLongDay[c.weekday].substr(0, 3));
        break;
      case Std::kLongWeekDay:
        out.append(kLongDay[c.weekday]);
        break;
      case Std::kDay:
        AppendInt(out, c.day, 0);
        break;
      case Std::kUnderDay:
        if (c.day < 10) out.push_back(' ');
        AppendInt(out, c.day, 0);
        break;
      case Std::kZeroDay:
        AppendInt(out, c.day, 2);
        break;
      case Std::kUnderYearDay:
        if (c.yday < 100) out.push_back(' ');
        if (c.yday < 10) out.push_back(' ');
        AppendInt(out, c.yday, 0);
        break;
      case Std::kZeroYearDay:
        AppendInt(out, c.yday, 3);
        break;
      case Std::kHour:
        AppendInt(out, c.hour, 2);
        break;
      case Std::kHour12:
      case Std::kZeroHour12: {
        int hr = c.hour % 12;
        if (hr == 0) hr = 12;
        AppendInt(out, hr, ch.std == Std::kZeroHour12 ? 2 : 0);
        break;
      }
      case Std::kMinute:
        AppendInt(out, c.minute, 0);
        break;
      case Std::kZeroMinute:
        AppendInt(out, c.minute, 2);
        break;
      case Std::kSecond:
        AppendInt(out, c.second, 0);
        break;
      case Std::kZeroSecond:
        AppendInt(out, c.second, 2);
        break;
      case Std::kPM:
        out.append(c.hour >= 12 ? "PM" : "AM");
        break;
      case Std::kpm:
        out.append(c.hour >= 12 ? "pm" : "am");
        break;
      case Std::kISO8601TZ:
      case Std::kISO8601ColonTZ:
      case Std::kISO8601SecondsTZ:
      case Std::kISO8601ShortTZ:
      case Std::kISO8601ColonSecondsTZ:
      case Std::kNumTZ:
      case Std::kNumColonTZ:
      case Std::kNumSecondsTz:
      case Std::kNumShortTZ:
      case Std::kNumColonSecondsTZ: {
        const bool iso = IsIsoZone(ch.std);
        if (iso && offset_sec_ == 0) {
          out.push_back('Z');
          break;
        }
        const bool colon = ch.std == Std::kISO8601ColonTZ || ch.std == Std::kNumColonTZ ||
                           ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ;
        const bool short_form = ch.std == Std::kISO8601ShortTZ || ch.std == Std::kNumShortTZ;
        const bool seconds = ch.std == Std::kISO8601SecondsTZ || ch.std == Std::kNumSecondsTz ||
                             ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ;
        AppendOffset(out, offset_sec_, colon, short_form, seconds);
        break;
      }
      case Std::kTZ:
        out.append(ZoneName(*this));
        break;
      case Std::kFracSecond0:
      case Std::kFracSecond9: {
        // The nine digits are laid out highest first and a prefix of them is used, so shorter
        // fractions are cut and not rounded.
        char digits[9];
        int ns = c.nanosecond;
        for (int k = 8; k >= 0; --k) {
          digits[k] = static_cast<char>('0' + ns % 10);
          ns /= 10;
        }
        int n = ch.frac_digits > 9 ? 9 : ch.frac_digits;
        // 250'000'000 ns under .999 loses its last zero and gives .25, while .000 gives .250.
        if (ch.std == Std::kFracSecond9) {
          while (n > 0 && digits[n - 1] == '0') --n;
          if (n == 0) break;  // a whole second: no separator either
        }
        out.push_back(ch.frac_sep);
        out.append(digits, n);
        break;
      }
    }
  }
  return out;
}

// The run of nine 9s shows the fraction at full precision without trailing zeros, and the last
// element adds the zone name after the numeric offset.
std::string Time::String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

namespace {

// Reads `text` in `layout`. Without `describe` a failure carries no text: trying many layouts
// in turn should not pay for the messages of those that do not fit.
Result<Time> Parse(std::string_view layout, std::string_view text, bool describe) {
  static const Error kNoFit("time does not fit the layout");
  const std::string_view orig_layout = layout;
  std::string_view value = text;
  auto cannot = [&](std::string_view value_elem, std::string_view layout_elem) {
    if (!describe) return Fail(kNoFit);
    return Fail("parsing time " + Quote(text) + " as " + Quote(orig_layout) + ": cannot parse " +
                Quote(value_elem) + " as " + Quote(layout_elem));
  };
  auto range = [&](std::string_view what) {
    if (!describe) return Fail(kNoFit);
    return Fail("parsing time " + Quote(text) + ": " + std::string(what));
  };

  std::int64_t year = 1;
  // -1 stands for not given, which keeps a missing part apart from a written 0 and tells the
  // checks after the loop what to compare.
  int month = -1, day = -1, yday = -1;
  int hour = 0, minute = 0, second = 0, nsec = 0;
  bool pm_set = false, am_set = false;
  // Set once the text itself fixes the offset; a zone name is then not looked up.
  bool have_zone = false;
  std::int32_t zone_offset = 0;
  std::string zone_name;

  while (true) {
    const Chunk ch = NextChunk(layout);
    if (!Skip(value, ch.prefix)) return cannot(value, ch.prefix);
    if (ch.std == Std::kNone) {
      if (!value.empty()) return describe ? range("extra text: " + Quote(value)) : Fail(kNoFit);
      break;
    }
    layout = ch.suffix;
    // An element may take part of its text before it fails, so the message uses this copy from its
    // start.
    const std::string_view hold = value;
    bool ok = true;
    std::string_view range_err;
    switch (ch.std) {
      case Std::kNone:
        break;
      case Std::kYear: {
        if (value.size() < 2 || !IsDigitAt(value, 0) || !IsDigitAt(value, 1)) {
          ok = false;
          break;
        }
        int y = (value[0] - '0') * 10 + (value[1] - '0');
        value.remove_prefix(2);
        // 69 to 99 are 1969 to 1999, and 00 to 68 are 2000 to 2068.
        year = y >= 69 ? 1900 + y : 2000 + y;
        break;
      }
      case Std::kLongYear: {
        // Reads four digits without a sign, so years below 0 or above 9999, which Format can
        // write, do not read back.
        if (value.size() < 4 || !IsDigitAt(value, 0) || !IsDigitAt(value, 1) || !IsDigitAt(value, 2) ||
            !IsDigitAt(value, 3)) {
          ok = false;
          break;
        }
        year = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
        value.remove_prefix(4);
        break;
      }
      case Std::kMonth:
        ok = Lookup(value, kLongMonth, 3, month);
        month += 1;
        break;
      case Std::kLongMonth:
        ok = Lookup(value, kLongMonth, 0, month);
        month += 1;
        break;
      case Std::kNumMonth:
      case Std::kZeroMonth:
        ok = GetNum(value, ch.std == Std::kZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) range_err = "month out of range";
        break;
      case Std::kWeekDay: {
        int wd;
        ok = Lookup(value, kLongDay, 3, wd);  // read, not checked against the date
        break;
      }
      case Std::kLongWeekDay: {
        int wd;
        ok = Lookup(value, kLongDay, 0, wd);
        break;
      }
      case Std::kDay:
      case Std::kUnderDay:
      case Std::kZeroDay:
        if (ch.std == Std::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = GetNum(value, ch.std == Std::kZeroDay, day);
        // Checked against the month once the whole text is read.
        break;
      case Std::kUnderYearDay:
      case Std::kZeroYearDay:
        for (int k = 0; k < 2 && ch.std == Std::kUnderYearDay && !value.empty() && value[0] == ' '; ++k) {
          value.remove_prefix(1);
        }
        ok = GetNum3(value, ch.std == Std::kZeroYearDay, yday);
        break;
      case Std::kHour:
        ok = GetNum(value, false, hour);
        if (ok && (hour < 0 || hour >= 24)) range_err = "hour out of range";
        break;
      case Std::kHour12:
      case Std::kZeroHour12:
        ok = GetNum(value, ch.std == Std::kZeroHour12, hour);
        // 0 is accepted next to 1 to 12; AM and PM are applied after the loop.
        if (ok && (hour < 0 || hour > 12)) range_err = "hour out of range";
        break;
      case Std::kMinute:
      case Std::kZeroMinute:
        ok = GetNum(value, ch.std == Std::kZeroMinute, minute);
        if (ok && (minute < 0 || minute >= 60)) range_err = "minute out of range";
        break;
      case Std::kSecond:
      case Std::kZeroSecond: {
        ok = GetNum(value, ch.std == Std::kZeroSecond, second);
        if (!ok) break;
        // A leap second written as 60 is refused.
        if (second < 0 || second >= 60) {
          range_err = "second out of range";
          break;
        }
        // A fraction the layout does not name is still taken, unless the layout names one next.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          // When the layout's next element is a fraction, the digits are left for it. Otherwise 05
          // reads 07.25 whole and sets nsec to 250'000'000.
          const Std next = NextChunk(layout).std;
          if (next == Std::kFracSecond0 || next == Std::kFracSecond9) break;
          std::size_t n = 2;
          while (IsDigitAt(value, n)) ++n;
          nsec = ParseNanos(value.substr(1, n - 1));
          value.remove_prefix(n);
        }
        break;
      }
      case Std::kPM:
      case Std::kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        const std::string_view p = value.substr(0, 2);
        if (p == (ch.std == Std::kPM ? "PM" : "pm")) {
          pm_set = true;
        } else if (p == (ch.std == Std::kPM ? "AM" : "am")) {
          am_set = true;
        } else {
          ok = false;
          break;
        }
        value.remove_prefix(2);
        break;
      }
      case Std::kISO8601TZ:
      case Std::kISO8601ColonTZ:
      case Std::kISO8601SecondsTZ:
      case Std::kISO8601ShortTZ:
      case Std::kISO8601ColonSecondsTZ:
      case Std::kNumTZ:
      case Std::kNumShortTZ:
      case Std::kNumColonTZ:
      case Std::kNumSecondsTz:
      case Std::kNumColonSecondsTZ: {
        const bool iso = IsIsoZone(ch.std);
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          have_zone = true;
          zone_offset = 0;
          break;
        }
        // The shape of each form: sign, hours, then optional minutes and seconds, with or
        // without colons.
        const bool colon = ch.std == Std::kISO8601ColonTZ || ch.std == Std::kNumColonTZ ||
                           ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ;
        const bool short_form = ch.std == Std::kISO8601ShortTZ || ch.std == Std::kNumShortTZ;
        const bool seconds = ch.std == Std::kISO8601SecondsTZ || ch.std == Std::kNumSecondsTz ||
                             ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ;
        std::string_view v = value;
        if (v.empty() || (v[0] != '+' && v[0] != '-')) {
          ok = false;
          break;
        }
        const bool neg = v[0] == '-';
        v.remove_prefix(1);
        int hh = 0, mm = 0, ss = 0;
        if (!GetNum(v, true, hh)) {
          ok = false;
          break;
        }
        if (!short_form) {
          if (colon) {
            if (v.empty() || v[0] != ':') {
              ok = false;
              break;
            }
            v.remove_prefix(1);
          }
          if (!GetNum(v, true, mm)) {
            ok = false;
            break;
          }
        }
        if (seconds) {
          if (colon) {
            if (v.empty() || v[0] != ':') {
              ok = false;
              break;
            }
            v.remove_prefix(1);
          }
          if (!GetNum(v, true, ss)) {
            ok = false;
            break;
          }
        }
        // 24 hours, 60 minutes and 60 seconds still pass; larger numbers are range errors.
        if (hh > 24) {
          range_err = "time zone offset hour out of range";
          break;
        }
        if (mm > 60) {
          range_err = "time zone offset minute out of range";
          break;
        }
        if (ss > 60) {
          range_err = "time zone offset second out of range";
          break;
        }
        value = v;
        have_zone = true;
        // The sign applies to the whole sum: -05:30 is -(18000 + 1800) = -19800.
        zone_offset = (hh * 3600 + mm * 60 + ss) * (neg ? -1 : 1);
        break;
      }
      case Std::kTZ: {
        // UTC has a known offset, so it is settled here, before the general rule for abbreviations
        // could take it as a mere name.
        if (value.substr(0, 3) == "UTC") {
          value.remove_prefix(3);
          have_zone = true;
          zone_offset = 0;
          break;
        }
        const std::size_t n = ZoneAbbrevLength(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zone_name = std::string(value.substr(0, n));
        value.remove_prefix(n);
        break;
      }
      case Std::kFracSecond0: {
        // One for the separator plus the digits the layout shows; fewer digits in the text are an
        // error. Point and comma are both accepted, whichever the layout uses.
        const std::size_t ndigit = 1 + static_cast<std::size_t>(ch.frac_digits);
        if (value.size() < ndigit || (value[0] != '.' && value[0] != ',')) {
          ok = false;
          break;
        }
        for (std::size_t k = 1; k < ndigit && ok; ++k) ok = IsDigitAt(value, k);
        if (!ok) break;
        nsec = ParseNanos(value.substr(1, ndigit - 1));
        value.remove_prefix(ndigit);
        break;
      }
      case Std::kFracSecond9: {
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) {
          break;  // the fraction may be left out
        }
        std::size_t n = 1;
        while (IsDigitAt(value, n)) ++n;
        nsec = ParseNanos(value.substr(1, n - 1));
        value.remove_prefix(n);
        break;
      }
    }
    // Checked before ok, so that a number of the right form but with a wrong value gets the range
    // message.
    if (!range_err.empty()) return range(range_err);
    if (!ok) return cannot(hold, ch.element);
  }

  // Done after the loop because PM may stand before the hour in a layout. 3 PM is 15, 12 PM stays
  // 12 and 12 AM becomes 0.
  if (pm_set && hour < 12) {
    hour += 12;
  } else if (am_set && hour == 12) {
    hour = 0;
  }

  if (yday >= 0) {
    int d = 0, m = 0;
    // The month lengths used below are those of an ordinary year. In a leap year day 60 is 29
    // February and is set directly; later days move down by one, so day 61 becomes 60.
    if (IsLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        yday--;
      }
    }
    // Tested after the shift, so 366 passes in a leap year and fails in another.
    if (yday < 1 || yday > 365) return range("day-of-year out of range");
    if (m == 0) {
      m = 1;
      int left = yday;
      // 2001 stands for an ordinary year. For 60, 60 - 31 = 29 is over 28 and 29 - 28 = 1, so the
      // result is 1 March.
      while (left > DaysIn(m, 2001)) {
        left -= DaysIn(m, 2001);
        ++m;
      }
      d = left;
    }
    if (month >= 0 && month != m) return range("day-of-year does not match month");
    month = m;
    if (day >= 0 && day != d) return range("day-of-year does not match day");
    day = d;
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // Date would carry 30 February into March, so it has to be refused here. Without a year in the
  // layout 29 February fails too, as year 1 is not a leap year.
  if (day < 1 || day > DaysIn(month, year)) return range("day out of range");

  if (!have_zone && !zone_name.empty()) {
    // ZoneAbbrevLength lets GMT grow past three letters just for a sign and digits, so stoi finds
    // a number: GMT+3 gives 3 * 3600 = 10800.
    if (zone_name.size() > 3 && zone_name.substr(0, 3) == "GMT") {
      zone_offset = std::stoi(zone_name.substr(3)) * 3600;
      have_zone = true;
    } else if (zone_name != "GMT") {
      // Only the local zone's own abbreviation has a known offset.
      const Time guess = Time::Date(year, month, day, hour, minute, second, nsec, 0);
      // The offset depends on the instant and the instant on the offset. The fields are read as
      // UTC for a first guess, and the offset found there gives the second one, whose zone name is
      // compared.
      const std::int32_t local = LocalOffsetAt(guess.UnixSec());
      const Time local_guess = Time::Date(year, month, day, hour, minute, second, nsec, local);
      const time_t secs = static_cast<time_t>(local_guess.UnixSec());
      struct tm tm{};
      // A name that does not match leaves zone_offset at 0, so the fields are then taken as UTC.
      if (localtime_r(&secs, &tm) != nullptr && tm.tm_zone != nullptr && zone_name == tm.tm_zone) {
        zone_offset = static_cast<std::int32_t>(tm.tm_gmtoff);
      }
    }
  }
  return Time::Date(year, month, day, hour, minute, second, nsec, zone_offset);
}

}  // namespace

Result<Time> ParseTime(std::string_view layout, std::string_view text) { return Parse(layout, text, true); }

std::optional<Time> TryParseTime(std::string_view layout, std::string_view text) {
  // The error can be dropped, since without a description it says nothing about this text.
  auto t = Parse(layout, text, false);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace base
