/*
 * Checks the authentication library through its public functions, with keys made for testing and a
 * fixed time instead of the clock. Bearer tokens are signed with jwt signers, then given to
 * verifiers built from the matching public key or secret, while Validate is fed claim texts
 * directly, without a signature. Most tests walk a table of inputs and expected error texts, so
 * changing the wording of an error breaks them. The key file tests work on a temporary folder that
 * the fixture builds and removes around each test; the other tests share only the fixed time and
 * the test keys.
 */
#include "lib/auth/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/jwt/test_keys.h"

namespace auth {
namespace {

using jwt::testing::KeysOf;

// Validate takes the time as an argument, so claims are tested against this second exactly and the
// outcome does not depend on when the tests run.
const Clock::time_point kNow = Clock::from_time_t(1'750'000'000);

// Returns the whole compact token, header, payload and signature joined by dots. The check is an
// EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
std::string SignWith(const jwt::Signer& signer, std::string_view payload, std::int64_t bits = 256) {
  std::string out;
  EXPECT_TRUE(jwt::Sign(signer, bits, payload, out));
  return out;
}

// Signs with the private half of the test key. The key ids the tests later expect come from the
// Key_t given to the verifier, not from this signer.
std::shared_ptr<const jwt::Signer> Signer(const std::string& kind) {
  auto s = jwt::NewSignPem("", KeysOf(kind).private_pem);
  EXPECT_TRUE(s) << kind;
  return *s;
}

// The result counts bytes, not characters. "ПРИВЕТ x" gives 13: six letters of two bytes each and
// one space. The case with two wide spaces gives 6 + 2 + 3 = 11. No separator is needed after the
// prefix, so "Bearerabc" gives 6, and -1 keeps "no match" apart from a valid index 0.
TEST(HasPrefix, Table) {
  struct Case {
    std::string text, prefix;
    std::ptrdiff_t want;
  };
  const Case cases[] = {
      {"bearer    abc", "Bearer", 10},
      {"BEARER\tabc", "Bearer", 7},
      {"Bearer", "Bearer", 6},
      {"Bearer   ", "Bearer", 9},
      {"Bearer\xc2\xa0\xe3\x80\x80x", "Bearer", 11},  // no-break space and ideographic space
      {"Bearerabc", "Bearer", 6},
      {"Basic abc", "Bearer", -1},
      {"Bea", "Bearer", -1},
      {"", "", 0},
      {"  abc", "", 2},
      {"abc", "", 0},
      {"ПРИВЕТ x", "привет", 13},
      {"ПРИВЕТx", "привет", 12},
      {"\xd0 bad", "\xd0 ", 2},  // broken UTF-8 compares as itself
  };
  for (const Case& c : cases) EXPECT_EQ(HasPrefix(c.text, c.prefix), c.want) << c.text << " / " << c.prefix;
}

// The time claims with the frame's skews, through a bearer token's Validate.
TEST(Exp, ClaimsAgainstSkews) {
  // One prototype serves every row: each token made from it shares this Exp_t, which moves nbf 10
  // s earlier and exp 10 s later.
  const auto proto = NewTokenBearer({NewExp(-10, 10)});
  const std::int64_t now = Clock::to_time_t(kNow);
  // Builds the claim as text relative to kNow, so that a row can add a fraction or quotes to it
  // before it becomes JSON.
  const auto at = [&](std::int64_t d) { return std::to_string(now + d); };
  struct Case {
    std::string payload;
    std::string error;  // empty: passes
  };
  // The two borders differ. An exp of now - 10 plus the skew equals now and is already refused,
  // while now - 9 gives now + 1 and passes. An nbf of now + 10 minus the skew equals now and
  // passes, while now + 11 is refused. A claim that is present but null or not a number is a
  // format error, unlike an absent one. When both claims are bad, nbf is reported, since it is
  // checked first.
  const Case cases[] = {
      {"{}", ""},
      {"null", ""},
      {R"({"exp":)" + at(-11) + "}", "validate exp"},
      {R"({"exp":)" + at(-10) + "}", "validate exp"},
      {R"({"exp":)" + at(-9) + "}", ""},
      {R"({"exp":)" + at(-9) + ".99}", ""},
      {R"({"exp":")" + at(100) + "\"}", "validate format exp"},
      {R"({"exp":null})", "validate format exp"},
      {R"({"exp":1e300})", "validate format exp"},
      {R"({"exp":9223372036854775807})", "validate format exp"},  // 2^63 once read as a double
      {R"({"exp":9223372036854774784})", ""},                      // the largest double below 2^63
      {R"({"exp":-9223372036854775808})", "validate exp"},
      {R"({"nbf":)" + at(11) + "}", "validate nbf"},
      {R"({"nbf":)" + at(10) + "}", ""},
      {R"({"nbf":)" + at(9) + "}", ""},
      {R"({"nbf":true})", "validate format nbf"},
      {R"({"nbf":)" + at(11) + R"(,"exp":")" + "x\"}", "validate nbf"},
      {R"({"exp":1,"exp":)" + at(100) + "}", ""},  // the last of repeated claims counts
      {"[1]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"\"text\"", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
  };
  for (const Case& c : cases) {
    auto token = proto->TokenCreate("bearer", "Bearer", "t");
    auto st = token->Validate(kNow, "key-1", c.payload);
    // The id is expected in the failing rows too, even where the payload is not an object:
    // Validate sets it before it decodes anything.
    EXPECT_EQ(token->GetId(), "key-1");
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.payload << ": " << st.error().Text();
    } else {
      // Must be fatal: the next line reads the error, which exists only if validation failed.
      ASSERT_FALSE(st) << c.payload;
      EXPECT_EQ(st.error().Text(), c.error) << c.payload;
    }
  }
  // A payload that is no JSON at all fails in the reader, before any validator.
  auto token = proto->TokenCreate("bearer", "Bearer", "t");
  EXPECT_FALSE(token->Validate(kNow, "", "{bad"));
}

TEST(Tokens, FirstErrorStaysAndClaimsKeepTheirText) {
  const auto proto = NewTokenBearer({});
  auto token = proto->TokenCreate("xauth", "Bearer", "abc");
  EXPECT_EQ(token->GetName(), "xauth");
  EXPECT_EQ(token->GetType(), "Bearer");
  EXPECT_EQ(token->GetValue(), "abc");
  EXPECT_EQ(token->GetError(), nullptr);
  // The second call must change nothing. Both text and stage are checked afterwards, so the later
  // validation error may not replace either part of the earlier one.
  token->SetError(ErrorVerify_t(base::Error("verify failed")));
  token->SetError(ErrorValidate_t(base::Error("validate exp")));
  ASSERT_NE(token->GetError(), nullptr);
  EXPECT_EQ(token->GetError()->Text(), "verify failed");
  EXPECT_EQ(token->GetError()->stage, TokenError_t::Stage::kVerify);

  auto good = proto->TokenCreate("bearer", "Bearer", "x");
  ASSERT_TRUE(good->Validate(kNow, "", R"({"id":42,"sum":1.50,"name":"Анна"})"));
  // Claims are not part of the Token interface, so the concrete type is needed. The cast to a
  // reference throws if the creator made another kind of token, which fails the test.
  const auto& bearer = dynamic_cast<const TokenBearer_t&>(*good);
  ASSERT_NE(bearer.Claim("sum"), nullptr);
  // The number keeps its trailing zero; going through a double would turn 1.50 into 1.5.
  EXPECT_EQ(bearer.Claim("sum")->Raw(), "1.50");
  EXPECT_EQ(bearer.Claim("name")->AsString(), "Анна");
  EXPECT_EQ(bearer.Claim("missing"), nullptr);
}

// A validator that records that it ran and fails with a fixed text.
class FailingValidator final : public BearerValidator {
 public:
  // Puts the client_id claim into its error, which shows that the payload was already decoded into
  // Body when the validators ran. Claim returns null for an absent claim, hence the test before
  // AsString.
  base::Status ValidateBearer(Clock::time_point, const TokenBearer_t& t) const override {
    return base::Fail("validate client: \"" + std::string(t.Claim("client_id") ? t.Claim("client_id")->AsString() : "") +
                      "\"");
  }
};

TEST(Tokens, ValidatorsRunInOrderAndAreSharedByCreatedTokens) {
  // Order matters here: token a breaks both validators and must report the expiry, the error of
  // the first. Token b has no exp, passes Exp_t and so reaches the second validator, which proves
  // that both tokens got the whole list.
  const auto proto = NewTokenBearer({NewExp(-10, 10), std::make_shared<FailingValidator>()});
  auto a = proto->TokenCreate("bearer", "Bearer", "a");
  auto b = proto->TokenCreate("bearer", "Bearer", "b");
  auto st = a->Validate(kNow, "", R"({"client_id":"z","exp":1})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "validate exp");
  st = b->Validate(kNow, "", R"({"client_id":"z"})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "validate client: \"z\"");
}

// ---- Bearer verification over every key family and form ----

struct BearerCase {
  std::string name;
  // Its Id must come back from Verify, so each case gives its key an id of its own.
  Key_t key;
  std::string kind;  // signing key kind, "HS" for the secret
};

// Gives 17 cases: one secret, and four key kinds in four forms each (public key or certificate,
// PEM or DER). The three flags at the end of each Key_t are Hmac, Cert and DER, in that order.
std::vector<BearerCase> BearerKeys() {
  std::vector<BearerCase> out;
  out.push_back({"hs", Key_t{"shared-secret-1", "hs-key", true, false, false}, "HS"});
  for (const std::string kind : {"RSA", "P-256", "DSA", "ED25519"}) {
    const auto& k = KeysOf(kind);
    out.push_back({kind + " pem", Key_t{k.public_pem, kind + "-pem", false, false, false}, kind});
    out.push_back({kind + " der", Key_t{k.public_der, kind + "-der", false, false, true}, kind});
    out.push_back({kind + " cert pem", Key_t{k.cert_pem, kind + "-cert", false, true, false}, kind});
    out.push_back({kind + " cert der", Key_t{k.cert_der, kind + "-cert-der", false, true, true}, kind});
  }
  return out;
}

TEST(VerifyBearer, EveryFamilyAndForm) {
  // The secret must be the same text as in the "hs" case of BearerKeys, or the untouched token
  // would not verify.
  const jwt::Hmac_t hs = jwt::NewHmacKey("", "shared-secret-1");
  for (const BearerCase& c : BearerKeys()) {
    SCOPED_TRACE(c.name);
    // An unrelated key first: the right one is found further down the list.
    Key_t decoy{KeysOf("P-384").public_pem, "decoy", false, false, false};
    // For the P-256 cases the decoy belongs to the same ES family, so the verifier has to go on
    // after a failed signature check and not only after a family mismatch.
    auto v = NewVerifyBearer({decoy, c.key}, "bearer|xauth");
    ASSERT_TRUE(v) << v.error().Text();
    std::shared_ptr<const jwt::Signer> signer =
        c.kind == "HS" ? std::make_shared<const jwt::Hmac_t>(hs) : Signer(c.kind);
    const std::string payload = R"({"id":42})";
    const std::string token = SignWith(*signer, payload);

    Verified_t good = (*v)->Verify(token);
    EXPECT_FALSE(good.error) << good.error->Text();
    EXPECT_EQ(good.key_id, c.key.Id);
    EXPECT_EQ(good.payload, payload);

    // The forged token keeps the header with its dot and everything from the last dot on. Only the
    // payload between them is replaced, so the old signature no longer fits.
    const std::size_t dot1 = token.find('.'), dot2 = token.rfind('.');
    const std::string forged = token.substr(0, dot1 + 1) + jwt::EncodeSegment(R"({"id":43})") + token.substr(dot2);
    Verified_t changed = (*v)->Verify(forged);
    ASSERT_TRUE(changed.error);
    EXPECT_EQ(changed.error->Text(), "verify failed");
    EXPECT_EQ(changed.payload, R"({"id":43})");  // handed back even when refused
    // A key id is reported only for the key that verified the token, so it stays empty here.
    EXPECT_EQ(changed.key_id, "");

    std::string bad_sig = token;
    // A character in the middle is changed because the last one may hold unused bits. A 32-byte
    // HMAC signature takes 43 characters, or 258 bits for 256, so a change at the very end could
    // decode to the same bytes. Choosing between 'A' and 'B' makes sure the character really
    // changes.
    const std::size_t mid = dot2 + (token.size() - dot2) / 2;
    bad_sig[mid] = bad_sig[mid] == 'A' ? 'B' : 'A';
    Verified_t flipped = (*v)->Verify(bad_sig);
    ASSERT_TRUE(flipped.error);
    EXPECT_EQ(flipped.error->Text(), "verify failed");
  }
}

TEST(VerifyBearer, WrongAlgorithmAndKindAreRefused) {
  auto v = NewVerifyBearer({Key_t{KeysOf("RSA").public_pem, "rs", false, false, false}}, "bearer");
  ASSERT_TRUE(v);
  // An ES token against an RS key; an HS token made with the public key text as the secret.
  for (const std::string& token :
       {SignWith(*Signer("P-256"), "{}"), SignWith(jwt::NewHmacKey("", KeysOf("RSA").public_pem), "{}")}) {
    // Neither token may reach a signature check that holds: the only key is of the RS family, and
    // its public text must not be taken as an HMAC secret just because the token's header says HS.
    Verified_t r = (*v)->Verify(token);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Text(), "verify failed");
  }
  // The family letters are matched case for case.
  std::string lower = jwt::EncodeSegment(R"({"alg":"rs256"})") + SignWith(*Signer("RSA"), "{}").substr(20);
  // The header {"alg":"RS256"} has 15 bytes and so 20 Base64 characters. Cutting the signed token
  // at 20 leaves ".payload.signature", which is put behind the new lower-case header.
  Verified_t r = (*v)->Verify(lower);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "verify failed");
  // Not a token at all.
  r = (*v)->Verify("abc");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "verify format error");
}

TEST(VerifyBearer, KeysThatCannotServeAreRefusedAtLoading) {
  struct Case {
    std::string name;
    Key_t key;
    std::string error;
  };
  // A public key or certificate is refused as an HMAC secret because its content is not secret:
  // whoever has it could sign tokens. This is noticed for PEM text as well as for DER bytes.
  const Case cases[] = {
      {"x448", Key_t{KeysOf("X448").public_pem, "x", false, false, false}, "verify key not supperted"},
      {"no pem", Key_t{"not a key", "x", false, false, false}, "verify PEM decode failed"},
      {"empty secret", Key_t{"", "k1", true, false, false}, "hmac key is empty: \"k1\""},
      {"public key as secret", Key_t{KeysOf("RSA").public_pem, "k2", true, false, false},
       "hmac key holds a key or certificate: \"k2\""},
      {"certificate as secret", Key_t{KeysOf("P-256").cert_der, "k3", true, false, false},
       "hmac key holds a key or certificate: \"k3\""},
      // The key's name is quoted as Go quotes it, so a name with a quote or a control byte
      // cannot make the text read differently.
      {"name with a quote", Key_t{"", "keys/\"a\"\n.key", true, false, false},
       "hmac key is empty: \"keys/\\\"a\\\"\\n.key\""},
  };
  for (const Case& c : cases) {
    // The good key in front shows that one bad key makes the whole load fail, instead of being
    // dropped from the list.
    auto v = NewVerifyBearer({Key_t{"fine", "", true, false, false}, c.key}, "bearer");
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().Text(), c.error) << c.name;
  }
  // The approve expression is compiled while the verifier is built, so an unclosed group fails at
  // start-up and not at the first request.
  EXPECT_FALSE(NewVerifyBearer({}, "("));
  // An X25519 key loads but never verifies anything.
  auto v = NewVerifyBearer({Key_t{KeysOf("X25519").public_pem, "x", false, false, false}}, "bearer");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)->Verify(SignWith(*Signer("ED25519"), "{}")).error);
}

TEST(Approve, NamesOfPassedTokens) {
  // Approve looks only at token names, so these verifiers need no keys and the tokens need not be
  // verified.
  auto v = NewVerifyBearer({}, "bearer|xauth");
  ASSERT_TRUE(v);
  const auto proto = NewTokenBearer({});
  const Tokens office = {proto->TokenCreate("office_sign", "Bearer", "a")};
  const Tokens both = {proto->TokenCreate("office_sign", "Bearer", "a"), proto->TokenCreate("xauth", "Bearer", "b")};
  EXPECT_FALSE((*v)->Approve({}));
  EXPECT_FALSE((*v)->Approve(office));
  // One matching name is enough; "office_sign" beside it neither helps nor hinders.
  EXPECT_TRUE((*v)->Approve(both));
  // Unanchored: "auth" is found inside "xauth".
  auto loose = NewVerifyBearer({}, "auth");
  ASSERT_TRUE(loose);
  EXPECT_TRUE((*loose)->Approve(both));
}

TEST(VerifyBasic, Credentials) {
  // "user:pass", "abc" (no colon), and one whose URL-safe Base64 holds "-" and "_".
  const std::string user = jwt::EncodeSegment("user:pass");  // dXNlcjpwYXNz, no padding needed
  auto v = NewVerifyBasic({user, "YWJj", "Pz8_Pj4-"}, "basic");
  ASSERT_TRUE(v);
  struct Case {
    std::string value;
    std::string error, key_id, payload;
  };
  // The key id is the part before the colon, or empty when there is none, as in "abc". Only the
  // URL-safe alphabet with padding is decoded: "Pz8/Pj4+" stops at the slash, byte 3, and "YWI"
  // lacks its "=". With it, "YWI=" decodes well and is refused only because it is not among the
  // configured credentials.
  const Case cases[] = {
      {user, "", "user", "user:pass"},
      {"YWJj", "", "", "abc"},
      {"Pz8_Pj4-", "", "", "??\?>>>"},
      {"dXNlcjpwYXNa", "verify failed", "", "user:pasZ"},
      {"Pz8/Pj4+", "illegal base64 data at input byte 3", "", ""},
      {"YWI", "illegal base64 data at input byte 0", "", ""},
      {"YWI=", "verify failed", "", "ab"},
  };
  for (const Case& c : cases) {
    Verified_t r = (*v)->Verify(c.value);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error) << c.value << ": " << r.error->Text();
    } else {
      ASSERT_TRUE(r.error) << c.value;
      EXPECT_EQ(r.error->Text(), c.error) << c.value;
    }
    EXPECT_EQ(r.key_id, c.key_id) << c.value;
    if (!r.error) {
      EXPECT_EQ(r.payload, c.payload) << c.value;
    }
  }
  EXPECT_FALSE(NewVerifyBasic({}, "[x"));
}

TEST(Found, OneRecordPerRequestChangedInPlace) {
  EXPECT_EQ(Found(base::Context::Background()), nullptr);
  const auto proto = NewTokenBearer({});
  const TokenPtr a = proto->TokenCreate("bearer", "Bearer", "a");
  const TokenPtr b = proto->TokenCreate("xauth", "Bearer", "b");
  // The background context holds no record, so this call has to derive a new context with one; the
  // next call finds that record and fills it further.
  base::Context ctx = AppendCtx(base::Context::Background(), {a}, {}, 1);
  const Found_t* found = Found(ctx);
  ASSERT_NE(found, nullptr);
  base::Context again = AppendCtx(ctx, {}, {b}, 2);
  // The pointer was taken before the second call. That it is still the same shows that code
  // holding the record also sees what later steps add.
  EXPECT_EQ(Found(again), found);
  // Counts are added up, 1 + 2, not replaced by the latest step's.
  EXPECT_EQ(found->KeysFound, 3);
  ASSERT_EQ(found->Passed.size(), 1u);
  EXPECT_EQ(found->Passed[0], a);
  ASSERT_EQ(found->Failed.size(), 1u);
  EXPECT_EQ(found->Failed[0], b);
}

// ---- Key files ----

class KeysGlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    // Anything left behind under the same name is removed first.
    dir_ = std::filesystem::temp_directory_path() / ("auth-keys-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    // A folder with a key file's name: patterns that match it make reading fail. The call creates
    // dir_ itself as well.
    std::filesystem::create_directories(dir_ / "d.pem");
    // Each file holds its own name, so a test can tell which file a value was read from. The set
    // has both "b.pem" and "B.pem" and therefore needs a file system that tells case apart.
    for (const char* name : {"b.pem", "a.pem", "c.txt", "B.pem"}) std::ofstream(dir_ / name) << "key " << name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string P(const std::string& pattern) const { return (dir_ / pattern).string(); }
  std::filesystem::path dir_;
};

TEST_F(KeysGlobTest, MatchesInByteOrder) {
  struct Case {
    std::string pattern;
    std::vector<std::string> files;
  };
  // Capitals sort first: 'B' is byte 0x42 and 'a' is 0x61. For the same reason the range [a-b]
  // leaves out "B.pem". The row [^aBd] has to exclude d, since matching the folder would be an
  // error, and the backslash makes the next character literal.
  const Case cases[] = {
      {"[abB].pem", {"B.pem", "a.pem", "b.pem"}},
      {"?.txt", {"c.txt"}},
      {"[^aBd].pem", {"b.pem"}},
      {"[a-b].pem", {"a.pem", "b.pem"}},
      {"\\a.pem", {"a.pem"}},
      {"*.none", {}},
  };
  for (const Case& c : cases) {
    // The flags are copied to every key as given; they do not depend on the file's name or
    // content.
    auto keys = KeysGlob(P(c.pattern), true, false, true);
    ASSERT_TRUE(keys) << c.pattern << ": " << keys.error().Text();
    // Fatal, because the loop below indexes the keys by the expected list.
    ASSERT_EQ(keys->size(), c.files.size()) << c.pattern;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ((*keys)[i].Id, P(c.files[i]));
      EXPECT_EQ((*keys)[i].Value, "key " + c.files[i]);
      EXPECT_TRUE((*keys)[i].Hmac);
      EXPECT_FALSE((*keys)[i].Cert);
      EXPECT_TRUE((*keys)[i].DER);
    }
  }
}

TEST_F(KeysGlobTest, BadPatternsAndUnreadableMatches) {
  // In turn: an unclosed class, an empty one, a range without an end, a backslash with nothing
  // after it, and a range without a start. No file here begins with "x", so the pattern "x\" must
  // be refused even though no name gets as far as its bad part.
  for (const std::string bad : {"[", "[]", "[a-]", "x\\", "[-a]"}) {
    auto keys = KeysGlob(P(bad), false, false, false);
    ASSERT_FALSE(keys) << bad;
    EXPECT_EQ(keys.error().Text(), "syntax error in pattern") << bad;
  }
  // The folder d.pem matches and cannot be read as a key.
  auto keys = KeysGlob(P("*.pem"), false, false, false);
  // Other files match and can be read, yet the whole call fails: no partial list is returned.
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().Text(), "read " + P("d.pem") + ": Is a directory");
}

// ---- Signing ----

TEST(Sign, HmacRsaAndTheSignerThatWritesNothing) {
  auto hs = NewSign("k", "", true, false, false);
  ASSERT_TRUE(hs);
  std::string out;
  ASSERT_TRUE((*hs)->Sign(256, R"({"id":42,"exp":4102444800})", out));
  // HMAC gives the same signature for the same input, so the token can be compared as fixed text.
  // This also pins the header and shows that the payload goes in byte for byte.
  EXPECT_EQ(out,
            "eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDIsImV4cCI6NDEwMjQ0NDgwMH0."
            "VgeXL6NLwsuWd8MSLR4c2pD-xuuw5N8rUvLaRyVoCwY");

  for (const bool der : {false, true}) {
    const auto& k = KeysOf("P-256");
    // The cert flag is set on purpose, to show that it has no influence on how a signing key is
    // read.
    auto es = NewSign(der ? k.private_der : k.private_pem, "es", false, /*cert=*/true, der);
    ASSERT_TRUE(es) << es.error().Text();
    std::string token;
    ASSERT_TRUE((*es)->Sign(256, "{}", token));
    auto v = NewVerifyBearer({Key_t{k.public_pem, "es-pub", false, false, false}}, "bearer");
    ASSERT_TRUE(v);
    // An ECDSA signature may differ at each signing, so the token is checked by verifying it; the
    // key id is filled only when that succeeds.
    EXPECT_EQ((*v)->Verify(token).key_id, "es-pub");
  }

  // Refused in turn: an empty secret, a public key used as a secret, text that is not PEM, and a
  // public key where a private one is needed.
  EXPECT_FALSE(NewSign("", "", true, false, false));
  EXPECT_FALSE(NewSign(KeysOf("RSA").public_pem, "", true, false, false));
  EXPECT_FALSE(NewSign("not a key", "", false, false, false));
  EXPECT_FALSE(NewSign(KeysOf("RSA").public_der, "", false, false, true));

  NoSing_t none;
  std::string empty;
  // Success with an empty buffer: the status alone does not tell a caller that no token was
  // written.
  EXPECT_TRUE(none.Sign(256, "{}", empty));
  EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace auth
