#pragma once
// Number, duration and quoted-text conversions with the exact texts and error messages of Go's
// strconv and time packages, which the system's messages, logs and files are written in.
// All functions are pure and safe from any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

// ---- Integers ----

// The outcome of an integer parse in Go's (value, err) form. On "value out of range" `value` is
// the limit nearest to the text (as Go returns it), on every other failure 0.
template <class T>
struct NumParse {
  T value = 0;
  std::optional<Error> error;  // "strconv.ParseInt: parsing \"x\": invalid syntax" etc.
  bool out_of_range = false;   // the error is "value out of range"
};

// Go's strconv.ParseInt / ParseUint. `base` 0 reads a "0x", "0o", "0b" or leading-"0" (octal)
// prefix and allows '_' between digits; 2..36 read that base without a prefix. `bit_size` 0 means
// 64. Errors: "strconv.ParseInt: parsing \"12a\": invalid syntax", "...: value out of range",
// "...: invalid base 1", "...: invalid bit size 65".
NumParse<std::int64_t> ParseIntFull(std::string_view s, int base = 0, int bit_size = 64);
NumParse<std::uint64_t> ParseUintFull(std::string_view s, int base = 0, int bit_size = 64);
// The same as a Result, for callers that do not need the clamped value.
Result<std::int64_t> ParseInt(std::string_view s, int base = 0, int bit_size = 64);
Result<std::uint64_t> ParseUint(std::string_view s, int base = 0, int bit_size = 64);

// Go's strconv.ParseBool: "1 t T TRUE true True" and "0 f F FALSE false False";
// anything else is "strconv.ParseBool: parsing \"x\": invalid syntax".
Result<bool> ParseBool(std::string_view s);

// Go's strconv.FormatInt / FormatUint: lower-case digits in base 2..36 (other bases give 10).
std::string FormatInt(std::int64_t v, int base = 10);
std::string FormatUint(std::uint64_t v, int base = 10);

// ---- Floats ----

// Go's strconv.FormatFloat for `fmt` 'e', 'E', 'f', 'g', 'G', 'b', 'x', 'X'. `prec` -1 gives the
// shortest digits that read back to the same value at `bit_size` (32 or 64); 'g' then switches to
// the exponent form when the exponent is < -4 or >= 6 (1e+06, 100000, 1e-05, 0.0001).
// NaN is "NaN", infinities "+Inf" and "-Inf". An unknown fmt gives "%" followed by it, as Go.
std::string FormatFloat(double v, char fmt, int prec, int bit_size);

// A float as encoding/json writes it: shortest digits, the exponent form only when the absolute
// value is below 1e-6 or at least 1e21, with a two-digit negative exponent shortened ("1e-7").
// JSON has no NaN or infinity: those give "null" (the writer's choice for non-finite numbers).
std::string FormatFloatJson(double v, int bit_size = 64);

// Go's strconv.ParseFloat: decimal or "0x" hexadecimal mantissa with exponent, "inf",
// "infinity", "nan" in any case; '_' between digits. A value too large fails with
// "strconv.ParseFloat: parsing \"1e999\": value out of range" (one too small reads as 0);
// bad text fails with "...: invalid syntax".
Result<double> ParseFloat(std::string_view s, int bit_size = 64);

// ---- Durations ----

// Go's time.Duration String: "850ns", "12.5µs", "1.234567ms", "1m30.25s", "2h0m0s", "0s", "-1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Go's time.ParseDuration: a signed sequence of decimal numbers with units ns us µs μs ms s m h
// ("1h30m", "-1.5h", "300ms"); a bare "0" is zero. Errors: "time: invalid duration \"x\"",
// "time: missing unit in duration \"1\"", "time: unknown unit \"d\" in duration \"1d\"".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// ---- Quoting ----

// Go's strconv.Quote (what %q prints): double quotes; \a \b \f \n \r \t \v \\ \" escapes; \xNN
// for each byte of invalid UTF-8 and for other control bytes; \uNNNN or \UNNNNNNNN for
// non-printable code points; printable Unicode as is.
std::string Quote(std::string_view s);
// Go's strconv.QuoteToASCII (%+q): as Quote but every non-ASCII code point escaped.
std::string QuoteToAscii(std::string_view s);
// Go's strconv.QuoteRune (%q of an integer): 'x', '\n', '\''; an invalid code point is '�'.
std::string QuoteRune(char32_t r);
std::string QuoteRuneToAscii(char32_t r);
// Go's strconv.CanBackquote: the text can stand between back quotes unchanged (no control
// characters other than tab, no back quote, no invalid UTF-8, no byte order mark).
bool CanBackquote(std::string_view s);
// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII blank.
// The categories come from ICU, so they follow ICU's Unicode version rather than Go's.
bool IsPrint(char32_t r);

// One step of Go's UTF-8 decoding: the code point at the front of `s` and its length in bytes;
// an invalid or cut sequence gives U+FFFD with length 1 (0 for an empty text).
struct DecodedRune {
  char32_t rune;
  int size;
};
DecodedRune DecodeRune(std::string_view s);
// Appends the UTF-8 form of `r` (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendRune(std::string& out, char32_t r);

}  // namespace base
