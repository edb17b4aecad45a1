/*
 * Turns scanned text into ids by matching it against one shared set of compiled patterns. A reader
 * calls Find, which fills Groups with views into the scanned text, and then converts the digit
 * groups with Decimal, or with Prefixed where base prefixes count. Item and safe-pack stickers are
 * handed to their own decoders instead, and DecodeShk tries those before it falls back to a plain
 * number. Results own copies of their texts, so they outlive the input.
 */
#include "internal/qxdecode/qxdecode.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <array>

#include "internal/qxshk/qxshk.h"
#include "internal/safe_pack/safe_pack.h"
#include "lib/base/strconv.h"

namespace qxdecode {
namespace {

// A transfer box id has ten digits; smaller numbers are not boxes.
constexpr std::int64_t kMinBoxId = 100000000;
// The most groups any pattern here has.
constexpr int kMaxGroups = 6;

// Find searches unanchored, so the leading ^ in each pattern is what ties it to the start.
// Patterns without a closing $ accept trailing text ("WVBR15xyz" reads as 15), while those with
// one refuse even a trailing blank. user_return has six groups, the limit kMaxGroups sets; a
// pattern with more needs a higher limit.
struct Patterns {
  RE2 wavebreaker{R"((?i)^\s*(WVBR|ЦМИК)(\d+)\s*)"};
  RE2 place{R"((?i)^\s*(OPLC|ЩЗДС)(\d+)\s*)"};
  RE2 customer_cell{R"((?i)^\s*(QXU|ЙЧГ)(\d+)\s*)"};
  RE2 box_trbx{R"((?i)^\s*(TRBX)(\d{9,10})$)"};
  RE2 box_qr{R"((?i)^[\$]\d+[\:](\d+)[\:](\d{9,10})[\:](\d{1,7})$)"};
  RE2 doc{R"((?i)^\s*(DOCT|ВЩСЕ)(\d+)\s*)"};
  RE2 safepack{R"((?i)^\s*(SAFP|ЫФАЗ)(\d+)\s*)"};
  RE2 courier{R"((?i)^\s*(WA|ЦФ)(\d+)_(\d+)\s*)"};
  RE2 client_short{R"((?i)^(.*?)_(\d{3,5})$)"};
  RE2 client_long{R"((?i)^(.*?)_(\d+)_(\d+)_(\d+)$)"};
  RE2 qx_item{R"((?i)^(#QN|№ЙТ)\d+\;.*$)"};
  RE2 marketplace_box{R"((?i)^\$QXMP\:1\:\d+\:(\d+)$)"};
  RE2 office{R"((?i)^(OFFC|ЩААС)(\d{7})\d{3}$)"};
  RE2 user_return{R"((?i)^(#CR|№СК)(\S+)[;Ж_](\S+)[;Ж_](\d+)[;Ж_](\d+)[;Ж_](\d+)$)"};
};

// A function-local static is initialised once even when several threads arrive together. The
// object is not freed, so the patterns stay usable while the program shuts down.
const Patterns& P() {
  static const Patterns* patterns = new Patterns;
  return *patterns;
}

// The groups of the leftmost match; group 0 is the whole match. False without a match.
struct Groups {
  // The pieces point into the text that was searched and must not be used after it is gone.
  std::array<re2::StringPiece, kMaxGroups + 1> g;
  std::string_view operator[](int i) const { return std::string_view(g[i].data(), g[i].size()); }
};

bool Find(const RE2& re, std::string_view text, Groups& out) {
  // One slot more than the groups, for the whole match; it must not exceed the size of the array
  // in Groups.
  const int n = re.NumberOfCapturingGroups() + 1;
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, out.g.data(), n);
}

// A run of digits as a decimal number; runs beyond 64 bits read as the largest value.
std::int64_t Decimal(std::string_view digits) { return base::ParseIntFull(digits, 10, 64).value; }

// An integer with base prefixes; invalid text reads as 0, a value beyond 64 bits as the limit.
std::int64_t Prefixed(std::string_view text) { return base::ParseIntFull(text, 0, 64).value; }

Id_t IdOf(const RE2& re, std::string_view text, int group) {
  Groups m;
  if (!Find(re, text, m)) return {};
  const std::int64_t id = Decimal(m[group]);
  // The group holds digits without a sign, so only 0 is refused. A run too long for 64 bits gives
  // the largest value and still counts.
  return {id, id > 0};
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const auto r = base::DecodeRune(s);
    // The test is for Unicode white space, so a no-break space (U+00A0) or an ideographic space
    // (U+3000) is trimmed as well.
    if (!u_isUWhiteSpace(static_cast<UChar32>(r.rune))) break;
    s.remove_prefix(static_cast<std::size_t>(r.size));
  }
  while (!s.empty()) {
    // Step back to the start of the last character (at most four bytes of UTF-8).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto r = base::DecodeRune(s.substr(start));
    // A size that differs from the remaining bytes means the tail is not one whole character;
    // trimming stops there instead of cutting into it.
    if (static_cast<std::size_t>(r.size) != s.size() - start || !u_isUWhiteSpace(static_cast<UChar32>(r.rune))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Caps Lock repair: an upper-case letter becomes lower case, every other character upper case.
std::string SwapCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto r = base::DecodeRune(s);
    s.remove_prefix(static_cast<std::size_t>(r.size));
    const auto c = static_cast<UChar32>(r.rune);
    // Characters without case, such as digits and "!", come back from u_toupper unchanged, so
    // "!Shw80vcr" becomes "!sHW80VCR".
    base::AppendRune(out, static_cast<char32_t>(u_isupper(c) ? u_tolower(c) : u_toupper(c)));
  }
  return out;
}

// The first character selects the decoder. The bad-prefix error doubles as a signal to
// DecodeShkUint64 that the text is no item sticker.
base::Result<std::uint64_t> ReadSticker(std::string_view text) {
  if (text.starts_with('!')) return qxshk::DecodeFullV1(text);
  if (text.starts_with('*')) return qxshk::DecodeFullV2(text);
  return base::Fail(std::string(qxshk::kErrBadPrefix));
}

}  // namespace

base::Result<std::uint64_t> DecodeShkUint64(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  auto id = ReadSticker(trimmed);
  // Swapping case cannot turn another first character into "!" or "*", so a bad prefix is final
  // and only other failures earn a second try.
  if (id || id.error().Text() == qxshk::kErrBadPrefix) return id;
  return ReadSticker(SwapCase(trimmed));
}

// The plain number has to come last because Prefixed gives a value for any text. It also gets the
// text untrimmed: " 42" yields 0, and "0123" yields 83 as octal.
Shk_t DecodeShk(std::string_view text) {
  if (auto id = DecodeShkUint64(text)) return {static_cast<std::int64_t>(*id), true};
  if (auto id = safe_pack::FullDecode(text)) return {*id, true};
  return {Prefixed(text), false};
}

Id_t DecodeWavebreakerBarcode(std::string_view text) { return IdOf(P().wavebreaker, text, 2); }
Id_t DecodePlaceBarcode(std::string_view text) { return IdOf(P().place, text, 2); }
Id_t DecodeDocBarcode(std::string_view text) { return IdOf(P().doc, text, 2); }
Id_t DecodeMarketplaceBox(std::string_view text) { return IdOf(P().marketplace_box, text, 1); }

Id_t DecodeBoxTrbx(std::string_view text) {
  Groups m;
  if (!Find(P().box_trbx, text, m)) return {};
  const std::int64_t id = Decimal(m[2]);
  // The limit itself is refused, but the id is returned all the same: "TRBX100000000" gives
  // 100000000 with ok false.
  return {id, id > kMinBoxId};
}

BoxQr_t DecodeBoxQr(std::string_view text) {
  Groups m;
  if (!Find(P().box_qr, text, m)) return {};
  BoxQr_t r;
  r.box_id = Decimal(m[2]);
  // Box id and number are judged separately, so one can be valid without the other.
  r.box_ok = r.box_id > kMinBoxId;
  r.number = Decimal(m[3]);
  r.number_ok = r.number > 0;
  return r;
}

SafePack_t DecodeSafepackBarcode(std::string_view text) {
  const Id_t by_number = IdOf(P().safepack, text, 2);
  // "SAFP0" matches the pattern but does not count, so it goes on to the sticker reader and ends
  // with that reader's error.
  if (by_number.ok) return {by_number.id, true, std::nullopt};
  auto id = safe_pack::FullDecode(text);
  if (id) return {*id, true, std::nullopt};
  return {by_number.id, false, id.error()};
}

CourierCell_t DecodeCourierBarcode(std::string_view text) {
  Groups m;
  if (!Find(P().courier, text, m)) return {};
  return {std::string(m[2]), Prefixed(m[3])};
}

ClientCell_t DecodeClientBarcode(std::string_view text) {
  Groups m;
  if (!Find(P().customer_cell, text, m)) return {};
  // The digits stay text, so leading zeros survive, and there is no check for a value above 0.
  return {std::string(m[2]), true};
}

const re2::RE2& CustomerCellPattern() { return P().customer_cell; }

ClientReceive_t DecodeClientReceiveBarcode(std::string_view text) {
  ClientReceive_t r;
  Groups m;
  if (Find(P().client_long, text, m)) {
    r.customer_id = m[1];
    r.first_code = m[2];
    r.second_code = m[3];
    r.third_code = m[4];
  }
  // Runs after the long form on purpose of order: where both match, it replaces the first two
  // fields. "u1_11_22_333" ends with customer "u1_11_22" and first code "333", while "22" and
  // "333" remain from the long form. "u1_11_22_33" matches only the long form, as two digits are
  // too few here.
  if (Find(P().client_short, text, m)) {
    r.customer_id = m[1];
    r.first_code = m[2];
  }
  return r;
}

std::int64_t DecodeOfficeShk(std::string_view text) {
  Groups m;
  if (!Find(P().office, text, m)) return 0;
  // Only the first seven digits count: "OFFC0001234567" gives 0001234, that is 1234. Seven zeros
  // give 0, the same as no match.
  return Decimal(m[2]);
}

UserReturn_t DecodeUserReturn(std::string_view text) {
  UserReturn_t r;
  Groups m;
  if (!Find(P().user_return, text, m)) {
    r.error = base::Error("NO MATCH");
    return r;
  }
  // The first \S+ is greedy, so surplus separators end up in the customer id: "#CR1;2;3;4;5;6"
  // gives customer "1;2" and second id "3".
  r.customer_id = m[2];
  // ">" and "Ю"/"ю" are the "." key typed with Shift or under the Russian layout.
  for (std::string_view rest = m[3]; !rest.empty();) {
    const auto c = base::DecodeRune(rest);
    if (c.rune == U'>' || c.rune == U'Ю' || c.rune == U'ю') {
      r.second_id.push_back('.');
    } else {
      r.second_id.append(rest.substr(0, static_cast<std::size_t>(c.size)));
    }
    rest.remove_prefix(static_cast<std::size_t>(c.size));
  }
  auto first = base::ParseIntFull(m[4], 0, 64);
  // Stored before the error check, so a number beyond 64 bits leaves the limit value next to its
  // error.
  r.first = first.value;
  if (first.error) {
    r.error = first.error;
    return r;
  }
  auto second = base::ParseIntFull(m[5], 0, 64);
  r.second = second.value;
  if (second.error) {
    r.error = second.error;
    return r;
  }
  // Set last, so a code that is not empty means both numbers were read.
  r.code = m[6];
  return r;
}

bool IsQxItem(std::string_view text) {
  Groups m;
  // The dot does not match a line break, so goods text that contains one is not recognised.
  return Find(P().qx_item, text, m);
}

}  // namespace qxdecode
