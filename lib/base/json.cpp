#include "lib/base/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/base/strconv.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Length of the valid UTF-8 sequence at the front of `s`, or 0 when its first byte does not
// start one (Go's rule: overlong forms, surrogates and values beyond U+10FFFF are invalid, and
// a cut sequence is invalid byte by byte).
std::size_t ValidRuneLength(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (s[1] < lo || s[1] > hi) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (s[1] < lo || s[1] > hi) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The ASCII bytes Go writes unescaped inside a string (its htmlSafeSet).
constexpr auto kSafeAscii = [] {
  std::array<bool, 256> safe{};
  for (int c = 0x20; c < 0x80; ++c) safe[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return safe;
}();

constexpr bool IsSafeAscii(unsigned char c) { return kSafeAscii[c]; }

// memcpy for the short pieces a writer mostly copies (keys, names, codes): fixed-size moves
// the compiler makes inline, where a call of the library's copy would cost more than the copy.
inline void CopyBytes(char* d, const char* s, std::size_t n) {
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    char a[16], b[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

void AppendEscapedByte(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// The length of the front of `v` that is written as it is: safe ASCII and valid UTF-8 other
// than U+2028 and U+2029. Sixteen bytes are judged at a time (a shorter rest through a padded
// copy) while they are safe ASCII or whole two-byte sequences (Cyrillic, Latin with marks: the
// texts of this system); other characters go one at a time.
std::size_t PlainPrefix(std::string_view v) {
  const auto* s = reinterpret_cast<const unsigned char*>(v.data());
  const std::size_t n = v.size();
  std::size_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    const std::size_t rest = n - i;
    __m128i x;
    unsigned valid = 0xFFFF;
    if (rest >= 16) {
      x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    } else {
      alignas(16) char padded[16] = {};
      CopyBytes(padded, reinterpret_cast<const char*>(s + i), rest);
      x = _mm_load_si128(reinterpret_cast<const __m128i*>(padded));
      valid = (1u << rest) - 1;
    }
    // Signed bytes: the controls are 0..31, every byte from 0x80 on is negative; leads C2..DF
    // are -62..-33 and continuation bytes 80..BF -128..-65.
    const __m128i specials = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(-1)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')), _mm_cmpeq_epi8(x, _mm_set1_epi8('&')))));
    const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(specials)) & valid;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x)) & valid;
    // The bytes before the first special, or all of them.
    const unsigned front = special != 0 ? (special & -special) - 1 : valid;
    const unsigned front_high = high & front;
    bool pairs = front_high == 0;
    if (!pairs) {
      const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                                 _mm_cmpgt_epi8(x, _mm_set1_epi8(-63)), _mm_cmplt_epi8(x, _mm_set1_epi8(-32))))) &
                             front;
      const unsigned conts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-64)))) & front;
      // Every high byte a lead or a continuation, each continuation right after a lead and
      // each lead followed by one; a lead in the last byte waits for its pair.
      pairs = (leads | conts) == front_high && conts == ((leads << 1) & front);
      if (pairs && (leads & ((front + 1) >> 1)) != 0) {
        // Cut by a special or by the end of the text, the lead is where the plain front ends.
        if (special != 0 || rest < 16) return i + static_cast<std::size_t>(std::countr_one(front)) - 1;
        i += 15;
        continue;
      }
    }
    if (pairs) {
      if (special != 0) return i + static_cast<std::size_t>(std::countr_one(front));
      i += rest >= 16 ? 16 : rest;
      continue;
    }
    // Safe ASCII up to the first high byte, then that character on its own.
    i += static_cast<std::size_t>(std::countr_zero(front_high));
#endif
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (!IsSafeAscii(c)) return i;
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    const std::size_t len = ValidRuneLength(s + i, n - i);
    if (len == 0 || (len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8)) return i;
    i += len;
  }
  return n;
}

void AppendStringBody(std::string& out, std::string_view v) {
  const auto* s = reinterpret_cast<const unsigned char*>(v.data());
  const std::size_t n = v.size();
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < n) {
    i += PlainPrefix(v.substr(i));
    if (i == n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.append(v.data() + start, i - start);
      AppendEscapedByte(out, c);
      start = ++i;
      continue;
    }
    const std::size_t len = ValidRuneLength(s + i, n - i);
    if (len == 0) {
      out.append(v.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
      out.append(v.data() + start, i - start);
      out += s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      start = i += 3;
      continue;
    }
    i += len;
  }
  out.append(v.data() + start, n - start);
}

// Go's shortest 'f' form of a float64 (what FormatFloatJson gives between 1e-6 and 1e21),
// written straight into `out`: the shortest digits that read back as `v`, from std::to_chars,
// placed around the point as Go places them. False, with nothing written, for zero and the
// exponent forms, which FormatFloatJson writes.
bool AppendShortestFixed(std::string& out, double v) {
  const double a = std::fabs(v);
  if (v == 0 || a < 1e-6 || a >= 1e21) return false;
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  if (r.ec != std::errc()) return false;
  const char* p = sci;
  const bool neg = *p == '-';
  if (neg) ++p;
  char digits[24];
  int nd = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.' && nd < static_cast<int>(sizeof digits)) digits[nd++] = *p;
  }
  if (p == r.ptr) return false;
  ++p;
  if (p < r.ptr && *p == '+') ++p;
  int exp = 0;
  if (std::from_chars(p, r.ptr, exp).ec != std::errc()) return false;
  while (nd > 0 && digits[nd - 1] == '0') --nd;
  const int dp = exp + 1;  // the value is 0.d1d2...dn × 10^dp
  // At most 21 places before the point and 22 after it in this range.
  char buf[64];
  char* o = buf;
  if (neg) *o++ = '-';
  if (dp > 0) {
    int m = std::min(nd, dp);
    for (int i = 0; i < m; ++i) *o++ = digits[i];
    for (; m < dp; ++m) *o++ = '0';
  } else {
    *o++ = '0';
  }
  const int prec = std::max(nd - dp, 0);
  if (prec > 0) {
    *o++ = '.';
    for (int i = 1; i <= prec; ++i) {
      const int j = dp + i - 1;
      *o++ = j >= 0 && j < nd ? digits[j] : '0';
    }
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
  return true;
}

template <class T>
void AppendInteger(std::string& out, T v) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + 20, [&](char* p, std::size_t) {
    return static_cast<std::size_t>(std::to_chars(p + at, p + at + 20, v).ptr - p);
  });
}

// Go's compact() with HTML escaping over text already known to be valid JSON: blanks outside
// strings dropped, < > & U+2028 U+2029 inside strings escaped.
void AppendCompact(std::string& out, std::string_view json) {
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        out += c;
        out += json[++i];
        continue;
      }
      if (c == '"') in_string = false;
      if (c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[c & 0xF];
        continue;
      }
      if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < json.size() &&
          static_cast<unsigned char>(json[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(json[i + 2]) & 0xFE) == 0xA8) {
        out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
      out += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
}

// The message Go's encoding/json scanner gives for the first fault of `text`, or nothing when
// it accepts the text. The one judge of what is JSON here: the reader refuses what it refuses
// and the writer lets through raw text only when it accepts it, so whatever was read can be
// written back.
std::optional<std::string> JsonSyntaxError(std::string_view text);

// Appends `comma` (when set) and `key` (a quoted key and its colon, or nothing), then the
// quoted string: in one step when nothing in it needs an escape, as is the rule for the texts
// of records.
void AppendQuoted(std::string& out, bool comma, std::string_view key, std::string_view v) {
  const std::size_t plain = PlainPrefix(v);
  const std::size_t at = out.size();
  const std::size_t head = (comma ? 1 : 0) + key.size() + 1;
  const bool whole = plain == v.size();
  const std::size_t size = at + head + plain + (whole ? 1 : 0);
  // The size is ours, not the one handed to the lambda: GCC 12 hands over the grown capacity.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += at;
    if (comma) *p++ = ',';
    CopyBytes(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    CopyBytes(p, v.data(), plain);
    if (whole) p[plain] = '"';
    return size;
  });
  if (whole) return;
  AppendStringBody(out, v.substr(plain));
  out += '"';
}

// Appends `comma` (when set), `key` and `text` in one step.
void AppendPieces(std::string& out, bool comma, std::string_view key, std::string_view text) {
  const std::size_t at = out.size();
  const std::size_t size = at + (comma ? 1 : 0) + key.size() + text.size();
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += at;
    if (comma) *p++ = ',';
    CopyBytes(p, key.data(), key.size());
    CopyBytes(p + key.size(), text.data(), text.size());
    return size;
  });
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view v) { AppendQuoted(out, false, {}, v); }

// ---- JsonWriter ----

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
}

void JsonWriter::Fail(Error e) {
  if (!failure_) failure_ = std::move(e);
}

void JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_ += '}';
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_ += ']';
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_ += ':';
  need_comma_ = false;
}

void JsonWriter::EscapedKey(std::string_view quoted_key_and_colon) {
  AppendPieces(out_, need_comma_, quoted_key_and_colon, {});
  need_comma_ = false;
}

void JsonWriter::MemberInt(std::string_view quoted_key_and_colon, std::int64_t v) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  AppendPieces(out_, need_comma_, quoted_key_and_colon, std::string_view(digits, end - digits));
  need_comma_ = true;
}

void JsonWriter::MemberBool(std::string_view quoted_key_and_colon, bool v) {
  AppendPieces(out_, need_comma_, quoted_key_and_colon, v ? std::string_view("true") : std::string_view("false"));
  need_comma_ = true;
}

void JsonWriter::MemberString(std::string_view quoted_key_and_colon, std::string_view v) {
  AppendQuoted(out_, need_comma_, quoted_key_and_colon, v);
  need_comma_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::Bool(bool v) { MemberBool({}, v); }

void JsonWriter::Int(std::int64_t v) { MemberInt({}, v); }

void JsonWriter::Uint(std::uint64_t v) {
  Separate();
  AppendInteger(out_, v);
  need_comma_ = true;
}

void JsonWriter::Float(double v, int bits) {
  if (!std::isfinite(v)) {
    Fail(Error("json: unsupported value: " + FormatFloat(v, 'g', -1, bits)));
    Null();
    return;
  }
  Separate();
  if (bits == 32 || !AppendShortestFixed(out_, v)) out_ += FormatFloatJson(v, bits);
  need_comma_ = true;
}

void JsonWriter::String(std::string_view v) { MemberString({}, v); }

void JsonWriter::Raw(std::string_view json) {
  if (json.empty()) {
    Null();
    return;
  }
  if (JsonSyntaxError(json)) {
    Fail(Error("json: error calling MarshalJSON for type json.RawMessage: invalid JSON"));
    Null();
    return;
  }
  Separate();
  AppendCompact(out_, json);
  need_comma_ = true;
}

void JsonWriter::RawTrusted(std::string_view json) {
  Separate();
  out_ += json;
  need_comma_ = true;
}

void JsonWriter::QuotedInt(std::int64_t v) {
  Separate();
  out_ += '"';
  AppendInteger(out_, v);
  out_ += '"';
  need_comma_ = true;
}

void JsonWriter::QuotedUint(std::uint64_t v) {
  Separate();
  out_ += '"';
  AppendInteger(out_, v);
  out_ += '"';
  need_comma_ = true;
}

void JsonWriter::QuotedBool(bool v) {
  Separate();
  out_ += v ? "\"true\"" : "\"false\"";
  need_comma_ = true;
}

void JsonWriter::QuotedFloat(double v, int bits) {
  if (!std::isfinite(v)) {
    Fail(Error("json: unsupported value: " + FormatFloat(v, 'g', -1, bits)));
    Null();
    return;
  }
  Separate();
  out_ += '"';
  if (bits == 32 || !AppendShortestFixed(out_, v)) out_ += FormatFloatJson(v, bits);
  out_ += '"';
  need_comma_ = true;
}

// ---- JsonValue ----

const JsonValue* JsonValue::Find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string_view JsonValue::KindName() const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

// ---- Parsing ----

struct JsonDocument::Data {
  std::string text;                // the source, with invalid UTF-8 replaced
  std::deque<std::string> decoded;  // decoded strings that differ from their source text
  JsonValue root;
};

JsonDocument::JsonDocument(std::unique_ptr<Data> data) : data_(std::move(data)) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

const JsonValue& JsonDocument::Root() const { return data_->root; }

// Builds the document from nlohmann's SAX events. nlohmann validates and decodes; the source
// spans are found by a cursor that follows the events through the (already validated) text,
// because the events carry no positions.
class JsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonBuilder(JsonDocument::Data& doc) : doc_(doc), text_(doc.text) {}

  bool null() override { return Scalar(JsonValue::Kind::kNull, 4); }
  bool boolean(bool val) override {
    JsonValue* v = Scalar(JsonValue::Kind::kBool, val ? 4 : 5);
    v->bool_ = val;
    return true;
  }
  bool number_integer(number_integer_t) override { return Number(); }
  bool number_unsigned(number_unsigned_t) override { return Number(); }
  bool number_float(number_float_t, const string_t&) override { return Number(); }
  bool string(string_t& val) override {
    Skip();
    const std::size_t start = pos_;
    SkipString();
    JsonValue* v = NewValue();
    v->kind_ = JsonValue::Kind::kString;
    v->raw_ = text_.substr(start, pos_ - start);
    v->str_ = Decoded(v->raw_, val);
    return true;
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(JsonValue::Kind::kObject); }
  bool key(string_t& val) override {
    Skip();
    const std::size_t start = pos_;
    SkipString();
    pending_key_ = Decoded(text_.substr(start, pos_ - start), val);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(JsonValue::Kind::kArray); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    if (!error_.empty()) return false;  // our own abort (depth) came first
    if (position > text_.size() || last_token.empty() || last_token == "<end of input>") {
      error_ = "unexpected end of JSON input";
      return false;
    }
    std::string what = ex.what();
    if (auto p = what.find("] "); p != std::string::npos) what.erase(0, p + 2);
    error_ = what;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Open_t {
    JsonValue* value;
    std::size_t start;
  };

  void Skip() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') break;
      ++pos_;
    }
  }

  void SkipString() {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\') {
        pos_ += 2;
        continue;
      }
      ++pos_;
      if (c == '"') return;
    }
  }

  // The decoded text: a view of the source when nothing was escaped, else a kept copy.
  std::string_view Decoded(std::string_view raw, std::string& val) {
    std::string_view inner = raw.substr(1, raw.size() - 2);
    if (inner == val) return inner;
    return doc_.decoded.emplace_back(std::move(val));
  }

  JsonValue* NewValue() {
    if (stack_.empty()) return &doc_.root;
    JsonValue* parent = stack_.back().value;
    if (parent->kind_ == JsonValue::Kind::kArray) return &parent->items_.emplace_back();
    return &parent->members_.emplace_back(JsonMember{pending_key_, {}}).value;
  }

  JsonValue* Scalar(JsonValue::Kind kind, std::size_t length) {
    Skip();
    JsonValue* v = NewValue();
    v->kind_ = kind;
    v->raw_ = text_.substr(pos_, length);
    pos_ += length;
    return v;
  }

  bool Number() {
    Skip();
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
      ++pos_;
    }
    JsonValue* v = NewValue();
    v->kind_ = JsonValue::Kind::kNumber;
    v->raw_ = text_.substr(start, pos_ - start);
    return true;
  }

  bool Open(JsonValue::Kind kind) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      error_ = "invalid character '[' exceeded max depth";
      return false;
    }
    Skip();
    const std::size_t start = pos_++;
    JsonValue* v = NewValue();
    v->kind_ = kind;
    stack_.push_back({v, start});
    return true;
  }

  bool Close() {
    Skip();
    ++pos_;
    Open_t top = stack_.back();
    stack_.pop_back();
    top.value->raw_ = text_.substr(top.start, pos_ - top.start);
    return true;
  }

  JsonDocument::Data& doc_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Open_t> stack_;
  std::string_view pending_key_;
  std::string error_;
};

namespace {

// The text with every byte that does not start valid UTF-8 replaced by U+FFFD, or nothing
// when the text is valid (the usual case: no copy is made).
std::optional<std::string> ReplaceInvalidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && s[i] < 0x80) ++i;
  std::optional<std::string> out;
  std::size_t copied = 0;
  while (i < n) {
    const std::size_t len = ValidRuneLength(s + i, n - i);
    if (len != 0) {
      i += len;
      continue;
    }
    if (!out) out.emplace().reserve(n + 16);
    out->append(text.data() + copied, i - copied);
    *out += "\xEF\xBF\xBD";
    copied = ++i;
  }
  if (out) out->append(text.data() + copied, n - copied);
  return out;
}

// Go's scanner, state by state. nlohmann refuses a few texts Go takes (numbers beyond a
// double, unpaired surrogate escapes) and takes one Go refuses (a leading byte-order mark), so
// the reader asks this scanner too.
std::optional<std::string> JsonSyntaxError(std::string_view text) {
  enum class State {
    kBeginValue, kBeginValueOrEmpty, kBeginStringOrEmpty, kBeginString, kEndValue, kEndTop,
    kInString, kInStringEsc, kInStringEscU, kNeg, k1, k0, kDot, kDot0, kE, kESign, kE0, kLiteral,
  };
  enum class Parse { kObjectKey, kObjectValue, kArrayValue };
  std::vector<Parse> stack;
  State state = State::kBeginValue;
  int hex_left = 0;
  std::string_view literal;  // the rest of true, false or null still expected
  std::string_view literal_name;
  auto quote_char = [](unsigned char c) -> std::string {
    if (c == '\'') return R"('\'')";
    if (c == '"') return R"('"')";
    std::string one;
    AppendRune(one, c);
    const std::string q = Quote(one);
    return "'" + q.substr(1, q.size() - 2) + "'";
  };
  auto fail = [&](unsigned char c, std::string_view context) {
    return "invalid character " + quote_char(c) + " " + std::string(context);
  };
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto is_digit = [](unsigned char c) { return c >= '0' && c <= '9'; };

  std::size_t i = 0;
  while (true) {
    const bool at_end = i == text.size();
    // At the end Go feeds one blank, which ends a number at the top level.
    const unsigned char c = at_end ? ' ' : static_cast<unsigned char>(text[i]);
    bool again = false;  // the byte ends a number and is looked at once more
    switch (state) {
      case State::kBeginValueOrEmpty:
        if (is_space(c)) break;
        if (c == ']') {
          stack.pop_back();
          state = State::kEndValue;
          break;
        }
        [[fallthrough]];
      case State::kBeginValue:
        if (is_space(c)) break;
        switch (c) {
          case '{':
            if (stack.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return fail(c, "exceeded max depth");
            stack.push_back(Parse::kObjectKey);
            state = State::kBeginStringOrEmpty;
            break;
          case '[':
            if (stack.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return fail(c, "exceeded max depth");
            stack.push_back(Parse::kArrayValue);
            state = State::kBeginValueOrEmpty;
            break;
          case '"':
            state = State::kInString;
            break;
          case '-':
            state = State::kNeg;
            break;
          case '0':
            state = State::k0;
            break;
          case 't':
            state = State::kLiteral, literal = "rue", literal_name = "true";
            break;
          case 'f':
            state = State::kLiteral, literal = "alse", literal_name = "false";
            break;
          case 'n':
            state = State::kLiteral, literal = "ull", literal_name = "null";
            break;
          default:
            if (c >= '1' && c <= '9') {
              state = State::k1;
              break;
            }
            if (at_end) return "unexpected end of JSON input";
            return fail(c, "looking for beginning of value");
        }
        break;
      case State::kBeginStringOrEmpty:
        if (is_space(c)) break;
        if (c == '}') {
          stack.pop_back();
          state = State::kEndValue;
          break;
        }
        [[fallthrough]];
      case State::kBeginString:
        if (is_space(c)) break;
        if (c == '"') {
          state = State::kInString;
          break;
        }
        if (at_end) return "unexpected end of JSON input";
        return fail(c, "looking for beginning of object key string");
      case State::kEndValue:
        if (stack.empty()) {
          state = State::kEndTop;
          again = true;
          break;
        }
        if (is_space(c)) break;
        if (at_end) return "unexpected end of JSON input";
        switch (stack.back()) {
          case Parse::kObjectKey:
            if (c != ':') return fail(c, "after object key");
            stack.back() = Parse::kObjectValue;
            state = State::kBeginValue;
            break;
          case Parse::kObjectValue:
            if (c == ',') {
              stack.back() = Parse::kObjectKey;
              state = State::kBeginString;
            } else if (c == '}') {
              stack.pop_back();
            } else {
              return fail(c, "after object key:value pair");
            }
            break;
          case Parse::kArrayValue:
            if (c == ',') {
              state = State::kBeginValue;
            } else if (c == ']') {
              stack.pop_back();
            } else {
              return fail(c, "after array element");
            }
            break;
        }
        break;
      case State::kEndTop:
        if (at_end) return std::nullopt;
        if (!is_space(c)) return fail(c, "after top-level value");
        break;
      case State::kInString:
        if (at_end) return "unexpected end of JSON input";
        if (c == '"') {
          state = State::kEndValue;
        } else if (c == '\\') {
          state = State::kInStringEsc;
        } else if (c < 0x20) {
          return fail(c, "in string literal");
        }
        break;
      case State::kInStringEsc:
        if (at_end) return "unexpected end of JSON input";
        if (c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == '\\' || c == '/' || c == '"') {
          state = State::kInString;
        } else if (c == 'u') {
          state = State::kInStringEscU;
          hex_left = 4;
        } else {
          return fail(c, "in string escape code");
        }
        break;
      case State::kInStringEscU:
        if (at_end) return "unexpected end of JSON input";
        if (!std::isxdigit(c)) return fail(c, "in \\u hexadecimal character escape");
        if (--hex_left == 0) state = State::kInString;
        break;
      case State::kNeg:
        if (c == '0') {
          state = State::k0;
        } else if (c >= '1' && c <= '9') {
          state = State::k1;
        } else {
          if (at_end) return "unexpected end of JSON input";
          return fail(c, "in numeric literal");
        }
        break;
      case State::k1:
        if (is_digit(c)) break;
        [[fallthrough]];
      case State::k0:
        if (c == '.') {
          state = State::kDot;
        } else if (c == 'e' || c == 'E') {
          state = State::kE;
        } else {
          state = State::kEndValue;
          again = true;
        }
        break;
      case State::kDot:
        if (!is_digit(c)) {
          if (at_end) return "unexpected end of JSON input";
          return fail(c, "after decimal point in numeric literal");
        }
        state = State::kDot0;
        break;
      case State::kDot0:
        if (is_digit(c)) break;
        if (c == 'e' || c == 'E') {
          state = State::kE;
        } else {
          state = State::kEndValue;
          again = true;
        }
        break;
      case State::kE:
        if (c == '+' || c == '-') {
          state = State::kESign;
          break;
        }
        [[fallthrough]];
      case State::kESign:
        if (!is_digit(c)) {
          if (at_end) return "unexpected end of JSON input";
          return fail(c, "in exponent of numeric literal");
        }
        state = State::kE0;
        break;
      case State::kE0:
        if (!is_digit(c)) {
          state = State::kEndValue;
          again = true;
        }
        break;
      case State::kLiteral:
        if (at_end) return "unexpected end of JSON input";
        if (c != static_cast<unsigned char>(literal[0])) {
          return fail(c, "in literal " + std::string(literal_name) + " (expecting '" + literal[0] + "')");
        }
        literal.remove_prefix(1);
        if (literal.empty()) state = State::kEndValue;
        break;
    }
    if (again) continue;
    if (at_end) {
      if (state == State::kEndTop) return std::nullopt;
      return "unexpected end of JSON input";
    }
    ++i;
  }
}

// A copy of `text` in which what Go accepts but nlohmann refuses is replaced by a form of the
// same length that nlohmann takes: a \u escape of half a surrogate pair becomes \ufffd (what Go
// decodes it to), a number beyond the range of a double becomes 0 and blanks. The lengths stay,
// so the source spans found in the original text still match the events. Nothing when there is
// nothing to replace.
std::optional<std::string> PatchForParser(std::string_view text) {
  std::string out(text);
  bool changed = false;
  const std::size_t n = out.size();
  auto hex4 = [&](std::size_t at, unsigned& cp) {
    if (at + 4 > n) return false;
    cp = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = out[k];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      cp = cp * 16 + d;
    }
    return true;
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = out[i];
    if (c == '"') {
      ++i;
      while (i < n && out[i] != '"') {
        if (out[i] != '\\') {
          ++i;
          continue;
        }
        unsigned cp = 0;
        if (i + 1 < n && out[i + 1] == 'u' && hex4(i + 2, cp) && cp >= 0xD800 && cp <= 0xDFFF) {
          unsigned low = 0;
          if (cp <= 0xDBFF && i + 7 < n && out[i + 6] == '\\' && out[i + 7] == 'u' && hex4(i + 8, low) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;  // a whole pair
            continue;
          }
          out.replace(i + 2, 4, "fffd");
          changed = true;
          i += 6;
          continue;
        }
        i += 2;
      }
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i;
      while (i < n && ((out[i] >= '0' && out[i] <= '9') || out[i] == '-' || out[i] == '+' || out[i] == '.' ||
                       out[i] == 'e' || out[i] == 'E')) {
        ++i;
      }
      const std::string number = out.substr(start, i - start);
      if (std::isinf(std::strtod(number.c_str(), nullptr))) {
        out[start] = '0';
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(start) + 1, out.begin() + static_cast<std::ptrdiff_t>(i), ' ');
        changed = true;
      }
      continue;
    }
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

Result<JsonDocument> ParseJson(std::string_view text) {
  // nlohmann skips a UTF-8 byte-order mark at the very start while the source spans are
  // counted from the first byte, so every value's text would be shifted; and it takes a zero
  // byte for the end of the input, so anything behind one would pass unread. Go refuses both.
  if (text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos) {
    if (auto go = JsonSyntaxError(text)) return Fail(std::move(*go));
  }
  auto data = std::make_unique<JsonDocument::Data>();
  if (auto fixed = ReplaceInvalidUtf8(text)) {
    data->text = std::move(*fixed);
  } else {
    data->text.assign(text);
  }
  auto parse = [&](const std::string& input) -> Status {
    data->root = JsonValue();
    data->decoded.clear();
    JsonBuilder builder(*data);
    bool ok = false;
    try {
      ok = nlohmann::json::sax_parse(input, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
      return Fail(std::string("json: ") + e.what());
    }
    if (ok) return {};
    if (auto go = JsonSyntaxError(text)) return Fail(std::move(*go));
    return Fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  };
  Status st = parse(data->text);
  if (!st) {
    // Rare: only texts the parser refused are looked at again, and only valid JSON the parser
    // cannot take (numbers beyond its range, lone surrogate escapes) is patched: the patch
    // blanks a whole number-like run, so applied to a syntax error it could hide the error.
    if (JsonSyntaxError(text)) return Fail(st.error());
    auto patched = PatchForParser(data->text);
    if (!patched) return Fail(st.error());
    if (Status again = parse(*patched); !again) return Fail(again.error());
  }
  return JsonDocument(std::move(data));
}

}  // namespace base
