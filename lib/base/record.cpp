/*
 * Holds the parts of record reading that do not depend on the record type: key lookup, number
 * parsing and error texts. The templates turn an input key into a field index through KeyTable,
 * then hand the value to that field's reader. On the JSON side a ReadState keeps one error while
 * reading goes on. On the YAML side a YamlState gathers every error through Add, and YamlResult
 * joins them once decoding is over.
 */
#include "lib/base/record.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace base::record_detail {

// Two keys match when their folded forms are equal: "Office_ID" gives "office_id", and the Kelvin
// sign U+212A gives a plain "k". Malformed UTF-8 becomes U+FFFD, so different broken keys can fold
// alike.
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(key.data());
  const auto n = static_cast<std::int32_t>(key.size());
  std::int32_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      const char c = static_cast<char>(s[i++]);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    char buf[4];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);  // c is a valid code point: folding keeps it one
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

KeyTable::KeyTable(std::vector<std::string_view> keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Only a view is stored here, so the key's characters must outlive the table; folded_ owns its
    // strings.
    exact_.emplace_back(keys[i], static_cast<int>(i));
    folded_.emplace_back(FoldKey(keys[i]), static_cast<int>(i));
  }
  // Stable sorts keep declaration order among equal keys, so the first field wins a tie.
  std::stable_sort(exact_.begin(), exact_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(folded_.begin(), folded_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

int KeyTable::FindExact(std::string_view key) const {
  auto it = std::lower_bound(exact_.begin(), exact_.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  // lower_bound returns the first entry not less than the key, which may be a different key or the
  // end.
  if (it != exact_.end() && it->first == key) return it->second;
  return -1;
}

int KeyTable::Find(std::string_view key) const {
  // With fields "id" and "ID" declared in that order, input "ID" finds the second, while "Id"
  // falls through to folding and finds the first.
  if (int i = FindExact(key); i >= 0) return i;
  const std::string folded = FoldKey(key);
  auto it = std::lower_bound(folded_.begin(), folded_.end(), folded,
                             [](const auto& e, const std::string& k) { return e.first < k; });
  if (it != folded_.end() && it->first == folded) return it->second;
  return -1;
}

void SaveError(ReadState& st, std::string text) {
  // Later errors are dropped, so the caller sees the first one in input order.
  if (!st.saved) st.saved.emplace(std::move(text));
}

void SaveTypeError(ReadState& st, std::string_view what, const std::string& type) {
  if (st.saved) return;
  std::string text = "json: cannot unmarshal ";
  text += what;
  if (st.path.empty() || st.record.empty()) {
    text += " into Go value of type ";
  } else {
    text += " into Go struct field ";
    // The innermost record's name is followed by the whole path from the outermost record, as in
    // "Inner.outer_key.inner_key".
    text += st.record;
    for (std::string_view k : st.path) {
      text += '.';
      text += k;
    }
    text += " of type ";
  }
  text += type;
  st.saved.emplace(std::move(text));
}

namespace {

Error RangeError() { return Error("value out of range"); }
Error SyntaxError() { return Error("invalid syntax"); }

// Go's strconv.ParseInt(s, 10, bits) also takes a leading '+'; from_chars does not.
std::string_view DropPlus(std::string_view s) {
  // A second sign keeps the plus in place, so "+-5" is refused instead of being read as -5.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return s;
}

}  // namespace

Result<std::int64_t> ParseJsonInt(std::string_view raw, int bits) {
  raw = DropPlus(raw);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail(RangeError());
  // Parsing must use up the whole text: "1e3" stops after the 1 and is refused for an integer.
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return Fail(SyntaxError());
  if (bits < 64) {
    // For 8 bits the limit is 128, which admits -128 to 127.
    const std::int64_t limit = std::int64_t{1} << (bits - 1);
    if (v < -limit || v >= limit) return Fail(RangeError());
  }
  return v;
}

Result<std::uint64_t> ParseJsonUint(std::string_view raw, int bits) {
  raw = DropPlus(raw);
  std::uint64_t v = 0;
  if (raw.empty() || raw[0] == '-') return Fail(SyntaxError());
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail(RangeError());
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return Fail(SyntaxError());
  // The width test comes first because shifting a 64-bit value by 64 is undefined. For 8 bits, 255
  // passes and 256 fails.
  if (bits < 64 && v >= (std::uint64_t{1} << bits)) return Fail(RangeError());
  return v;
}

Result<double> ParseJsonFloat(std::string_view raw, int bits) {
  raw = DropPlus(raw);
  double v = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too and leaves nothing in v; Go reads an
    // underflow as zero (or the nearest tiny value), which strtod gives.
    const double d = std::strtod(std::string(raw).c_str(), nullptr);
    if (std::isinf(d)) return Fail(RangeError());
    return d;
  }
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return Fail(SyntaxError());
  if (bits == 32) {
    // 1e39 fits a double but not a float, so it is refused here. Other values are rounded to float
    // precision, and the caller's cast back to float then changes nothing.
    if (std::isinf(static_cast<float>(v))) return Fail(RangeError());
    return static_cast<double>(static_cast<float>(v));
  }
  return v;
}

// ---- YAML ----

void YamlState::Add(const YamlNode& n, std::string_view text) {
  int at = n.Line();
  // An alias is its anchor's node, which lies earlier in the document: name the line of the
  // key that refers to it.
  if (hide_values && !key_lines.empty() && key_lines.back() > at) at = key_lines.back();
  std::string line = "line " + std::to_string(at) + ": ";
  if (hide_values && !path.empty()) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      // Bracketed steps attach without a dot: DB, ["main"] and MaxOpen join as DB["main"].MaxOpen.
      if (i > 0 && !path[i].starts_with('[')) line += '.';
      line += path[i];
    }
    line += ": ";
  }
  line += text;
  errors.push_back(std::move(line));
}

std::string YamlMapStep(const YamlNode& key) {
  std::string step = "[";
  // JSON quoting escapes quotes and line breaks inside the key, so a step stays on one line.
  AppendJsonString(step, key.Scalar());
  step += ']';
  return step;
}

void YamlTypeError(YamlState& st, const YamlNode& n, const std::string& type) {
  std::string text = "cannot unmarshal " + n.ShortTag();
  if (n.IsScalar() && !st.hide_values) text += " `" + n.Scalar() + "`";
  text += " into " + type;
  st.Add(n, text);
}

int YamlFindKey(YamlState& st, const KeyTable& table, const YamlPair& pair, std::vector<int>& seen_line,
                std::string_view record) {
  const YamlNode& key = pair.first;
  // No folding here, unlike JSON: "Office_ID" does not match "office_id". A key that is not a
  // scalar is reported as not found too.
  const int i = key.IsScalar() ? table.FindExact(key.Scalar()) : -1;
  if (i < 0) {
    st.Add(key, "field " + key.Scalar() + " not found in type " + std::string(record));
    return -1;
  }
  // Zero means not seen yet, and seen_line needs one slot per field. A repeat returns -1, so the
  // caller skips its value and the first one stands, whereas in JSON the later one wins.
  if (seen_line[i] != 0) {
    st.Add(key, "mapping key \"" + key.Scalar() + "\" already defined at line " + std::to_string(seen_line[i]));
    return -1;
  }
  seen_line[i] = key.Line();
  return i;
}

Status YamlResult(YamlState& st) {
  if (st.errors.empty()) return {};
  std::string text = "yaml: unmarshal errors:";
  for (const auto& e : st.errors) text += "\n  " + e;
  return Fail(std::move(text));
}

}  // namespace base::record_detail
