/*
 * Drives the authentication chain in process: a request object goes straight into the middleware
 * and a recording writer keeps the reply, so no server or socket takes part. The Chain fixture
 * builds the route tables, the signers and an application stub. Each Serve call clears the shared
 * record, runs one request and lets the stub note what it saw, so a test must read the record
 * before it serves again. Further tests run one chain from several threads, check the token finder
 * by itself and exercise a single step.
 */
#include "lib/auth/middleware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/jwt/test_keys.h"

namespace auth {
namespace {

using jwt::testing::KeysOf;

// A response writer that keeps what the handler wrote.
class RecordingWriter final : public http::ResponseWriter {
 public:
  http::Header& Headers() override { return headers_; }
  void WriteHeader(int code) override {
    // The first status wins; a later call changes nothing, so a test sees the code that was
    // settled first.
    if (code_ == 0) code_ = code;
  }
  base::Status Write(std::string_view data) override {
    // A body written before any status settles the code at 200, and a WriteHeader after it comes
    // too late.
    if (code_ == 0) code_ = 200;
    body_ += data;
    return {};
  }
  base::Status Flush() override { return {}; }
  void Abort() override {}
  // A handler that wrote nothing counts as 200 too, so this code alone does not prove that the
  // application ran; the tests also look at the body or at what the stub recorded.
  int code() const { return code_ == 0 ? 200 : code_; }
  const std::string& body() const { return body_; }

 private:
  http::Header headers_;
  // 0 means that no status has been settled yet.
  int code_ = 0;
  std::string body_;
};

// The client check the service plugs in after the time check: "office_sign" tokens skip it.
class ClientCheck final : public BearerValidator {
 public:
  base::Status ValidateBearer(Clock::time_point, const TokenBearer_t& t) const override {
    if (t.GetName() == "office_sign") return {};
    const base::JsonValue* c = t.Claim("client_id");
    // A missing claim and one that is not a string both become the empty id, which is on neither
    // side of the comparison below and so is refused.
    const std::string id = c && c->IsString() ? std::string(c->AsString()) : "";
    if (id == "ulvo" || id == "offline_local") return {};
    return base::Fail("validate client: \"" + id + "\"");
  }
};

// Signs the payload as given, with no claims added, so a case can leave out or distort whatever it
// wants to test.
std::string Token(const jwt::Signer& s, const std::string& payload) {
  std::string out;
  EXPECT_TRUE(jwt::Sign(s, 256, payload, out));
  return out;
}

// The expiry is relative to the present: -11 gives a token that ran out 11 seconds ago. The client
// name is put between the quotes unescaped, so it must be plain text.
std::string Claims(std::int64_t exp_from_now, const std::string& client = "ulvo") {
  const std::int64_t now = Clock::to_time_t(Clock::now());
  return R"({"id":42,"client_id":")" + client + R"(","exp":)" + std::to_string(now + exp_from_now) + "}";
}

// What the application saw of the authentication result.
struct Seen {
  bool reached = false;
  std::vector<std::string> passed;  // "name/id"
  std::vector<std::string> failed;  // "name: error"
  // Starts at -1 so that a stub never reached differs from one that was told of 0 places.
  std::int64_t keys_found = -1;
  std::string id_claim;
};

// The stub inside chain_ holds a pointer to this fixture and writes into seen_, so the chain must
// not be used beyond the fixture's life.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    hs_ = std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey("", "k"));
    rs_ = *jwt::NewSignPem("", KeysOf("RSA").private_pem);
    es_ = *jwt::NewSignDer("", KeysOf("P-256").private_der);
    ed_ = *jwt::NewSignPem("", KeysOf("ED25519").private_pem);

    std::map<std::string, KeysBearer_t> bearer;
    // Three forms of key under one prefix: a PEM public key, a DER certificate (second and third
    // flags) and a raw shared secret (first flag). The approval text names "bearer" and "xauth"
    // but not "office_sign", so an office record passes verification without opening the route by
    // itself.
    bearer["/api"] = KeysBearer_t{{Key_t{KeysOf("RSA").public_pem, "rs-pub"},
                                   Key_t{KeysOf("P-256").cert_der, "es-cert", false, true, true},
                                   Key_t{"k", "hmac", true}},
                                  "bearer|xauth"};
    // A longer prefix with only its own key: it decides for the paths under it.
    bearer["/api/special"] = KeysBearer_t{{Key_t{KeysOf("ED25519").public_der, "ed-pub", false, false, true}}, "bearer"};
    std::map<std::string, KeysBasic_t> basic;
    // Outside "/api", so the bearer step has no verifier for these paths and hands them on
    // untouched.
    basic["/basic"] = KeysBasic_t{{jwt::EncodeSegment("user:pass")}, "basic"};

    ChainArgs_t args;
    // Lies under the bearer prefix as well; the deny step stands first in the chain, so a good
    // token cannot get past it.
    args.deny = *NewParseNoAuth({"/api/deny"});
    args.bearer = *NewRoutesBearer(bearer);
    args.basic = *NewRoutesBasic(basic);
    // Both lie under "/api" too. The bearer step looks at their tokens first, and a request it
    // does not approve reaches the open step through the failed branches.
    args.none = *NewParseNoAuth({"/api/version", "/api/login/"});
    args.bearer_validators = {NewExp(-10, 10), std::make_shared<ClientCheck>()};
    chain_ = NewChain(std::move(args))([this](http::ResponseWriter& w, http::Request& r) {
      seen_.reached = true;
      if (const Found_t* f = Found(r.Context())) {
        for (const auto& t : f->Passed) {
          seen_.passed.push_back(t->GetName() + "/" + t->GetId());
          if (auto* b = dynamic_cast<const TokenBearer_t*>(t.get()); b && b->Claim("id")) {
            seen_.id_claim = std::string(b->Claim("id")->Raw());
          }
        }
        // The error can be used without a check: a step puts a token into the failed list just
        // when its error is set.
        for (const auto& t : f->Failed) seen_.failed.push_back(t->GetName() + ": " + t->GetError()->Text());
        seen_.keys_found = f->KeysFound;
      }
      (void)w.Write("app");
    });
  }

  // Runs one request through the chain.
  RecordingWriter Serve(const std::string& path, std::vector<http::Header::Field> headers = {},
                        const std::string& query = "") {
    // Without this reset the lists would keep the tokens of the previous request, since the stub
    // appends to them.
    seen_ = Seen{};
    http::Request r;
    r.method = "GET";
    r.path = path;
    r.raw_query = query;
    // Add keeps earlier values of the same name, which the case with two X-Auth headers relies on.
    for (auto& [k, v] : headers) r.header.Add(k, v);
    RecordingWriter w;
    chain_(w, r);
    // The step's context lasts for the call of the next handler; once the chain returns, the
    // request must carry no result.
    EXPECT_EQ(Found(r.Context()), nullptr) << "the request keeps its own context after the chain";
    return w;
  }

  std::shared_ptr<const jwt::Signer> hs_, rs_, es_, ed_;
  http::Handler chain_;
  Seen seen_;
};

TEST_F(Chain, DenyRoutesAnswer424WhateverTheTokens) {
  // The token is good for "/api", so the 424 can come only from the deny route.
  auto w = Serve("/api/deny/x", {{"Authorization", "Bearer " + Token(*hs_, Claims(100))}});
  EXPECT_EQ(w.code(), 424);
  EXPECT_EQ(w.body(), "");
  EXPECT_FALSE(seen_.reached);
}

TEST_F(Chain, GoodBearerTokensReachTheApplicationWithTheirClaims) {
  const std::string hs = Token(*hs_, Claims(100));
  struct Case {
    std::string name;
    std::vector<http::Header::Field> headers;
    std::string query;
    std::vector<std::string> passed;
    std::vector<std::string> failed;
  };
  // One good token is enough: the case with two X-Auth values passes although the second, with its
  // spoilt signature, is listed as failed. The office record has neither an exp nor a client_id
  // claim and still passes, because the client check skips it by name.
  const Case cases[] = {
      {"lower-case scheme, many blanks", {{"Authorization", "bearer    " + hs}}, "", {"bearer/hmac"}, {}},
      {"rsa", {{"Authorization", "Bearer " + Token(*rs_, Claims(100))}}, "", {"bearer/rs-pub"}, {}},
      {"ecdsa, certificate key", {{"X-Auth", "Bearer " + Token(*es_, Claims(100))}}, "", {"xauth/es-cert"}, {}},
      {"cookie", {{"Cookie", "a=1; Authorization=Bearer%20" + hs}}, "", {"bearer/hmac"}, {}},
      {"query", {}, "bearer=" + hs, {"bearer/hmac"}, {}},
      {"two x-auth values, one bad",
       {{"X-Auth", "Bearer " + hs}, {"X-Auth", "Bearer " + hs + "x"}},
       "",
       {"xauth/hmac"},
       {"xauth: verify failed"}},
      {"office record beside the staff token",
       {{"Authorization", "Bearer " + hs}, {"X-Office-Sign", "  " + Token(*hs_, R"({"office":7})")}},
       "",
       {"bearer/hmac", "office_sign/hmac"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Serve("/api/boxes", c.headers, c.query);
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.body(), "app");
    EXPECT_EQ(seen_.passed, c.passed);
    EXPECT_EQ(seen_.failed, c.failed);
    // Holds for the office case as well: that record has no "id" claim, so the stub keeps the 42
    // from the staff token.
    EXPECT_EQ(seen_.id_claim, "42");
  }
}

TEST_F(Chain, EverythingElseIs401WithAnEmptyBody) {
  const std::string hs = Token(*hs_, Claims(100));
  struct Case {
    std::string name, path;
    std::vector<http::Header::Field> headers;
  };
  // The changed payload keeps the header up to the first dot and the signature from the last one,
  // with valid claims between them, so the signature alone is at odds. The token signed with the
  // RSA public key's text shows that a key stored as a public key must not serve as a shared
  // secret.
  const Case cases[] = {
      {"no token", "/api/boxes", {}},
      {"no configured prefix", "/other", {{"Authorization", "Bearer " + hs}}},
      {"basic scheme in a bearer place", "/api/boxes", {{"Authorization", "Basic " + hs}}},
      {"office record alone is not approved", "/api/boxes", {{"X-Office-Sign", hs}}},
      {"expired 11 s ago", "/api/boxes", {{"Authorization", "Bearer " + Token(*hs_, Claims(-11))}}},
      {"exp as a string", "/api/boxes", {{"Authorization", "Bearer " + Token(*hs_, R"({"exp":"4102444800"})")}}},
      {"changed payload", "/api/boxes",
       {{"Authorization", "Bearer " + hs.substr(0, hs.find('.') + 1) + jwt::EncodeSegment(Claims(1000)) +
                              hs.substr(hs.rfind('.'))}}},
      {"unknown client", "/api/boxes", {{"Authorization", "Bearer " + Token(*hs_, Claims(100, "evil"))}}},
      {"wrong algorithm: an HS token signed with the public key text", "/api/boxes",
       {{"Authorization",
         "Bearer " + Token(jwt::NewHmacKey("", KeysOf("RSA").public_pem), Claims(100))}}},
      {"the longer prefix has only its own key", "/api/special/x", {{"Authorization", "Bearer " + hs}}},
      {"that key is not valid under the shorter one", "/api/boxes",
       {{"Authorization", "Bearer " + Token(*ed_, Claims(100))}}},
      {"cookie with a bad escape", "/api/boxes", {{"Cookie", "Authorization=Bearer%zz" + hs}}},
      {"wrong basic credentials", "/basic/x", {{"Authorization", "Basic " + jwt::EncodeSegment("user:pasX")}}},
      {"basic on a bearer route", "/api/boxes", {{"Authorization", "Basic " + jwt::EncodeSegment("user:pass")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Serve(c.path, c.headers);
    EXPECT_EQ(w.code(), 401);
    EXPECT_EQ(w.body(), "");
    // The 401 comes from the handler at the end of the failed branches, so the stub must not have
    // run at all.
    EXPECT_FALSE(seen_.reached);
  }
}

TEST_F(Chain, LongestPrefixDecides) {
  // The Ed25519 key is stored under the longer prefix alone, so a pass proves that this entry was
  // chosen over "/api".
  auto w = Serve("/api/special/x", {{"Authorization", "Bearer " + Token(*ed_, Claims(100))}});
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(seen_.passed, std::vector<std::string>{"bearer/ed-pub"});
  // Byte-wise: "/api/specialty" lies under "/api/special" too.
  w = Serve("/api/specialty", {{"Authorization", "Bearer " + Token(*ed_, Claims(100))}});
  EXPECT_EQ(w.code(), 200);
}

TEST_F(Chain, BasicCredentials) {
  auto w = Serve("/basic/x", {{"Authorization", "Basic " + jwt::EncodeSegment("user:pass")}});
  EXPECT_EQ(w.code(), 200);
  // The id of basic credentials is the user name, the part before the colon.
  EXPECT_EQ(seen_.passed, std::vector<std::string>{"basic/user"});
  // The bearer step saw nothing there: no bearer prefix covers "/basic".
  EXPECT_EQ(seen_.keys_found, 1);
}

TEST_F(Chain, OpenRoutesPassWithAndWithoutTokens) {
  auto w = Serve("/api/login/");
  EXPECT_EQ(w.code(), 200);
  EXPECT_TRUE(seen_.passed.empty());
  // No token means nothing to list as failed: the bearer step simply does not approve, and the
  // request moves on.
  EXPECT_TRUE(seen_.failed.empty());
  EXPECT_EQ(seen_.keys_found, 0);

  // An expired token still gets there, listed as failed.
  w = Serve("/api/login/", {{"Authorization", "Bearer " + Token(*hs_, Claims(-11))}});
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(seen_.failed, std::vector<std::string>{"bearer: validate exp"});
  // The header is counted once, by the bearer step; the basic step has no prefix here and the open
  // step has no finders.
  EXPECT_EQ(seen_.keys_found, 1);

  // 9 s past its exp a token is still good.
  w = Serve("/api/login/", {{"Authorization", "Bearer " + Token(*hs_, Claims(-9))}});
  // This token is approved by the bearer step itself, so the request reaches the application
  // without the open step.
  EXPECT_EQ(seen_.passed, std::vector<std::string>{"bearer/hmac"});

  // A bad signature keeps its verification error even when the claims are expired too.
  const std::string expired = Token(*hs_, Claims(-100));
  // Three characters are swapped for three others of the same alphabet, so the length stays and
  // the signature still decodes but no longer matches.
  w = Serve("/api/login/", {{"Authorization", "Bearer " + expired.substr(0, expired.size() - 3) + "AAA"}});
  EXPECT_EQ(seen_.failed, std::vector<std::string>{"bearer: verify failed"});
}

// The chain is built once and run by every request thread at once.
TEST(ChainThreads, SharedByManyRequests) {
  std::map<std::string, KeysBearer_t> bearer;
  bearer["/api"] = KeysBearer_t{{Key_t{KeysOf("P-256").public_pem, "es"}, Key_t{"k", "hmac", true}}, "bearer|xauth"};
  ChainArgs_t args;
  args.bearer = *NewRoutesBearer(bearer);
  args.none = *NewParseNoAuth({"/api/login/"});
  // No client check here, and a token without exp passes the time check, so the payload "{}" is
  // enough.
  args.bearer_validators = {NewExp(-10, 10)};
  std::atomic<int> reached{0};
  const http::Handler chain = NewChain(std::move(args))([&](http::ResponseWriter&, http::Request& r) {
    if (Found(r.Context())->Passed.size() == 1) ++reached;
  });
  auto es = jwt::NewSignPem("", KeysOf("P-256").private_pem);
  ASSERT_TRUE(es);
  // One token for each kind of key, so that both kinds of verification run side by side on the
  // shared chain.
  const std::string tokens[] = {Token(**es, "{}"), Token(jwt::NewHmacKey("", "k"), "{}")};
  constexpr int kThreads = 8, kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Request and writer belong to one round of one thread; the chain, the tokens and the
        // atomic counters are what the threads share.
        http::Request r;
        r.path = "/api/x";
        // t + i makes neighbouring threads start with different tokens. Rounds 0, 5, 10, 15 and 20
        // spoil the signature: 5 of 25 in each thread.
        r.header.Add("Authorization", "Bearer " + tokens[(t + i) % 2] + (i % 5 == 0 ? "x" : ""));
        RecordingWriter w;
        chain(w, r);
        if (w.code() == 401) ++refused;
      }
    });
  }
  // The counters are final only after every thread has ended.
  for (auto& th : threads) th.join();
  // 8 threads of 25 rounds make 200 requests: 160 reach the application and 40 are refused.
  EXPECT_EQ(reached.load(), kThreads * kRounds * 4 / 5);
  EXPECT_EQ(refused.load(), kThreads * kRounds / 5);
}

TEST(TokenFind, PlacesAndTokens) {
  const auto finder = NewTokenFind(NewTokenBearer({}), BearerTokenArgs());
  struct Case {
    std::string name;
    std::vector<http::Header::Field> headers;
    std::string query;
    std::int64_t places;
    std::vector<std::string> tokens;  // "name=value"
  };
  // A place counts even when it yields no token, as with the Basic scheme or a bad escape, while
  // an unknown query key such as "other" does not. In the last case the order is that of the
  // finder's arguments first, then header, cookie and query within each: the cookie and query of
  // "bearer" come before the header of "xauth".
  const Case cases[] = {
      {"nothing", {}, "", 0, {}},
      {"bearer with blanks", {{"Authorization", "bearer    abc"}}, "", 1, {"bearer=abc"}},
      {"basic in the bearer place", {{"Authorization", "Basic abc"}}, "", 1, {}},
      {"two x-auth values", {{"X-Auth", "Bearer a"}, {"X-Auth", "Bearer b"}}, "", 2, {"xauth=a", "xauth=b"}},
      {"office record without prefix", {{"X-Office-Sign", "  sig"}}, "", 1, {"office_sign=sig"}},
      {"cookie", {{"Cookie", "Authorization=Bearer%20abc"}}, "", 1, {"bearer=abc"}},
      {"cookie with plus", {{"Cookie", "X-Auth=Bearer+abc"}}, "", 1, {"xauth=abc"}},
      {"cookie with a bad escape", {{"Cookie", "Authorization=Bearer%zzabc"}}, "", 1, {}},
      {"cookie without the prefix", {{"Cookie", "Authorization=abc"}}, "", 1, {}},
      {"office cookie", {{"Cookie", "X-Office-Sign=sig"}}, "", 1, {"office_sign=sig"}},
      {"query values", {}, "xauth=a&xauth=b&other=c", 2, {"xauth=a", "xauth=b"}},
      {"all places in finder order",
       {{"X-Auth", "Bearer h"}, {"Cookie", "Authorization=Bearer%20c"}},
       "bearer=q",
       3,
       {"bearer=c", "bearer=q", "xauth=h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r;
    r.raw_query = c.query;
    for (auto& [k, v] : c.headers) r.header.Add(k, v);
    TokensFound_t found = finder->TokenFind(r);
    EXPECT_EQ(found.places, c.places);
    std::vector<std::string> got;
    for (const auto& t : found.tokens) {
      // The type is the same for all three names, so it cannot tell an office record from a staff
      // token; the name does.
      EXPECT_EQ(t->GetType(), "Bearer");
      got.push_back(t->GetName() + "=" + t->GetValue());
    }
    EXPECT_EQ(got, c.tokens);
  }
}

TEST(Auth, StepWithoutPrefixGoesToFailedWithNothingVerified) {
  int passed = 0, failed = 0;
  std::int64_t keys = -1;
  const auto finder = NewTokenFind(NewTokenBearer({}), BearerTokenArgs());
  Auth_t step = NewAuth({finder}, *NewParseNoAuth({"/open"}), [&](auto&, auto&) { ++passed; },
                        [&](auto&, http::Request& r) {
                          ++failed;
                          // The result is attached on the failed branch too, even when no prefix
                          // matched, so it can be read here without a check.
                          keys = Found(r.Context())->KeysFound;
                        });
  http::Request r;
  r.path = "/closed";
  r.header.Add("Authorization", "Bearer abc");
  RecordingWriter w;
  step(w, r);
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(failed, 1);
  // 0 although the request carries a bearer header: without a verifier the finders are not asked
  // at all.
  EXPECT_EQ(keys, 0);
  // Under the prefix the no-auth verifier approves even a request without tokens.
  r.path = "/open/x";
  step(w, r);
  EXPECT_EQ(passed, 1);
}

}  // namespace
}  // namespace auth
