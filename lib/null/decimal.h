#pragma once
// The decimal text parser behind Decimal64: reads a decimal number into an exact pair of a
// signed 64-bit mantissa and a power of ten (12.50 is 1250 and -2), with no rounding and no
// floating point in between. A state machine takes one character at a time; each state names
// the next one, ends the parse, or fails with a message naming itself ("parse_int4: overflow").
// Pure functions: safe from any thread; a run (FromString_t) belongs to one caller.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace null {

// Mantissa and exponent of a parsed decimal: the value is Int × 10^Exp.
struct DecimalParts {
  std::int64_t Int = 0;
  std::int64_t Exp = 0;
};

// The state of one run of the parser.
struct FromString_t {
  using State = base::Status (FromString_t::*)(char32_t);

  State state = nullptr;       // takes the next character; nullptr once the parse has finished
  std::int64_t Int = 0;        // mantissa digits so far, without sign
  std::int64_t Exp = 0;        // exponent digits so far, without sign
  std::int64_t frac_exp = 0;   // fraction digits taken into Int
  bool sign_int = false;       // a minus before the mantissa
  bool sign_exp = false;       // a minus before the exponent
  bool frac_overflow = false;  // a fraction that no longer fits is an error (else its surplus digits are dropped)

  base::Status parse_int1(char32_t c);
  base::Status parse_int2(char32_t c);
  base::Status parse_int3(char32_t c);
  base::Status parse_int4(char32_t c);
  base::Status parse_frac1(char32_t c);
  base::Status parse_frac2(char32_t c);
  base::Status parse_exp1(char32_t c);
  base::Status parse_exp2(char32_t c);
  base::Status parse_exp3(char32_t c);

 private:
  // Set once a fraction digit did not fit: the digits after it are dropped too, but an exponent
  // that follows is still read, since it scales the digits that were kept.
  bool frac_dropped_ = false;

  base::Status Finish();
  base::Status FracDigit(char32_t c, const char* overflow_text);
};

// a × b + c, or (a, false) when the product or the sum leaves the signed 64-bit range.
std::pair<std::int64_t, bool> MulAddInt64(std::int64_t a, std::int64_t b, std::int64_t c);

// The parser loop. `next` hands out one code point per call and 0 at the end of the input, so
// a code-0 character inside the text ends the parse there too. Returns the final run (its
// fields as far as they got) and the state's error, unwrapped.
std::pair<FromString_t, base::Status> ParseFloatReader(const std::function<char32_t()>& next,
                                                        bool frac_overflow);

// Runs the parser over the whole text (UTF-8). A failure reads `"<text>" - <state's message>`
// and wraps the state's error.
base::Result<DecimalParts> ParseFloatString(std::string_view text, bool frac_overflow);
base::Result<DecimalParts> ParseFloatByte(std::string_view bytes, bool frac_overflow);

// A double as a decimal, through its shortest plain decimal text (0.1 is 1 and -1).
// Infinities and NaN fail with "Inf/Nan not supported".
base::Result<DecimalParts> ParseFloatFloat(bool frac_overflow, double x);

}  // namespace null
