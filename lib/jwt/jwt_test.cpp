/*
 * Exercises the token layer end to end: a payload is signed into a buffer, Parse splits the text
 * and reads the algorithm and bit count from its header, and Verify checks the decoded signature
 * against the token text before its last dot. Key material comes from KeysOf by kind name, so a
 * signer and a verifier loaded for the same kind are expected to match. Table-driven tests pin
 * exact error texts, byte offsets and whatever was decoded before a failure. The last tests share
 * loaded keys between threads and check the recognition of key files.
 */
#include "lib/jwt/jwt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/jwt/test_keys.h"

namespace jwt {
namespace {

using testing::KeysOf;

// Builds the header segment a signer would write for this algorithm text. It also takes texts such
// as "HS0x100", so parser cases need no signer.
std::string Header(const std::string& alg) { return EncodeSegment("{\"alg\":\"" + alg + "\"}"); }

// The token a peer expects for the secret "k": pinned byte for byte.
TEST(Jwt, Hs256TokenIsByteExact) {
  const Hmac_t key = NewHmacKey("", "k");
  std::string out;
  ASSERT_TRUE(Sign(key, 256, R"({"id":42,"exp":4102444800})", out));
  EXPECT_EQ(out,
            "eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDIsImV4cCI6NDEwMjQ0NDgwMH0."
            "VgeXL6NLwsuWd8MSLR4c2pD-xuuw5N8rUvLaRyVoCwY");
  Parsed_t p;
  ASSERT_TRUE(Parse(out, p));
  EXPECT_EQ(p.alg, "HS256");
  EXPECT_EQ(p.bits, 256);
  EXPECT_EQ(p.header, R"({"alg":"HS256"})");
  EXPECT_EQ(p.payload, R"({"id":42,"exp":4102444800})");
  // The bit count comes from the parsed header rather than a literal, the same path a receiver
  // takes.
  EXPECT_TRUE(Verify(key, p.bits, p.signature, out));
}

// A token signed elsewhere, with a "typ" member and line breaks in its header (the HMAC example
// of RFC 7515, appendix A.1): only the algorithm text is picked out, and it verifies.
TEST(Jwt, ForeignHeaderWithTypVerifies) {
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  std::string secret;
  ASSERT_TRUE(DecodeBase64Url("AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow",
                              false, secret));
  Parsed_t p;
  ASSERT_TRUE(Parse(token, p));
  EXPECT_EQ(p.alg, "HS256");
  EXPECT_TRUE(Verify(NewHmacKey("rfc", secret), p.bits, p.signature, token));
  // HMAC pads short secrets with zero bytes, so lengthening one does not always change the key.
  // Here the secret grows from 64 to 65 bytes, past the SHA-256 block size, and is hashed down
  // first, giving another key.
  EXPECT_FALSE(Verify(NewHmacKey("rfc", secret + "x"), p.bits, p.signature, token));
}

// Every family, every key form, and a few bit counts: the token verifies, and any change of the
// payload, of the signature or of the key makes it fail.
struct FormCase {
  std::string kind;      // test key kind
  std::string sign_form;   // "pem", "der", "sec1"
  std::string verify_form; // "pem", "der", "cert_pem", "cert_der"
  std::int64_t bits;
  // Expected AlgName of both signer and verifier, and the start of the algorithm text in the
  // header.
  std::string letters;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.kind << " " << c.sign_form << " " << c.verify_form << " " << c.bits;
}

class Families : public ::testing::TestWithParam<FormCase> {};

// Both DER forms go through NewSignDer, which has to tell PKCS #8 from SEC 1 by content alone. Any
// form other than "pem" and "sec1" loads private_der.
base::Result<std::shared_ptr<const Signer>> LoadSigner(const FormCase& c) {
  const auto& k = KeysOf(c.kind);
  if (c.sign_form == "pem") return NewSignPem("s", k.private_pem);
  if (c.sign_form == "sec1") return NewSignDer("s", k.sec1_der);
  return NewSignDer("s", k.private_der);
}

// Takes kind and form separately, not a FormCase, so that the test can also load the verifier of a
// different key. An unlisted form falls through to the DER certificate.
base::Result<std::shared_ptr<const Verifier>> LoadVerifier(const std::string& kind, const std::string& form) {
  const auto& k = KeysOf(kind);
  if (form == "pem") return NewVerifyKeyPem("v", k.public_pem);
  if (form == "der") return NewVerifyKeyDer("v", k.public_der);
  if (form == "cert_pem") return NewVerifyCertPem("v", k.cert_pem);
  return NewVerifyCertDer("v", k.cert_der);
}

TEST_P(Families, SignsVerifiesAndRefusesChanges) {
  const FormCase& c = GetParam();
  auto signer = LoadSigner(c);
  ASSERT_TRUE(signer) << signer.error().Text();
  auto verifier = LoadVerifier(c.kind, c.verify_form);
  ASSERT_TRUE(verifier) << verifier.error().Text();
  EXPECT_EQ((*signer)->AlgName(), c.letters);
  EXPECT_EQ((*verifier)->AlgName(), c.letters);
  EXPECT_EQ((*signer)->KeyId(), "s");
  EXPECT_EQ((*verifier)->KeyId(), "v");

  // The name is not ASCII, so its UTF-8 bytes must come back from Parse unchanged.
  const std::string payload = R"({"id":7,"name":"Анна"})";
  std::string token;
  ASSERT_TRUE(Sign(**signer, c.bits, payload, token));
  Parsed_t p;
  ASSERT_TRUE(Parse(token, p));
  // The header carries the bit count as given, not the size of the chosen hash: RSA with 100 bits
  // yields "RS100" although SHA-224 is used.
  EXPECT_EQ(p.alg, c.letters + std::to_string(c.bits));
  EXPECT_EQ(p.payload, payload);
  EXPECT_TRUE(Verify(**verifier, p.bits, p.signature, token));

  // Another payload under the same signature.
  const std::size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  const std::string forged = token.substr(0, dot1 + 1) + EncodeSegment(R"({"id":8,"name":"Анна"})") + token.substr(dot2);
  EXPECT_FALSE(Verify(**verifier, p.bits, p.signature, forged));

  // One flipped bit in the signature.
  std::string bad_sig = p.signature;
  // For the r and s families the middle byte is the first byte of s: a 64-byte signature is
  // changed at index 32. The length stays right, so only the signature check itself can refuse it.
  bad_sig[bad_sig.size() / 2] ^= 0x01;
  EXPECT_FALSE(Verify(**verifier, p.bits, bad_sig, token));
  // Truncated and empty signatures.
  EXPECT_FALSE(Verify(**verifier, p.bits, p.signature.substr(0, p.signature.size() - 1), token));
  EXPECT_FALSE(Verify(**verifier, p.bits, "", token));

  // The public key of another key of the same kind.
  const std::string other = c.kind == "P-384" ? "P-256" : (c.kind == "P-256" ? "P-384" : "");
  // Only P-256 and P-384 have a partner here; for the other kinds the name is empty and the step
  // is skipped.
  if (!other.empty()) {
    auto wrong = LoadVerifier(other, "pem");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(Verify(**wrong, p.bits, p.signature, token));
  }
}

// Crosses every signing form with every verifying form at 256 bits, then varies the bits for PEM
// only. RSA, DSA and ED25519 give 2 * 4 + 4 = 12 cases each, the three curves with "sec1" give 3 *
// 4 + 4 = 16 each, 84 in all.
std::vector<FormCase> AllForms() {
  std::vector<FormCase> cases;
  const std::pair<const char*, const char*> kinds[] = {
      {"RSA", "RS"}, {"P-256", "ES"}, {"P-384", "ES"}, {"P-521", "ES"}, {"DSA", "DS"}, {"ED25519", "ED"}};
  for (const auto& [kind, letters] : kinds) {
    std::vector<std::string> sign_forms = {"pem", "der"};
    if (std::string(letters) == "ES") sign_forms.push_back("sec1");
    for (const auto& sf : sign_forms) {
      for (const char* vf : {"pem", "der", "cert_pem", "cert_der"}) {
        cases.push_back({kind, sf, vf, 256, letters});
      }
    }
    // 256 is left out because the loops above already made the pem/pem case for it, and a second
    // one would produce a duplicate test name, which GoogleTest rejects. 100 covers a count below
    // the smallest hash.
    for (std::int64_t bits : {100, 224, 384, 512}) cases.push_back({kind, "pem", "pem", bits, letters});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllKeys, Families, ::testing::ValuesIn(AllForms()), [](const auto& info) {
  std::string name = info.param.kind + "_" + info.param.sign_form + "_" + info.param.verify_form + "_" +
                     std::to_string(info.param.bits);
  // GoogleTest accepts only letters, digits and underscores in parameter names, so
  // "P-256_pem_pem_256" becomes "P256_pem_pem_256".
  std::erase(name, '-');
  return name;
});

// The bit count is part of what is signed and chooses the hash: a token signed for 256 does not
// verify when checked as 512, and a verifier of another family never accepts it.
TEST(Jwt, WrongAlgorithmIsRefused) {
  auto rs = NewSignPem("rs", KeysOf("RSA").private_pem);
  ASSERT_TRUE(rs);
  std::string token;
  ASSERT_TRUE(Sign(**rs, 256, "{}", token));
  Parsed_t p;
  ASSERT_TRUE(Parse(token, p));
  auto rs_verify = NewVerifyKeyPem("rs", KeysOf("RSA").public_pem);
  ASSERT_TRUE(rs_verify);
  EXPECT_FALSE(Verify(**rs_verify, 512, p.signature, token));
  // The text of the RSA public key serves as an HMAC secret here; the RSA signature must not pass
  // as the HMAC computed with it.
  EXPECT_FALSE(Verify(NewHmacKey("hs", KeysOf("RSA").public_pem), p.bits, p.signature, token));
  auto ed_verify = NewVerifyKeyPem("ed", KeysOf("ED25519").public_pem);
  ASSERT_TRUE(ed_verify);
  EXPECT_FALSE(Verify(**ed_verify, p.bits, p.signature, token));
}

TEST(Jwt, FixedWidthSignatures) {
  struct Case {
    std::string kind;
    // The width follows the group order, not the hash: P-521 needs 66 bytes because 65 * 8 is only
    // 520 bits.
    std::size_t width;  // bytes of r and of s
  };
  for (const Case& c : {Case{"P-256", 32}, Case{"P-384", 48}, Case{"P-521", 66}, Case{"DSA", 32}}) {
    auto signer = NewSignPem("", KeysOf(c.kind).private_pem);
    ASSERT_TRUE(signer);
    // Many signatures, so that some r or s has leading zero bytes and needs its padding.
    for (int i = 0; i < 40; ++i) {
      auto sig = (*signer)->Sign(256, "data" + std::to_string(i));
      ASSERT_TRUE(sig) << c.kind;
      // The size must not depend on the values of r and s, as it would with a DER encoding. For
      // P-521 the top byte holds a single bit, so about half of all values start with a zero byte
      // that has to be kept.
      EXPECT_EQ(sig->size(), 2 * c.width) << c.kind;
    }
  }
  // One byte short of r and s for P-256 is refused as it is; the full width is checked.
  auto signer = NewSignPem("", KeysOf("P-256").private_pem);
  auto verifier = NewVerifyKeyPem("", KeysOf("P-256").public_pem);
  ASSERT_TRUE(signer && verifier);
  auto sig = (*signer)->Sign(256, "abc");
  ASSERT_TRUE(sig);
  // The member Verify takes the signing input itself, while the free function cuts it out of a
  // token.
  EXPECT_TRUE((*verifier)->Verify(256, "abc", *sig));
  EXPECT_FALSE((*verifier)->Verify(256, "abc", sig->substr(0, 63)));
}

TEST(Jwt, EcdhKeyCannotSign) {
  auto signer = NewSignPem("x", KeysOf("X25519").private_pem);
  // An X25519 key loads without error; the refusal comes only when it is asked to sign.
  ASSERT_TRUE(signer) << signer.error().Text();
  EXPECT_EQ((*signer)->AlgName(), "EC");
  std::string out;
  auto st = Sign(**signer, 256, "{}", out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kErrKeyNotSupported);
  // After the signer's error the buffer ends with the payload segment, with no second dot.
  EXPECT_EQ(out, Header("EC256") + "." + EncodeSegment("{}"));
  // The expected text above uses the same encoder as the code under test, so this literal pins the
  // header independently.
  EXPECT_TRUE(out.starts_with("eyJhbGciOiJFQzI1NiJ9."));

  auto verifier = NewVerifyKeyPem("x", KeysOf("X25519").public_pem);
  ASSERT_TRUE(verifier);
  EXPECT_EQ((*verifier)->AlgName(), "EC");
  EXPECT_FALSE((*verifier)->Verify(256, "a", std::string(64, 'a')));
}

TEST(Jwt, KeysOfOtherKindsAreRefused) {
  for (const std::string kind : {"X448", "ED448"}) {
    auto signer = NewSignPem("", KeysOf(kind).private_pem);
    ASSERT_FALSE(signer) << kind;
    EXPECT_EQ(signer.error().Text(), kErrKeyNotSupported);
    auto verifier = NewVerifyKeyPem("", KeysOf(kind).public_pem);
    ASSERT_FALSE(verifier) << kind;
    EXPECT_EQ(verifier.error().Text(), kErrKeyNotSupported);
  }
  // A default PKey_t holds no key and must get the same error as an unsupported kind.
  EXPECT_EQ(NewSignKey("", PKey_t()).error().Text(), kErrKeyNotSupported);
}

TEST(Jwt, LoaderErrors) {
  EXPECT_EQ(NewSignPem("", "no block here").error().Text(), kErrPemDecode);
  EXPECT_EQ(NewVerifyKeyPem("", "").error().Text(), kErrPemDecode);
  // A BEGIN line without its END line is no PEM block, so this fails at PEM decoding and never
  // reaches the certificate parser.
  EXPECT_EQ(NewVerifyCertPem("", "-----BEGIN CERTIFICATE-----\n").error().Text(), kErrPemDecode);
  // A PEM block of the wrong content fails in the parser behind it.
  EXPECT_FALSE(NewVerifyCertPem("", KeysOf("RSA").public_pem));
  // The PEM type line is not looked at, so these inputs decode and fail only because the DER
  // inside has another structure. That is why just the failure is checked and not its text.
  EXPECT_FALSE(NewVerifyKeyPem("", KeysOf("RSA").cert_pem));
  EXPECT_FALSE(NewSignPem("", KeysOf("RSA").public_pem));
  EXPECT_FALSE(NewSignDer("", "garbage"));
  EXPECT_FALSE(NewVerifyKeyDer("", KeysOf("RSA").public_der + "x"));  // trailing bytes
  // A public key where a private key is expected, and the other way round.
  EXPECT_FALSE(NewSignDer("", KeysOf("P-256").public_der));
  EXPECT_FALSE(NewVerifyKeyDer("", KeysOf("P-256").private_der));
}

TEST(Jwt, ExpiredCertificateStillGivesItsKey) {
  auto key = testing::Generate("P-256");
  // Both forms come from one key pair, so the token signed with the PEM must verify with the key
  // taken from the expired certificate. A loader that checked dates would fail at the assertion
  // below.
  const auto forms = testing::Forms(key.get(), /*expired_cert=*/true);
  auto signer = NewSignPem("", forms.private_pem);
  auto verifier = NewVerifyCertDer("", forms.cert_der);
  ASSERT_TRUE(signer && verifier);
  std::string token;
  ASSERT_TRUE(Sign(**signer, 256, "{}", token));
  Parsed_t p;
  ASSERT_TRUE(Parse(token, p));
  EXPECT_TRUE(Verify(**verifier, p.bits, p.signature, token));
}

TEST(Jwt, ParseTable) {
  // Encodes to "e30", three characters, so an "=" appended to it is reported at byte 3.
  const std::string body = EncodeSegment("{}");
  // Encodes to "c2ln". With a further ".c2ln" behind it the signature part is "c2ln.c2ln", and the
  // extra dot is an illegal character at byte 4.
  const std::string sig = EncodeSegment("sig");
  struct Case {
    std::string token;
    std::string error;  // empty: parses
    // When empty, neither alg nor bits is checked; a failing row may fill it in to pin what Parse
    // had stored by then.
    std::string alg;
    std::int64_t bits;
  };
  // The text after the two letters is read as an integer with an optional sign, base prefix and
  // underscores between digits: 0x100, 0o400, 0400 and 0b1_0000_0000 all mean 256. "HS25" is
  // refused before its number is read, so alg is stored while bits stays 0. Errors in the payload
  // or signature leave alg and bits filled in. Offsets count within the failing segment: the
  // header for HS256 has 20 characters, so an "=" after it is at byte 20.
  const Case cases[] = {
      {Header("HS256") + "." + body + "." + sig, "", "HS256", 256},
      {Header("HS0x100") + "." + body + "." + sig, "", "HS0x100", 256},
      {Header("HS0b1_0000_0000") + "." + body + "." + sig, "", "HS0b1_0000_0000", 256},
      {Header("RS0o400") + "." + body + "." + sig, "", "RS0o400", 256},
      {Header("HS0400") + "." + body + "." + sig, "", "HS0400", 256},
      {Header("HS-512") + "." + body + "." + sig, "", "HS-512", -512},
      {Header("HS25") + "." + body + "." + sig, "verify format error", "HS25", 0},
      {Header("HS2_56") + "." + body + "." + sig, "", "HS2_56", 256},
      {Header("HS_256") + "." + body + "." + sig, R"(strconv.ParseInt: parsing "_256": invalid syntax)", "", 0},
      {Header("HS256_") + "." + body + "." + sig, R"(strconv.ParseInt: parsing "256_": invalid syntax)", "", 0},
      {Header("HS25x") + "." + body + "." + sig, R"(strconv.ParseInt: parsing "25x": invalid syntax)", "", 0},
      {Header("HS99999999999999999999") + "." + body + "." + sig,
       R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)", "", 0},
      {Header("HS-9223372036854775808") + "." + body + "." + sig, "", "HS-9223372036854775808",
       std::numeric_limits<std::int64_t>::min()},
      {EncodeSegment(R"({"typ":"JWT","alg" : "ES384","kid":"1"})") + "." + body + "." + sig, "", "ES384", 384},
      {EncodeSegment(R"({"typ":"JWT"})") + "." + body + "." + sig, "verify format error", "", 0},
      {EncodeSegment(R"({"alg")") + "." + body + "." + sig, "verify format error", "", 0},
      {EncodeSegment(R"({"alg":"HS256)") + "." + body + "." + sig, "verify format error", "", 0},
      {"no-dot-at-all", "verify format error", "", 0},
      {Header("HS256") + "." + body, "verify format error", "HS256", 256},
      {Header("HS256") + "." + body + "." + sig + "." + sig, "illegal base64 data at input byte 4", "HS256", 256},
      {Header("HS256") + "=." + body + "." + sig, "illegal base64 data at input byte 20", "", 0},
      {Header("HS256") + "." + body + "=." + sig, "illegal base64 data at input byte 3", "HS256", 256},
      {Header("HS256") + "." + body + ".a+b", "illegal base64 data at input byte 1", "HS256", 256},
      {Header("HS256") + "." + body + ".abcde", "illegal base64 data at input byte 4", "HS256", 256},
  };
  for (const Case& c : cases) {
    // A fresh object for each row, so nothing left from an earlier token can satisfy the checks.
    Parsed_t p;
    auto st = Parse(c.token, p);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.token << ": " << st.error().Text();
      EXPECT_EQ(p.payload, "{}");
      EXPECT_EQ(p.signature, "sig");
    } else {
      ASSERT_FALSE(st) << c.token;
      EXPECT_EQ(st.error().Text(), c.error) << c.token;
    }
    if (!c.alg.empty()) {
      EXPECT_EQ(p.alg, c.alg) << c.token;
      EXPECT_EQ(p.bits, c.bits) << c.token;
    }
  }
}

TEST(Jwt, VerifyNeedsADot) {
  const Hmac_t key = NewHmacKey("", "k");
  EXPECT_FALSE(Verify(key, 256, "", "nodot"));
  // A right-length but wrong HMAC.
  auto mac = key.Sign(256, "a.b");
  ASSERT_TRUE(mac);
  std::string wrong = *mac;
  // Changes only the last byte, which a comparison of a mere prefix would miss.
  wrong.back() ^= 0x80;
  EXPECT_FALSE(Verify(key, 256, wrong, "a.b.c"));
  // The cut is at the last dot, so the signing input is "a.b". The "c" is never decoded, since the
  // signature is passed separately.
  EXPECT_TRUE(Verify(key, 256, *mac, "a.b.c"));
}

TEST(Jwt, HmacHashFollowsBits) {
  const Hmac_t key = NewHmacKey("", "secret");
  // Pairs of bit count and HMAC length. Each limit is inclusive: 224 still gives 28 bytes and 225
  // already 32. Negative counts matter because Parse accepts "HS-512" as -512; they take the
  // smallest hash, and there is no upper bound.
  const std::pair<std::int64_t, std::size_t> cases[] = {{-5, 28}, {0, 28}, {224, 28}, {225, 32}, {256, 32},
                                                        {257, 48}, {384, 48}, {385, 64}, {1 << 20, 64}};
  for (const auto& [bits, size] : cases) {
    auto mac = key.Sign(bits, "x");
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->size(), size) << bits;
  }
  // An empty secret still computes (the authentication layer refuses such keys itself).
  EXPECT_TRUE(NewHmacKey("", "").Sign(256, "x"));
}

TEST(Jwt, Base64Url) {
  // Covers input lengths with remainder 0, 1 and 2 modulo 3. The bytes fb ff split into the values
  // 62, 63 and 60, which gives "-_8", where the standard alphabet would write "+/8".
  const std::pair<std::string, std::string> round[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}};
  for (const auto& [raw, text] : round) {
    EXPECT_EQ(EncodeSegment(raw), text);
    std::string back;
    ASSERT_TRUE(DecodeBase64Url(text, false, back));
    EXPECT_EQ(back, raw);
  }
  struct Case {
    std::string text;
    bool padded;
    std::string error;
    std::string decoded;
  };
  // A bad character is reported at its own offset, an unfinished quantum at its first character:
  // "Zm9vZ" fails at 4 with "foo" kept. Incomplete padding is reported where the missing "="
  // belongs, so "Zg=" fails at 3. Nothing may follow complete padding, hence byte 8 with "foof"
  // kept. A line break is an illegal character like any other.
  const Case cases[] = {
      {"Zm8=", true, "", "fo"},
      {"Zg==", true, "", "f"},
      {"Zm8", true, "illegal base64 data at input byte 0", ""},
      {"Zg=", true, "illegal base64 data at input byte 3", ""},
      {"Zm9vZg==Zg==", true, "illegal base64 data at input byte 8", "foof"},
      {"Zm8=", false, "illegal base64 data at input byte 3", ""},
      {"Z", false, "illegal base64 data at input byte 0", ""},
      {"Zm9vZ", false, "illegal base64 data at input byte 4", "foo"},
      {"Zm9v+g", false, "illegal base64 data at input byte 4", "foo"},
      {"Zm9v/g==", true, "illegal base64 data at input byte 4", "foo"},
      {"Zm\n8", false, "illegal base64 data at input byte 2", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    auto st = DecodeBase64Url(c.text, c.padded, out);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.text;
    } else {
      ASSERT_FALSE(st) << c.text;
      EXPECT_EQ(st.error().Text(), c.error) << c.text;
    }
    // Checked after failures too, because the bytes decoded before the bad quantum are part of the
    // contract.
    EXPECT_EQ(out, c.decoded) << c.text;
  }
}

// Loaded keys are shared by every request thread: many threads sign and verify with the same
// objects at once (the sanitizers watch for shared state).
TEST(Jwt, KeysAreSharedAcrossThreads) {
  std::vector<std::pair<std::shared_ptr<const Signer>, std::shared_ptr<const Verifier>>> keys;
  for (const std::string kind : {"RSA", "P-256", "DSA", "ED25519"}) {
    auto s = NewSignPem("", KeysOf(kind).private_pem);
    auto v = NewVerifyKeyPem("", KeysOf(kind).public_pem);
    ASSERT_TRUE(s && v);
    keys.emplace_back(*s, *v);
  }
  auto hmac = std::make_shared<const Hmac_t>(NewHmacKey("", "k"));
  // One Hmac_t object fills both places, as it is a Signer and a Verifier at once.
  keys.emplace_back(hmac, hmac);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 8, kRounds = 10;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes it while threads run. The
    // keys are shared by reference, and the counter is the only shared object written.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        for (const auto& [s, v] : keys) {
          std::string token;
          // The payload differs per thread and round, such as 307 for thread 3 in round 7, so
          // tokens mixed up between threads would show. A failure just leaves the counter lower.
          if (!Sign(*s, 256, "{\"t\":" + std::to_string(t * 100 + i) + "}", token)) continue;
          Parsed_t p;
          if (Parse(token, p) && Verify(*v, p.bits, p.signature, token)) ++good;
        }
      }
    });
  }
  // All threads must end before the counter is read and before the locals they refer to are
  // destroyed.
  for (auto& th : threads) th.join();
  // One success per thread, round and key pair: 8 * 10 * 5 = 400.
  EXPECT_EQ(good.load(), kThreads * kRounds * static_cast<int>(keys.size()));
}

TEST(Jwt, LooksLikeKey) {
  EXPECT_TRUE(LooksLikeKey(KeysOf("RSA").public_pem));
  EXPECT_TRUE(LooksLikeKey(KeysOf("RSA").cert_pem));
  EXPECT_TRUE(LooksLikeKey(KeysOf("P-256").public_der));
  EXPECT_TRUE(LooksLikeKey(KeysOf("P-256").cert_der));
  EXPECT_TRUE(LooksLikeKey(KeysOf("P-256").private_der));
  // Ordinary text and empty input must not be taken for a key.
  EXPECT_FALSE(LooksLikeKey("a plain shared secret"));
  EXPECT_FALSE(LooksLikeKey(""));
}

}  // namespace
}  // namespace jwt
