/*
 * Runs the scan readers over tables of scanned texts and compares every result field, including
 * the values left behind when a read fails. The tables mix Latin prefixes, the same keys under the
 * Russian layout and swapped letter case, because a scanner can deliver each of them. Boundary
 * rows fix the limits: box ids at 100000000, digit runs one too long or too short, and numbers
 * beyond 64 bits.
 */
#include "internal/qxdecode/qxdecode.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "internal/qxshk/qxshk.h"

namespace qxdecode {
namespace {

constexpr std::int64_t kMaxInt64 = 9223372036854775807;

TEST(DecodeShk, Table) {
  // The rows follow the order in which DecodeShk tries its readers: item stickers, safe-pack
  // stickers, then plain numbers. Blanks are trimmed only for item stickers, so " !sHW80VCR "
  // reads but " 42" gives 0.
  const struct {
    std::string text;
    std::int64_t number;
    bool decoded;
  } cases[] = {
      {" !sHW80VCR ", 123456789, true},
      {"\u00a0\t!sHW80VCR\u3000", 123456789, true},  // Unicode blanks
      {"!Shw80vcr", 123456789, true},                // Caps Lock on
      {"*DBZruj", 123456789, true},
      {"*dbzRUJ", 123456789, true},
      {"!ыРЦ80МСК", 123456789, true},  // Russian layout
      {"!xyz", 0, false},
      {"$Sf;HlT;ab;1;dOVUHc", 123456, true},
      {";ЫажРдЕжфиж1жвЩМГРс", 123456, true},
      {"123456789", 123456789, false},
      {"0x10", 16, false},
      {"0123", 83, false},  // base prefixes: a leading 0 is octal
      {"99999999999999999999", kMaxInt64, false},
      {"abc", 0, false},
      {" 42", 0, false},
      {"", 0, false},
      {"!", 0, false},
      {"\xff\xfe!", 0, false},
  };
  for (const auto& c : cases) {
    const Shk_t r = DecodeShk(c.text);
    EXPECT_EQ(r.number, c.number) << c.text;
    EXPECT_EQ(r.decoded, c.decoded) << c.text;
  }
  // The sticker decoder itself does not repair case. Its error must differ from a bad prefix, or
  // DecodeShkUint64 would return before trying the swapped text.
  EXPECT_EQ(qxshk::DecodeFullV1("!Shw80vcr").error().Text(), qxshk::kErrBadVersion);
  EXPECT_EQ(DecodeShkUint64("  abc").error().Text(), "bad prefix");
  // A failure after the case swap is the swapped text's failure.
  EXPECT_EQ(DecodeShkUint64("!xyz").error().Text(), "bad version");
}

TEST(Readers, IdPatterns) {
  using Fn = Id_t (*)(std::string_view);
  const struct {
    // Some of these readers also have an overload for null::String; the pointer type selects the
    // one for string_view.
    Fn fn;
    std::string text;
    std::int64_t id;
    bool ok;
  } cases[] = {
      {DecodeWavebreakerBarcode, "wvbr15", 15, true},
      {DecodeWavebreakerBarcode, "ЦМИК15", 15, true},
      {DecodeWavebreakerBarcode, "цмик15", 15, true},
      {DecodeWavebreakerBarcode, "WVBR15xyz", 15, true},
      {DecodeWavebreakerBarcode, "  WVBR7  ", 7, true},
      {DecodeWavebreakerBarcode, "WVBR0", 0, false},
      {DecodeWavebreakerBarcode, "xWVBR15", 0, false},
      {DecodePlaceBarcode, "oplc12", 12, true},
      {DecodePlaceBarcode, "ЩЗДС99999999999999999999", kMaxInt64, true},
      {DecodeDocBarcode, "вщсе44", 44, true},
      {DecodeDocBarcode, "DOCT", 0, false},
      {DecodeMarketplaceBox, "$qxmp:1:5:777", 777, true},
      {DecodeMarketplaceBox, "$QXMP:2:5:777", 0, false},
      {DecodeBoxTrbx, "TRBX100000000", 100000000, false},
      {DecodeBoxTrbx, " trbx1000000001", 1000000001, true},
      {DecodeBoxTrbx, "TRBX10000000011", 0, false},
      {DecodeBoxTrbx, "TRBX1000000001 ", 0, false},
  };
  // The id is compared even where ok is false: "TRBX100000000" keeps its number, while an 11-digit
  // id or a trailing blank does not match and gives 0.
  for (const auto& c : cases) {
    const Id_t r = c.fn(c.text);
    EXPECT_EQ(r.id, c.id) << c.text;
    EXPECT_EQ(r.ok, c.ok) << c.text;
  }
}

TEST(Readers, BoxQr) {
  BoxQr_t r = DecodeBoxQr("$1:2:1234567890:5");
  EXPECT_EQ(r.box_id, 1234567890);
  EXPECT_TRUE(r.box_ok);
  EXPECT_EQ(r.number, 5);
  EXPECT_TRUE(r.number_ok);
  // The box id sits exactly on the limit and the number is 0, so the text matches but neither part
  // counts.
  r = DecodeBoxQr("$1:2:100000000:0");
  EXPECT_EQ(r.box_id, 100000000);
  EXPECT_FALSE(r.box_ok);
  EXPECT_FALSE(r.number_ok);
  // Eight digits are one too many for the last number, so nothing matches and the otherwise good
  // box id is lost with it.
  r = DecodeBoxQr("$1:2:1234567890:12345678");
  EXPECT_EQ(r.box_id, 0);
  EXPECT_FALSE(r.box_ok);
}

TEST(Readers, SafePack) {
  SafePack_t r = DecodeSafepackBarcode("SAFP77");
  EXPECT_EQ(r.id, 77);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.error.has_value());
  r = DecodeSafepackBarcode("ыфаз78");
  EXPECT_EQ(r.id, 78);
  EXPECT_TRUE(r.ok);
  // The number 0 does not count, so the error expected below comes from the safe-pack reader,
  // which was tried second.
  r = DecodeSafepackBarcode("SAFP0");
  EXPECT_EQ(r.id, 0);
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Text(), "invalid safePackPrefix for sticker SAFP0");
  // A sticker that stands for the same 77 as the first case, reached through the other reader.
  r = DecodeSafepackBarcode("$Sf;GSh;ab;1;BM3ID");
  EXPECT_EQ(r.id, 77);
  EXPECT_TRUE(r.ok);
}

TEST(Readers, CourierAndCustomerCells) {
  const struct {
    std::string text;
    std::string customer;
    // Octal 0755 is 7 x 64 + 5 x 8 + 5 = 493. "089" is not octal and reads as 0, yet the customer
    // id is still returned.
    std::int64_t number;
  } couriers[] = {{"WA123_0755", "123", 493}, {"WA123_089", "123", 0}, {"цф5_15", "5", 15}, {"WA_1", "", 0}};
  for (const auto& c : couriers) {
    const CourierCell_t r = DecodeCourierBarcode(c.text);
    EXPECT_EQ(r.customer_id, c.customer) << c.text;
    EXPECT_EQ(r.number, c.number) << c.text;
  }
  EXPECT_EQ(DecodeClientBarcode(" qxu123").customer_id, "123");
  EXPECT_TRUE(DecodeClientBarcode("ЙЧГ5").ok);
  EXPECT_FALSE(DecodeClientBarcode("QXU").ok);
  // The pattern has two groups, but a caller may match it without asking for either.
  EXPECT_TRUE(RE2::PartialMatch("йчг77", CustomerCellPattern()));
}

TEST(Readers, ClientReceive) {
  // "abc_12" fits neither form: the short one needs three to five digits, the long one three
  // codes.
  const struct {
    std::string text;
    ClientReceive_t want;
  } cases[] = {
      {"abc_1234", {"abc", "1234", "", ""}},
      {"u1_11_22_33", {"u1", "11", "22", "33"}},
      {"u1_11_22_333", {"u1_11_22", "333", "22", "333"}},  // both forms match: the short one wins its fields
      {"abc_12", {"", "", "", ""}},
      {"nothing", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    const ClientReceive_t r = DecodeClientReceiveBarcode(c.text);
    EXPECT_EQ(r.customer_id, c.want.customer_id) << c.text;
    EXPECT_EQ(r.first_code, c.want.first_code) << c.text;
    EXPECT_EQ(r.second_code, c.want.second_code) << c.text;
    EXPECT_EQ(r.third_code, c.want.third_code) << c.text;
  }
}

TEST(Readers, Office) {
  EXPECT_EQ(DecodeOfficeShk("OFFC0001234567"), 1234);
  EXPECT_EQ(DecodeOfficeShk("щаас0001234567"), 1234);
  // The last three digits are not part of the id, so "0000000" followed by "123" gives 0 although
  // the text matches.
  EXPECT_EQ(DecodeOfficeShk("OFFC0000000123"), 0);
  EXPECT_EQ(DecodeOfficeShk("OFFC000123456"), 0);
  // Unlike the cell and document patterns, this one allows no leading blank.
  EXPECT_EQ(DecodeOfficeShk(" OFFC0001234567"), 0);
}

TEST(Readers, UserReturn) {
  // One code with each of the three separators. In the second id ">", "Ю" and "ю" all become dots,
  // so "ab>cЮdю" gives "ab.c.d.".
  for (const char* text : {"#CR123;ab>cЮdю;5;06;777", "#cr123Жab>cЮdюЖ5Ж06Ж777", "№СК123_ab>cЮdю_5_06_777"}) {
    const UserReturn_t r = DecodeUserReturn(text);
    ASSERT_FALSE(r.error.has_value()) << text << ": " << r.error->Text();
    EXPECT_EQ(r.customer_id, "123") << text;
    EXPECT_EQ(r.second_id, "ab.c.d.") << text;
    EXPECT_EQ(r.first, 5) << text;
    EXPECT_EQ(r.second, 6) << text;
    EXPECT_EQ(r.code, "777") << text;
  }
  // A leading 0 means octal and 8 is no octal digit, so the first number fails and the code stays
  // empty.
  UserReturn_t r = DecodeUserReturn("#CR1;2;08;6;7");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Text(), "strconv.ParseInt: parsing \"08\": invalid syntax");
  EXPECT_EQ(r.code, "");
  r = DecodeUserReturn("#CR1;2;3;99999999999999999999;7");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.first, 3);
  // The value beyond 64 bits is left at the limit beside the error, and the first number keeps its
  // 3.
  EXPECT_EQ(r.second, kMaxInt64);
  // Four fields where the pattern needs five.
  r = DecodeUserReturn("#CR1;2;3;4");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Text(), "NO MATCH");
}

TEST(Readers, GoodsText) {
  EXPECT_TRUE(IsQxItem("#QN123;any text"));
  EXPECT_TRUE(IsQxItem("№ЙТ123;…"));
  EXPECT_TRUE(IsQxItem("#qn1;"));
  EXPECT_FALSE(IsQxItem("#QN;x"));
  EXPECT_FALSE(IsQxItem(" #QN1;x"));
  // The same text that counts below is refused here because Valid is false.
  EXPECT_FALSE(IsQxItem(null::String{"#QN1;x", false}));
  EXPECT_TRUE(IsQxItem(null::String{"#QN1;x", true}));
  // The box overload reads the text whatever Valid says, unlike IsQxItem above.
  EXPECT_TRUE(DecodeBoxTrbx(null::String{"TRBX1000000001", false}).ok);
}

}  // namespace
}  // namespace qxdecode
