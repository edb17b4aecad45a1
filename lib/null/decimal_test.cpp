/*
 * Pins down the decimal parser by its exact results and its exact error texts. Tables of inputs
 * run through Check, once with surplus fraction digits cut off and once with them refused. Other
 * tests call the reader loop, the double entry point and MulAddInt64 directly, and the last part
 * feeds random mixtures of awkward pieces to the parser. Because whole messages are compared,
 * renaming a state or moving a check from one state to another breaks cases here.
 */
#include "lib/null/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace null {
namespace {

// One input with its expected outcome. When `error` is set, Check compares the message alone, and
// the two numbers are placeholders.
struct Case {
  std::string text;
  std::int64_t want_int;
  std::int64_t want_exp;
  std::string error;  // empty: success
};

// A failed ASSERT leaves only this helper, so the caller's loop still goes on to the remaining
// cases. Each message carries the input text, since the line number is the same for all of them.
void Check(const Case& c, bool frac_overflow) {
  auto got = ParseFloatString(c.text, frac_overflow);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got->Int, c.want_int) << c.text;
    EXPECT_EQ(got->Exp, c.want_exp) << c.text;
  } else {
    ASSERT_FALSE(got.has_value()) << c.text << " gave " << got->Int << "e" << got->Exp;
    EXPECT_EQ(got.error().Text(), c.error) << c.text;
  }
}

TEST(Decimal, ParsesExactMantissaAndExponent) {
  // The first 19 digits make 1234567890123456789, which fits 64 bits; the 0 after them would make
  // 12345678901234567890, past the maximum of 9223372036854775807. So 19 digits are kept and the
  // exponent is -19.
  const std::string digits23 = "12345678901234567890123";
  // The expected exponent is the written one less the fraction digits kept: "1.5E-3" gives -3 - 1
  // = -4. In "500.00000000000000000e-2" sixteen of the seventeen zeros fit, giving -2 - 16 = -18.
  // Trailing zeros stay in the mantissa, so "1.50" is 150 and -2, not 15 and -1.
  const Case cases[] = {
      {"12.50", 1250, -2, ""},
      {"1.", 1, 0, ""},
      {".5", 5, -1, ""},
      {"-.5", -5, -1, ""},
      {"+7", 7, 0, ""},
      {"007", 7, 0, ""},
      {"1.5E-3", 15, -4, ""},
      {"1e5", 1, 5, ""},
      {"0", 0, 0, ""},
      {"-0", 0, 0, ""},
      {"15e-1", 15, -1, ""},
      {"1.50", 150, -2, ""},
      {"0e0", 0, 0, ""},  // what a zero Decimal64 writes
      {"0E-2", 0, -2, ""},
      {"-12345e-3", -12345, -3, ""},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 0, ""},
      // Surplus fraction digits are cut off; an exponent after them still scales what was kept.
      {"0." + digits23, 1234567890123456789, -19, ""},
      {"0.12345678901234567890e3", 1234567890123456789, -16, ""},
      {"500.00000000000000000e-2", 5000000000000000000, -18, ""},
      {"100.000000000000000000001e-1", 1000000000000000000, -17, ""},
      {"-500.00000000000000000E+2", -5000000000000000000, -14, ""},
      {"0." + digits23 + "x", 0, 0, R"("0.)" + digits23 + R"(x" - parse_frac2: invalid format 'x')"},
      {"0." + digits23 + "e", 0, 0, R"("0.)" + digits23 + R"(e" - parse_exp1: invalid format '\x00')"},
      // A value whose exponent cannot be held is refused, not read without its exponent.
      {"0." + digits23 + "e-9223372036854775800", 0, 0,
       R"("0.)" + digits23 + R"(e-9223372036854775800" - parse_exp3: overflow)"},
      {std::string("12\0" "34", 5), 12, 0, ""},
      {"\"1.5\"", 0, 0, R"("\"1.5\"" - parse_int1: invalid format '"')"},
      {".", 0, 0, R"("." - parse_frac1: invalid format '\x00')"},
      {"-", 0, 0, R"("-" - parse_int3: invalid format '\x00')"},
      {"+", 0, 0, R"("+" - parse_int3: invalid format '\x00')"},
      {"1e", 0, 0, R"("1e" - parse_exp1: invalid format '\x00')"},
      {"1e+", 0, 0, R"("1e+" - parse_exp2: invalid format '\x00')"},
      {"", 0, 0, R"("" - parse_int1: invalid format '\x00')"},
      {"0x1A", 0, 0, R"("0x1A" - hexadecimal format not supported)"},
      {"0X1", 0, 0, R"("0X1" - hexadecimal format not supported)"},
      {"0b1", 0, 0, R"("0b1" - binary format not supported)"},
      {"0o7", 0, 0, R"("0o7" - parse_int2: invalid format 'o')"},
      {"-0x1", 0, 0, R"("-0x1" - parse_int4: invalid format 'x')"},
      {" 1", 0, 0, R"(" 1" - parse_int1: invalid format ' ')"},
      {"1 ", 0, 0, R"("1 " - parse_int4: invalid format ' ')"},
      {"1,5", 0, 0, R"("1,5" - parse_int4: invalid format ',')"},
      {"1x", 0, 0, R"("1x" - parse_int4: invalid format 'x')"},
      {"1.2.3", 0, 0, R"("1.2.3" - parse_frac2: invalid format '.')"},
      {"1e5x", 0, 0, R"("1e5x" - parse_exp3: invalid format 'x')"},
      {"1ex", 0, 0, R"("1ex" - parse_exp1: invalid format 'x')"},
      {"1e-x", 0, 0, R"("1e-x" - parse_exp2: invalid format 'x')"},
      {".e1", 0, 0, R"(".e1" - parse_frac1: invalid format 'e')"},
      {"1.5€", 0, 0, R"("1.5€" - parse_frac2: invalid format '€')"},
      {"9223372036854775808", 0, 0, R"("9223372036854775808" - parse_int4: overflow)"},
      {"-9223372036854775808", 0, 0, R"("-9223372036854775808" - parse_int4: overflow)"},
      {"12345678901234567890", 0, 0, R"("12345678901234567890" - parse_int4: overflow)"},
      {"1.5e99999999999999999999", 0, 0, R"("1.5e99999999999999999999" - parse_exp3: overflow)"},
      {"9223372036854775807e9223372036854775807", std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), ""},
      // The fraction digits push a huge negative exponent past the 64-bit range.
      {"1.55e-9223372036854775807", 0, 0, R"("1.55e-9223372036854775807" - parse_exp3: overflow)"},
      {"1.5e-9223372036854775807", 15, std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const Case& c : cases) Check(c, false);
}

// With the flag set, the first fraction digit that does not fit ends the parse. In
// "922337203685477580.8" that is the only fraction digit, as it would make 9223372036854775808,
// one past the maximum. "12.50" shows that numbers that fit read the same under either setting.
TEST(Decimal, FractionOverflowIsAnErrorWhenAsked) {
  const Case cases[] = {
      {"0.12345678901234567890123", 0, 0, R"("0.12345678901234567890123" - parse_frac2: overflow)"},
      {"922337203685477580.8", 0, 0, R"("922337203685477580.8" - parse_frac2: overflow)"},
      {"12.50", 1250, -2, ""},
  };
  for (const Case& c : cases) Check(c, true);
}

TEST(Decimal, ErrorsWrapTheStatesMessage) {
  auto got = ParseFloatByte("1x", false);
  ASSERT_FALSE(got.has_value());
  // The cause is the state's own error without the quoted input, so a caller can reach the bare
  // message under the wrapped one.
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(got.error().Cause()->Text(), "parse_int4: invalid format 'x'");
}

TEST(Decimal, ReaderStopsAtTheFailingCharacter) {
  const std::u32string input = U"12x34";
  std::size_t pos = 0;
  // The source returns 0 once the input is used up, as the reader loop expects. Counting in `pos`
  // shows how many characters were asked for.
  auto [run, st] = ParseFloatReader([&]() -> char32_t { return pos < input.size() ? input[pos++] : 0; }, false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "parse_int4: invalid format 'x'");
  EXPECT_EQ(pos, 3u);  // "34" never read
  // The run comes back along with the error, holding the digits taken before the failure.
  EXPECT_EQ(run.Int, 12);
}

TEST(Decimal, DoublesGoThroughTheirShortestPlainText) {
  struct FloatCase {
    double x;
    std::int64_t want_int;
    std::int64_t want_exp;
    std::string error;
  };
  // The exponent comes from the printed digits, not from the size of the number: 100 prints as
  // "100" and gives 100 and 0, not 1 and 2. 1e-7 prints as "0.0000001", where the leading zeros
  // count as fraction digits and give 1 and -7.
  const FloatCase cases[] = {
      {0.1, 1, -1, ""},
      {123.456, 123456, -3, ""},
      {1e-7, 1, -7, ""},
      {2.9, 29, -1, ""},
      {-2.5, -25, -1, ""},
      {100, 100, 0, ""},
      {0, 0, 0, ""},
      {1e21, 0, 0, R"("1000000000000000000000" - parse_int4: overflow)"},
      {std::numeric_limits<double>::infinity(), 0, 0, "Inf/Nan not supported"},
      {-std::numeric_limits<double>::infinity(), 0, 0, "Inf/Nan not supported"},
      {std::nan(""), 0, 0, "Inf/Nan not supported"},
  };
  for (const FloatCase& c : cases) {
    auto got = ParseFloatFloat(false, c.x);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.x << ": " << got.error().Text();
      EXPECT_EQ(got->Int, c.want_int) << c.x;
      EXPECT_EQ(got->Exp, c.want_exp) << c.x;
    } else {
      ASSERT_FALSE(got.has_value()) << c.x;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(Decimal, ArbitraryTextGivesAValueOrAnError) {
  // The pieces aim at the edges: a lone UTF-8 lead byte, the largest 64-bit value and long runs of
  // digits. The zero byte needs an explicit length, because a view made from the plain literal
  // would be empty.
  const std::string_view pieces[] = {"0", "9", "99999999999", ".", "-", "+", "e", "E", "x", "b", " ", "\xc3",
                                     std::string_view("\0", 1), "9223372036854775807", "00000000000000000000"};
  // A fixed seed makes each run try the same texts, so a failure can be repeated.
  std::uint64_t seed = 99;
  auto next = [&seed]() {
    // Unsigned multiplication wraps by definition, which this generator relies on. The high bits
    // are used because the low bits of such a generator repeat after short periods.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int k = 0; k < 5000; ++k) {
    std::string text;
    // Up to six pieces are joined; zero pieces give the empty text.
    for (std::size_t n = next() % 7; n > 0; --n) text += pieces[next() % std::size(pieces)];
    auto got = ParseFloatString(text, k % 2 == 0);
    if (!got) {
      // Searching backwards from position 0 tests only whether the text starts with the quote.
      // Parsed values are not checked here.
      EXPECT_EQ(got.error().Text().rfind("\"", 0), 0u) << text;  // always the wrapped form
    }
  }
}

TEST(Decimal, MulAddDetectsOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(MulAddInt64(12, 10, 3), std::make_pair(std::int64_t{123}, true));
  EXPECT_EQ(MulAddInt64(922337203685477580, 10, 7), std::make_pair(kMax, true));
  // When only the sum overflows, the first argument still comes back unchanged, not the product.
  EXPECT_EQ(MulAddInt64(922337203685477580, 10, 8), std::make_pair(std::int64_t{922337203685477580}, false));
  EXPECT_EQ(MulAddInt64(kMax, 10, 0), std::make_pair(kMax, false));
}

}  // namespace
}  // namespace null
