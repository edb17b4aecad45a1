/*
 * Converts nullable values to and from JSON, YAML, database columns and plain text. The types
 * share one pattern: a null input clears the value, a good one is stored with Valid set, and a
 * failed read returns its error before anything is assigned, so the earlier value stays. On the
 * way out a value that is not Valid becomes null, or the caller's default in Strings. Times read
 * from text go through one list of layouts, and Decimal64 hands its text to the exact decimal
 * parser instead of passing through a double.
 */
#include "lib/null/null.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <variant>

#include "lib/base/strconv.h"
#include "lib/null/decimal.h"

namespace null {
namespace {

// Decimal64 never treats a fraction that no longer fits as an error: surplus digits are
// dropped (truncation), so long fractions from remote services still read.
constexpr bool kFracOverflow = false;

// The accepted input layouts of times, in the order of trial.
constexpr std::array<std::string_view, 14> kTimeInputLayouts = {
    "2006-01-02T15:04:05Z07:00",  "2006-01-02T15:04:05Z0700",  "2006-01-02T15:04:05Z07",
    "2006-01-02T15:04:05",        "2006-01-02T15:04",          "2006-01-02",
    "2006-01-02 15:04:05 -07:00", "2006-01-02 15:04:05 -0700", "2006-01-02 15:04:05 -07",
    "2006-01-02 15:04:05-07:00",  "2006-01-02 15:04:05-0700",  "2006-01-02 15:04:05-07",
    "2006-01-02 15:04:05",        "2006-01-02 15:04",
};

// Joins several lambdas into one callable whose overloads std::visit picks by the type held. A
// variant alternative that no lambda accepts does not compile, so a new column type cannot slip
// through unnoticed.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A column value as a format argument, with Go's type names for %T.
base::Arg SqlArg(const base::SqlValue& v) {
  return std::visit(Overloaded{
                        [](std::nullptr_t) { return base::Arg(); },
                        [](std::int64_t i) { return base::Arg(i); },
                        [](double d) { return base::Arg(d); },
                        [](bool b) { return base::Arg(b); },
                        [](const std::string& s) { return base::Arg(s); },
                        [](const base::SqlBlob& b) { return base::Arg::Bytes(b.bytes); },
                        [](const base::Time& t) { return base::ToArg(t); },
                    },
                    v);
}

std::unexpected<base::Error> NotSupported(const base::SqlValue& v) {
  const base::Arg a = SqlArg(v);
  // The same argument is passed twice, once for its type name and once for its value.
  return base::Fail(base::Sprintf("not supported: %T %v", a, a));
}

// "<prefix>: <raw> <cause>", wrapping the reader's error.
std::unexpected<base::Error> JsonFail(std::string_view prefix, std::string_view raw, const base::Error& cause) {
  std::string text;
  text.append(prefix).append(": ").append(raw).append(" ").append(cause.Text());
  return base::Fail(base::Error(std::move(text), cause));
}

// Null in JSON: no input, or the literal null.
bool IsJsonNull(std::string_view raw) { return raw.empty() || raw[0] == 'n'; }

// Text or bytes of a column, when it holds either.
const std::string* TextOf(const base::SqlValue& v) {
  // The pointer leads into `v` itself, so it may be used only while that column value lives
  // unchanged. Callers take null to mean that the column holds neither text nor bytes.
  if (const auto* s = std::get_if<std::string>(&v)) return s;
  if (const auto* b = std::get_if<base::SqlBlob>(&v)) return &b->bytes;
  return nullptr;
}

std::string ApplyOptions(std::string s, StringOptions options) {
  // Each option receives the result of the one before it, so their order matters; with no options
  // the text passes through unchanged.
  for (const StringOption& opt : options) s = opt(s);
  return s;
}

std::string FormatFloat64(double v) { return base::FormatFloat(v, 'g', -1, 64); }

// A null node, or a plain scalar that YAML reads as null (null, ~, an empty value).
bool YamlNull(const base::YamlNode& node) { return node.IsNull() || node.ShortTag() == "!!null"; }

}  // namespace

base::Result<base::Time> ParseTimeLayouts(std::string_view text) {
  for (std::string_view layout : kTimeInputLayouts) {
    // A layout that does not fit is the normal case here, so the trial form is used and a proper
    // error is made only after the whole list has failed. The first layout that fits wins.
    if (auto t = base::TryParseTime(layout, text)) return *t;
  }
  // None fits: the error is that of the last layout.
  return base::ParseTime(kTimeInputLayouts.back(), text);
}

std::string FormatInt(std::int64_t v) { return base::FormatInt(v); }
std::string FormatTime(const base::Time& t) { return t.Format(kTimeLayout); }

// Puts text between single quotes and doubles each quote inside: it's becomes 'it''s'.
std::string StrQuote1(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; the string grows only when something is escaped.
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') {
      out += "''";
    } else if (c == '\0') {
      // A zero byte is written as the four visible characters \x00, so the result holds no real
      // zero byte.
      out += "\\x00";
    } else if (c == '\x1a') {
      out += "\\x1a";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// ---- Int64 ----

std::string Int64::String() const { return Valid ? base::FormatInt(Data) : "null"; }

std::string Int64::Strings(std::string_view def, const std::function<std::string(std::int64_t)>& fmt,
                           StringOptions options) const {
  // The default is returned as it stands: neither `fmt` nor the options see it. `fmt` is called
  // only for a valid value and must not be empty then, since calling an empty std::function
  // throws.
  if (!Valid) return std::string(def);
  return ApplyOptions(fmt(Data), options);
}

std::string Int64::MarshalJSON() const { return String(); }

void Int64::WriteJson(base::JsonWriter& w) const {
  if (Valid) {
    w.Int(Data);
  } else {
    w.Null();
  }
}

base::Status Int64::UnmarshalJSON(std::string_view raw) {
  // In well-formed JSON only the literal null starts with n, so the first byte is enough to
  // decide.
  if (IsJsonNull(raw)) {
    *this = {};
    return {};
  }
  auto v = base::ParseInt(raw, 0, 64);
  if (!v) return JsonFail("Int64", raw, v.error());
  *this = {*v, true};
  return {};
}

base::Status Int64::UnmarshalYAML(const base::YamlNode& node) {
  if (YamlNull(node)) {
    *this = {};
    return {};
  }
  auto v = node.AsInt(64);
  if (!v) return base::Fail(v.error());
  *this = {*v, true};
  return {};
}

// Takes integers, doubles, booleans, text and bytes; a time is refused. Doubles lose their
// fraction toward zero, so 2.9 gives 2 and -2.5 gives -2.
base::Status Int64::Scan(const base::SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    *this = {};
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    *this = {*i, true};
    return {};
  }
  if (const auto* d = std::get_if<double>(&v)) {
    // Only doubles whose integer part fits 64 bits can be truncated; -2^63 is exact, 2^63 is not.
    constexpr double kLimit = 9223372036854775808.0;
    // Written as a negated range test because NaN fails both comparisons and is therefore refused
    // too. Converting a double outside the range to an integer would be undefined behaviour.
    if (!(*d >= -kLimit && *d < kLimit)) return NotSupported(v);
    *this = {static_cast<std::int64_t>(*d), true};
    return {};
  }
  if (const auto* b = std::get_if<bool>(&v)) {
    *this = {*b ? 1 : 0, true};
    return {};
  }
  if (const std::string* s = TextOf(v)) {
    auto n = base::ParseInt(*s, 0, 64);
    // Column errors are passed on without the type prefix that the JSON reader adds.
    if (!n) return base::Fail(n.error());
    *this = {*n, true};
    return {};
  }
  return NotSupported(v);
}

base::SqlValue Int64::Value() const { return Valid ? base::SqlValue(Data) : base::SqlValue(nullptr); }

// ---- String ----

std::string String::Strings(std::string_view def, StringOptions options) const {
  if (!Valid) return std::string(def);
  return ApplyOptions(Data, options);
}

// Text needs quotes and escapes, so this goes through the writer, whereas the String() of a number
// or boolean is already valid JSON.
std::string String::MarshalJSON() const {
  base::JsonWriter w;
  WriteJson(w);
  return w.Take();
}

void String::WriteJson(base::JsonWriter& w) const {
  if (Valid) {
    w.String(Data);
  } else {
    w.Null();
  }
}

// Reads from a document that is already parsed; UnmarshalJSON ends here too, so both ways give the
// same results and errors. Numbers, booleans, objects and arrays are refused, not turned into
// text.
base::Status String::ReadJson(const base::JsonValue& v) {
  if (IsJsonNull(v.Raw())) {
    *this = {};
    return {};
  }
  if (!v.IsString()) {
    return JsonFail("String", v.Raw(),
                    base::Error("json: cannot unmarshal " + std::string(v.KindName()) +
                                " into Go value of type string"));
  }
  *this = {std::string(v.AsString()), true};
  return {};
}

base::Status String::UnmarshalJSON(std::string_view raw) {
  // Tested before parsing, so that empty input counts as null and never reaches the JSON parser.
  if (IsJsonNull(raw)) {
    *this = {};
    return {};
  }
  auto doc = base::ParseJson(raw);
  if (!doc) return JsonFail("String", raw, doc.error());
  // ReadJson copies the text into its own string, so the document may go when this function
  // returns.
  return ReadJson(doc->Root());
}

base::Status String::UnmarshalYAML(const base::YamlNode& node) {
  if (YamlNull(node)) {
    *this = {};
    return {};
  }
  auto s = node.AsString();
  if (!s) return base::Fail(s.error());
  *this = {std::move(*s), true};
  return {};
}

// Every kind of column value has a text form here, so unlike the other Scan methods this one has
// no unsupported case and cannot fail.
base::Status String::Scan(const base::SqlValue& v) {
  return std::visit(Overloaded{
                        [&](std::nullptr_t) -> base::Status {
                          // Emptied in place instead of being replaced, so the buffer can serve
                          // the next row that has text.
                          Data.clear();
                          Valid = false;
                          return {};
                        },
                        [&](std::int64_t i) -> base::Status {
                          *this = {base::FormatInt(i), true};
                          return {};
                        },
                        [&](double d) -> base::Status {
                          *this = {Float64{d, true}.String(), true};
                          return {};
                        },
                        [&](bool b) -> base::Status {
                          *this = {b ? "true" : "false", true};
                          return {};
                        },
                        [&](const std::string& s) -> base::Status {
                          Data.assign(s);  // a record read again keeps its buffer
                          Valid = true;
                          return {};
                        },
                        [&](const base::SqlBlob& b) -> base::Status {
                          *this = {b.bytes, true};
                          return {};
                        },
                        [&](const base::Time& t) -> base::Status {
                          *this = {FormatTime(t), true};
                          return {};
                        },
                    },
                    v);
}

base::SqlValue String::Value() const { return Valid ? base::SqlValue(Data) : base::SqlValue(nullptr); }

// ---- Bool ----

std::string Bool::String() const {
  if (!Valid) return "null";
  return Data ? "true" : "false";
}

std::string Bool::Strings(std::string_view def, const std::function<std::string(bool)>& fmt,
                          StringOptions options) const {
  if (!Valid) return std::string(def);
  return ApplyOptions(fmt(Data), options);
}

std::string Bool::MarshalJSON() const { return String(); }

void Bool::WriteJson(base::JsonWriter& w) const {
  if (Valid) {
    w.Bool(Data);
  } else {
    w.Null();
  }
}

base::Status Bool::UnmarshalJSON(std::string_view raw) {
  if (IsJsonNull(raw)) {
    *this = {};
    return {};
  }
  auto b = base::ParseBool(raw);
  if (!b) return JsonFail("Bool", raw, b.error());
  *this = {*b, true};
  return {};
}

base::Status Bool::UnmarshalYAML(const base::YamlNode& node) {
  if (YamlNull(node)) {
    *this = {};
    return {};
  }
  auto b = node.AsBool();
  if (!b) return base::Fail(b.error());
  *this = {*b, true};
  return {};
}

// Any integer other than 0 is true, so 2 and -1 are as well. Doubles and times are refused, even a
// double of 0 or 1.
base::Status Bool::Scan(const base::SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    *this = {};
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    *this = {*i != 0, true};
    return {};
  }
  if (const auto* b = std::get_if<bool>(&v)) {
    *this = {*b, true};
    return {};
  }
  if (const std::string* s = TextOf(v)) {
    auto b = base::ParseBool(*s);
    if (!b) return base::Fail(b.error());
    *this = {*b, true};
    return {};
  }
  return NotSupported(v);
}

base::SqlValue Bool::Value() const { return Valid ? base::SqlValue(Data) : base::SqlValue(nullptr); }

// ---- Float64 ----

std::string Float64::String() const {
  // JSON has no way to write infinities or NaN, so they come out as null although Valid is set.
  // Strings checks Valid alone and does hand such values to `fmt`.
  if (!Valid || !std::isfinite(Data)) return "null";
  return FormatFloat64(Data);
}

std::string Float64::Strings(std::string_view def, const std::function<std::string(double)>& fmt,
                             StringOptions options) const {
  if (!Valid) return std::string(def);
  return ApplyOptions(fmt(Data), options);
}

std::string Float64::MarshalJSON() const { return String(); }

void Float64::WriteJson(base::JsonWriter& w) const {
  if (Valid && std::isfinite(Data)) {
    // The formatted number is already JSON text and is written as it is; the String method of the
    // writer would put it in quotes.
    w.RawTrusted(FormatFloat64(Data));
  } else {
    w.Null();
  }
}

base::Status Float64::UnmarshalJSON(std::string_view raw) {
  if (IsJsonNull(raw)) {
    *this = {};
    return {};
  }
  auto d = base::ParseFloat(raw, 64);
  if (!d) return JsonFail("Float", raw, d.error());
  *this = {*d, true};
  return {};
}

base::Status Float64::UnmarshalYAML(const base::YamlNode& node) {
  if (YamlNull(node)) {
    *this = {};
    return {};
  }
  auto d = node.AsFloat();
  if (!d) return base::Fail(d.error());
  *this = {*d, true};
  return {};
}

// Booleans are refused here, although Int64 and Decimal64 read them as 1 and 0. Integers beyond
// 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
base::Status Float64::Scan(const base::SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    *this = {};
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    *this = {static_cast<double>(*i), true};
    return {};
  }
  if (const auto* d = std::get_if<double>(&v)) {
    *this = {*d, true};
    return {};
  }
  if (const std::string* s = TextOf(v)) {
    auto d = base::ParseFloat(*s, 64);
    if (!d) return base::Fail(d.error());
    *this = {*d, true};
    return {};
  }
  return NotSupported(v);
}

base::SqlValue Float64::Value() const { return Valid ? base::SqlValue(Data) : base::SqlValue(nullptr); }

// ---- Decimal64 ----

std::string Decimal64::String() const {
  if (!Valid) return "null";
  // The mantissa and exponent are written unscaled, so 12.50 appears as 1250e-2 and keeps its
  // trailing zero. This is also a valid JSON number, which is why MarshalJSON and WriteJson can
  // use it directly.
  return base::FormatInt(Int) + "e" + base::FormatInt(Exp);
}

std::string Decimal64::Strings(std::string_view def, StringOptions options) const {
  if (!Valid) return std::string(def);
  // There is no formatter parameter here, so the options receive the exponent form, such as
  // 1250e-2.
  return ApplyOptions(String(), options);
}

std::string Decimal64::MarshalJSON() const { return String(); }

void Decimal64::WriteJson(base::JsonWriter& w) const {
  if (Valid) {
    w.RawTrusted(String());
  } else {
    w.Null();
  }
}

base::Status Decimal64::UnmarshalJSON(std::string_view raw) {
  if (IsJsonNull(raw)) {
    *this = {};
    return {};
  }
  // A quoted number is read between its quotes, escapes left as they are.
  std::string_view text = raw;
  // "12.50" in quotes is read as 12.50. A lone quote mark is too short to have an inside and
  // becomes empty text, which the parser then refuses.
  if (raw[0] == '"') text = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
  auto d = ParseFloatByte(text, kFracOverflow);
  // The parser's message already quotes the text, so no further prefix is added.
  if (!d) return base::Fail(d.error());
  *this = {d->Int, d->Exp, true};
  return {};
}

base::Status Decimal64::UnmarshalYAML(const base::YamlNode& node) {
  if (YamlNull(node)) {
    *this = {};
    return {};
  }
  // The scalar is taken as text, not as a float, so its digits reach the parser as written: 0.10
  // stays 10 and -2.
  auto s = node.AsString();
  if (!s) return base::Fail(s.error());
  auto d = ParseFloatString(*s, kFracOverflow);
  if (!d) return base::Fail(d.error());
  *this = {d->Int, d->Exp, true};
  return {};
}

// Integers and booleans are stored directly with exponent 0. Doubles, text and bytes go through
// the decimal parser, where fraction digits that do not fit are cut off.
base::Status Decimal64::Scan(const base::SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    *this = {};
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    *this = {*i, 0, true};
    return {};
  }
  if (const auto* b = std::get_if<bool>(&v)) {
    *this = {*b ? 1 : 0, 0, true};
    return {};
  }
  // No error is made before one is found: this runs for every price of every listed item.
  const auto* f = std::get_if<double>(&v);
  const std::string* s = f != nullptr ? nullptr : TextOf(v);
  // Past this point exactly one of the two pointers is set, which the choice below depends on.
  if (f == nullptr && s == nullptr) return NotSupported(v);
  base::Result<DecimalParts> d = f != nullptr ? ParseFloatFloat(kFracOverflow, *f) : ParseFloatByte(*s, kFracOverflow);
  if (!d) return base::Fail(d.error());
  *this = {d->Int, d->Exp, true};
  return {};
}

// The column receives the text form, such as 1250e-2, so no digit is lost in a conversion to
// double.
base::SqlValue Decimal64::Value() const { return Valid ? base::SqlValue(String()) : base::SqlValue(nullptr); }

// Gives the value times 10^n with its fraction cut off toward zero. For 12.50, held as 1250 and
// -2, n = 0 gives 12, n = 2 gives 1250 and n = 3 gives 12500. The flag is false when the result
// leaves 64 bits, and the number is then only partly scaled. Valid is not looked at.
std::pair<std::int64_t, bool> Decimal64::IntPart(std::int64_t n) const {
  // Largest magnitude that can take one more factor of 10 within 64 bits.
  constexpr std::int64_t kMaxBeforeStep = std::numeric_limits<std::int64_t>::max() / 10;
  // Beyond this many divisions by 10 every 64-bit mantissa is 0.
  constexpr std::int64_t kMaxDivSteps = 18;
  std::int64_t k;
  if (__builtin_add_overflow(n, Exp, &k)) {
    // Both are huge with one sign: the far end gives the same result as the exact sum.
    k = n > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  if (k < 0) {
    // Eighteen divisions can still leave a digit, as 9223372036854775807 becomes 9, but nineteen
    // cannot. Returning here also keeps the loop short and spares the negation of the smallest
    // 64-bit value, which would overflow.
    if (k < -kMaxDivSteps) return {0, true};
    std::int64_t v = Int;
    // Each division truncates toward zero, so the steps together equal one division by the whole
    // power: -1999 goes to -199 and then to -19.
    for (std::int64_t i = 0; i < -k; ++i) v /= 10;
    return {v, true};
  }
  std::int64_t v = Int;
  // Zero never grows past the limit, so without this exit a huge exponent would keep the loop
  // below running for all its steps.
  if (v == 0) return {0, true};
  // A non-zero mantissa leaves the range after at most 19 steps, so this loop is short.
  for (std::int64_t i = 0; i < k; ++i) {
    // Tested before multiplying, since signed overflow is undefined. 922337203685477580 may still
    // take a factor of 10, but 922337203685477581 may not.
    if (v > kMaxBeforeStep || v < -kMaxBeforeStep) return {v, false};
    v *= 10;
  }
  return {v, true};
}

// ---- Time ----

std::string Time::String() const { return Valid ? FormatTime(Data) : "null"; }

std::string Time::Strings(std::string_view def, const std::function<std::string(const base::Time&)>& fmt,
                          StringOptions options) const {
  if (!Valid) return std::string(def);
  return ApplyOptions(fmt(Data), options);
}

std::string Time::MarshalJSON() const {
  base::JsonWriter w;
  WriteJson(w);
  return w.Take();
}

void Time::WriteJson(base::JsonWriter& w) const {
  if (Valid) {
    w.String(FormatTime(Data));
  } else {
    w.Null();
  }
}

// An empty JSON string counts as null here, in addition to null itself and empty input.
base::Status Time::UnmarshalJSON(std::string_view raw) {
  if (IsJsonNull(raw) || raw == "\"\"") {
    *this = {};
    return {};
  }
  // The quotes of a JSON string go; so do the first and last byte of anything else.
  const std::string_view text = raw.size() > 2 ? raw.substr(1, raw.size() - 2) : raw;
  auto t = ParseTimeLayouts(text);
  // The message shows the raw input with its quotes, not the stripped text that was tried.
  if (!t) return JsonFail("Time", raw, t.error());
  *this = {*t, true};
  return {};
}

base::Status Time::UnmarshalYAML(const base::YamlNode& node) {
  if (YamlNull(node)) {
    *this = {};
    return {};
  }
  auto s = node.AsString();
  if (!s) return base::Fail(s.error());
  auto t = ParseTimeLayouts(*s);
  if (!t) return base::Fail(t.error());
  Data = *t;
  Valid = true;
  return {};
}

// A time column is taken directly, with no layouts involved; text and bytes must fit one of the
// input layouts. Integers are refused, so a count of seconds in a column is not read as a time.
base::Status Time::Scan(const base::SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    *this = {};
    return {};
  }
  if (const auto* t = std::get_if<base::Time>(&v)) {
    Data = *t;
    Valid = true;
    return {};
  }
  if (const std::string* s = TextOf(v)) {
    auto t = ParseTimeLayouts(*s);
    if (!t) return base::Fail(t.error());
    Data = *t;
    Valid = true;
    return {};
  }
  return NotSupported(v);
}

base::SqlValue Time::Value() const { return Valid ? base::SqlValue(Data) : base::SqlValue(nullptr); }

// ---- TimeUnix ----

std::string TimeUnix::String() const { return Valid ? base::FormatInt(Data.UnixSec()) : "null"; }

// The count of seconds is a bare JSON number, so it needs no quoting by the writer.
std::string TimeUnix::MarshalJSON() const { return String(); }

void TimeUnix::WriteJson(base::JsonWriter& w) const {
  if (Valid) {
    // Only whole seconds are written; a finer part of the time does not appear in the output.
    w.Int(Data.UnixSec());
  } else {
    w.Null();
  }
}

base::Status TimeUnix::UnmarshalJSON(std::string_view raw) {
  if (IsJsonNull(raw)) {
    *this = {};
    return {};
  }
  // Every 64-bit count of seconds is an instant we can hold; larger texts fail in the reader.
  auto sec = base::ParseInt(raw, 0, 64);
  // The reader's error is returned as it is, without the type name and raw text that Time puts in
  // front.
  if (!sec) return base::Fail(sec.error());
  // Local() sets the zone for display only; the instant is the one given by the count of seconds.
  Data = base::Time::FromUnix(*sec).Local();
  Valid = true;
  return {};
}

}  // namespace null
