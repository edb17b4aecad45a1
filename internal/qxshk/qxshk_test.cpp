/*
 * Checks the sticker codec against fixed texts, hand-built packages and random round trips. The
 * known pairs pin the bit layout and alphabet, which round trips alone would miss if encoder and
 * decoder changed together. Other tests damage a single field or character at a time and compare
 * the exact error text, so the order of the decoder's checks is covered too.
 */
#include "internal/qxshk/qxshk.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>

namespace qxshk {
namespace {

TEST(Qxshk, KnownStickersBothWays) {
  const struct {
    std::uint64_t id;
    const char* v1;
    const char* v2;
  } cases[] = {
      {123456789, "!sHW80VCR", "*dbzRUJ"},
      {12345, "!sAADA5AR", "*MDkX"},
      {4294967295, "!v/////EB", nullptr},
      {0, nullptr, "*E"},
  };
  for (const auto& c : cases) {
    // A null text leaves that version out of the case.
    if (c.v1) {
      EXPECT_EQ(EncodeFullV1(c.id), c.v1);
      auto id = DecodeFullV1(c.v1);
      // Stops the test here, since the value is dereferenced on the next line.
      ASSERT_TRUE(id.has_value()) << c.v1 << ": " << id.error().Text();
      EXPECT_EQ(*id, c.id);
    }
    if (c.v2) {
      EXPECT_EQ(EncodeFullV2(c.id), c.v2);
      auto id = DecodeFullV2(c.v2);
      ASSERT_TRUE(id.has_value()) << c.v2 << ": " << id.error().Text();
      EXPECT_EQ(*id, c.id);
    }
  }
  // Id 0 still has one decimal digit, whose check digit 4 lands in the lowest four bits; that is
  // the "E" of "*E".
  EXPECT_EQ(EncodePackageV2(0), 4u);
}

TEST(Qxshk, CheckDigitsPerChunk) {
  EXPECT_EQ(GenerateTwoCheckSum(0, 1), (std::vector<int>{4}));
  // Exactly five digits fill one chunk and must not open an empty second one.
  EXPECT_EQ(GenerateTwoCheckSum(12345, 5).size(), 1u);
  EXPECT_EQ(GenerateTwoCheckSum(12345, 3).size(), 2u);
  // 236 has the textbook Verhoeff check digit 3.
  EXPECT_EQ(GenerateTwoCheckSum(236, 5), (std::vector<int>{3}));
  EXPECT_TRUE(ValidateTwoCheckSum(236, 0, 3, 5));
  EXPECT_FALSE(ValidateTwoCheckSum(236, 0, 4, 5));
  EXPECT_TRUE(ValidateTwoCheckSum(0, 7, 7, 1));  // the id 0 always matches
  EXPECT_FALSE(ValidateTwoCheckSum(236, 0, 10, 5));
}

TEST(Qxshk, AWrongCheckDigitOfAnyChunkIsRefused) {
  // Ids of two chunks in both versions: every wrong digit, first chunk's or later chunk's,
  // must fail, and only the right pair pass.
  struct Case {
    std::uint64_t id;
    std::uint64_t (*encode)(std::uint64_t);
    base::Result<std::uint64_t> (*decode)(std::uint64_t);
    // Bit positions of the two check digits: V1 keeps its version in the low four bits, so its
    // checks sit four bits higher than those of V2.
    int first_shift, later_shift;
  };
  // The same id is cut by a fixed five in V1 and by half its length in V2; the largest V2 id, of
  // 13 digits, splits into 6511103 and 439804.
  const Case cases[] = {
      {123456789, EncodePackageV1, DecodePackageV1, 4, 8},
      {4294967295, EncodePackageV1, DecodePackageV1, 4, 8},
      {123456789, EncodePackageV2, DecodePackageV2, 0, 4},
      {4398046511103, EncodePackageV2, DecodePackageV2, 0, 4},
  };
  for (const Case& c : cases) {
    const std::uint64_t good = c.encode(c.id);
    ASSERT_EQ(*c.decode(good), c.id);
    for (int shift : {c.first_shift, c.later_shift}) {
      const int right = int((good >> shift) & 15);
      for (int digit = 0; digit <= 9; ++digit) {
        if (digit == right) continue;
        // Clears the four bits and puts the wrong digit there, leaving id, version and type as
        // they were, so the Verhoeff check alone can object.
        const std::uint64_t bad = (good & ~(std::uint64_t{15} << shift)) | (std::uint64_t(digit) << shift);
        auto r = c.decode(bad);
        ASSERT_FALSE(r.has_value()) << c.id << " shift " << shift << " digit " << digit;
        EXPECT_EQ(r.error().Text(), kErrVerhoeff);
      }
    }
  }
  const auto sums = GenerateTwoCheckSum(123456789, 5);
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_TRUE(ValidateTwoCheckSum(123456789, sums[1], sums[0], 5));
  // Changes just the upper chunk's digit, so the lower chunk passes and the failure must come from
  // the second.
  EXPECT_FALSE(ValidateTwoCheckSum(123456789, (sums[1] + 1) % 10, sums[0], 5));
}

TEST(Qxshk, TextsLongerThanThirtyTwoBitsAreReadToTheEnd) {
  // "!A" and then zero bytes up to 2^32 + 2 bytes: a length cut to 32 bits reads "!A" alone and
  // answers 0; the whole text holds bad characters. Untouched pages of the mapping cost nothing.
  const std::size_t size = (std::size_t{1} << 32) + 2;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Too little address space is a limit of the machine, not a failure of the reader.
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GiB of address space";
  char* text = static_cast<char*>(p);
  text[0] = '!';
  text[1] = 'A';
  // The zero byte after "A" is valid UTF-8 but no digit, so the reading stops there and touches
  // little of the mapping.
  auto r = DecodeV1(std::string_view(text, size));
  ::munmap(p, size);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), kErrWrongBarcode);
}

TEST(Qxshk, RussianLayoutReadsTheSame) {
  // Digits are the same in both layouts, so 80 stays between the Cyrillic letters.
  auto id = DecodeFullV1("!ыРЦ80МСК");
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, 123456789u);
  auto id2 = DecodeFullV2("*вияКГО");  // "*dbzRUJ" with Cyrillic twins
  ASSERT_TRUE(id2.has_value()) << id2.error().Text();
  EXPECT_EQ(*id2, 123456789u);
  // "." stands for "/".
  EXPECT_EQ(*DecodeFullV1("!v.....EB"), 4294967295u);
}

TEST(Qxshk, Refusals) {
  // The last two characters of "!sHW80VCR" hold later check 0, first check 9 and version 1. Ending
  // in A makes the version 0, while B keeps version 1 but turns the 9 into 8, so the two cases
  // reach different checks.
  const struct {
    const char* text;
    bool v1;
    std::string_view error;
  } cases[] = {
      {"", true, kErrBadPrefix},
      {"*dbzRUJ", true, kErrBadPrefix},
      {"!sHW80VCR", false, kErrBadPrefix},
      {"! ", true, kErrWrongBarcode},
      {"!sHW80\xff", true, kErrWrongBarcode},
      {"!sHW80VCA", true, kErrBadVersion},
      {"!sHW80VCB", true, kErrVerhoeff},  // a changed check digit
      {"*BAAAAAAAAA", false, kErrBadCountOfBits},
      // 64^16 used to wrap to 0 and leave the reading of "*dbzRUJ": now refused.
      {"*BAAAAAAAAAAdbzRUJ", false, kErrBadCountOfBits},
      // A bad character is reported even past the size bound.
      {"*BAAAAAAAAAAdbzRUJ ", false, kErrWrongBarcode},
  };
  for (const auto& c : cases) {
    auto r = c.v1 ? DecodeFullV1(c.text) : DecodeFullV2(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), c.error) << c.text;
  }
  // Version and type are right here, so the check digit 10 is the one fault.
  EXPECT_EQ(DecodePackageV1(1 | (10 << 4) | (std::uint64_t{11} << 44)).error().Text(), kErrChecksum);
  // Flipping the lowest type bit turns 11 into 10 and leaves the id and its check digits valid.
  EXPECT_EQ(DecodePackageV1(EncodePackageV1(123) ^ (std::uint64_t{1} << 44)).error().Text(), kErrWrongType);
  EXPECT_EQ(DecodePackageV2(10).error().Text(), kErrChecksum);
  EXPECT_EQ(DecodePackageV2(kMaxPackage + 1).error().Text(), kErrBadCountOfBits);
}

// "A" is the digit 0, and the size bound applies to the value, not to the number of characters.
TEST(Qxshk, LeadingZeroDigitsKeepTheValue) { EXPECT_EQ(*DecodeFullV2("*AAAdbzRUJ"), 123456789u); }

TEST(Qxshk, OutOfRangeIdsGiveNoSticker) {
  EXPECT_EQ(EncodeFullV1(kMaxIdV1 + 1), "");
  EXPECT_EQ(EncodeFullV2(kMaxIdV2 + 1), "");
  EXPECT_EQ(EncodePackageV1(kMaxIdV1 + 1), 0u);
  // All 64 bits set: shifting such an id into a package would drop its top bits, so it must be
  // refused first.
  EXPECT_EQ(EncodeFullV2(~std::uint64_t{0}), "");
  EXPECT_EQ(*DecodeFullV2(EncodeFullV2(kMaxIdV2)), kMaxIdV2);
  // The prefix and eight digits: a V1 package has 48 bits, and its top one is always set by the
  // type.
  EXPECT_EQ(EncodeFullV1(kMaxIdV1).size(), 9u);
}

TEST(Qxshk, RandomIdsRoundTrip) {
  // The fixed seed gives the same ids on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t id1 = rng() & kMaxIdV1;
    // The shift is applied before the mask. Its random width gives ids of many decimal lengths,
    // and so many V2 chunk lengths.
    const std::uint64_t id2 = rng() >> (rng() % 64) & kMaxIdV2;
    auto r1 = DecodeFullV1(EncodeFullV1(id1));
    ASSERT_TRUE(r1.has_value()) << id1;
    EXPECT_EQ(*r1, id1);
    auto r2 = DecodeFullV2(EncodeFullV2(id2));
    ASSERT_TRUE(r2.has_value()) << id2;
    EXPECT_EQ(*r2, id2);
  }
}

}  // namespace
}  // namespace qxshk
