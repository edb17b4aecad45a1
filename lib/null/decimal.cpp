/*
 * Reads decimal text into an integer mantissa and a power of ten by feeding code points one at a
 * time to a state machine. ParseFloatReader calls the member function held in `state` until Finish
 * sets it to null or a state returns an error. Digits gather unsigned in Int and Exp while minus
 * signs and the count of fraction digits are kept apart; Finish joins them once the text has
 * ended. ParseFloatString feeds the loop from UTF-8, and the byte and double entry points both go
 * through it.
 */
#include "lib/null/decimal.h"

#include <cmath>
#include <string>

#include "lib/base/strconv.h"

namespace null {
namespace {

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
std::int64_t DigitOf(char32_t c) { return static_cast<std::int64_t>(c - U'0'); }

// The end of the input reaches a state as code point 0, so a text cut short, such as "1e", is
// reported as '\x00'.
std::unexpected<base::Error> Invalid(const char* state, char32_t c) {
  return base::Fail(std::string(state) + ": invalid format " + base::QuoteRune(c));
}

}  // namespace

// The addition is tried only after the product fits. With a = 922337203685477580 and b = 10, c = 7
// gives exactly the 64-bit maximum, while c = 8 fails in the sum.
std::pair<std::int64_t, bool> MulAddInt64(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return {a, false};
  return {sum, true};
}

// "-12.50e1" arrives as Int 1250, frac_exp 2 and Exp 1, and leaves as -1250 and -1. The signs go
// on here because MulAddInt64 adds each new digit upwards, which is right only for a mantissa that
// is not negative.
base::Status FromString_t::Finish() {
  state = nullptr;
  std::int64_t exp = sign_exp ? -Exp : Exp;  // Exp >= 0, so the negation cannot overflow
  // A huge negative exponent with many fraction digits can leave the range.
  if (__builtin_sub_overflow(exp, frac_exp, &exp)) return base::Fail("parse_exp3: overflow");
  Exp = exp;
  if (sign_int) Int = -Int;  // Int >= 0, likewise
  return {};
}

base::Status FromString_t::FracDigit(char32_t c, const char* overflow_text) {
  state = &FromString_t::parse_frac2;
  // After one dropped digit the later ones must go too, even if they would fit: with Int at
  // 922337203685477580 an 8 does not fit but a following 0 would, and taking it would put it in
  // the wrong place.
  if (frac_dropped_) return {};
  auto [v, ok] = MulAddInt64(Int, 10, DigitOf(c));
  if (!ok) {
    if (frac_overflow) return base::Fail(overflow_text);
    // Surplus fraction digits are cut off (truncation, not rounding). Ending the parse here
    // would drop the exponent with them and misread "500.00000000000000000e-2" as 500.
    frac_dropped_ = true;
    return {};
  }
  Int = v;
  // Only digits kept in Int count, so the exponent matches the mantissa after a cut.
  frac_exp += 1;
  return {};
}

// A leading point goes to parse_frac1, which insists on a digit, so "." fails. A point after a
// digit goes to parse_frac2, which may end at once, so "1." is 1.
base::Status FromString_t::parse_int1(char32_t c) {
  if (c == U'-') {
    sign_int = true;
    state = &FromString_t::parse_int3;
  } else if (c == U'+') {
    state = &FromString_t::parse_int3;
  } else if (c == U'.') {
    state = &FromString_t::parse_frac1;
  } else if (c == U'0') {
    state = &FromString_t::parse_int2;
  } else if (IsDigit(c)) {
    Int = DigitOf(c);
    state = &FromString_t::parse_int4;
  } else {
    return Invalid("parse_int1", c);
  }
  return {};
}

base::Status FromString_t::parse_int2(char32_t c) {
  if (c == 0) return Finish();
  if (c == U'.') {
    state = &FromString_t::parse_frac2;
  } else if (IsDigit(c)) {
    // Int is still 0 in this state, so this step cannot overflow and needs no MulAddInt64.
    Int = Int * 10 + DigitOf(c);
    state = &FromString_t::parse_int4;
  } else if (c == U'e' || c == U'E') {
    // A zero with an exponent ("0e0") is what Decimal64 itself writes for zero.
    state = &FromString_t::parse_exp1;
  } else if (c == U'b' || c == U'B') {
    return base::Fail("binary format not supported");
  } else if (c == U'x' || c == U'X') {
    return base::Fail("hexadecimal format not supported");
  } else {
    return Invalid("parse_int2", c);
  }
  return {};
}

base::Status FromString_t::parse_int3(char32_t c) {
  if (c == U'.') {
    state = &FromString_t::parse_frac1;
  } else if (IsDigit(c)) {
    Int = DigitOf(c);
    state = &FromString_t::parse_int4;
  } else {
    return Invalid("parse_int3", c);
  }
  return {};
}

base::Status FromString_t::parse_int4(char32_t c) {
  if (c == 0) return Finish();
  if (c == U'.') {
    state = &FromString_t::parse_frac2;
  } else if (IsDigit(c)) {
    auto [v, ok] = MulAddInt64(Int, 10, DigitOf(c));
    // Integer digits are never cut, since that would change the size of the number. As the sign is
    // applied later, -9223372036854775808 fails here as well.
    if (!ok) return base::Fail("parse_int4: overflow");
    Int = v;
  } else if (c == U'e' || c == U'E') {
    state = &FromString_t::parse_exp1;
  } else {
    return Invalid("parse_int4", c);
  }
  return {};
}

base::Status FromString_t::parse_frac1(char32_t c) {
  if (IsDigit(c)) return FracDigit(c, "parse_frac1: overflow");
  return Invalid("parse_frac1", c);
}

base::Status FromString_t::parse_frac2(char32_t c) {
  if (c == 0) return Finish();
  if (IsDigit(c)) return FracDigit(c, "parse_frac2: overflow");
  if (c == U'e' || c == U'E') {
    state = &FromString_t::parse_exp1;
    return {};
  }
  return Invalid("parse_frac2", c);
}

base::Status FromString_t::parse_exp1(char32_t c) {
  if (c == U'+') {
    state = &FromString_t::parse_exp2;
  } else if (c == U'-') {
    sign_exp = true;
    state = &FromString_t::parse_exp2;
  } else if (IsDigit(c)) {
    Exp = DigitOf(c);
    state = &FromString_t::parse_exp3;
  } else {
    return Invalid("parse_exp1", c);
  }
  return {};
}

base::Status FromString_t::parse_exp2(char32_t c) {
  if (!IsDigit(c)) return Invalid("parse_exp2", c);
  Exp = DigitOf(c);
  state = &FromString_t::parse_exp3;
  return {};
}

base::Status FromString_t::parse_exp3(char32_t c) {
  if (c == 0) return Finish();
  if (!IsDigit(c)) return Invalid("parse_exp3", c);
  auto [v, ok] = MulAddInt64(Exp, 10, DigitOf(c));
  if (!ok) return base::Fail("parse_exp3: overflow");
  Exp = v;
  return {};
}

// After success the run holds signed results; after an error Int and Exp are still unsigned and
// without the fraction count, so "-12x" leaves Int at 12 with sign_int set.
std::pair<FromString_t, base::Status> ParseFloatReader(const std::function<char32_t()>& next,
                                                        bool frac_overflow) {
  FromString_t run;
  run.state = &FromString_t::parse_int1;
  run.frac_overflow = frac_overflow;
  while (run.state != nullptr) {
    const char32_t c = next();
    if (auto st = (run.*run.state)(c); !st) return {run, st};
  }
  return {run, base::Status{}};
}

base::Result<DecimalParts> ParseFloatString(std::string_view text, bool frac_overflow) {
  std::string_view rest = text;
  auto next = [&rest]() -> char32_t {
    // An exhausted view gives 0 on each further call, which every state answers by finishing or
    // failing, so the loop ends.
    if (rest.empty()) return 0;
    const base::DecodedRune r = base::DecodeRune(rest);
    rest.remove_prefix(static_cast<std::size_t>(r.size));
    return r.rune;
  };
  auto [run, st] = ParseFloatReader(next, frac_overflow);
  if (!st) return base::Fail(base::Error(base::Quote(text) + " - " + st.error().Text(), st.error()));
  return DecimalParts{run.Int, run.Exp};
}

base::Result<DecimalParts> ParseFloatByte(std::string_view bytes, bool frac_overflow) {
  return ParseFloatString(bytes, frac_overflow);
}

base::Result<DecimalParts> ParseFloatFloat(bool frac_overflow, double x) {
  if (!std::isfinite(x)) return base::Fail("Inf/Nan not supported");
  // The 'f' form has no exponent, so a large double becomes a long row of digits: 1e21 has 22 of
  // them and overflows the mantissa.
  return ParseFloatString(base::FormatFloat(x, 'f', -1, 64), frac_overflow);
}

}  // namespace null
