#include "internal/models/staff_pay.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/base/format.h"

namespace models {
namespace {

__extension__ typedef __int128 Wide;

// 10^n for 0 <= n <= 38, the range of a 128-bit integer.
Wide Pow10(std::int64_t n) {
  Wide p = 1;
  for (std::int64_t i = 0; i < n; ++i) p *= 10;
  return p;
}

int Sign(std::int64_t v) { return (v > 0) - (v < 0); }

// The mantissa with its trailing zeros folded into the exponent (0 stays 0e0).
null::Decimal64 Trimmed(null::Decimal64 d) {
  if (d.Int == 0) return {0, 0, true};
  while (d.Int % 10 == 0 && d.Exp < INT64_MAX) {
    d.Int /= 10;
    ++d.Exp;
  }
  return d;
}

}  // namespace

int CompareDecimal(const null::Decimal64& a, const null::Decimal64& b) {
  if (a.Int == 0 || b.Int == 0 || Sign(a.Int) != Sign(b.Int)) return Sign(Sign(a.Int) - Sign(b.Int));
  // Same sign, both non-zero: scale the one with the larger exponent down to the other's.
  // A 64-bit mantissa is below 10^19, so a gap of 20 or more decides by the exponent alone.
  const bool a_high = a.Exp >= b.Exp;
  const null::Decimal64& hi = a_high ? a : b;
  const null::Decimal64& lo = a_high ? b : a;
  const Wide gap = static_cast<Wide>(hi.Exp) - static_cast<Wide>(lo.Exp);
  int mag;  // sign of |hi| − |lo|
  if (gap >= 20) {
    mag = 1;
  } else {
    const Wide h = static_cast<Wide>(hi.Int < 0 ? -static_cast<Wide>(hi.Int) : hi.Int) * Pow10(static_cast<std::int64_t>(gap));
    const Wide l = lo.Int < 0 ? -static_cast<Wide>(lo.Int) : static_cast<Wide>(lo.Int);
    mag = (h > l) - (h < l);
  }
  if (!a_high) mag = -mag;
  return a.Int > 0 ? mag : -mag;
}

std::string DecimalText(const null::Decimal64& value) {
  const null::Decimal64 d = Trimmed(value);
  if (d.Int == 0) return "0";
  std::string digits = std::to_string(d.Int);
  std::string sign;
  if (digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  const auto n = static_cast<std::int64_t>(digits.size());
  // Digits the plain form needs: trailing zeros for a positive exponent, leading zeros and the
  // fraction for a negative one.
  const bool too_long = d.Exp > 0 ? d.Exp > kDecimalTextDigits - n : -d.Exp > kDecimalTextDigits;
  if (too_long) return sign + digits + "e" + std::to_string(d.Exp);
  if (d.Exp >= 0) return sign + digits + std::string(static_cast<std::size_t>(d.Exp), '0');
  const std::int64_t frac = -d.Exp;
  if (frac >= n) return sign + "0." + std::string(static_cast<std::size_t>(frac - n), '0') + digits;
  return sign + digits.substr(0, static_cast<std::size_t>(n - frac)) + "." +
         digits.substr(static_cast<std::size_t>(n - frac));
}

null::Decimal64 RoundDecimal(const null::Decimal64& d, std::int64_t places) {
  if (d.Exp >= -places) return {d.Int, d.Exp, true};
  const Wide drop = -static_cast<Wide>(places) - static_cast<Wide>(d.Exp);  // digits to drop, > 0
  // |Int| < 10^19: dropping 20 digits or more leaves less than half a unit of the last place.
  if (drop >= 20) return {0, -places, true};
  const Wide div = Pow10(static_cast<std::int64_t>(drop));
  const Wide v = d.Int;
  Wide q = v / div;
  const Wide rem = v % div;
  const Wide rem_abs = rem < 0 ? -rem : rem;
  if (2 * rem_abs >= div) q += v < 0 ? -1 : 1;
  // q is |Int| divided by at least 10, plus one: it fits 64 bits.
  return {static_cast<std::int64_t>(q), -places, true};
}

void Roubles_t::WriteJson(base::JsonWriter& w) const { w.RawTrusted(DecimalText(Value)); }

base::Status Roubles_t::ReadJson(const base::JsonValue& v) {
  null::Decimal64 d;
  if (auto st = d.ReadJson(v); !st) return st;
  Value = d.Valid ? d : null::Decimal64{0, 0, true};
  return {};
}

null::Decimal64 KopecksToRoubles(const null::Int64& kopecks) {
  if (!kopecks.Valid) return {0, 0, true};
  return {kopecks.Data, -2, true};
}

std::pair<std::string, std::string> SalaryPeriod(const base::Time& now, bool prev_month) {
  const base::CivilTime c = now.Civil();
  std::int64_t year = c.year;
  int month = c.month;
  if (prev_month) {
    if (--month == 0) {
      month = 12;
      --year;
    }
  }
  const std::int32_t offset = now.OffsetSec();
  const base::Time first = base::Time::Date(year, month, 1, 0, 0, 0, 0, offset);
  // Day 0 of the next month is the last day of this one.
  const base::Time last = base::Time::Date(year, month + 1, 0, 0, 0, 0, 0, offset);
  return {first.Format(base::kDateOnly), last.Format(base::kDateOnly)};
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::UserBalanceV2_t)
ULVO_RECORD_INSTANCE(models::MotivationBalance_t)
ULVO_RECORD_INSTANCE(models::BalanceWithdrawalRequest_t)
ULVO_RECORD_INSTANCE(models::BalanceWithdrawalRequestGet_t)
