/*
 * Turns numeric ids into short sticker texts and back. Encoding cuts the id's decimal digits into
 * at most two chunks, computes a check digit for each, packs these with the id into one integer
 * and writes that in base 64 behind a prefix. Decoding goes the other way: text to integer,
 * integer to fields, then the check digits are tested against chunks cut again from the id. Both
 * directions must therefore agree on bit positions and chunk length. The lookup table for reading
 * is built on first use and not changed afterwards.
 */
#include "internal/qxshk/qxshk.h"

#include <algorithm>

#include <unicode/utf8.h>

#include <array>
#include <unordered_map>

namespace qxshk {
namespace {

// Digit values 0..63 are positions in this text: positional base 64, not Base64 of bytes.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The Cyrillic letters on the keys of A..Z in the Russian (ЙЦУКЕН) layout.
constexpr std::u32string_view kRussianUpper = U"ФИСВУАПРШОЛДЬТЩЗЙКЫЕГМЦЧНЯ";
constexpr std::u32string_view kRussianLower = U"фисвуапршолдьтщзйкыегмцчня";

constexpr int kV1Version = 1;
constexpr int kV1Type = 11;
// A 32-bit id has at most ten decimal digits, so chunks of five never need more than the two check
// fields.
constexpr int kV1ChunkLength = 5;
constexpr int kTypeShift = 44;
constexpr int kBitsPerDigit = 6;

// Verhoeff: multiplication in the dihedral group D5, the position permutations and inverses.
constexpr std::array<std::array<int, 10>, 10> kD = {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                     {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                                     {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
                                                     {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                                     {4, 0, 1, 2, 3, 9, 5, 6, 7, 8},
                                                     {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                                     {6, 5, 9, 8, 7, 1, 0, 4, 3, 2},
                                                     {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                                     {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
                                                     {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}};
// Row 0 leaves a digit unchanged and serves the check digit itself; the eight rows repeat, hence
// the % 8 on positions.
constexpr std::array<std::array<int, 10>, 8> kP = {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                    {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                                    {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
                                                    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                                    {9, 4, 5, 3, 1, 2, 6, 8, 7, 0},
                                                    {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                                    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5},
                                                    {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}}};
// kD[c][kInv[c]] is 0 for each c, so appending this digit brings a chunk's product back to 0.
constexpr std::array<int, 10> kInv = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

const std::unordered_map<char32_t, int>& ReaderTable() {
  // The table is never freed, so it stays readable while other statics are destroyed at exit, and
  // the static initialiser runs once even if threads race here.
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, int>;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t->emplace(static_cast<char32_t>(kAlphabet[i]), int(i));
    for (std::size_t i = 0; i < kRussianUpper.size(); ++i) {
      t->emplace(kRussianUpper[i], int(i));
      // Small letters follow the 26 capitals: ы is at position 18 and gets 44, the value of s.
      t->emplace(kRussianLower[i], int(i + 26));
    }
    t->emplace(U'.', 63);
    return t;
  }();
  return *table;
}

int DecimalDigits(std::uint64_t x) {
  int n = 1;
  while (x >= 10) {
    x /= 10;
    ++n;
  }
  return n;
}

// Half the digits, rounded up, so an id gives at most two chunks: 12345 splits into 345 and 12,
// and 13 digits into 7 and 6.
int V2ChunkLength(std::uint64_t id) {
  const int n = DecimalDigits(id);
  return n / 2 + n % 2;
}

std::string Base64Digits(std::uint64_t v) {
  std::string digits;
  // The body runs once even for 0, which is written as "A" and not as an empty text.
  do {
    digits.insert(digits.begin(), kAlphabet[v & 63]);
    v >>= kBitsPerDigit;
  } while (v != 0);
  return digits;
}

base::Result<std::uint64_t> Read(std::string_view text, char prefix) {
  if (text.empty() || text[0] != prefix) return base::Fail(std::string(kErrBadPrefix));
  const auto& table = ReaderTable();
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // The value is exact (no wrap-around, so no long text can come back below the bound),
  // and every character is checked even past the bound, so a bad character wins. ICU's
  // decoder counts in 32 bits, so it is given one character's window at a time: a text
  // longer than that is still read to its end.
  constexpr std::size_t kMaxCharBytes = 4;
  std::uint64_t value = 0;
  bool too_big = false;
  for (std::size_t pos = 1; pos < text.size();) {
    const auto window = static_cast<std::int32_t>(std::min(text.size() - pos, kMaxCharBytes));
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(s + pos, i, window, c);
    pos += static_cast<std::size_t>(i);
    // U8_NEXT gives a negative value for ill-formed UTF-8, which is refused like a character
    // absent from the table.
    auto it = c < 0 ? table.end() : table.find(static_cast<char32_t>(c));
    if (it == table.end()) return base::Fail(std::string(kErrWrongBarcode));
    const auto d = static_cast<std::uint64_t>(it->second);
    // Tests before shifting whether value * 64 + d still fits. For a digit of 0..63 the bound
    // comes to 2^44 - 1, so the shift cannot lose bits.
    if (too_big || value > (kMaxPackage - d) >> kBitsPerDigit) {
      too_big = true;
      continue;
    }
    value = (value << kBitsPerDigit) | d;
  }
  if (too_big) return base::Fail(std::string(kErrBadCountOfBits));
  return value;
}

}  // namespace

std::vector<int> GenerateTwoCheckSum(std::uint64_t x, int chunk_length) {
  std::vector<int> sums;
  int c = 0;
  int i = 0;
  // Runs once for 0 too, so there is always at least one check digit; 0 gives 4.
  do {
    // Closes a chunk only when another digit is waiting, so five digits cut by five give one sum
    // and no empty second one.
    if (i == chunk_length) {
      sums.push_back(kInv[c]);
      c = 0;
      i = 0;
    }
    // Digits start at position 1 because position 0 belongs to the check digit. For 236 the digits
    // 6, 3, 2 take c to 3, 1, 2, and kInv[2] is 3.
    ++i;
    c = kD[c][kP[i % 8][x % 10]];
    x /= 10;
  } while (x != 0);
  sums.push_back(kInv[c]);
  return sums;
}

// Multiplies each chunk together with its check digit and expects 0. The digit `later` is looked
// at only once a second chunk begins.
bool ValidateTwoCheckSum(std::uint64_t x, int later, int first, int chunk_length) {
  if (later < 0 || later > 9 || first < 0 || first > 9) return false;
  int c = 0;
  int count = 0;
  int check = first;
  while (x != 0) {
    // The count includes the check digit, so a full chunk is chunk_length + 1 long.
    if (count == chunk_length + 1) {
      if (c != 0) return false;
      count = 0;
      c = 0;
      check = later;
    }
    if (count == 0) {
      c = kD[c][kP[0][check]];
      count = 1;
    }
    // For 236 with check digit 3, c goes 3, 1, 4, 0 and the chunk matches.
    c = kD[c][kP[count % 8][x % 10]];
    x /= 10;
    ++count;
  }
  return c == 0;
}

std::uint64_t EncodePackageV1(std::uint64_t id) {
  if (id > kMaxIdV1) return 0;
  const auto sums = GenerateTwoCheckSum(id, kV1ChunkLength);
  std::uint64_t package = kV1Version | (std::uint64_t(sums[0]) << 4);
  if (sums.size() == 2) package |= std::uint64_t(sums[1]) << 8;
  return package | (id << 12) | (std::uint64_t(kV1Type) << kTypeShift);
}

std::uint64_t EncodePackageV2(std::uint64_t id) {
  if (id > kMaxIdV2) return 0;
  const auto sums = GenerateTwoCheckSum(id, V2ChunkLength(id));
  std::uint64_t package = std::uint64_t(sums[0]);
  if (sums.size() == 2) package |= std::uint64_t(sums[1]) << 4;
  return package | (id << 8);
}

std::string EncodeFullV1(std::uint64_t id) {
  // Needed before packing: the 0 that EncodePackageV1 returns for such an id would otherwise be
  // written as a digit.
  if (id > kMaxIdV1) return {};
  std::string text = "!";
  text += Base64Digits(EncodePackageV1(id));
  return text;
}

std::string EncodeFullV2(std::uint64_t id) {
  if (id > kMaxIdV2) return {};
  std::string text = "*";
  text += Base64Digits(EncodePackageV2(id));
  return text;
}

base::Result<std::uint64_t> DecodeV1(std::string_view text) { return Read(text, '!'); }
base::Result<std::uint64_t> DecodeV2(std::string_view text) { return Read(text, '*'); }

// The order of the tests decides which error a package with several faults reports: size, version,
// check digit range, type, then Verhoeff.
base::Result<std::uint64_t> DecodePackageV1(std::uint64_t a) {
  if (a > kMaxPackage) return base::Fail(std::string(kErrBadCountOfBits));
  if ((a & 15) != kV1Version) return base::Fail(std::string(kErrBadVersion));
  const int first = int((a >> 4) & 15);
  const int later = int((a >> 8) & 15);
  if (first > 9 || later > 9) return base::Fail(std::string(kErrChecksum));
  const std::uint64_t id = (a >> 12) & kMaxIdV1;
  // The shifted value is not masked, so a bit set above the four type bits is refused as well.
  if ((a >> kTypeShift) != kV1Type) return base::Fail(std::string(kErrWrongType));
  if (!ValidateTwoCheckSum(id, later, first, kV1ChunkLength)) return base::Fail(std::string(kErrVerhoeff));
  return id;
}

base::Result<std::uint64_t> DecodePackageV2(std::uint64_t a) {
  if (a > kMaxPackage) return base::Fail(std::string(kErrBadCountOfBits));
  const int first = int(a & 15);
  const int later = int((a >> 4) & 15);
  if (first > 9 || later > 9) return base::Fail(std::string(kErrChecksum));
  const std::uint64_t id = a >> 8;
  // The chunk length comes from the decoded id, just as the encoder took it from the original one.
  if (!ValidateTwoCheckSum(id, later, first, V2ChunkLength(id))) return base::Fail(std::string(kErrVerhoeff));
  return id;
}

base::Result<std::uint64_t> DecodeFullV1(std::string_view text) {
  auto package = DecodeV1(text);
  if (!package) return package;
  return DecodePackageV1(*package);
}

base::Result<std::uint64_t> DecodeFullV2(std::string_view text) {
  auto package = DecodeV2(text);
  if (!package) return package;
  return DecodePackageV2(*package);
}

}  // namespace qxshk
