#pragma once
// Nullable scalar values: each holds its data and a validity flag, so that an absent or null
// value stays apart from a zero value in every record that crosses the HTTP API, a store, a
// remote service or the configuration. Each reads and writes itself as JSON, YAML, an SQL
// column or parameter, and plain text. A default-constructed value is null; when `Valid` is
// false the data fields carry no meaning.
//
// A failed read (JSON, YAML, Scan) leaves the value exactly as it was.
// Plain values without locks: share them between threads as copies or under their owner's lock;
// every function here may run on any thread at the same time.
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/sql_value.h"
#include "lib/base/time.h"
#include "lib/base/yaml.h"

namespace null {

// A text transformation applied by Strings after the formatter (for example StrQuote1).
using StringOption = std::function<std::string(std::string_view)>;
using StringOptions = std::initializer_list<StringOption>;

// The output layout of times: RFC 3339 without fractions, "Z" for UTC, else "+03:00".
inline constexpr std::string_view kTimeLayout = base::kRFC3339;

// The operations every type below offers:
//   String()            the text form; "null" when not valid
//   Strings(def, fmt, options)  def when not valid, else fmt(data) passed through each option
//   MarshalJSON()       the JSON text; null when not valid
//   UnmarshalJSON(raw)  reads the raw text of one JSON value; empty or null makes it null
//   UnmarshalYAML(node) reads a YAML scalar; a null node makes it null
//   Scan(column)        reads an SQL column value; NULL makes it null
//   Value()             the SQL parameter; NULL when not valid
//   WriteJson / ReadJson  the same JSON forms inside records (lib/base/json.h)
//   ReadYaml            UnmarshalYAML inside records (lib/base/yaml.h)

struct Int64 {
  std::int64_t Data = 0;
  bool Valid = false;

  std::string String() const;
  std::string Strings(std::string_view def, const std::function<std::string(std::int64_t)>& fmt,
                      StringOptions options = {}) const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  base::Status UnmarshalYAML(const base::YamlNode& node);
  base::Status ReadYaml(const base::YamlNode& node) { return UnmarshalYAML(node); }
  base::Status Scan(const base::SqlValue& v);
  base::SqlValue Value() const;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v) { return UnmarshalJSON(v.Raw()); }
  bool operator==(const Int64&) const = default;
  // Null sorts first; usable as a map key (the currency code of a sum, for example).
  std::strong_ordering operator<=>(const Int64& o) const {
    if (auto c = Valid <=> o.Valid; c != 0) return c;
    return Data <=> o.Data;
  }
};

struct String {
  std::string Data;
  bool Valid = false;

  std::string Strings(std::string_view def, StringOptions options = {}) const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  base::Status UnmarshalYAML(const base::YamlNode& node);
  base::Status ReadYaml(const base::YamlNode& node) { return UnmarshalYAML(node); }
  base::Status Scan(const base::SqlValue& v);
  base::SqlValue Value() const;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v);
  bool operator==(const String&) const = default;
  // Null sorts first; usable as a map key (the currency code of a sum, for example).
  std::strong_ordering operator<=>(const String& o) const {
    if (auto c = Valid <=> o.Valid; c != 0) return c;
    return Data <=> o.Data;
  }

  // The text form (String() of the other types; a member cannot share its class's name):
  // Data unchanged, or "null" when not valid.
  std::string ToString() const { return Valid ? Data : std::string("null"); }
};

struct Bool {
  bool Data = false;
  bool Valid = false;

  std::string String() const;
  std::string Strings(std::string_view def, const std::function<std::string(bool)>& fmt,
                      StringOptions options = {}) const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  base::Status UnmarshalYAML(const base::YamlNode& node);
  base::Status ReadYaml(const base::YamlNode& node) { return UnmarshalYAML(node); }
  base::Status Scan(const base::SqlValue& v);
  base::SqlValue Value() const;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v) { return UnmarshalJSON(v.Raw()); }
  bool operator==(const Bool&) const = default;
  // Null sorts first; usable as a map key (the currency code of a sum, for example).
  std::strong_ordering operator<=>(const Bool& o) const {
    if (auto c = Valid <=> o.Valid; c != 0) return c;
    return Data <=> o.Data;
  }
};

// A NaN or an infinity is written as JSON null and the text "null": JSON has no such numbers.
struct Float64 {
  double Data = 0;
  bool Valid = false;

  std::string String() const;
  std::string Strings(std::string_view def, const std::function<std::string(double)>& fmt,
                      StringOptions options = {}) const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  base::Status UnmarshalYAML(const base::YamlNode& node);
  base::Status ReadYaml(const base::YamlNode& node) { return UnmarshalYAML(node); }
  base::Status Scan(const base::SqlValue& v);
  base::SqlValue Value() const;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v) { return UnmarshalJSON(v.Raw()); }
  bool operator==(const Float64&) const = default;
};

// An exact decimal Int × 10^Exp, kept as read: 1.50 is Int 150, Exp -2 (no normalisation).
// Written as "%de%d" (150e-2), a valid JSON number.
struct Decimal64 {
  std::int64_t Int = 0;
  std::int64_t Exp = 0;
  bool Valid = false;

  std::string String() const;
  std::string Strings(std::string_view def, StringOptions options = {}) const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  base::Status UnmarshalYAML(const base::YamlNode& node);
  base::Status ReadYaml(const base::YamlNode& node) { return UnmarshalYAML(node); }
  base::Status Scan(const base::SqlValue& v);
  base::SqlValue Value() const;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v) { return UnmarshalJSON(v.Raw()); }
  bool operator==(const Decimal64&) const = default;

  // The value in units of 10^-n (n = 2: hundredths of the currency unit), truncated toward
  // zero; ok is false, with the value reached so far, when it does not fit 64 bits.
  // Does not look at Valid.
  std::pair<std::int64_t, bool> IntPart(std::int64_t n) const;
};

// An instant with its own offset. JSON and text use the output layout (fractions dropped,
// the offset kept); reading tries the input layouts of ParseTimeLayouts in order.
struct Time {
  base::Time Data;
  bool Valid = false;

  std::string String() const;
  std::string Strings(std::string_view def, const std::function<std::string(const base::Time&)>& fmt,
                      StringOptions options = {}) const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  base::Status UnmarshalYAML(const base::YamlNode& node);
  base::Status ReadYaml(const base::YamlNode& node) { return UnmarshalYAML(node); }
  base::Status Scan(const base::SqlValue& v);
  base::SqlValue Value() const;
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v) { return UnmarshalJSON(v.Raw()); }
  bool operator==(const Time&) const = default;
};

// A Time exchanged in JSON and text as whole seconds since 1970-01-01 UTC; read from JSON it is
// shown in the process's local offset. Scan, Value, YAML and Strings are those of Time.
struct TimeUnix : Time {
  std::string String() const;
  std::string MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
  void WriteJson(base::JsonWriter& w) const;
  base::Status ReadJson(const base::JsonValue& v) { return UnmarshalJSON(v.Raw()); }
  bool operator==(const TimeUnix&) const = default;
};

// The 14 layouts that reading a Time tries, in order; the first that reads the whole text wins.
// A time without zone is UTC; a time with an offset keeps it.
base::Result<base::Time> ParseTimeLayouts(std::string_view text);

// Decimal text of an integer; a time in the output layout. Formatters for Strings.
std::string FormatInt(std::int64_t v);
std::string FormatTime(const base::Time& t);

// The text as an SQL single-quoted literal: quotes doubled, byte 0 as \x00, byte 0x1A as \x1a;
// all else (backslashes too) unchanged. Safe only where backslash is no escape character:
// prefer bound parameters.
std::string StrQuote1(std::string_view text);

// Any value with a Scan of an SQL value (the seven types above).
template <class T>
concept Scanner = requires(T& t, const base::SqlValue& v) {
  { t.Scan(v) } -> std::same_as<base::Status>;
};

// Reads a URL query parameter: Scan of its first value as text, or of NULL when the key has
// no value. `values` maps a key to its list of texts (as a parsed URL query).
template <Scanner T, class Values>
base::Status ScanQuery(T& target, const std::string& key, const Values& values) {
  auto it = values.find(key);
  if (it != values.end() && !it->second.empty()) return target.Scan(base::SqlValue(std::string(*it->second.begin())));
  return target.Scan(base::SqlValue(nullptr));
}

// Reads a route variable: Scan of its text (an empty text too) when present, else of NULL.
template <Scanner T, class Vars>
base::Status ScanVars(T& target, const std::string& key, const Vars& vars) {
  auto it = vars.find(key);
  if (it != vars.end()) return target.Scan(base::SqlValue(std::string(it->second)));
  return target.Scan(base::SqlValue(nullptr));
}

// %v prints the text form, %T the type's name.
inline base::Arg ToArg(const Int64& v) { return base::Arg::Custom("null.Int64", v.String()); }
inline base::Arg ToArg(const String& v) { return base::Arg::Custom("null.String", v.ToString()); }
inline base::Arg ToArg(const Bool& v) { return base::Arg::Custom("null.Bool", v.String()); }
inline base::Arg ToArg(const Float64& v) { return base::Arg::Custom("null.Float64", v.String()); }
inline base::Arg ToArg(const Decimal64& v) { return base::Arg::Custom("null.Decimal64", v.String()); }
inline base::Arg ToArg(const Time& v) { return base::Arg::Custom("null.Time", v.String()); }
inline base::Arg ToArg(const TimeUnix& v) { return base::Arg::Custom("null.TimeUnix", v.String()); }

}  // namespace null
