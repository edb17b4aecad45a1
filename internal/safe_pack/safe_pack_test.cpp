/*
 * Checks the decoder against fixed stickers and against ones built here by a small encoder. Base65
 * writes numbers, EncodeBody adds the check characters and Sticker adds the integrity value, so a
 * fixture can be wrong in one chosen place and still pass the earlier checks. The encoder takes
 * its checksums from the tested Update, which is why a known CRC value and literal stickers are
 * tested as well.
 */
#include "internal/safe_pack/safe_pack.h"

#include <gtest/gtest.h>

namespace safe_pack {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/#";

// Digits are prepended from the lowest up, and the do-while makes 0 come out as "A" instead of an
// empty string. `v` must not be negative, as the remainder is used as an index.
std::string Base65(std::int64_t v, std::size_t width = 1) {
  std::string s;
  do {
    s.insert(s.begin(), kAlphabet[v % 65]);
    v /= 65;
  } while (v != 0);
  while (s.size() < width) s.insert(s.begin(), 'A');
  return s;
}

// The printer's side, for fixtures: a body with its three check characters.
std::string EncodeBody(std::string_view body) {
  // For "dOV" this is 21245 * 4 + 3 = 84983, written "UHc". The width of 3 pads small check values
  // with "A", since the reader cuts off exactly three characters.
  return std::string(body) + Base65(std::int64_t{Update(0, CrcTable(), body)} * 4 + std::int64_t(body.size() % 4), 3);
}

std::string Sticker(std::string_view random, std::string_view version, std::string_view encoded) {
  // The covered text has version 1 whatever `version` says, because the reader computes the
  // checksum over the parsed number. That lets the "01" fixture pass.
  const std::string covered = std::string(random) + ";1;" + std::string(encoded);
  return "$Sf;" + Base65(Update(0, CrcTable(), covered)) + ";" + std::string(random) + ";" + std::string(version) +
         ";" + std::string(encoded);
}

TEST(SafePack, Crc16X25CheckValue) { EXPECT_EQ(Update(0, CrcTable(), "123456789"), 0x906E); }

TEST(SafePack, ReadsStickers) {
  const struct {
    std::string text;
    std::int64_t id;
  } cases[] = {
      {"$Sf;HlT;ab;1;dOVUHc", 123456},
      {";ЫажРдЕжфиж1жвЩМГРс", 123456},  // typed under the Russian layout
      {"$sF:hLt:AB:1:DovuhC", 123456},  // typed with Caps Lock on
      {"$Sf;GSh;ab;1;BM3ID", 77},
      {Sticker("ab", "01", EncodeBody(Base65(123456))), 123456},  // "01" is version 1
      {Sticker("#+/9", "1", EncodeBody(Base65(0))), 0},
      {Sticker("x", "1", EncodeBody(Base65(9223372036854775807))), 9223372036854775807},
  };
  for (const auto& c : cases) {
    auto id = FullDecode(c.text);
    ASSERT_TRUE(id.has_value()) << c.text << ": " << id.error().Text();
    EXPECT_EQ(*id, c.id) << c.text;
  }
}

TEST(SafePack, Refusals) {
  // Eleven "B"s come to about 1.37e18 and still fit; the twelfth would pass the limit of about
  // 9.22e18. The check characters are valid, so the refusal comes from decoding the value.
  const std::string long_body = EncodeBody("BBBBBBBBBBBBBBBBBBBB");  // 20 digits: beyond 64 bits
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"$Sf;a;b;1", "incorrect parts count: expected 5 but got 4"},
      {"$Sf;HlT;ab;2;dOVUHc", "incorrect sticker version: expected 1 but got 2"},
      {"$Sf;HlT;ab;x;dOVUHc", "can't parse safe pack sticker: can't parse version: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"$Sf;HlT;abcde;1;dOVUHc", "can't validate safe pack sticker: randomSymbols: must have 1 to 4 characters"},
      {"$Sf;HlT;;1;dOVUHc", "can't validate safe pack sticker: randomSymbols: must have 1 to 4 characters"},
      {"$Sf;;ab;1;dOVUHc", "can't validate safe pack sticker: integrityCheckSum: must not be empty"},
      {"$Sf;HlT;ab;1;", "can't validate safe pack sticker: encodedID: must not be empty"},
      {"$Sf;H-T;ab;1;dOVUHc", "can't decode integrityCheckSum. error=string is empty or contains forbidden symbols"},
      {"$Sf;HlU;ab;1;dOVUHc", "integrity check sum don't match with calculated check sum"},
      {"XSf;HlT;ab;1;dOVUHc", "invalid safePackPrefix for sticker XSf;HlT;ab;1;dOVUHc"},
      {"", "invalid safePackPrefix for sticker "},
      {";Ыа жРдЕ", "can't convert sticker with ru prefix ; to english. err:cannot find index:  "},
      {";ЫаQ", "can't convert sticker with ru prefix ; to english. err:cannot find index: Q"},
      {Sticker("ab", "1", "dOV"), "provided string is too short. minimum valid length:4"},
      {Sticker("ab", "1", EncodeBody("dO-V")), "can't decode value. error=string is empty or contains forbidden symbols"},
      {Sticker("ab", "1", "dOVUH-"), "can't decode checkSum. error=string is empty or contains forbidden symbols"},
      {Sticker("ab", "1", "ABCDEAAA"), "len mismatch"},  // a 5-byte body needs a check value of 1 mod 4
      {Sticker("ab", "1", "ABCDEAAB"), "checksum mismatch"},
      {Sticker("ab", "1", long_body), "can't decode value. error=base65 value out of range"},
  };
  for (const auto& c : cases) {
    auto id = FullDecode(c.text);
    ASSERT_FALSE(id.has_value()) << c.text;
    // The whole text is compared, which shows which check refused the sticker and so pins their
    // order too.
    EXPECT_EQ(id.error().Text(), c.error) << c.text;
  }
}

TEST(SafePack, Conversions) {
  // The "Ж" becomes ":" here and not ";", because only CapslockConvert finishes that step.
  EXPECT_EQ(*ConverterRusToEng(";Ыа!ж№.1+Ж"), "$Sf!;#/1+:");
  EXPECT_EQ(CapslockConvert("$sF:aBcЖж1"), "$Sf;AbCжЖ1");
  EXPECT_EQ(*CommonDecode("BA"), 65);
  EXPECT_EQ(*CommonDecode("#"), 64);
  EXPECT_FALSE(CommonDecode("").has_value());
}

}  // namespace
}  // namespace safe_pack
