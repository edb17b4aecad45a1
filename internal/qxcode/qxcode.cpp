/*
 * Computes three kinds of short codes from a time, user ids and key pairs, and checks typed codes
 * against them. AppendCodes fills a map from code to kind for the given times, and
 * CodeCheckList_t::Validate looks the typed codes up in it; both must turn a long code into its
 * key through HashCode. The scheme's constants are optional, and a kind whose constants are
 * missing or out of range is left out of the map. Apart from that, UnificationQXCode and IsQXCode
 * normalise scanned or typed text and recognise the form uuid_number.
 */
#include "internal/qxcode/qxcode.h"

#include <unicode/uchar.h>

#include <cmath>

#include "lib/base/strconv.h"
#include "lib/log/log.h"

namespace qxcode {
namespace {

// Codes of up to this many bytes are compared as typed, longer ones through HashCode.
constexpr std::size_t kMaxPlainCodeLength = 5;
// The length of code01 and code02 as the hand-out uses them.
constexpr int kCodeLength = 5;
// code03: HKDF output, TOTP step and digits.
constexpr std::size_t kDerivedKeyLength = 32;
constexpr std::int64_t kTotpStepSec = 30;
constexpr int kTotpDigits = 6;
// code02 hashes into 32 bits, so no more than ten decimal digits can differ.
constexpr int kMaxCode02Length = 10;

// A tag of 6 bytes gives 12 hex digits, longer than a plain key of at most 5 bytes, so the two
// sorts of key cannot meet in the map.
constexpr crypto::Argon2Params kCodeHashParams{.passes = 1, .memory_kib = 1024, .lanes = 4, .tag_length = 6};

constexpr base::Duration kDay = std::chrono::hours(24);

// The letter keys of the Russian layout and the Latin letters on them.
constexpr std::u32string_view kLayoutFrom = U"йцукенгшщзфывапролдячсмить";
// Letters are paired by position, й with q and ь with m, so both strings must keep the same length
// and order. Letters such as ж or б sit on keys without a Latin letter and are not listed.
constexpr std::u32string_view kLayoutTo = U"qwertyuiopasdfghjklzxcvbnm";

// Layouts are written with the reference date 2 January 2006: 2006 stands for the year, 01 for the
// month and 02 for the day. With DDMMYYYY, 5 March 2024 becomes 05032024. An unknown order gives
// no layout.
std::optional<std::string_view> DateLayout(std::string_view order) {
  if (order == "YYYYMMDD") return "20060102";
  if (order == "DDMMYYYY") return "02012006";
  if (order == "MMDDYYYY") return "01022006";
  if (order == "YYYYDDMM") return "20060201";
  return std::nullopt;
}

// A missing epoch and one that cannot be parsed give the same empty result, so callers treat both
// as not set.
std::optional<base::Time> Epoch(const QxCodeScheme& s) {
  if (!s.Code01Epoch) return std::nullopt;
  auto t = base::ParseTime(base::kDateOnly, *s.Code01Epoch);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<base::Time> TimeOfDay(const QxCodeScheme& s) {
  if (!s.Code03TimeOfDay) return std::nullopt;
  auto t = base::ParseTime(base::kTimeOnly, *s.Code03TimeOfDay);
  if (!t) return std::nullopt;
  return *t;
}

// The divisor must be above zero because QxCodeV1 divides by it. MissingConstants repeats these
// conditions and has to change with them.
bool Code01Ready(const QxCodeScheme& s) {
  return Epoch(s) && s.Code01Divisor && *s.Code01Divisor > 0 && s.Code01Decimals && *s.Code01Decimals >= 0 &&
         *s.Code01Decimals <= kMaxCode01Decimals;
}
bool Code02Ready(const QxCodeScheme& s) { return s.Code02DateOrder && DateLayout(*s.Code02DateOrder) && s.Code02Multiplier; }
bool Code03Ready(const QxCodeScheme& s) { return TimeOfDay(s).has_value(); }

// Checks the 8-4-4-4-12 form alone: hyphens at 8, 13, 18 and 23, hex digits elsewhere. The version
// digit is not looked at.
bool IsUuid(std::string_view s) {
  constexpr std::size_t kUuidLength = 36;
  if (s.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> MissingConstants(const QxCodeScheme& s) {
  std::vector<std::string> missing;
  if (!Epoch(s)) missing.emplace_back("Code01Epoch");
  if (!s.Code01Divisor || *s.Code01Divisor <= 0) missing.emplace_back("Code01Divisor");
  if (!s.Code01Decimals || *s.Code01Decimals < 0 || *s.Code01Decimals > kMaxCode01Decimals) {
    missing.emplace_back("Code01Decimals");
  }
  if (!s.Code02DateOrder || !DateLayout(*s.Code02DateOrder)) missing.emplace_back("Code02DateOrder");
  if (!s.Code02Multiplier) missing.emplace_back("Code02Multiplier");
  if (!TimeOfDay(s)) missing.emplace_back("Code03TimeOfDay");
  return missing;
}

void WarnMissingConstants(const QxCodeScheme& scheme) {
  const std::vector<std::string> missing = MissingConstants(scheme);
  if (missing.empty()) return;
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  logger::Warn("QXCODE: scheme constants not set: %v", names);
}

// Joins one digest per text, 32 bytes each for SHA-256, so the result depends on the order of the
// texts.
std::string Hasher_t::GetHash(crypto::Hash hash) const {
  std::string out;
  for (const auto& text : Texts) out += crypto::Digest(hash, text);
  return out;
}

base::Result<std::string> QxCodeV1(base::Time t, std::int64_t number, int length, const QxCodeScheme& scheme) {
  if (!Code01Ready(scheme)) return base::Fail("code01: scheme constants not set");
  // The time is cut to the day, so all times of one day give the same code.
  const base::Duration span = t.Truncate(kDay).Sub(*Epoch(scheme));
  // Both divisions drop the remainder: a span of 1000 with divisor 10 and number 7 gives 100 and
  // then 14. A number of zero or less, or a day not after the epoch, ends in the error below.
  const std::int64_t x = number > 0 ? span.count() / *scheme.Code01Divisor / number : 0;
  if (x <= 0) {
    logger::Error("QxCodeV1: %v %v %v", t.String(), number, length);
    return base::Fail("Nan");
  }
  // For x = 14 and six decimals the text is 2.639057, and a code of length 5 is its tail 39057.
  const std::string text = base::FormatFloat(std::log(static_cast<double>(x)), 'f', int(*scheme.Code01Decimals), 64);
  // A code is the tail of the printed logarithm; a text shorter than the code has no such tail.
  if (length < 1 || static_cast<std::size_t>(length) > text.size()) return base::Fail("code01: code longer than its source");
  return text.substr(text.size() - static_cast<std::size_t>(length));
}

base::Result<std::string> QxCodeV2(base::Time t, std::string_view id, int length, const QxCodeScheme& scheme) {
  if (!Code02Ready(scheme)) return base::Fail("code02: scheme constants not set");
  if (length < 1) return base::Fail("code02: bad length");
  const std::string s = t.Format(*DateLayout(*scheme.Code02DateOrder)) + "_" + std::string(id);
  std::uint32_t h = 0;
  // h keeps the low 32 bits at each step, and that wrapping is part of the code. With multiplier
  // 31 the bytes of "ab" give 97 * 31 + 98 = 3105.
  for (unsigned char b : s) h = h * *scheme.Code02Multiplier + b;
  std::uint64_t value = h;
  // From ten digits on the remainder would change nothing, as a 32 bit value is below 10^10.
  // Skipping it also keeps the power from overflowing for large lengths.
  if (length < kMaxCode02Length) {
    std::uint64_t mod = 1;
    for (int i = 0; i < length; ++i) mod *= 10;
    value %= mod;
  }
  std::string code = std::to_string(value);
  // Leading zeros are put back: 3100042 modulo 100000 is 42, which becomes 00042.
  if (code.size() < static_cast<std::size_t>(length)) code.insert(0, static_cast<std::size_t>(length) - code.size(), '0');
  return code;
}

base::Result<std::string> QxCodeV3(base::Time t, const Hasher& hasher, std::string_view first, std::string_view second,
                                   const QxCodeScheme& scheme) {
  if (!Code03Ready(scheme)) return base::Fail("code03: scheme constants not set");
  // The digests of all ids go into the derivation, so adding, removing or reordering an id changes
  // the code.
  const std::string info = hasher.GetHash(crypto::Hash::kSha256);
  auto derived = crypto::HkdfSha256(first, second, info, kDerivedKeyLength);
  if (!derived) return std::unexpected(derived.error());
  const std::string secret = crypto::Base32Encode(crypto::Sha256(*derived));
  auto key = crypto::Base32Decode(secret);
  if (!key) return std::unexpected(key.error());
  const base::CivilTime day = t.Civil();
  const base::CivilTime at = TimeOfDay(scheme)->Civil();
  // The date comes from t and the clock time from the scheme, so the code holds for the whole day
  // in spite of the 30 second step. With 08:00:00 set, 17:42 on 5 March is computed as 08:00:00 on
  // 5 March.
  const base::Time moment = base::Time::Date(day.year, day.month, day.day, at.hour, at.minute, at.second, 0, 0);
  return crypto::Totp(*key, moment.UnixSec(), kTotpStepSec, kTotpDigits);
}

// The salt is empty on purpose of lookup: equal codes must give equal text to serve as a map key.
base::Result<std::string> HashCode(std::string_view code) {
  auto tag = crypto::Argon2id(code, "", kCodeHashParams);
  if (!tag) return std::unexpected(tag.error());
  return crypto::Hex(*tag);
}

base::Status AppendCodes(Codes& codes, std::span<const std::string> keys, std::span<const base::Time> times,
                         std::span<const std::string> ids, const QxCodeScheme& scheme) {
  if (ids.empty()) return base::Fail("no user_id provided");
  const Hasher_t hasher(std::vector<std::string>(ids.begin(), ids.end()));
  const bool code01 = Code01Ready(scheme);
  const bool code02 = Code02Ready(scheme);
  const bool code03 = Code03Ready(scheme);
  // code01 and code02 use the first id alone, while code03 covers all of them. An id that gives no
  // positive number gets no code01.
  const std::int64_t number = base::ParseIntFull(ids[0], 0, 64).value;
  for (const base::Time& t : times) {
    if (code01 && number > 0) {
      // A code01 or code02 that cannot be computed is skipped, whereas a failing code03 ends the
      // call with what was added so far still in the map. Equal codes overwrite each other, so the
      // kind written last stays.
      if (auto code = QxCodeV1(t, number, kCodeLength, scheme)) codes[*code] = "code01";
    }
    if (code02) {
      if (auto code = QxCodeV2(t, ids[0], kCodeLength, scheme)) codes[*code] = "code02";
    }
    if (!code03) continue;
    // Keys are taken in pairs: five keys give (0, 1) and (2, 3), and the fifth is ignored.
    for (std::size_t k = 0; k + 1 < keys.size(); k += 2) {
      auto code = QxCodeV3(t, hasher, keys[k], keys[k + 1], scheme);
      if (!code) return std::unexpected(code.error());
      // Six digits are looked up by their hashed form, so that is how they enter the map.
      auto hashed = HashCode(*code);
      if (!hashed) return std::unexpected(hashed.error());
      codes[*hashed] = "code03";
    }
  }
  return {};
}

// Writes the outcome into each entry and returns a copy of the last valid one, or a default entry
// when none is valid.
CodeCheck_t CodeCheckList_t::Validate(const Codes& codes) {
  CodeCheck_t last;
  for (CodeCheck_t& entry : *this) {
    std::optional<std::string> key;
    if (entry.Code.size() <= kMaxPlainCodeLength) {
      key = entry.Code;
    } else if (auto hashed = HashCode(entry.Code)) {
      key = std::move(*hashed);
    }
    // A code that could not be hashed has no key and counts as not found.
    auto it = key ? codes.find(*key) : codes.end();
    entry.Name = it == codes.end() ? std::string() : it->second;
    entry.Valid = it != codes.end();
    if (entry.Valid) last = entry;
  }
  return last;
}

std::string UnificationQXCode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto r = base::DecodeRune(text);
    const std::string_view raw = text.substr(0, static_cast<std::size_t>(r.size));
    text.remove_prefix(static_cast<std::size_t>(r.size));
    // The decoder reports bad bytes as U+FFFD. Comparing the raw bytes tells them from a real
    // U+FFFD in the text.
    if (r.rune == U'\uFFFD' && raw != "\uFFFD") {  // keep bytes that are not UTF-8 as they are
      out.append(raw);
      continue;
    }
    // Lower case comes first because the layout table holds small letters only: Й becomes й and
    // then q.
    auto c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.rune)));
    if (auto pos = kLayoutFrom.find(c); pos != std::u32string_view::npos) c = kLayoutTo[pos];
    base::AppendRune(out, c);
  }
  return out;
}

bool IsQXCode(std::string_view text) {
  const std::string s = UnificationQXCode(text);
  const auto sep = s.find('_');
  // Exactly one underscore is allowed, so the split into uuid and number is unambiguous.
  if (sep == std::string::npos || s.find('_', sep + 1) != std::string::npos) return false;
  return IsUuid(std::string_view(s).substr(0, sep)) && base::ParseInt(std::string_view(s).substr(sep + 1), 10, 64).has_value();
}

base::Status CodeCheck_t::ReadJson(const base::JsonValue& v) {
  // Reading goes into a copy, so a failure part way leaves this object as it was.
  CodeCheck_t next = *this;
  if (base::Status s = base::ReadJsonFields(v, next); !s) return s;
  *this = std::move(next);
  return {};
}

}  // namespace qxcode
