/*
 * Checks the exact decimal arithmetic of pay amounts, then the JSON form those amounts take inside
 * whole records, and last the month boundaries of the salary period. The arithmetic tests are
 * tables of mantissa and exponent pairs, so extreme values can be given without floating point.
 * Rounding and reading results are compared as DecimalText output, so a change to that function
 * can fail those tests too.
 */
#include "internal/models/staff_pay.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/json.h"

namespace models {
namespace {

// A valid amount of i × 10^e: D(12345, -2) is 123.45.
null::Decimal64 D(std::int64_t i, std::int64_t e) { return {i, e, true}; }

TEST(CompareDecimal, IsExactAcrossExponents) {
  struct Case {
    null::Decimal64 a, b;
    int want;
  };
  // Rows with a gap below 20 are scaled and compared: 12345e-2 becomes 123450e-3 and equals the
  // other side. The row with INT64_MAX and INT64_MIN exponents has a gap of 2^64 - 1, which needs
  // the 128-bit subtraction. The last row is settled by the signs alone.
  const Case cases[] = {
      {D(9999, -2), D(100, 0), -1},          // 99.99 < 100
      {D(10000, -2), D(100, 0), 0},          // 100.00 == 100
      {D(123451, -3), D(12345, -2), 1},      // 123.451 > 123.45: no truncation to kopecks
      {D(12345, -2), D(123450, -3), 0},
      {D(0, 0), D(0, 7), 0},
      {D(-1, 0), D(0, 0), -1},
      {D(-5, 0), D(3, 0), -1},
      {D(-100, -2), D(-2, 0), 1},            // -1 > -2
      {D(1, 40), D(9'000'000'000'000'000'000, 0), 1},  // a gap no 64-bit mantissa bridges
      {D(9'000'000'000'000'000'000, -30), D(1, 0), -1},
      {D(1, INT64_MAX), D(1, INT64_MIN), 1},
      {D(INT64_MIN, 0), D(INT64_MAX, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareDecimal(c.a, c.b), c.want) << c.a.String() << " vs " << c.b.String();
    // Swapping the operands must negate the answer; with unequal exponents it also takes the other
    // a_high branch.
    EXPECT_EQ(CompareDecimal(c.b, c.a), -c.want) << c.b.String() << " vs " << c.a.String();
  }
}

TEST(DecimalText, PlainWithoutTrailingZeros) {
  struct Case {
    null::Decimal64 d;
    std::string want;
  };
  // -5e-3 has one digit and three decimals, so two zeros are put in front of it. INT64_MIN loses
  // its minus sign as text, because its positive value does not fit 64 bits.
  const Case cases[] = {
      {D(12345, -2), "123.45"}, {D(10000, -2), "100"}, {D(9999, -2), "99.99"}, {D(0, -2), "0"},
      {D(1500, -1), "150"},     {D(5, -1), "0.5"},     {D(-5, -3), "-0.005"}, {D(12, 3), "12000"},
      {D(1230, -1), "123"},     {D(INT64_MIN, 0), "-9223372036854775808"},
      // Beyond the plain form's length the exponent stays, so no amount makes a huge text.
      {D(1, 300), "1e300"},     {D(1, -300), "1e-300"}, {D(1000, INT64_MAX - 3), "1e9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalText(c.d), c.want) << c.d.String();
}

TEST(RoundDecimal, HalvesAwayFromZero) {
  struct Case {
    null::Decimal64 d;
    std::string want;
  };
  // 5e-3 drops one digit, and its remainder 5 is exactly half of 10, so it rounds up to 0.01.
  const Case cases[] = {
      {D(1500555, -3), "1500.56"}, {D(1500554, -3), "1500.55"}, {D(-1500555, -3), "-1500.56"},
      {D(15, -1), "1.5"},          {D(100, 0), "100"},           {D(4, -3), "0"},
      {D(5, -3), "0.01"},          {D(INT64_MAX, -30), "0"},     {D(INT64_MAX, -19), "0.92"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalText(RoundDecimal(c.d, 2)), c.want) << c.d.String();
}

TEST(Roubles, WritesAPlainNumberAndReadsAnyDecimal) {
  MotivationBalance_t b;
  b.Amount.Value = KopecksToRoubles({12345, true});
  b.BankName = {"Банк", true};
  EXPECT_EQ(*base::ToJson(b), R"({"amount":123.45,"hasRequisites":false,"bankName":"Банк","bankAccount":null})");
  b.Amount.Value = KopecksToRoubles({});
  EXPECT_EQ(base::ToJson(b)->substr(0, 11), R"({"amount":0)");

  BalanceWithdrawalRequest_t req;
  // The price arrives as a JSON string but is written back as a number.
  ASSERT_TRUE(base::FromJson(R"({"price_ru":"1500.50","type_id":2})", req));
  EXPECT_EQ(DecimalText(req.Price_ru.Value), "1500.5");
  EXPECT_EQ(*base::ToJson(req),
            R"({"type_id":2,"qxuser_id":null,"last_name":null,"first_name":null,"middle_name":null,)"
            R"("bic":null,"bank_account":null,"price_ru":1500.5,"phone":null,"balance_src":null})");
}

TEST(SalaryPeriod, ChoosesTheMonthOrTheOneBefore) {
  struct Case {
    base::Time now;
    bool prev;
    std::string from, to;
  };
  constexpr std::int32_t kMsk = 3 * 3600;
  // The day 31 rows matter because February has no such day: the period is built from day 1, not
  // by moving `now` back a month.
  const Case cases[] = {
      {base::Time::Date(2024, 3, 31, 12, 0, 0, 0, kMsk), true, "2024-02-01", "2024-02-29"},
      {base::Time::Date(2023, 3, 31, 12, 0, 0, 0, kMsk), true, "2023-02-01", "2023-02-28"},
      {base::Time::Date(2024, 1, 15, 12, 0, 0, 0, kMsk), true, "2023-12-01", "2023-12-31"},
      {base::Time::Date(2024, 1, 15, 12, 0, 0, 0, kMsk), false, "2024-01-01", "2024-01-31"},
      // Just after midnight local time is already the next month, whatever UTC says.
      {base::Time::Date(2024, 5, 1, 0, 30, 0, 0, kMsk), false, "2024-05-01", "2024-05-31"},
  };
  for (const Case& c : cases) {
    const auto [from, to] = SalaryPeriod(c.now, c.prev);
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
  }
}

}  // namespace
}  // namespace models
