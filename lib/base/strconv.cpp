/*
 * Converts numbers, booleans, durations and quoted text to and from strings after the rules of
 * Go's strconv and time packages, error texts included, and decodes and encodes UTF-8. Integer
 * parsing runs through ParseUintAs, to which ParseIntFull adds the sign and the signed range. Most
 * decimal float formats take their digits from std::to_chars, turn them into a Decimal and let
 * FmtE or FmtF lay them out; fixed decimals with a given precision come straight from to_chars.
 * Quoting walks the text with DecodeRune and asks IsPrint what may stay as it is. No function
 * keeps state between calls, so there is no order to observe.
 */
#include "lib/base/strconv.h"

#include <unicode/uchar.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
// DecodeRune returns this with size 1 for a byte that is not valid UTF-8. A real U+FFFD in the
// text has size 3, so callers must look at both values.
constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

// A double rounded to float as IEEE arithmetic (and Go) does, beyond the float range too, where
// a plain C++ conversion is undefined: values from halfway between the largest float and 2^128 up
// become infinite.
float ToFloat32(double v) {
  // Equals 2^128 - 2^103, midway between the largest float, 2^128 - 2^104, and 2^128. A tie goes
  // to the even side, which is infinity, hence >= in the test below.
  constexpr double kHalfwayToInf = 0x1.ffffffp127;
  if (std::isfinite(v) && std::fabs(v) >= kHalfwayToInf) {
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  // Above the largest float but below the halfway point the nearest float is the largest one. NaN
  // and infinities skip both tests and convert directly.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
    return v > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(v);
}

// Folds ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- Integers ----

Error NumError(std::string_view func, std::string_view num, std::string_view why) {
  std::string text = "strconv.";
  // Quoting the input keeps control characters and bad bytes readable, as in strconv.ParseInt:
  // parsing "1x": invalid syntax.
  text.append(func).append(": parsing ").append(Quote(num)).append(": ").append(why);
  return Error(std::move(text));
}

// Go's rule for '_' in number literals: only between digits, or right after a base prefix.
bool UnderscoreOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // A base prefix counts as a digit, so "0x_1f" passes while "_1" does not.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses an underscore at the start, after another underscore as in "1__2", and after a
      // point or sign.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must also be followed by a digit: "1_.5" fails here, and a trailing one fails
    // at the final return.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// `s0` is the text the error messages quote: `s` with the sign ParseInt took off.
NumParse<std::uint64_t> ParseUintAs(std::string_view func, std::string_view s, std::string_view s0, int base,
                                    int bit_size) {
  // The two kinds of failure differ: a syntax error leaves out_of_range unset, while overflow sets
  // it and puts the largest allowed number in value. ParseIntFull needs that difference to clamp.
  NumParse<std::uint64_t> r;
  if (s.empty()) {
    r.error = NumError(func, s0, "invalid syntax");
    return r;
  }
  // Remembered because base is overwritten below, and underscores are accepted only when the
  // caller left the base open.
  const bool base0 = base == 0;
  // Keeps the prefix, which UnderscoreOk must see to accept "0x_1f" after s has lost its first two
  // characters.
  const std::string_view digits_text = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // At least one character must follow the prefix. A bare "0x" falls to the octal branch,
      // where 'x' is no digit and gives a syntax error.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        // A leading zero means octal: "017" is 15 and "08" is an error. A lone "0" leaves no
        // digits to read and comes out as 0.
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    r.error = NumError(func, s0, "invalid base " + std::to_string(base));
    return r;
  }
  if (bit_size == 0) {
    bit_size = 64;
  } else if (bit_size < 0 || bit_size > 64) {
    r.error = NumError(func, s0, "invalid bit size " + std::to_string(bit_size));
    return r;
  }
  // 64 bits are handled apart because shifting a 64-bit one by 64 is undefined. For 8 bits the
  // limit is 255.
  const std::uint64_t max_value = bit_size == 64 ? std::numeric_limits<std::uint64_t>::max()
                                                 : (std::uint64_t{1} << bit_size) - 1;
  // The smallest n for which n*base overflows 64 bits.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(base) + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    int d;
    if (c == '_' && base0) {
      // Only noted here; placement is checked after the loop, so a number that is also too large
      // reports the range error first.
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters stand for 10 to 35 whatever the base; the check against base below then refuses
      // 'g' in base 16.
      d = Lower(c) - 'a' + 10;
    } else {
      r.error = NumError(func, s0, "invalid syntax");
      return r;
    }
    if (d >= base) {
      r.error = NumError(func, s0, "invalid syntax");
      return r;
    }
    // Must come before the multiplication. In base 10 the cutoff is 1844674407370955162, and ten
    // times that no longer fits 64 bits.
    if (n >= cutoff) {
      r.value = max_value;
      r.error = NumError(func, s0, "value out of range");
      r.out_of_range = true;
      return r;
    }
    n *= static_cast<std::uint64_t>(base);
    const std::uint64_t n1 = n + static_cast<std::uint64_t>(d);
    // The first test catches a wrap in the addition, the second a narrower width: for 8 bits,
    // "256" reaches 25 * 10 + 6 and exceeds 255.
    if (n1 < n || n1 > max_value) {
      r.value = max_value;
      r.error = NumError(func, s0, "value out of range");
      r.out_of_range = true;
      return r;
    }
    n = n1;
  }
  if (underscores && !UnderscoreOk(digits_text)) {
    r.error = NumError(func, s0, "invalid syntax");
    return r;
  }
  r.value = n;
  return r;
}

// An error wins over the value, so the clamped number of an overflow is lost here. Callers who
// want it use the Full functions.
template <class T>
Result<T> ToResult(NumParse<T> r) {
  if (r.error) return std::unexpected(std::move(*r.error));
  return r.value;
}

// ---- Floats ----

// A decimal digit string d1 d2 ... dn with the value 0.d1d2...dn × 10^dp; zero has no digits.
struct Decimal {
  // ASCII digits without a point. 123.45 is "12345" with dp 3, and 0.00012 is "12" with dp -3.
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Reads std::to_chars scientific output ("1.2345e+08", "5e-324") into a Decimal, trailing zeros
// dropped, as Go's digit generators leave them.
Decimal FromScientific(std::string_view s) {
  Decimal dec;
  // The sign is dropped because the formatter takes it from the bits of the value, which also
  // keeps the minus of negative zero.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') dec.d.push_back(s[i]);
  }
  int exp = 0;
  if (i < s.size()) {
    std::string_view e = s.substr(i + 1);
    // std::from_chars accepts a minus but no plus, so the plus has to be removed or the exponent
    // would stay 0.
    if (!e.empty() && e[0] == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
  }
  while (!dec.d.empty() && dec.d.back() == '0') dec.d.pop_back();
  // Zero loses all its digits to the trimming above, and this empty form is what FmtE and FmtF
  // recognise as zero.
  if (dec.d.empty()) {
    dec.dp = 0;
  } else {
    // Scientific text has one digit before the point, while Decimal has none: "1.2345e+08" becomes
    // "12345" with dp 9.
    dec.dp = exp + 1;
  }
  return dec;
}

std::string ScientificChars(double v, int bit_size, int prec) {
  // Room for 17 significant digits of a double (or `prec` more), the sign, point and exponent.
  std::string buf(static_cast<std::size_t>(prec < 0 ? 0 : prec) + 40, '\0');
  std::to_chars_result r;
  // The float overload matters for the shortest form: 0.1 held as a float gives "1e-01", but as a
  // double it would need many more digits. A negative prec asks for the fewest digits that read
  // back to the same value.
  if (bit_size == 32) {
    const float f = ToFloat32(v);
    r = prec < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::scientific)
                 : std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::scientific, prec);
  } else {
    r = prec < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific)
                 : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, prec);
  }
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

void AppendExponentDigits(std::string& out, int exp, int min_digits) {
  // Expects exp without its sign, which callers write first. With a minimum of 2, 5 becomes "05"
  // and 324 stays "324".
  std::string digits = std::to_string(exp);
  for (int i = static_cast<int>(digits.size()); i < min_digits; ++i) out.push_back('0');
  out += digits;
}

// %e: -d.ddddde±dd
void FmtE(std::string& out, bool neg, const Decimal& d, int prec, char fmt) {
  // Cuts or pads digits but never rounds, so the Decimal must already be rounded to prec + 1
  // digits. "123" with dp 3 and prec 4 gives 1.2300e+02.
  if (neg) out.push_back('-');
  out.push_back(d.nd() != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    const int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<std::size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  // The point moves one place right compared with Decimal, hence dp - 1. Zero gets exponent 0.
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  AppendExponentDigits(out, exp, 2);
}

// %f: -ddddddd.ddddd
void FmtF(std::string& out, bool neg, const Decimal& d, int prec) {
  if (neg) out.push_back('-');
  if (d.dp > 0) {
    // When the number has fewer digits than places before the point, zeros fill the rest: "12"
    // with dp 4 becomes 1200.
    int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<std::size_t>(m));
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // Index of the digit for this decimal place. It is negative for zeros right after the point:
      // "12" with dp -1 and prec 3 tries -1, 0, 1 and writes 0.012.
      const int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < d.nd() ? d.d[static_cast<std::size_t>(j)] : '0');
    }
  }
}

// 1.0 as a double is held as mant 2^52, exp 0, mantbits 52. The sign is kept apart so that
// negative zero is not lost.
struct FloatBits {
  std::uint64_t mant;
  int exp;  // value = mant × 2^(exp − mantbits)
  bool neg;
  int mantbits;
};

FloatBits Decompose(double v, int bit_size) {
  FloatBits fb{};
  if (bit_size == 32) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(ToFloat32(v));
    fb.neg = (bits >> 31) != 0;
    fb.mantbits = 23;
    int exp = static_cast<int>((bits >> 23) & 0xFF);
    fb.mant = bits & ((1u << 23) - 1);
    // An exponent field of zero marks a subnormal or zero: it has no implied leading bit and uses
    // the same scale as field 1. Other values get that bit added.
    if (exp == 0) {
      exp = 1;
    } else {
      fb.mant |= std::uint64_t{1} << 23;
    }
    fb.exp = exp - 127;
  } else {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    fb.neg = (bits >> 63) != 0;
    fb.mantbits = 52;
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    fb.mant = bits & ((std::uint64_t{1} << 52) - 1);
    // Same rule as for floats, with the wider fields of a double: 1.0 has exponent field 1023,
    // which becomes 0.
    if (exp == 0) {
      exp = 1;
    } else {
      fb.mant |= std::uint64_t{1} << 52;
    }
    fb.exp = exp - 1023;
  }
  return fb;
}

// %b: -ddddp±ddd, the binary mantissa and exponent.
std::string FmtB(const FloatBits& fb) {
  std::string out;
  if (fb.neg) out.push_back('-');
  out += std::to_string(fb.mant);
  out.push_back('p');
  // The mantissa is printed as a whole number, so its fraction bits come off the exponent: 1.0
  // gives 4503599627370496p-52. A minus comes from to_string, so only the plus is added by hand.
  const int exp = fb.exp - fb.mantbits;
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
  return out;
}

// %x: -0x1.yyyyp±dd, rounded to `prec` hex digits (-1: all that are needed).
std::string FmtX(FloatBits fb, int prec, char fmt) {
  std::uint64_t mant = fb.mant;
  int exp = fb.exp;
  // Zero has no leading 1 to align, so its exponent is set by hand to print as p+00.
  if (mant == 0) exp = 0;
  // Put the leading 1 at bit 60.
  mant <<= 60 - fb.mantbits;
  // Only subnormals need this loop; the exponent drops with each shift so that the value stays the
  // same.
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even: or-ing in the lowest kept bit pushes an exact half over the limit only
    // when that bit is odd.
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding may carry past the leading 1. With prec 0, 1.5 becomes 2, which is shifted back to
    // 1 with the exponent raised: 0x1p+01.
    if ((mant & (std::uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  std::string out;
  if (fb.neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  // Pushes the leading 1 out at the top, so that each fraction digit can be read from bits 60 to
  // 63.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    // Stops once the remaining bits are zero, which leaves no trailing zeros.
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  AppendExponentDigits(out, exp, 2);
  return out;
}

// Whether an out-of-range decimal or hexadecimal text is too large (rather than too small):
// the position of its first non-zero digit relative to the point, plus its exponent.
bool IsOverflow(std::string_view num, bool hex) {
  // Needed because std::from_chars reports too large and too small with the same code. "1e400"
  // gives 1 + 400, above zero, so overflow; "0.001e-400" gives -2 - 400, so underflow.
  long long pos = 0;  // digits before the point, counted from the first non-zero one
  bool seen_nonzero = false, after_point = false;
  std::size_t i = 0;
  long long leading_fraction_zeros = 0;
  for (; i < num.size(); ++i) {
    const char c = Lower(num[i]);
    if (c == '.') {
      after_point = true;
      continue;
    }
    if ((hex && c == 'p') || (!hex && c == 'e')) break;
    if (c != '0') seen_nonzero = true;
    if (!after_point && seen_nonzero) ++pos;
    if (after_point && !seen_nonzero) ++leading_fraction_zeros;
  }
  long long exp = 0;
  if (i < num.size()) {
    std::string_view e = num.substr(i + 1);
    bool neg = false;
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
      neg = e[0] == '-';
      e.remove_prefix(1);
    }
    // Capped so that a very long exponent cannot overflow the sum; the cap still decides the sign
    // for texts of ordinary length.
    for (const char c : e) exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000LL);
    if (neg) exp = -exp;
  }
  // A hexadecimal digit is worth four binary places, and the exponent of such a number is a power
  // of two, so the digit count is scaled before adding.
  const long long magnitude = (pos > 0 ? pos : -leading_fraction_zeros) * (hex ? 4 : 1) + exp;
  return magnitude > 0;
}

// Go's "inf", "infinity" and "nan" spellings; the length read, 0 when there is none.
std::size_t SpecialFloat(std::string_view s, double& v) {
  auto prefix_len = [](std::string_view a, std::string_view word) {
    std::size_t n = 0;
    while (n < a.size() && n < word.size() && Lower(a[n]) == word[n]) ++n;
    return n;
  };
  if (s.empty()) return 0;
  double sign = 1;
  std::size_t nsign = 0;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    nsign = 1;
    rest.remove_prefix(1);
  } else if (Lower(s[0]) == 'n') {
    if (prefix_len(s, "nan") == 3) {
      v = std::numeric_limits<double>::quiet_NaN();
      return 3;
    }
    return 0;
  }
  std::size_t n = prefix_len(rest, "infinity");
  // A partial word such as "infin" counts as "inf" of length 3. ParseFloat then sees that text is
  // left over and refuses it.
  if (n > 3 && n < 8) n = 3;
  if (n == 3 || n == 8) {
    v = sign * std::numeric_limits<double>::infinity();
    return nsign + n;
  }
  return 0;
}

// ---- Quoting ----

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kLowerHex[b >> 4]);
  out.push_back(kLowerHex[b & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Only the quote in use is escaped, so an apostrophe inside double quotes stays as it is. This
  // test comes before the printable one because both characters are printable.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    // Keeps a broken byte recognisable: a lone FF is written as \xff, whereas a real U+FFFD has
    // size 3 and goes through the normal path.
    if (d.size == 1 && d.rune == kRuneError) {
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    // The size is at least 1 for text that is not empty, bad bytes included, so the loop always
    // moves forward.
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  out.push_back(quote);
  return out;
}

std::string QuoteRuneWith(char32_t r, bool ascii_only) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
  return out;
}

// The quoting of Go's time package for texts in its error messages: every byte outside
// printable ASCII as \xNN.
std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Works on bytes, not characters, so a micro sign shows as \xc2\xb5, where Quote would leave
    // it readable. The cast keeps bytes from 0x80 up from comparing as negative.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      AppendHexByte(out, c);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

Error InvalidDuration(std::string_view orig) { return Error("time: invalid duration " + TimeQuote(orig)); }

}  // namespace

// ---- Integers ----

NumParse<std::uint64_t> ParseUintFull(std::string_view s, int base, int bit_size) {
  // Takes no sign: "+5" fails because '+' is not a digit.
  return ParseUintAs("ParseUint", s, s, base, bit_size);
}

NumParse<std::int64_t> ParseIntFull(std::string_view s, int base, int bit_size) {
  NumParse<std::int64_t> r;
  if (s.empty()) {
    r.error = NumError("ParseInt", s, "invalid syntax");
    return r;
  }
  // Error texts show the input with its sign, so it is kept before the sign is stripped.
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  NumParse<std::uint64_t> u = ParseUintAs("ParseInt", s, s0, base, bit_size);
  // Range errors go on, since value then holds the unsigned maximum and the signed checks below
  // clamp it and write the signed error.
  if (u.error && !u.out_of_range) {
    r.error = std::move(u.error);
    return r;
  }
  if (bit_size == 0) bit_size = 64;
  // The bit size is known to be 1 to 64 here, because ParseUintAs has refused the rest. For 8 bits
  // the cutoff is 128.
  const std::uint64_t cutoff = std::uint64_t{1} << (bit_size - 1);
  if (!neg && u.value >= cutoff) {
    r.value = static_cast<std::int64_t>(cutoff - 1);
    r.error = NumError("ParseInt", s0, "value out of range");
    r.out_of_range = true;
    return r;
  }
  // The negative side reaches one further: with 8 bits "-128" passes, "-129" gives -128 with an
  // error, and "128" gives 127 with an error.
  if (neg && u.value > cutoff) {
    // For 64 bits the cutoff, 2^63, has no positive signed form to negate, so the minimum is named
    // directly.
    r.value = bit_size == 64 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(cutoff);
    r.error = NumError("ParseInt", s0, "value out of range");
    r.out_of_range = true;
    return r;
  }
  // Negate in unsigned arithmetic so that the most negative value does not overflow.
  r.value = static_cast<std::int64_t>(neg ? ~u.value + 1 : u.value);
  return r;
}

Result<std::int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  return ToResult(ParseIntFull(s, base, bit_size));
}

Result<std::uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  return ToResult(ParseUintFull(s, base, bit_size));
}

Result<bool> ParseBool(std::string_view s) {
  // Only these spellings count. Mixed case such as "tRUE", words like "yes" and the empty string
  // are errors.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::unexpected(NumError("ParseBool", s, "invalid syntax"));
}

std::string FormatUint(std::uint64_t v, int base) {
  // std::to_chars requires a base from 2 to 36, so others fall back to 10.
  if (base < 2 || base > 36) base = 10;
  char buf[65];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

std::string FormatInt(std::int64_t v, int base) {
  if (base < 2 || base > 36) base = 10;
  // Base 2 needs up to 64 digits and a sign. to_chars writes no terminator, so the string is built
  // from the end pointer.
  char buf[66];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

// ---- Floats ----

std::string FormatFloat(double v, char fmt, int prec, int bit_size) {
  if (bit_size != 32) bit_size = 64;
  // Rounding comes first so that the later tests see the float: 1e39 with 32 bits is already
  // infinite and prints +Inf.
  const double value = bit_size == 32 ? static_cast<double>(ToFloat32(v)) : v;
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const FloatBits fb = Decompose(value, bit_size);
  if (fmt == 'b') return FmtB(fb);
  if (fmt == 'x' || fmt == 'X') return FmtX(fb, prec, fmt);
  const bool neg = fb.neg;
  const bool shortest = prec < 0;
  std::string out;
  // The result carries its own sign and needs no Decimal. The buffer leaves 340 places besides
  // prec, and the largest double has 309 digits before the point.
  if (fmt == 'f' && !shortest) {
    // Fixed decimals are correctly rounded by to_chars, exactly as Go rounds them.
    std::string buf(static_cast<std::size_t>(prec) + 340, '\0');
    std::to_chars_result r;
    if (bit_size == 32) {
      r = std::to_chars(buf.data(), buf.data() + buf.size(), ToFloat32(value), std::chars_format::fixed,
                        prec);
    } else {
      r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, prec);
    }
    buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
    return buf;
  }
  // An unknown format character comes back as a percent sign and that character, 'q' giving "%q".
  // NaN and infinities have returned earlier and ignore the format.
  if (fmt != 'e' && fmt != 'E' && fmt != 'f' && fmt != 'g' && fmt != 'G') {
    out.push_back('%');
    out.push_back(fmt);
    return out;
  }
  Decimal digs;
  if (shortest) {
    digs = FromScientific(ScientificChars(value, bit_size, -1));
    switch (fmt) {
      case 'e':
      case 'E': prec = std::max(digs.nd() - 1, 0); break;
      // Decimals needed to show every digit: 123.45 has 5 digits with dp 3, so 2. For 100 the
      // digits are "1" with dp 3, and the negative result becomes 0.
      case 'f': prec = std::max(digs.nd() - digs.dp, 0); break;
      default: prec = digs.nd(); break;
    }
  } else {
    if (fmt == 'g' || fmt == 'G') {
      // In the g formats prec counts significant digits, at least one. Scientific output counts
      // digits after the point, hence prec - 1 in the next line.
      if (prec == 0) prec = 1;
      digs = FromScientific(ScientificChars(value, bit_size, prec - 1));
    } else {
      digs = FromScientific(ScientificChars(value, bit_size, prec));
    }
  }
  switch (fmt) {
    case 'e':
    case 'E': FmtE(out, neg, digs, prec, fmt); break;
    case 'f': FmtF(out, neg, digs, prec); break;
    default: {
      int eprec = prec;
      // Extra precision must not delay the exponent form when the digits already reach the point.
      // If they do not, as for 100000 with prec 10, the limit stays 10 and the number prints in
      // full.
      if (eprec > digs.nd() && digs.nd() >= digs.dp) eprec = digs.nd();
      // Shortest digits switch to the exponent form as %g with precision 6 would.
      if (shortest) eprec = 6;
      const int exp = digs.dp - 1;
      // In shortest form 123456 has exponent 5 and stays fixed, while 1000000 has 6 and becomes
      // 1e+06. At the small end 0.0001 stays fixed and 0.00001 becomes 1e-05.
      if (exp < -4 || exp >= eprec) {
        if (prec > digs.nd()) prec = digs.nd();
        FmtE(out, neg, digs, prec - 1, fmt == 'g' ? 'e' : 'E');
      } else {
        // Drops padding zeros: 1.5 with prec 6 has 2 digits and dp 1, so one decimal is written.
        if (prec > digs.dp) prec = digs.nd();
        FmtF(out, neg, digs, std::max(prec - digs.dp, 0));
      }
      break;
    }
  }
  return out;
}

std::string FormatFloatJson(double v, int bit_size) {
  // JSON has no notation for NaN or infinity, so this function answers null for them and reports
  // no error.
  if (!std::isfinite(v)) return "null";
  if (bit_size != 32) bit_size = 64;
  const double abs = std::fabs(v);
  char fmt = 'f';
  if (abs != 0) {
    // For 32 bits the bounds are compared as floats, so the choice follows the number that is
    // printed. 1e20 is written out as 21 digits, 1e21 becomes 1e+21. Zero is kept out because it
    // lies below the lower bound.
    if (bit_size == 64 ? (abs < 1e-6 || abs >= 1e21)
                       : (ToFloat32(abs) < 1e-6f || ToFloat32(abs) >= 1e21f)) {
      fmt = 'e';
    }
  }
  std::string out = FormatFloat(v, fmt, -1, bit_size);
  if (fmt == 'e') {
    // e-07 becomes e-7.
    const std::size_t n = out.size();
    // Only small negative exponents are padded with a zero: the exponent form starts at 1e21 on
    // the upper side, so positive exponents have two digits anyway. "1e-10" is left alone.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
      out[n - 2] = out[n - 1];
      out.pop_back();
    }
  }
  return out;
}

Result<double> ParseFloat(std::string_view s, int bit_size) {
  auto syntax = [&] { return std::unexpected(NumError("ParseFloat", s, "invalid syntax")); };
  double special = 0;
  // Tried before the character scan, which would refuse these letters. Text after the word, as in
  // "infx", is a syntax error.
  if (const std::size_t n = SpecialFloat(s, special); n != 0) {
    if (n != s.size()) return syntax();
    return special;
  }
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  bool hex = false;
  if (body.size() >= 2 && body[0] == '0' && Lower(body[1]) == 'x') {
    hex = true;
    // std::from_chars reads hexadecimal digits without the 0x, so the prefix has to go.
    body.remove_prefix(2);
  }
  if (body.empty()) return syntax();
  // Only the characters of a number may appear; '_' is checked by Go's literal rule.
  std::string clean;
  clean.reserve(body.size());
  bool underscores = false, has_p = false, has_digit = false;
  for (const char c : body) {
    const char l = Lower(c);
    if (c == '_') {
      underscores = true;
      continue;
    }
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
                         (hex ? (l == 'p' || (l >= 'a' && l <= 'f')) : l == 'e');
    // Checks the characters, not their order. A misplaced sign or second point makes from_chars
    // stop early, which the test of r.ptr below catches.
    if (!allowed) return syntax();
    if (l == 'p') has_p = true;
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f' && !has_p)) has_digit = true;
    clean.push_back(c);
  }
  if (!has_digit) return syntax();
  if (underscores && !UnderscoreOk(s)) return syntax();
  // Go requires the binary exponent of a hexadecimal mantissa; from_chars would not.
  if (hex && !has_p) return syntax();
  // One sign has been taken already. from_chars would accept another minus, and "--5" would read
  // as 5.
  if (!clean.empty() && (clean[0] == '+' || clean[0] == '-')) return syntax();
  const char* first = clean.data();
  const char* last = clean.data() + clean.size();
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  double value = 0;
  std::from_chars_result r;
  // Parsed straight to float, because going through double first would round twice and could end
  // on a neighbouring float.
  if (bit_size == 32) {
    float f = 0;
    r = std::from_chars(first, last, f, format);
    value = f;
  } else {
    r = std::from_chars(first, last, value, format);
  }
  // from_chars leaves the target unchanged in this case, so IsOverflow has to work out from the
  // text which end was passed.
  if (r.ec == std::errc::result_out_of_range) {
    if (IsOverflow(clean, hex)) {
      return std::unexpected(NumError("ParseFloat", s, "value out of range"));
    }
    value = 0;  // underflow reads as zero, as Go does
  } else if (r.ec != std::errc() || r.ptr != last) {
    return syntax();
  }
  // The sign is applied last, so "-0" and a negative underflow both give negative zero.
  return neg ? -value : value;
}

// ---- Durations ----

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Largest duration: 2562047h47m16.854775808s
  char buf[32];
  // The text is built from its end towards its start: w is the index of the first character
  // written so far, and units go in before their numbers.
  int w = sizeof buf;
  std::uint64_t u = static_cast<std::uint64_t>(d.count());
  const bool neg = d.count() < 0;
  // Negated as unsigned, since the magnitude of the smallest duration, 2^63, does not fit the
  // signed type.
  if (neg) u = ~u + 1;
  // Writes the fraction v / 10^prec without trailing zeros (and without the point when it is 0);
  // leaves v / 10^prec in v.
  auto frac = [&](std::uint64_t& v, int prec) {
    // Digits come out from the right, and nothing is printed until the first that is not zero. For
    // 1.5 seconds eight zeros are skipped, then "5" and the point are written, and 1 stays in v.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const auto digit = static_cast<char>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
  };
  auto integer = [&](std::uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // Below one second the unit shrinks to fit and prec is the number of decimal places between it
  // and a nanosecond: 1500 ns becomes 1.5µs.
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // The two UTF-8 bytes go in reversed, since the buffer fills backwards.
      buf[--w] = '\xB5';  // U+00B5 micro sign, C2 B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    frac(u, prec);
    integer(u);
  } else {
    buf[--w] = 's';
    frac(u, 9);
    integer(u % 60);
    u /= 60;
    // Once a larger unit appears, the smaller ones are written even when zero: 3600 seconds give
    // 1h0m0s.
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, buf + sizeof buf);
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  // 2^63 is the magnitude of the most negative duration and one more than the largest positive
  // one. It is allowed while summing and settled against the sign at the end.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number that needs no unit, with or without a sign; "00" does not match and
  // fails for lack of one.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::unexpected(InvalidDuration(orig));
  // Each round reads a number and its unit and adds it to d. Order and repetition of units are not
  // checked, so "30m1h" is valid and "1m1m" is two minutes.
  while (!s.empty()) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::unexpected(InvalidDuration(orig));
    // The integer part.
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tested before multiplying so that v * 10 cannot wrap; the second test then catches the
      // added digit.
      if (v > kLimit / 10) return std::unexpected(InvalidDuration(orig));
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return std::unexpected(InvalidDuration(orig));
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction: digits beyond 64-bit precision are read but ignored.
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // f and scale stop together, so their ratio remains the fraction read so far while the
        // rest of the digits are consumed.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Either side of the point may be missing, as in "1.s" or ".5s", but not both.
    if (!pre && !post) return std::unexpected(InvalidDuration(orig));
    std::size_t k = 0;
    // The unit is everything up to the next digit or point, so "1h-3m" is refused for the unknown
    // unit "h-".
    for (; k < s.size(); ++k) {
      if (s[k] == '.' || (s[k] >= '0' && s[k] <= '9')) break;
    }
    if (k == 0) return std::unexpected(Error("time: missing unit in duration " + TimeQuote(orig)));
    const std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    std::uint64_t unit;
    if (u == "ns") {
      unit = 1;
    } else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {  // micro sign and Greek mu
      unit = 1'000;
    } else if (u == "ms") {
      unit = 1'000'000;
    } else if (u == "s") {
      unit = 1'000'000'000;
    } else if (u == "m") {
      unit = 60'000'000'000;
    } else if (u == "h") {
      unit = 3'600'000'000'000;
    } else {
      return std::unexpected(
          Error("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig)));
    }
    // The division checks the product without computing it, since v * unit might wrap.
    if (v > kLimit / unit) return std::unexpected(InvalidDuration(orig));
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      // The whole part may already stand at the limit, so the fraction needs a check of its own.
      // For "1.5h", f is 5 and scale 10, which adds 1800000000000 ns.
      if (v > kLimit) return std::unexpected(InvalidDuration(orig));
    }
    d += v;
    if (d > kLimit) return std::unexpected(InvalidDuration(orig));
  }
  // Negated before the cast, so a sum of 2^63 turns into the smallest duration without signed
  // overflow.
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(~d + 1));
  // Without a minus, 2^63 itself is one too many.
  if (d > kLimit - 1) return std::unexpected(InvalidDuration(orig));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d));
}

// ---- Quoting ----

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteToAscii(std::string_view s) { return QuoteWith(s, '"', true); }
std::string QuoteRune(char32_t r) { return QuoteRuneWith(r, false); }
std::string QuoteRuneToAscii(char32_t r) { return QuoteRuneWith(r, true); }

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    s.remove_prefix(static_cast<std::size_t>(d.size));
    // Characters of several bytes are fine between backquotes, a real U+FFFD included; the test
    // after this block therefore sees only broken bytes as kRuneError.
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;  // an invisible byte order mark
      continue;
    }
    if (d.rune == kRuneError) return false;
    // A backquoted text has no escapes, so it cannot hold a backquote, and control characters,
    // newline included, are refused. Tab is the exception.
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

bool IsPrint(char32_t r) {
  // Latin-1 is answered without the Unicode tables. 0x7F to 0xA0 is not printable, which includes
  // the no-break space.
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    if (r >= 0xA1 && r <= 0xFF) return r != 0xAD;  // the soft hyphen is a format character
    return false;
  }
  if (r > kMaxRune) return false;
  // Letters, marks, numbers, punctuation and symbols count as printable. Space separators are
  // absent, so the ASCII space handled above is the only printable space; control, format and
  // unassigned characters are refused too.
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
  }
}

DecodedRune DecodeRune(std::string_view s) {
  // Size 0 occurs only for empty text, so a loop that advances by the size must test for the end
  // first.
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // Also answers false past the end of the text, so a character cut off at the end counts as
  // broken and no byte beyond it is read.
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
  };
  auto bits = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  // Starts at C2 because C0 and C1 could only begin overlong forms. D0 A1 gives (0x10 << 6) |
  // 0x21, which is U+0421.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    // A broken sequence consumes only its first byte, so a valid character starting right after it
    // is still found.
    if (!cont(1, lo, hi) || !cont(2)) return {kRuneError, 1};
    return {(static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // No overlong forms (F0 80..8F) and nothing beyond U+10FFFF (F4 90..).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return {kRuneError, 1};
    return {(static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), 4};
  }
  // Reached by stray continuation bytes 80 to BF, by C0 and C1, and by F5 and above.
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values beyond U+10FFFF have no valid UTF-8 form, so the replacement character
  // is written for them.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace base
