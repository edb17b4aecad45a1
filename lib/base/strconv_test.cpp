/*
 * Checks text conversions of integers, bools, floats, durations and quoted strings against tables
 * of expected results, then against themselves by round trips. Error rows compare the complete
 * message, so the wording is pinned down as well. The closing tests draw pseudo-random input and
 * require that formatting and then parsing gives back the same value. The tests share no mutable
 * state and need no order among themselves.
 */
#include "lib/base/strconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace base {
namespace {

using std::chrono::nanoseconds;
constexpr std::int64_t kMaxI = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMaxU = std::numeric_limits<std::uint64_t>::max();

struct IntCase {
  std::string_view text;
  int base;
  int bits;
  std::int64_t value;  // also the clamped value of a range error
  // Empty when the parse must succeed, otherwise the whole message that Text() must return.
  std::string_view error;
};

TEST(ParseIntTest, GoTable) {
  // Base 0 lets a prefix choose the base and allows underscores between digits, and a bare leading
  // zero means octal: 017 is 1 * 8 + 7 = 15, while 08 fails because 8 is no octal digit. An
  // explicit base allows neither, so 1_0 in base 10 and 0xff in base 16 are syntax errors. Range
  // errors carry the nearest limit, the other errors 0.
  const IntCase cases[] = {
      {"0", 0, 64, 0, ""},
      {"123", 0, 64, 123, ""},
      {"-123", 0, 64, -123, ""},
      {"+7", 0, 64, 7, ""},
      {"0x1F", 0, 64, 31, ""},
      {"0X1f", 0, 64, 31, ""},
      {"-0x10", 0, 64, -16, ""},
      {"0o17", 0, 64, 15, ""},
      {"017", 0, 64, 15, ""},
      {"0b101", 0, 64, 5, ""},
      {"1_000_000", 0, 64, 1000000, ""},
      {"0x_1F", 0, 64, 31, ""},
      {"0_7", 0, 64, 7, ""},
      {"9223372036854775807", 0, 64, kMaxI, ""},
      {"-9223372036854775808", 0, 64, kMinI, ""},
      {"-128", 10, 8, -128, ""},
      {"ff", 16, 64, 255, ""},
      {"FF", 16, 64, 255, ""},
      {"z", 36, 64, 35, ""},
      {"777", 8, 64, 511, ""},
      {"", 0, 64, 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 0, 64, 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {"12a", 0, 64, 0, R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {" 1", 0, 64, 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"08", 0, 64, 0, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0x", 0, 64, 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"-0x", 0, 64, 0, R"(strconv.ParseInt: parsing "-0x": invalid syntax)"},
      {"1__0", 0, 64, 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"_1", 0, 64, 0, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1_", 0, 64, 0, R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
      {"1_0", 10, 64, 0, R"(strconv.ParseInt: parsing "1_0": invalid syntax)"},
      {"0xff", 16, 64, 0, R"(strconv.ParseInt: parsing "0xff": invalid syntax)"},
      {"8", 8, 64, 0, R"(strconv.ParseInt: parsing "8": invalid syntax)"},
      {"a\"b", 0, 64, 0, R"(strconv.ParseInt: parsing "a\"b": invalid syntax)"},
      {"9223372036854775808", 0, 64, kMaxI, R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 0, 64, kMinI,
       R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999", 0, 64, kMaxI,
       R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      // The range error comes at the first digit that overflows, before later bad characters.
      {"99999999999999999999x", 0, 64, kMaxI,
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
      {"128", 10, 8, 127, R"(strconv.ParseInt: parsing "128": value out of range)"},
      {"-129", 10, 8, -128, R"(strconv.ParseInt: parsing "-129": value out of range)"},
      {"12", 1, 64, 0, R"(strconv.ParseInt: parsing "12": invalid base 1)"},
      {"12", 37, 64, 0, R"(strconv.ParseInt: parsing "12": invalid base 37)"},
      {"12", 10, 65, 0, R"(strconv.ParseInt: parsing "12": invalid bit size 65)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // ParseIntFull returns a value next to the error, so the clamped value can be checked;
    // ParseInt below holds one or the other.
    const auto r = ParseIntFull(c.text, c.base, c.bits);
    EXPECT_EQ(r.value, c.value);
    if (c.error.empty()) {
      // The streamed message is evaluated just when the check fails, and then there is an error to
      // dereference.
      EXPECT_FALSE(r.error.has_value()) << r.error->Text();
      ASSERT_TRUE(ParseInt(c.text, c.base, c.bits).has_value());
    } else {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->Text(), c.error);
      // The flag must agree with the message: true for 128 in 8 bits, which clamps to 127, and
      // false for base 37, which yields 0.
      EXPECT_EQ(r.out_of_range, c.error.ends_with("value out of range"));
      ASSERT_FALSE(ParseInt(c.text, c.base, c.bits).has_value());
      EXPECT_EQ(ParseInt(c.text, c.base, c.bits).error().Text(), c.error);
    }
  }
}

// Each row is read in base 0, so prefixes work here as well. An unsigned parse refuses even a plus
// sign, unlike ParseInt, which reads +7 as 7.
TEST(ParseUintTest, LimitsAndErrors) {
  struct Case {
    std::string_view text;
    int bits;
    std::uint64_t value;
    std::string_view error;
  } const cases[] = {
      {"18446744073709551615", 64, kMaxU, ""},
      {"0xffffffffffffffff", 64, kMaxU, ""},
      {"255", 8, 255, ""},
      {"18446744073709551616", 64, kMaxU, R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
      {"256", 8, 255, R"(strconv.ParseUint: parsing "256": value out of range)"},
      {"-1", 64, 0, R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"+1", 64, 0, R"(strconv.ParseUint: parsing "+1": invalid syntax)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto r = ParseUintFull(c.text, 0, c.bits);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.error ? r.error->Text() : "", c.error);
  }
}

// The accepted words are fixed spellings and not a case-insensitive match, so tRUE fails although
// TRUE, True and true pass. Blanks are not trimmed.
TEST(ParseBoolTest, GoSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", " true"}) {
    ASSERT_FALSE(ParseBool(bad).has_value()) << bad;
    EXPECT_EQ(ParseBool(bad).error().Text(), "strconv.ParseBool: parsing " + Quote(bad) + ": invalid syntax");
  }
}

TEST(FormatIntTest, Bases) {
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  // The smallest value has no positive counterpart in 64 bits, so a formatter that simply negates
  // its input would overflow here.
  EXPECT_EQ(FormatInt(kMinI), "-9223372036854775808");
  EXPECT_EQ(FormatUint(kMaxU, 2), std::string(64, '1'));
  EXPECT_EQ(FormatUint(35, 36), "z");
}

struct FloatCase {
  double v;
  char fmt;
  // -1 asks for the fewest digits that read back as the same value at the given bit size.
  int prec;
  int bits;
  std::string_view want;
};

TEST(FormatFloatTest, GoTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Shortest g keeps plain digits for 123456 and 0.0001 and turns to an exponent at 1e+06 and
  // 1e-05. A set precision rounds the exact binary value, with ties going to the even digit: 2.5
  // gives 2 and 3.5 gives 4, while 1.005 gives 1.00 because the nearest double lies just below it.
  // In hexadecimal 0.1 is 1.999999999999a times 2^-4, so three digits round up to 1.99a.
  const FloatCase cases[] = {
      // Shortest 'g', what %v prints.
      {1e6, 'g', -1, 64, "1e+06"},
      {100000, 'g', -1, 64, "100000"},
      {123456, 'g', -1, 64, "123456"},
      {1234567, 'g', -1, 64, "1.234567e+06"},
      {123456789.0, 'g', -1, 64, "1.23456789e+08"},
      {1e-05, 'g', -1, 64, "1e-05"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.00012345, 'g', -1, 64, "0.00012345"},
      {1e21, 'g', -1, 64, "1e+21"},
      {1e23, 'g', -1, 64, "1e+23"},
      {3.14, 'g', -1, 64, "3.14"},
      {0.1 + 0.2, 'g', -1, 64, "0.30000000000000004"},
      {1.0 / 3, 'g', -1, 64, "0.3333333333333333"},
      {0, 'g', -1, 64, "0"},
      {-0.0, 'g', -1, 64, "-0"},
      {-2.5, 'g', -1, 64, "-2.5"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {1.7976931348623157e308, 'g', -1, 64, "1.7976931348623157e+308"},
      {nan, 'g', -1, 64, "NaN"},
      {inf, 'g', -1, 64, "+Inf"},
      {-inf, 'f', 2, 64, "-Inf"},
      {0.1, 'g', -1, 32, "0.1"},
      {static_cast<double>(0.1f), 'g', -1, 64, "0.10000000149011612"},
      {1e-7, 'G', -1, 64, "1E-07"},
      {1e300, 'g', -1, 32, "+Inf"},  // beyond the float range
      {-3.4028235e38, 'g', -1, 32, "-3.4028235e+38"},
      // 'e' and 'f', shortest and fixed.
      {1e6, 'e', -1, 64, "1e+06"},
      {1234.5678, 'e', -1, 64, "1.2345678e+03"},
      {1e100, 'E', -1, 64, "1E+100"},
      {0, 'e', -1, 64, "0e+00"},
      {123456, 'e', 3, 64, "1.235e+05"},
      {0, 'e', 2, 64, "0.00e+00"},
      {1.5, 'e', 6, 64, "1.500000e+00"},
      {1e21, 'f', -1, 64, "1000000000000000000000"},
      {1e-7, 'f', -1, 64, "0.0000001"},
      {3, 'f', -1, 64, "3"},
      {3.14159, 'f', 2, 64, "3.14"},
      {2.5, 'f', 0, 64, "2"},
      {3.5, 'f', 0, 64, "4"},
      {1.005, 'f', 2, 64, "1.00"},
      {-0.001, 'f', 2, 64, "-0.00"},
      {9.54, 'f', 6, 64, "9.540000"},
      // 'g' with a precision drops trailing zeros.
      {1, 'g', 3, 64, "1"},
      {100, 'g', 3, 64, "100"},
      {1000, 'g', 3, 64, "1e+03"},
      {123456, 'g', 3, 64, "1.23e+05"},
      {0.00012345, 'g', 2, 64, "0.00012"},
      {2.5, 'g', 0, 64, "2"},
      {3.14159, 'g', 10, 64, "3.14159"},
      // Binary and hexadecimal forms.
      {1, 'b', -1, 64, "4503599627370496p-52"},
      {-1, 'b', -1, 32, "-8388608p-23"},
      {3, 'x', -1, 64, "0x1.8p+01"},
      {1, 'x', -1, 64, "0x1p+00"},
      {0, 'x', -1, 64, "0x0p+00"},
      {1, 'x', 1, 64, "0x1.0p+00"},
      {3, 'X', -1, 64, "0X1.8P+01"},
      {0.1, 'x', 3, 64, "0x1.99ap-04"},
      {1, 'z', -1, 64, "%z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want);
  }
}

TEST(FormatFloatJsonTest, EncodingJsonRules) {
  // Plain digits are wanted from 0.000001 up to below 1e21 and an exponent outside that span,
  // without a padding zero: 1e-7 here, where g gives 1e-07. JSON has no NaN or infinity, hence
  // null.
  const std::pair<double, std::string_view> cases[] = {
      {1.5, "1.5"},
      {3, "3"},
      {0, "0"},
      {-0.0, "-0"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloatJson(v), want);
  // 0.1f widened to double is no longer 0.1. The bit size decides which type the shortest digits
  // must single out: among floats 0.1 is enough, among doubles the long form is needed.
  EXPECT_EQ(FormatFloatJson(0.1f, 32), "0.1");
  EXPECT_EQ(FormatFloatJson(0.1f, 64), "0.10000000149011612");
}

TEST(ParseFloatTest, AcceptsGoSyntax) {
  // Hexadecimal floats scale by a power of two: -0X1.8P1 is -1.5 * 2 = -3. Too small a number is
  // no error: 1e-999 becomes 0, and 4.9e-324 rounds to the smallest subnormal.
  const std::pair<std::string_view, double> cases[] = {
      {"1.5", 1.5},     {"-0.25", -0.25},  {"+3", 3},         {"1e3", 1000},   {"1E-2", 0.01},
      {".5", 0.5},      {"5.", 5},         {"0x1p-2", 0.25},  {"-0X1.8P1", -3}, {"1_000.5", 1000.5},
      {"1e-999", 0},    {"4.9e-324", 5e-324},
  };
  for (const auto& [text, want] : cases) {
    const auto r = ParseFloat(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().Text();
    EXPECT_EQ(*r, want) << text;
  }
  EXPECT_EQ(*ParseFloat("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*ParseFloat("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_EQ(*ParseFloat("0.1", 32), static_cast<double>(0.1f));
}

TEST(ParseFloatTest, Errors) {
  // 0x1.8 lacks the binary exponent that a hexadecimal float needs, 1e has no exponent digits,
  // +nan puts a sign on NaN, and infx has a letter left over.
  for (const char* bad : {"", "abc", "1.5x", "0x1.8", "+nan", "1__0", "_1", "1e", ".", "-", "infx", "0x", "1 "}) {
    const auto r = ParseFloat(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Text(), "strconv.ParseFloat: parsing " + Quote(bad) + ": invalid syntax");
  }
  // Overflow has its own message, in contrast to underflow, which gives 0.
  for (const char* big : {"1e999", "-1e400", "0x1p2000"}) {
    const auto r = ParseFloat(big);
    ASSERT_FALSE(r.has_value()) << big;
    EXPECT_EQ(r.error().Text(), "strconv.ParseFloat: parsing " + Quote(big) + ": value out of range");
  }
  EXPECT_FALSE(ParseFloat("1e39", 32).has_value());
}

TEST(DurationTest, Format) {
  // Below one second a single unit with a fraction is used. From one second on the text runs from
  // the largest nonzero unit down to seconds and keeps zeros in between: 90'250'000'000 ns is
  // 90.25 s, hence 1m30.25s, and two hours is 2h0m0s.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {1'500, "1.5\u00b5s"},
      {12'500, "12.5\u00b5s"},
      {1'234'567, "1.234567ms"},
      {250'000'000, "250ms"},
      {1'000'000'000, "1s"},
      {2'500'000'000, "2.5s"},
      {61'000'000'000, "1m1s"},
      {90'250'000'000, "1m30.25s"},
      {7'200'000'000'000, "2h0m0s"},
      {3'600'000'000'001, "1h0m0.000000001s"},
      {-3'600'000'000'000, "-1h0m0s"},
      {-1'500, "-1.5\u00b5s"},
      {kMaxI, "2562047h47m16.854775807s"},
      {kMinI, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(FormatDuration(nanoseconds(ns)), want) << ns;
}

TEST(DurationTest, Parse) {
  // Digits finer than a nanosecond are cut, so the 0.1 ns in 1.0000000001s is lost. kMinI must
  // parse although its magnitude is one past kMaxI, so the limit depends on the sign.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"0s", 0},
      {"850ns", 850},
      {"1.5\u00b5s", 1'500},  // micro sign
      {"1.5\u03bcs", 1'500},  // Greek mu
      {"1.5us", 1'500},
      {"300ms", 300'000'000},
      {"+5s", 5'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"1m30.25s", 90'250'000'000},
      {"2h0m0s", 7'200'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"-1h", -3'600'000'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"1.0000000001s", 1'000'000'000},
      {"9223372036854775807ns", kMaxI},
      {"-9223372036854775808ns", kMinI},
  };
  for (const auto& [text, ns] : cases) {
    const auto r = ParseDuration(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().Text();
    EXPECT_EQ(r->count(), ns) << text;
  }
}

TEST(DurationTest, ParseErrors) {
  // A missing number or an overflow is invalid, a number at the end lacks a unit, and other
  // letters are an unknown unit. 3000000h is 1.08e19 ns, more than the 9.22e18 that fit. Messages
  // show the micro sign as its two UTF-8 bytes, with the backslashes as real characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"x", R"(time: invalid duration "x")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1\u00b5x", R"(time: unknown unit "\xc2\xb5x" in duration "1\xc2\xb5x")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999ns", R"(time: invalid duration "99999999999999999999ns")"},
  };
  for (const auto& [text, want] : cases) {
    const auto r = ParseDuration(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().Text(), want);
  }
}

TEST(DurationTest, RoundTrip) {
  // Up to nine decimals of a second are written, so nothing is lost: 86'400'000'000'123 becomes
  // 24h0m0.000000123s.
  for (std::int64_t ns : {std::int64_t{1}, std::int64_t{999'999'999}, std::int64_t{86'400'000'000'123}, kMaxI, kMinI}) {
    EXPECT_EQ(ParseDuration(FormatDuration(nanoseconds(ns)))->count(), ns);
  }
}

TEST(QuoteTest, GoEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"hi", R"("hi")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01", 2), R"("\x00\x01")"},
      {"\x7f", R"("\x7f")"},
      {"привет ☺ 😀", "\"привет ☺ 😀\""},
      {"\xff", R"("\xff")"},
      {"a\xc2", R"("a\xc2")"},           // a cut sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},     // an overlong form
      {"\u00a0", R"("\u00a0")"},         // no-break space is not printable in Go
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"'", R"("'")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
  EXPECT_EQ(QuoteToAscii("☺ é 😀\n"), R"("\u263a \u00e9 \U0001f600\n")");
}

TEST(QuoteTest, Runes) {
  // A quoted rune escapes the single quote and leaves the double quote bare, the reverse of Quote.
  // 0xD800 is a surrogate and 0x110000 lies past the last code point, so both turn into U+FFFD.
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'x', "'x'"},  {U'\'', R"('\'')"}, {U'"', R"('"')"},       {U'\n', R"('\n')"},  {0, R"('\x00')"},
      {0x263A, "'☺'"}, {0xD800, "'\uFFFD'"}, {0x110000, "'\uFFFD'"}, {0xA0, R"('\u00a0')"},
  };
  // The cast prints the code as a number; an ostream of char does not take char32_t in C++20.
  for (const auto& [r, want] : cases) EXPECT_EQ(QuoteRune(r), want) << static_cast<std::uint32_t>(r);
  EXPECT_EQ(QuoteRuneToAscii(0x263A), R"('\u263a')");
}

TEST(QuoteTest, CanBackquote) {
  // A text passes if it can stand unchanged in a raw string on one line, so a tab is allowed but a
  // backquote or newline is not.
  EXPECT_TRUE(CanBackquote("abc"));
  EXPECT_TRUE(CanBackquote("a\tb \"q\" ☺"));
  EXPECT_TRUE(CanBackquote(""));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\x7f"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\ufeff"));
}

TEST(Utf8Test, DecodeAndAppend) {
  // A bad sequence gives U+FFFD with size 1, so a caller can step on by one byte; size 0 means
  // there was nothing to read. \xe0\x80\x80 is an overlong form, and \xf4\x90\x80\x80 would be
  // past U+10FFFF.
  EXPECT_EQ(DecodeRune("€x").rune, 0x20ACu);
  EXPECT_EQ(DecodeRune("€x").size, 3);
  EXPECT_EQ(DecodeRune("\xf0\x9f\x98\x80").rune, 0x1F600u);
  EXPECT_EQ(DecodeRune("\xe0\x80\x80").size, 1);
  EXPECT_EQ(DecodeRune("\xf4\x90\x80\x80").rune, 0xFFFDu);
  EXPECT_EQ(DecodeRune("").size, 0);
  std::string out;
  AppendRune(out, 0x1F600);
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "😀\uFFFD");
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// Round trips over many pseudo-random values (fixed seed, so failures repeat).
TEST(RoundTripTest, ShortestFloatsIntegersAndDurations) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 10000; ++i) {
    // Random bit patterns reach the whole range of exponents, which random values from an interval
    // would hardly do.
    const std::uint64_t bits = rng();
    const double v = std::bit_cast<double>(bits);
    // Infinities and NaN end the round here, before the integer and duration checks and their
    // draws.
    if (!std::isfinite(v)) continue;
    for (const char fmt : {'g', 'e', 'f'}) {
      const std::string text = FormatFloat(v, fmt, -1, 64);
      const auto back = ParseFloat(text);
      ASSERT_TRUE(back.has_value()) << text;
      // Comparing bits tells -0 from 0 and leaves no room for a rounding error.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << text;
    }
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isfinite(f)) {
      const std::string text = FormatFloat(f, 'g', -1, 32);
      ASSERT_EQ(ParseFloat(text, 32).value_or(-1), static_cast<double>(f)) << text;
    }
    const auto n = static_cast<std::int64_t>(rng());
    // rng() % 35 is 0 to 34, so the base runs from 2 to 36.
    const int base = 2 + static_cast<int>(rng() % 35);
    ASSERT_EQ(ParseInt(FormatInt(n, base), base).value_or(0), n) << n << " base " << base;
    ASSERT_EQ(ParseDuration(FormatDuration(nanoseconds(n)))->count(), n) << FormatDuration(nanoseconds(n));
  }
}

// Arbitrary text never crashes a reader, and a success re-reads from the Go form of the value.
TEST(RoundTripTest, ReadersTakeAnyText) {
  std::mt19937_64 rng(7);
  // Signs, prefixes, exponents and unit letters help a text get past the first check. The two
  // bytes of the micro sign are drawn separately, so broken UTF-8 occurs too.
  const std::string_view alphabet = "0123456789+-._xXoObBeEpPabcfinsuhm\xc2\xb5 \"\\";
  for (int i = 0; i < 10000; ++i) {
    std::string s;
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) s.push_back(alphabet[rng() % alphabet.size()]);
    if (const auto v = ParseInt(s); v) {
      EXPECT_EQ(ParseInt(FormatInt(*v)).value_or(0), *v) << s;
    }
    (void)ParseUint(s, static_cast<int>(rng() % 37));
    (void)ParseFloat(s);
    if (const auto d = ParseDuration(s); d) {
      EXPECT_EQ(ParseDuration(FormatDuration(*d))->count(), d->count()) << s;
    }
    (void)Quote(s);
  }
}

}  // namespace
}  // namespace base
