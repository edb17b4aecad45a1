/*
 * Compares the primitives with values that do not come from this code: fixed expected strings, and
 * results that libargon2 and OpenSSL compute during the run. Raw digests pass through Hex before
 * the comparison, so a failure prints readable text; the fixed strings check Hex itself along the
 * way. Parameters just outside a limit must give an error instead of a value. Only the file digest
 * test touches the disk, with one temporary file that it removes.
 */
#include "lib/crypto/crypto.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace crypto {
namespace {

// Reads two digits at a time; an odd last digit is ignored.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Argon2id, Rfc9106TestVector) {
  const std::string password(32, '\x01');
  const std::string salt(16, '\x02');
  const std::string secret(8, '\x03');
  const std::string ad(12, '\x04');
  // The parameters hold views of secret and ad, so both strings must outlive the call. 32 KiB is
  // the minimum for 4 lanes, with two columns per slice, and three passes also reach the branches
  // that xor into earlier blocks.
  Argon2Params params{.passes = 3, .memory_kib = 32, .lanes = 4, .tag_length = 32, .secret = secret, .associated = ad};
  auto tag = Argon2id(password, salt, params);
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_EQ(Hex(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The customer codes' parameters: empty salt, one pass, 1 MiB, four lanes, six bytes.
TEST(Argon2id, EmptySaltCustomerCodes) {
  const struct {
    const char* code;
    const char* hex;
  } cases[] = {{"123456", "f7de212926f2"}, {"654321", "58bf844bdc30"}, {"1234567", "8b0ac36b533b"}};
  for (const auto& c : cases) {
    // The expected tags rest on the default parameters, so changing a default in Argon2Params
    // breaks this test.
    auto tag = Argon2id(c.code, "", Argon2Params{});
    ASSERT_TRUE(tag.has_value()) << c.code;
    EXPECT_EQ(Hex(*tag), c.hex) << c.code;
  }
}

TEST(Argon2id, MatchesLibargon2ForSaltsItAccepts) {
  // libargon2 refuses salts under 8 bytes, so every salt here has at least 8. The odd sizes reach
  // special paths: 100 KiB with 3 lanes rounds down to 96 blocks, a 65-byte tag is built from 32 +
  // 33 bytes, and 2048 KiB in one lane gives slices of 512 columns, four address blocks each.
  const struct {
    std::uint32_t t, m, p, len;
    std::string pwd, salt;
  } cases[] = {
      {1, 1024, 4, 6, "123456", "saltsalt"},
      {1, 8, 1, 4, "", "12345678"},
      {2, 64, 2, 32, "password", "somesaltsomesalt"},
      {3, 100, 3, 64, "odd memory", "saltsalt"},  // memory not a multiple of 4 lanes
      {1, 256, 1, 65, "long tag", "saltsalt"},    // tag beyond one BLAKE2b output
      {2, 512, 4, 100, std::string(200, 'x'), std::string(40, 'y')},
      {1, 2048, 1, 16, "more than 128 addresses per segment", "saltsalt"},
  };
  for (const auto& c : cases) {
    // The library writes the tag in place, so the string must already have the full length.
    std::string want(c.len, '\0');
    ASSERT_EQ(argon2id_hash_raw(c.t, c.m, c.p, c.pwd.data(), c.pwd.size(), c.salt.data(), c.salt.size(),
                                want.data(), want.size()),
              ARGON2_OK);
    auto got = Argon2id(c.pwd, c.salt, Argon2Params{.passes = c.t, .memory_kib = c.m, .lanes = c.p, .tag_length = c.len});
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(Hex(*got), Hex(want)) << "t=" << c.t << " m=" << c.m << " p=" << c.p << " len=" << c.len;
  }
}

TEST(Argon2id, RefusesParametersOutOfRange) {
  EXPECT_FALSE(Argon2id("x", "", Argon2Params{.lanes = 0}).has_value());
  EXPECT_FALSE(Argon2id("x", "", Argon2Params{.passes = 0}).has_value());
  EXPECT_FALSE(Argon2id("x", "", Argon2Params{.tag_length = 3}).has_value());
  // One below the minimum of 8 * 4 = 32 KiB.
  EXPECT_FALSE(Argon2id("x", "", Argon2Params{.memory_kib = 31, .lanes = 4}).has_value());
  // Refused by the range check before any block is allocated.
  EXPECT_FALSE(Argon2id("x", "", Argon2Params{.memory_kib = kMaxArgon2MemoryKib + 1}).has_value());
}

TEST(Blake2b, AgreesWithOpenSslAndRfc7693) {
  auto abc = Blake2b("abc", 64);
  ASSERT_TRUE(abc.has_value());
  EXPECT_EQ(Hex(*abc),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // The lengths lie around the 128-byte block: 128 and 256 check that a full last block is still
  // compressed as the final one, and 0 that empty data gets one block.
  for (std::size_t n : {0, 1, 127, 128, 129, 256, 1000}) {
    const std::string data(n, static_cast<char>('a' + n % 26));
    unsigned char md[64];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_blake2b512(), nullptr), 1);
    EXPECT_EQ(Hex(*Blake2b(data, 64)), Hex(std::string(reinterpret_cast<char*>(md), len))) << n;
  }
  EXPECT_FALSE(Blake2b("x", 0).has_value());
  EXPECT_FALSE(Blake2b("x", 65).has_value());
}

TEST(Hkdf, Rfc5869Cases) {
  // 42 bytes take two HMAC rounds, the second used only for its first 10 bytes.
  auto okm1 = HkdfSha256(std::string(22, '\x0b'), Unhex("000102030405060708090a0b0c"), Unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm1.has_value());
  EXPECT_EQ(Hex(*okm1), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  auto okm3 = HkdfSha256(std::string(22, '\x0b'), "", "", 42);
  ASSERT_TRUE(okm3.has_value());
  EXPECT_EQ(Hex(*okm3), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  EXPECT_TRUE(HkdfSha256("", "", "", 32).has_value());
  // The limit is 255 * 32 = 8160 bytes; this asks for one more.
  EXPECT_FALSE(HkdfSha256("k", "s", "i", 255 * 32 + 1).has_value());
}

TEST(Hmac, EmptyKeyAndData) {
  // A failed Hmac returns an empty string, so this comparison would catch that as well.
  EXPECT_EQ(Hex(Hmac(Hash::kSha256, "", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Totp, Rfc6238Sha1Vectors) {
  const std::string key = "12345678901234567890";
  // The six-digit code is the end of the eight-digit one, since both reduce the same number modulo
  // a power of ten. The times 1111111109 and 1111111111 are two seconds apart but fall in
  // different 30-second steps, so their codes differ.
  const struct {
    std::int64_t t;
    const char* six;
    const char* eight;
  } cases[] = {{59, "287082", "94287082"},
               {1111111109, "081804", "07081804"},
               {1111111111, "050471", "14050471"},
               {1234567890, "005924", "89005924"},
               {2000000000, "279037", "69279037"}};
  for (const auto& c : cases) {
    EXPECT_EQ(*Totp(key, c.t), c.six) << c.t;
    EXPECT_EQ(*Totp(key, c.t, 30, 8), c.eight) << c.t;
  }
  EXPECT_FALSE(Totp(key, 59, 30, 0).has_value());
  EXPECT_FALSE(Totp(key, 59, 30, 10).has_value());
  EXPECT_FALSE(Totp(key, 59, 0, 6).has_value());
}

TEST(Base32, Rfc4648VectorsWithoutPadding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},           {"f", "MY"},           {"fo", "MZXQ"},          {"foo", "MZXW6"},
               {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base32Encode(c.in), c.out);
    EXPECT_EQ(*Base32Decode(c.out), c.in);
  }
  // The reader accepts padding and lower case, though the encoder writes neither.
  EXPECT_EQ(*Base32Decode("MZXW6YQ="), "foob");
  EXPECT_EQ(*Base32Decode("mzxw6yq"), "foob");
  // The digit 1 is not in the alphabet.
  EXPECT_FALSE(Base32Decode("MZ1").has_value());
  // 256 bits make 51 full groups and one bit over, hence 52 characters.
  EXPECT_EQ(Base32Encode(std::string(32, '\xff')).size(), 52u);
}

TEST(FileMd5Hex, DigestsTheWholeFileAcrossReadsAndFailsOnAMissingOne) {
  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const auto path = std::filesystem::temp_directory_path() / ("md5_" + std::to_string(::getpid()));
  const struct {
    std::string content;
    std::string md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      // Over one read's buffer: every piece counts.
      {std::string(200000, 'a'), ""},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before it is read; opening it again also cuts off the previous case's content.
    std::ofstream(path, std::ios::binary) << c.content;
    auto got = FileMd5Hex(path.string());
    ASSERT_TRUE(got) << got.error().Text();
    std::string want = c.md5;
    // An empty md5 field means that the expected value is computed here in one call. The 200000
    // bytes exceed three buffers of 65536, so FileMd5Hex needs at least four reads to cover them.
    if (want.empty()) {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_Digest(c.content.data(), c.content.size(), out, &len, EVP_md5(), nullptr);
      want = Hex(std::string_view(reinterpret_cast<const char*>(out), len));
    }
    EXPECT_EQ(*got, want) << c.content.size();
  }
  std::filesystem::remove(path);
  // The path just removed serves as the missing file.
  auto missing = FileMd5Hex(path.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace crypto
