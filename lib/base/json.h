#pragma once
// JSON as the system exchanges it with the browser application, the remote services and the
// stores: written byte for byte the way Go's encoding/json writes it, and read into a small
// document that keeps the exact source text of every value (numbers keep their digits, so a
// decimal can be read without a detour through double).
//
// Types of our own take part by the value protocol below (the nullable values do); records are
// declared once with their keys in lib/base/record.h, which walks them with these pieces.
//
// A JsonWriter or JsonDocument belongs to one thread at a time; everything else here is pure.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base {

// Deepest nesting of arrays and objects a read accepts (Go's decoder limit): bounds the stack
// that walking and freeing a document needs.
inline constexpr int kMaxJsonDepth = 10000;

// A streaming writer of compact JSON. Commas and colons are placed by the writer; the caller
// only calls the pieces in document order:
//   w.BeginObject(); w.Key("id"); w.Int(42); w.Key("tags"); w.BeginArray(); w.String("a");
//   w.EndArray(); w.EndObject();   // {"id":42,"tags":["a"]}
// A value Go refuses to encode (NaN or an infinity, raw text that is not JSON) is written as
// null so the output stays valid JSON, and recorded: Failure() returns the first such error.
class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member, escaped like a string.
  void Key(std::string_view key);
  // The same with the key already written as a JSON string followed by its colon ("\"id\":"),
  // as records keep their keys.
  void EscapedKey(std::string_view quoted_key_and_colon);

  // A whole member in one step: the key as EscapedKey takes it, then the value as Int, Bool or
  // String write it. The writers of records use them for their plain fields.
  void MemberInt(std::string_view quoted_key_and_colon, std::int64_t v);
  void MemberBool(std::string_view quoted_key_and_colon, bool v);
  void MemberString(std::string_view quoted_key_and_colon, std::string_view v);

  void Null();
  void Bool(bool v);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // As Go writes a float64 (bits 64) or float32 (bits 32): shortest digits, exponent form only
  // below 1e-6 or from 1e21 on ("1e-7", "1e+21").
  void Float(double v, int bits = 64);
  // A JSON string with Go's escapes: \" \\ \n \r \t, other control bytes as \u00XX, < > & as
  // \u003c \u003e \u0026, U+2028 U+2029 as \u2028 \u2029, each invalid UTF-8 byte as \ufffd.
  void String(std::string_view v);
  // Pre-encoded JSON, compacted and HTML-escaped as Go writes a json.RawMessage; an empty text
  // writes null.
  void Raw(std::string_view json);
  // Appends `json` exactly as given: for callers that already hold compact, escaped JSON
  // (such as a cached reply). Nothing is checked.
  void RawTrusted(std::string_view json);

  // Quoted forms of Go's ",string" option: the value written inside a JSON string.
  void QuotedInt(std::int64_t v);
  void QuotedUint(std::uint64_t v);
  void QuotedBool(bool v);
  void QuotedFloat(double v, int bits = 64);

  const std::string& Text() const { return out_; }
  std::size_t Size() const { return out_.size(); }
  // Makes room for `total` bytes of text in all, so a large document grows its buffer once
  // instead of copying itself at each doubling.
  void Reserve(std::size_t total) {
    if (total > out_.capacity()) out_.reserve(total);
  }
  // Hands over the text written so far; the writer goes on after it as if it were still there,
  // so a document can leave in pieces as it is written.
  std::string Take() {
    std::string text = std::move(out_);
    out_.clear();
    return text;
  }
  // The first value that Go would have refused to encode, if any.
  const std::optional<Error>& Failure() const { return failure_; }
  void Fail(Error e);

 private:
  void Separate();

  std::string out_;
  bool need_comma_ = false;
  std::optional<Error> failure_;
};

// Appends `v` as a JSON string (with the quotes) in Go's escaping, as JsonWriter::String does.
void AppendJsonString(std::string& out, std::string_view v);

struct JsonMember;

// One value of a parsed document. A view: it lives as long as the JsonDocument that parsed it.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  // The exact source text of the value, without surrounding blanks: a string keeps its quotes
  // and escapes, a number its digits as written, an object or array everything between its
  // brackets. This is what Go hands to an UnmarshalJSON method.
  std::string_view Raw() const { return raw_; }
  bool AsBool() const { return bool_; }         // kBool
  std::string_view AsString() const { return str_; }  // kString: escapes decoded
  std::span<const JsonValue> Items() const { return {items_.data(), items_.size()}; }  // kArray
  std::span<const JsonMember> Members() const;  // kObject, in source order, duplicates kept
  // The value of the last member whose key is exactly `key` (Go: a later duplicate wins), or
  // nullptr. Linear: for a few look-ups; records match their keys through their own table.
  const JsonValue* Find(std::string_view key) const;

  // Go's name of the JSON kind in its type errors: "number", "string", "bool", "array",
  // "object", "null".
  std::string_view KindName() const;

 private:
  friend class JsonBuilder;
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string_view raw_;
  std::string_view str_;
  std::vector<JsonValue> items_;
  std::vector<JsonMember> members_;
};

// One member of an object.
struct JsonMember {
  std::string_view key;  // escapes decoded
  JsonValue value;
};

inline std::span<const JsonMember> JsonValue::Members() const {
  return {members_.data(), members_.size()};
}

// A parsed JSON text: owns the text and every value. Movable; values stay valid on a move.
class JsonDocument {
 public:
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  const JsonValue& Root() const;

 private:
  friend Result<JsonDocument> ParseJson(std::string_view text);
  friend class JsonBuilder;
  struct Data;
  explicit JsonDocument(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};

// Parses one JSON value (blanks around it allowed, nothing after it). Invalid UTF-8 is read as
// U+FFFD, as Go does. Fails with Go's texts such as "unexpected end of JSON input" or
// "invalid character 'x' looking for beginning of value". As in Go, a number beyond the range
// of a double (1e400) is still a number (its text is kept), and a \u escape of half a surrogate
// pair reads as U+FFFD.
Result<JsonDocument> ParseJson(std::string_view text);

// ---- The value protocol ----
//
// A type of our own is written and read by its own members:
//   void WriteJson(base::JsonWriter& w) const;        // writes exactly one value
//   base::Status ReadJson(const base::JsonValue& v);  // v may be JSON null
// and, only when the type can be left out under the omitempty option,
//   bool IsJsonEmpty() const;
// A type without IsJsonEmpty is always written, even under omitempty (as Go treats structs):
// the nullable values rely on that to be written as null when not valid.
// ReadJson is called for JSON null too (Go calls UnmarshalJSON with null); it should leave the
// value as it was when it fails. Its error reaches the caller unchanged and stops the read.
// A type may also have only one of the two (a record with its own writer and the declared
// reading, say); the record machinery uses whichever method is there.
template <class T>
concept JsonWritable = requires(const T& c, JsonWriter& w) {
  { c.WriteJson(w) } -> std::same_as<void>;
};
template <class T>
concept JsonReadable = requires(T& m, const JsonValue& v) {
  { m.ReadJson(v) } -> std::same_as<Status>;
};
template <class T>
concept JsonCodec = JsonWritable<T> && JsonReadable<T>;

template <class T>
concept JsonEmptiable = requires(const T& c) {
  { c.IsJsonEmpty() } -> std::same_as<bool>;
};

// Raw JSON held as text (Go's json.RawMessage): reading keeps the value's exact source text,
// writing compacts it; empty text is written as null, and a JSON null is read as the text null.
struct RawJson {
  std::string text;

  void WriteJson(JsonWriter& w) const { w.Raw(text); }
  Status ReadJson(const JsonValue& v) {
    text.assign(v.Raw());
    return {};
  }
  bool IsJsonEmpty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

}  // namespace base
