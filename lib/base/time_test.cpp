/*
 * Checks Time by building instants with Date or FromUnix, passing them through Civil, Format,
 * ParseTime or arithmetic, and comparing the result with written-out values or with the instant
 * they started from. Much of it is table driven: a local Case struct holds inputs and wanted
 * results, and one loop runs the rows. Equality between Times looks at the moment alone, so a test
 * that cares about the zone compares OffsetSec separately. The tests share one constant sample
 * instant and change no common state, so they can run in any order.
 */
#include "lib/base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

// 2025-04-09 13:05:07.123456789 UTC
const Time kSample = Time::Date(2025, 4, 9, 13, 5, 7, 123456789);

// A default-built Time must agree with the same date built through Date, because the class stores
// year 1 as a negative Unix count rather than as 0.
TEST(Time, ZeroTimeIsYearOne) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(kRFC3339), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::Date(1, 1, 1, 0, 0, 0, 0), zero);
  const CivilTime c = zero.Civil();
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.weekday, 1);  // 0001-01-01 was a Monday
  EXPECT_EQ(c.yday, 1);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
}

// The fixed rows pin absolute Unix seconds at midnight UTC, so a mistake made equally in both
// directions cannot cancel out. They include a negative count (1969-12-31 is -86400), a leap day
// in a century year and the step from year 9999 to 10000.
TEST(Time, CivilConversionRoundTripsAcrossYears) {
  struct Case {
    std::int64_t year;
    int month, day;
    std::int64_t unix;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},
      {1969, 12, 31, -86400},
      {2000, 2, 29, 951782400},
      {2024, 11, 28, 1732752000},
      {1, 1, 1, Time::kUnixToYear1},
      {1600, 3, 1, -11670912000},
      {9999, 12, 31, 253402214400},
      {10000, 1, 1, 253402300800},
  };
  for (const Case& c : cases) {
    const Time t = Time::Date(c.year, c.month, c.day, 0, 0, 0, 0);
    EXPECT_EQ(t.UnixSec(), c.unix) << c.year;
    const CivilTime back = t.Civil();
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
  // Every day of a leap-year cycle comes back as itself.
  for (std::int64_t d = -800; d < 800; ++d) {
    // Day d at 01:01:01, from late 1967 to March 1972, which takes in two leap days. Negative d
    // needs rounding toward the past: d = -1 gives -82739 seconds, which must read as 1969-12-31
    // 01:01:01 and not as a time on 1970-01-01.
    const Time t = Time::FromUnix(d * 86400 + 3661);
    const CivilTime c = t.Civil();
    EXPECT_EQ(Time::Date(c.year, c.month, c.day, c.hour, c.minute, c.second, 0), t);
  }
}

TEST(Time, DateCarriesOutOfRangeFields) {
  EXPECT_EQ(Time::Date(2024, 13, 1, 0, 0, 0, 0), Time::Date(2025, 1, 1, 0, 0, 0, 0));
  // Day 0 of March is the last day of February, which is the 29th because 2024 is a leap year.
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0, 0), Time::Date(2024, 2, 29, 0, 0, 0, 0));
  EXPECT_EQ(Time::Date(2024, 1, 1, 25, 0, 0, 0), Time::Date(2024, 1, 2, 1, 0, 0, 0));
  // AddDate carries the excess day instead of clamping to the month's end: January 31 plus one
  // month is February 31, two days past February 29, hence March 2.
  EXPECT_EQ(Time::Date(2024, 1, 31, 0, 0, 0, 0).AddDate(0, 1, 0), Time::Date(2024, 3, 2, 0, 0, 0, 0));
}

TEST(Time, FormatLayouts) {
  const Time msk = kSample.In(3 * 3600);
  // The minus covers hours and minutes together, as both count westward: -16200 seconds turns
  // 13:05 UTC into 08:35.
  const Time west = kSample.In(-(4 * 3600 + 30 * 60));
  struct Case {
    Time t;
    std::string_view layout;
    std::string_view want;
  };
  // Rows worth knowing before a change: "Z07" drops the minutes of -04:30; an offset of zero
  // prints as Z only for the Z forms and as +00:00 for "-07:00"; hour 0 is 12 AM. April 9 is day
  // 31 + 28 + 31 + 9 = 99 of 2025, padded with a zero by "002" and with a blank by "__2".
  const Case cases[] = {
      {kSample, "2006-01-02 15:04:05.000", "2025-04-09 13:05:07.123"},
      {kSample, "logs-offline-ulvo-2006-01-02", "logs-offline-ulvo-2025-04-09"},
      {kSample, kRFC3339, "2025-04-09T13:05:07Z"},
      {msk, kRFC3339, "2025-04-09T16:05:07+03:00"},
      {kSample, kRFC3339Nano, "2025-04-09T13:05:07.123456789Z"},
      {Time::Date(2025, 4, 9, 13, 5, 7, 120000000), kRFC3339Nano, "2025-04-09T13:05:07.12Z"},
      {Time::Date(2025, 4, 9, 13, 5, 7, 0), kRFC3339Nano, "2025-04-09T13:05:07Z"},
      {Time::Date(2025, 4, 9, 13, 5, 7, 0), "15:04:05.000000", "13:05:07.000000"},
      {kSample, "15:04:05,000", "13:05:07,123"},
      {west, "2006-01-02T15:04:05-0700", "2025-04-09T08:35:07-0430"},
      {west, "Z07:00", "-04:30"},
      {west, "Z07", "-04"},
      {kSample, "-07:00", "+00:00"},
      {kSample, "-0700 MST", "+0000 UTC"},
      {msk, "Z070000", "+030000"},
      {msk, "-07:00:00", "+03:00:00"},
      {kSample, "Mon Jan _2 3:4:5 PM 2006", "Wed Apr  9 1:5:7 PM 2025"},
      {kSample, "Monday, January 2, 06", "Wednesday, April 9, 25"},
      {kSample, "03 pm, 002 __2", "01 pm, 099  99"},
      {Time::Date(2025, 4, 9, 0, 5, 7, 0), "3 PM", "12 AM"},
      {kSample, "1/2/2006", "4/9/2025"},
      {kSample, "20060102150405", "20250409130507"},
      // ".0001" is no fraction: a literal ".000" and then the month.
      {kSample, "2006-01-02 15:04:05.0001", "2025-04-09 13:05:07.0004"},
      {kSample, "Janet", "Janet"},  // "Jan" before a lower-case letter is literal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.Format(c.layout), c.want) << c.layout;
  }
}

TEST(Time, ParseLayoutsKeepTheirZone) {
  struct Case {
    std::string_view layout;
    std::string_view text;
    std::int64_t unix;
    std::int32_t nsec;
    // Wanted seconds east of UTC, which the parsed value must keep even though the instant is
    // stored in UTC.
    std::int32_t offset;
  };
  // The clock reading 14:37:52 taken as UTC. A text with an offset lies at base minus that offset,
  // so +03:00 gives base - 10800; a layout without seconds gives base - 52.
  const std::int64_t base = Time::Date(2024, 11, 28, 14, 37, 52, 0).UnixSec();
  // The rows also fix how lenient reading is: a tenth fraction digit is cut off, a comma may stand
  // before the fraction, "15" takes a one-digit hour, and month names match in either case.
  const Case cases[] = {
      {kRFC3339, "2024-11-28T14:37:52Z", base, 0, 0},
      {kRFC3339, "2024-11-28T14:37:52+03:00", base - 3 * 3600, 0, 3 * 3600},
      {kRFC3339, "2024-11-28T14:37:52-05:30", base + 5 * 3600 + 1800, 0, -(5 * 3600 + 1800)},
      {kRFC3339, "2024-11-28T14:37:52.123+03:00", base - 3 * 3600, 123000000, 3 * 3600},
      {kRFC3339Nano, "2024-11-28T14:37:52.1234567891Z", base, 123456789, 0},
      {"2006-01-02T15:04:05Z0700", "2024-11-28T14:37:52+0300", base - 3 * 3600, 0, 3 * 3600},
      {"2006-01-02T15:04:05Z07", "2024-11-28T14:37:52+03", base - 3 * 3600, 0, 3 * 3600},
      {"2006-01-02 15:04:05 -07:00", "2024-11-28   14:37:52 +03:00", base - 3 * 3600, 0, 3 * 3600},
      {"2006-01-02 15:04:05-0700", "2024-11-28 14:37:52-0100", base + 3600, 0, -3600},
      {kDateTime, "2024-11-28 14:37:52,5", base, 500000000, 0},
      {kDateTime, "2024-11-28 4:37:52", base - 10 * 3600, 0, 0},
      {"2006-01-02 15:04", "2024-11-28 14:37", base - 52, 0, 0},
      {kDateOnly, "2024-11-28", base - (14 * 3600 + 37 * 60 + 52), 0, 0},
      {"2006-01-02 15:04:05.000", "2024-11-28 14:37:52.120", base, 120000000, 0},
      {"Jan 2 2006 3:04PM", "nov 28 2024 2:37PM", base - 52, 0, 0},
      {"02.01.06 15:04 MST", "28.11.24 14:37 UTC", base - 52, 0, 0},
      {"2006-01-02 15:04:05 Z07:00:00", "2024-11-28 14:37:52 +01:02:03", base - 3723, 0, 3723},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.layout, c.text);
    // ASSERT leaves the test on failure, so the dereferences below never touch a missing value.
    // The streamed part runs only on failure, which is when error() has something to return.
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().Text();
    EXPECT_EQ(t->UnixSec(), c.unix) << c.text;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.text;
    EXPECT_EQ(t->OffsetSec(), c.offset) << c.text;
  }
}

TEST(Time, ParseRefusesWithItsReason) {
  struct Case {
    std::string_view layout;
    std::string_view text;
    std::string_view error;
  };
  // Two shapes of message are expected. A mismatch names the layout, the text still unread and the
  // element that failed: in "2024-1-28" the year and dash are already consumed, leaving "1-28"
  // against "01". Range errors and extra text leave the layout out. In the last row the input is a
  // single byte, while the raw string expects it escaped as four characters.
  const Case cases[] = {
      {kDateOnly, "28.11.2024",
       R"(parsing time "28.11.2024" as "2006-01-02": cannot parse "28.11.2024" as "2006")"},
      {kDateOnly, "2024-11-28x", R"(parsing time "2024-11-28x": extra text: "x")"},
      {kDateOnly, "2024-02-30", R"(parsing time "2024-02-30": day out of range)"},
      {kDateOnly, "2023-13-01", R"(parsing time "2023-13-01": month out of range)"},
      {kDateTime, "2024-11-28 24:00:00", R"(parsing time "2024-11-28 24:00:00": hour out of range)"},
      {kDateTime, "2024-11-28 14:60:00", R"(parsing time "2024-11-28 14:60:00": minute out of range)"},
      {kDateTime, "2024-11-28 14:37:60", R"(parsing time "2024-11-28 14:37:60": second out of range)"},
      {kRFC3339, "2024-11-28T14:37:52z",
       R"(parsing time "2024-11-28T14:37:52z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
      {"2006-01-02 15:04:05 -07:00", "2024-11-28 14:37:52 Z",
       R"(parsing time "2024-11-28 14:37:52 Z" as "2006-01-02 15:04:05 -07:00": cannot parse "Z" as "-07:00")"},
      {kRFC3339, "2024-11-28T14:37:52+0300",
       R"(parsing time "2024-11-28T14:37:52+0300" as "2006-01-02T15:04:05Z07:00": cannot parse "+0300" as "Z07:00")"},
      {kDateOnly, "", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {kDateOnly, "2024-1-28", R"(parsing time "2024-1-28" as "2006-01-02": cannot parse "1-28" as "01")"},
      {kDateOnly, "\xff", R"(parsing time "\xff" as "2006-01-02": cannot parse "\xff" as "2006")"},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.layout, c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().Text(), c.error);
  }
}

TEST(Time, TryParseAndDefaultText) {
  EXPECT_EQ(TryParseTime(kDateOnly, "2024-11-28"), Time::Date(2024, 11, 28, 0, 0, 0, 0));
  // Even one trailing blank counts as unused text and is refused.
  EXPECT_EQ(TryParseTime(kDateOnly, "2024-11-28 "), std::nullopt);
  const Time t = Time::Date(2024, 11, 28, 14, 37, 52, 500, -3600);
  // 500 ns is .000000500, and the ".999999999" form cuts the trailing zeros to .0000005. The
  // offset appears twice because the abbreviation's place falls back to the numeric form.
  EXPECT_EQ(t.String(), "2024-11-28 14:37:52.0000005 -0100 -0100");
  EXPECT_EQ(Sprintf("%v|%T", t, t), "2024-11-28 14:37:52.0000005 -0100 -0100|time.Time");
}

TEST(Time, FormatThenParseRoundTrips) {
  const Time t = kSample.In(-(7 * 3600));
  // Both layouts carry nine fraction digits and an offset; a layout without them would lose part
  // of the sample and could not give it back. The explicit string_view lets the braced list deduce
  // a single element type.
  for (std::string_view layout : {kRFC3339Nano, std::string_view("2006-01-02 15:04:05.000000000 -07:00:00")}) {
    auto back = ParseTime(layout, t.Format(layout));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, t);
    EXPECT_EQ(back->OffsetSec(), t.OffsetSec());
  }
}

TEST(Time, TruncateCountsPeriodsFromYearOne) {
  // 7 hours does not divide a day: periods from year 1 differ from periods from 1970.
  const Time t = Time::Date(2024, 11, 28, 14, 37, 52, 5);
  struct Case {
    Duration d;
    Time want;
  };
  const std::int64_t since_year1 = t.UnixSec() - Time::kUnixToYear1;
  const std::int64_t seven_h = 7 * 3600;
  const Case cases[] = {
      {1h, Time::Date(2024, 11, 28, 14, 0, 0, 0)},
      {24h, Time::Date(2024, 11, 28, 0, 0, 0, 0)},
      {1s, Time::Date(2024, 11, 28, 14, 37, 52, 0)},
      {10ms, Time::Date(2024, 11, 28, 14, 37, 52, 0)},
      {7h, Time::FromUnix(Time::kUnixToYear1 + since_year1 / seven_h * seven_h)},
      {0s, t},
      {-1s, t},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Truncate(c.d), c.want) << c.d.count();
  }
  // Year 1 lies 62135596800 seconds before 1970, which leaves 7200 when divided by 25200. Periods
  // counted from it therefore start at remainder 18000 in Unix seconds, not 0.
  EXPECT_NE(t.Truncate(7h).UnixSec() % seven_h, 0);  // not a 1970-based period
  EXPECT_EQ(Time().Truncate(24h), Time());
  // The offset stays; the period still starts at midnight UTC.
  const Time msk = t.In(3 * 3600).Truncate(24h);
  EXPECT_EQ(msk.OffsetSec(), 3 * 3600);
  // 03:00 at +03:00 is midnight UTC; truncating by local days would have shown 00:00.
  EXPECT_EQ(msk.Format(kRFC3339), "2024-11-28T03:00:00+03:00");
  EXPECT_EQ(t.Round(1h), Time::Date(2024, 11, 28, 15, 0, 0, 0));
  // Exactly half a period goes up, to the later hour.
  EXPECT_EQ(Time::Date(2024, 1, 1, 0, 30, 0, 0).Round(1h), Time::Date(2024, 1, 1, 1, 0, 0, 0));
}

TEST(Time, ArithmeticSaturatesAtTheEnds) {
  // The last nanosecond of a second, so that adding 1 ns must carry into the seconds and the
  // subtraction below must borrow and return.
  const Time t = Time::Date(2024, 11, 28, 14, 37, 52, 999999999);
  EXPECT_EQ(t.Add(1ns), Time::Date(2024, 11, 28, 14, 37, 53, 0));
  EXPECT_EQ(t.Add(-1500ms).Add(1500ms), t);
  EXPECT_EQ(t.Add(90min).Sub(t), 90min);
  // Year 1 to 2024 is far more than the roughly 292 years a Duration holds, so the difference
  // stops at the lowest value.
  EXPECT_EQ(Time().Sub(t), Duration(std::numeric_limits<std::int64_t>::min()));
  const Time last = Time::FromUnix(std::numeric_limits<std::int64_t>::max(), 999999999);
  EXPECT_EQ(last.Add(1h), last);
  EXPECT_EQ(last.UnixNano(), std::numeric_limits<std::int64_t>::max());
  // The fraction of 999.999999 ms is cut, not rounded up to the next second.
  EXPECT_EQ(t.UnixMilli(), t.UnixSec() * 1000 + 999);
  // Saturating upward also fills the nanoseconds to 999999999, while the low end below has them at
  // 0.
  EXPECT_EQ(Time::Date(std::numeric_limits<std::int64_t>::max(), 1, 1, 0, 0, 0, 0), last);
  EXPECT_EQ(Time::Date(std::numeric_limits<std::int64_t>::min(), 1, 1, 0, 0, 0, 0),
            Time::FromUnix(std::numeric_limits<std::int64_t>::min()));
  // The far ends still convert to calendar fields without overflow.
  EXPECT_GT(last.Civil().year, 292'000'000'000);
  EXPECT_FALSE(last.Format(kRFC3339).empty());
}

TEST(Time, ArbitraryTextNeverBreaksTheReader) {
  // Pieces of real layouts and values, glued at random: every outcome must be a value or an error.
  const std::string_view pieces[] = {"2006", "01", "02", "15", "04", "05", ".000", ".999", "Z07:00", "-0700", "MST",
                                     "Jan", "Monday", "PM", "_2", "002", " ", "T", ":", "-", "+", "9", "99999",
                                     "\xff", "UTC", "GMT+3", "Z", ","};
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::uint64_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The unsigned product wraps by definition. The low bits of such a generator repeat quickly,
    // so only the upper 31 are used.
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int k = 0; k < 3000; ++k) {
    std::string layout, text;
    // Zero to five pieces, so empty layouts occur too; the text gets zero to seven.
    for (std::size_t n = next() % 6; n > 0; --n) layout += pieces[next() % std::size(pieces)];
    for (std::size_t n = next() % 8; n > 0; --n) text += pieces[next() % std::size(pieces)];
    auto t = ParseTime(layout, text);
    // Nothing is compared: the test passes if parsing and formatting come back normally.
    // Formatting with the same random layout exercises the writer on whatever was accepted.
    if (t) (void)t->Format(layout);
  }
}

TEST(Time, NowIsTheSystemClockInTheLocalOffset) {
  const Time now = Time::Now();
  const auto sys = std::chrono::system_clock::now();
  const std::int64_t sys_sec = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  // The two clock readings are taken one after the other, so a few seconds of difference are
  // allowed.
  EXPECT_LE(std::abs(now.UnixSec() - sys_sec), 5);
  // The offset is looked up for that very instant, since a local zone may change its offset during
  // the year.
  EXPECT_EQ(now.OffsetSec(), LocalOffsetAt(now.UnixSec()));
  EXPECT_EQ(now.Local(), now);
}

}  // namespace
}  // namespace base
