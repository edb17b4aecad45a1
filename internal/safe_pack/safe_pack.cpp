/*
 * Turns the text of a scanned sticker into a 64-bit id and refuses text whose checks disagree.
 * FullDecode drives the work: it undoes a wrong keyboard layout, then Caps Lock, checks the
 * prefix, splits the text at ";" and validates the parts, and compares a CRC over the last three
 * with the integrity value. Only then does DecodeValueStrWithCrc16CCIT test the encoded id's own
 * check characters and decode its body through CommonDecode. The lookup tables are built on first
 * use and stay unchanged afterwards.
 */
#include "internal/safe_pack/safe_pack.h"

#include <unicode/uchar.h>

#include <limits>
#include <unordered_map>
#include <vector>

#include "lib/base/strconv.h"

namespace safe_pack {
namespace {

// A character's position is its digit value: "A" is 0, "a" 26, "0" 52 and "#" 64, so the order is
// part of the format.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/#";
constexpr std::int64_t kBase = 65;
constexpr std::string_view kPrefix = "$Sf";
constexpr std::string_view kCapsPrefix = "$sF";
constexpr std::size_t kParts = 5;
constexpr std::int64_t kVersion = 1;
// The check characters at the end of an encoded id, and the shortest encoded id.
constexpr std::size_t kCheckChars = 3;
constexpr std::size_t kMinEncodedLength = 4;
constexpr std::size_t kMaxRandomSymbols = 4;
constexpr std::uint16_t kPoly = 0x8408;

int DigitValue(char c) {
  const auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// What the PC receives under the Russian layout -> the character meant.
const std::unordered_map<char32_t, char32_t>& RusTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, char32_t>;
    constexpr std::u32string_view upper = U"ФИСВУАПРШОЛДЬТЩЗЙКЫЕГМЦЧНЯ";
    constexpr std::u32string_view lower = U"фисвуапршолдьтщзйкыегмцчня";
    // Position i of both strings holds the letter on the key of the i-th Latin letter: "Ы" is at
    // 18 and gives "S". One loop serves both, so the strings must be equally long.
    for (std::size_t i = 0; i < upper.size(); ++i) {
      t->emplace(upper[i], U'A' + i);
      t->emplace(lower[i], U'a' + i);
    }
    for (char32_t c = U'0'; c <= U'9'; ++c) t->emplace(c, c);
    t->emplace(U'+', U'+');
    t->emplace(U'.', U'/');
    t->emplace(U'№', U'#');
    t->emplace(U';', U'$');
    t->emplace(U'ж', U';');
    t->emplace(U'Ж', U':');
    return t;
  }();
  return *table;
}

// Keeps empty parts, so n separators give n + 1 parts: a sticker ending in ";" still has five, and
// CheckFields reports the empty id.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(static_cast<std::size_t>(base::DecodeRune(s).size));
    ++n;
  }
  return n;
}

base::Status CheckFields(const SafePackV1& p) {
  if (p.integrityCheckSum.empty()) return base::Fail("integrityCheckSum: must not be empty");
  if (p.version <= 0) return base::Fail("version: must be greater than 0");
  const std::size_t n = RuneCount(p.randomSymbols);
  if (n < 1 || n > kMaxRandomSymbols) return base::Fail("randomSymbols: must have 1 to 4 characters");
  if (p.encodedID.empty()) return base::Fail("encodedID: must not be empty");
  return {};
}

}  // namespace

// Entry i is what eight right shifts make of the byte i, with kPoly XORed in whenever a 1 falls
// out. For 0x80 seven shifts leave 1 and the eighth gives 0x8408.
const Table& CrcTable() {
  static const Table table = [] {
    Table t{};
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t crc = static_cast<std::uint16_t>(i);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kPoly) : crc >> 1;
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

// The inversions on entry and exit cancel out between calls, so passing one call's result to the
// next gives the checksum of the joined bytes.
std::uint16_t Update(std::uint16_t crc, const Table& table, std::string_view bytes) {
  crc = static_cast<std::uint16_t>(~crc);
  for (unsigned char b : bytes) crc = static_cast<std::uint16_t>(table[(crc ^ b) & 0xFF] ^ (crc >> 8));
  return static_cast<std::uint16_t>(~crc);
}

// Reads the most significant digit first: "dOV" is (29 * 65 + 14) * 65 + 21 = 123456. Leading "A"s
// are zeros and leave the value unchanged.
base::Result<std::int64_t> CommonDecode(std::string_view s) {
  if (s.empty()) return base::Fail("string is empty or contains forbidden symbols");
  for (char c : s) {
    if (DigitValue(c) < 0) return base::Fail("string is empty or contains forbidden symbols");
  }
  // Checked arithmetic: a long body must fail, never wrap into some other id.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : s) {
    const int d = DigitValue(c);
    // The bound is divided rather than the value multiplied, so the test itself can't overflow.
    if (value > (kMax - d) / kBase) return base::Fail("base65 value out of range");
    value = value * kBase + d;
  }
  return value;
}

// The check value is the body's CRC times 4 plus its length mod 4. In "dOVUHc" the tail "UHc" is
// 84983 = 21245 * 4 + 3: the 3 matches the length of "dOV", and 21245 must be its CRC. The largest
// check value, 65535 * 4 + 3 = 262143, is below 65^3 = 274625, so three characters are enough.
base::Result<std::int64_t> DecodeValueStrWithCrc16CCIT(std::string_view s) {
  if (s.size() < kMinEncodedLength) {
    return base::Fail("provided string is too short. minimum valid length:" + std::to_string(kMinEncodedLength));
  }
  auto t = CommonDecode(s.substr(s.size() - kCheckChars));
  if (!t) return base::Fail("can't decode checkSum. error=" + t.error().Text());
  const std::string_view body = s.substr(0, s.size() - kCheckChars);
  if (static_cast<std::int64_t>(body.size() % 4) != *t % 4) return base::Fail("len mismatch");
  if (*t / 4 != Update(0, CrcTable(), body)) return base::Fail("checksum mismatch");
  auto value = CommonDecode(body);
  if (!value) return base::Fail("can't decode value. error=" + value.error().Text());
  return value;
}

base::Result<std::string> ConverterRusToEng(std::string_view text) {
  const auto& table = RusTable();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto r = base::DecodeRune(text);
    // Taken before the text advances, so the error can quote the character that has no entry.
    const std::string_view raw = text.substr(0, static_cast<std::size_t>(r.size));
    text.remove_prefix(static_cast<std::size_t>(r.size));
    if (r.rune == U'!') {
      out.push_back('!');
      continue;
    }
    auto it = table.find(r.rune);
    if (it == table.end()) return base::Fail("cannot find index: " + std::string(raw));
    base::AppendRune(out, it->second);
  }
  return out;
}

std::string CapslockConvert(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto r = base::DecodeRune(text);
    text.remove_prefix(static_cast<std::size_t>(r.size));
    auto c = static_cast<UChar32>(r.rune);
    // ConverterRusToEng turns "Ж", the separator typed with Caps Lock on, into ":", and this line
    // makes it ";" again.
    if (c == U':') c = U';';
    else if (u_isupper(c)) c = u_tolower(c);
    else if (u_islower(c)) c = u_toupper(c);
    base::AppendRune(out, static_cast<char32_t>(c));
  }
  return out;
}

base::Result<std::int64_t> FullDecode(std::string_view input) {
  std::string text(input);
  if (!text.empty() && text[0] == ';') {
    auto converted = ConverterRusToEng(text);
    if (!converted) {
      return base::Fail("can't convert sticker with ru prefix ; to english. err:" + converted.error().Text());
    }
    text = std::move(*converted);
  }
  // Must follow the layout repair: when both apply, "$sF" appears only once the letters are Latin.
  if (text.find(kCapsPrefix) != std::string::npos) text = CapslockConvert(text);
  if (!std::string_view(text).starts_with(kPrefix)) return base::Fail("invalid safePackPrefix for sticker " + text);

  auto parts = Split(text, ';');
  // The count is settled first because parts[0] to parts[4] are read below without further checks.
  if (parts.size() != kParts) {
    return base::Fail("incorrect parts count: expected " + std::to_string(kParts) + " but got " +
                      std::to_string(parts.size()));
  }
  auto version = base::ParseInt(parts[3], 10, 64);
  if (!version) return base::Fail("can't parse safe pack sticker: can't parse version: " + version.error().Text());
  SafePackV1 pack{.prefix = parts[0],
                  .integrityCheckSum = parts[1],
                  .randomSymbols = parts[2],
                  .version = *version,
                  .encodedID = parts[4]};
  if (pack.version != kVersion) {
    std::string text = "incorrect sticker version: expected ";
    text += std::to_string(kVersion);
    text += " but got ";
    text += std::to_string(pack.version);
    return base::Fail(std::move(text));
  }
  if (auto ok = CheckFields(pack); !ok) return base::Fail("can't validate safe pack sticker: " + ok.error().Text());

  auto integrity = CommonDecode(pack.integrityCheckSum);
  if (!integrity) return base::Fail("can't decode integrityCheckSum. error=" + integrity.error().Text());
  // Rebuilt from the parsed number, not the printed text, so a version written "01" is covered as
  // "1".
  const std::string covered = pack.randomSymbols + ";" + std::to_string(pack.version) + ";" + pack.encodedID;
  if (*integrity != Update(0, CrcTable(), covered)) {
    return base::Fail("integrity check sum don't match with calculated check sum");
  }
  return DecodeValueStrWithCrc16CCIT(pack.encodedID);
}

}  // namespace safe_pack
