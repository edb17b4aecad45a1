// The authentication chain in front of a real server and router over loopback.
#include <gtest/gtest.h>

#include "lib/auth/middleware.h"
#include "lib/http/router.h"
#include "lib/http/testing.h"
#include "lib/jwt/test_keys.h"

namespace auth {
namespace {

using http::testing::BodyOf;
using http::testing::Exchange;
using http::testing::StatusOf;
using jwt::testing::KeysOf;

// A signing error is recorded as a test failure, yet the text is still returned and the test goes
// on.
std::string Sign(const jwt::Signer& s, const std::string& payload) {
  std::string out;
  EXPECT_TRUE(jwt::Sign(s, 256, payload, out));
  return out;
}

// Basic credentials as clients send them: Base64 with its padding.
std::string Basic(const std::string& credentials) {
  std::string b = jwt::EncodeSegment(credentials);
  // EncodeSegment leaves the padding off. The 14 bytes of "partner:secret" give 19 characters, so
  // (4 - 3) % 4 adds one '='; the outer % 4 keeps a full last group from getting four.
  b.append((4 - b.size() % 4) % 4, '=');
  return b;
}

// The moment in whole seconds, as text to be spliced into a JSON payload as a number; a negative
// argument gives a time already past.
std::string Exp(std::int64_t from_now) {
  return std::to_string(Clock::to_time_t(Clock::now()) + from_now);
}

class ChainOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, KeysBearer_t> bearer;
    // The second flag goes with a certificate, the first with the raw shared secret "k". The ids
    // come back in the answers.
    bearer["/api"] = KeysBearer_t{{Key_t{KeysOf("RSA").cert_pem, "rs-cert", false, true, false},
                                   Key_t{"k", "hmac", true}},
                                  "bearer|xauth"};
    std::map<std::string, KeysBasic_t> basic;
    // This prefix also lies under "/api", so the bearer step sees its requests first; finding no
    // bearer token to approve, it hands them on to the basic step.
    basic["/api/partner/"] = KeysBasic_t{{Basic("partner:secret")}, "basic"};
    ChainArgs_t args;
    args.deny = *NewParseNoAuth({"/api/deny"});
    args.bearer = *NewRoutesBearer(bearer);
    args.basic = *NewRoutesBasic(basic);
    args.none = *NewParseNoAuth({"/api/version", "/api/login/"});
    args.bearer_validators = {NewExp(-10, 10)};

    // Every route answers who the chain let in: the passed token names, their key ids and
    // the "id" claim, or "open" when no token passed.
    ASSERT_TRUE(router_.HandlePrefix("/", [](http::ResponseWriter& w, http::Request& r) {
      std::string who;
      // Not checked for null: the router stands behind the chain, and a step attaches its result
      // to the request before it calls the next handler.
      const Found_t* f = Found(r.Context());
      for (const auto& t : f->Passed) {
        who += t->GetName() + "/" + t->GetId();
        // The cast gives null for basic credentials, which therefore show just name and id; Raw
        // keeps the claim's JSON text, so 42 appears without quotes.
        if (auto* b = dynamic_cast<const TokenBearer_t*>(t.get()); b && b->Claim("id")) {
          who += "/" + std::string(b->Claim("id")->Raw());
        }
        who += " ";
      }
      (void)w.Write(r.path + " " + (who.empty() ? "open " : who) + "failed=" + std::to_string(f->Failed.size()));
    }));
    http::ServerOptions o;
    o.handler = http::Chain(router_.AsHandler(), {NewChain(std::move(args))});
    server_ = std::make_unique<http::testing::TestServer>(std::move(o));
    ASSERT_TRUE(server_->ok());
  }

  // The headers go into the request text as they are, so each must bring its own line end.
  std::string Get(const std::string& target, const std::string& headers = "") {
    return Exchange(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                         "Connection: close\r\n\r\n");
  }

  http::Router router_;
  std::unique_ptr<http::testing::TestServer> server_;
};

TEST_F(ChainOverHttp, Answers) {
  const auto hs = std::make_shared<const jwt::Hmac_t>(jwt::NewHmacKey("", "k"));
  auto rs = jwt::NewSignPem("", KeysOf("RSA").private_pem);
  ASSERT_TRUE(rs);
  const std::string good = Sign(*hs, R"({"id":42,"exp":)" + Exp(100) + "}");
  // One second beyond the ten that NewExp(-10, 10) tolerates; a slow run only makes the token
  // older.
  const std::string expired = Sign(*hs, R"({"id":42,"exp":)" + Exp(-11) + "}");
  const std::string basic = Basic("partner:secret");
  struct Case {
    std::string name, target, headers;
    int status;
    std::string body;
  };
  // The open login route lies under "/api" too: the bearer step checks its expired token and lists
  // it as failed, then the open step approves, hence "failed=1". The last case matches no table
  // and gets 401, although the router has a handler for it.
  const Case cases[] = {
      {"deny route", "/api/deny/x", "Authorization: Bearer " + good + "\r\n", 424, ""},
      // The server decodes the path once; the chain and the router both see the decoded text.
      {"deny route, escaped", "/api/de%6Ey/x", "", 424, ""},
      {"no token", "/api/boxes/get", "", 401, ""},
      {"good bearer token", "/api/boxes/get", "Authorization: bearer    " + good + "\r\n", 200,
       "/api/boxes/get bearer/hmac/42 failed=0"},
      {"rsa token, certificate key", "/api/boxes/get",
       "X-Auth: Bearer " + Sign(**rs, R"({"id":7})") + "\r\n", 200, "/api/boxes/get xauth/rs-cert/7 failed=0"},
      {"token in the query", "/api/boxes/get?bearer=" + good, "", 200, "/api/boxes/get bearer/hmac/42 failed=0"},
      {"token in a cookie", "/api/boxes/get", "Cookie: Authorization=Bearer%20" + good + "\r\n", 200,
       "/api/boxes/get bearer/hmac/42 failed=0"},
      {"expired token", "/api/boxes/get", "Authorization: Bearer " + expired + "\r\n", 401, ""},
      {"office record alone", "/api/boxes/get", "X-Office-Sign: " + good + "\r\n", 401, ""},
      {"good basic credentials", "/api/partner/report", "Authorization: Basic " + basic + "\r\n", 200,
       "/api/partner/report basic/partner failed=0"},
      {"wrong basic credentials", "/api/partner/report",
       "Authorization: Basic " + Basic("partner:guess") + "\r\n", 401, ""},
      {"open route", "/api/version", "", 200, "/api/version open failed=0"},
      {"open route with an expired token", "/api/login/", "Authorization: Bearer " + expired + "\r\n", 200,
       "/api/login/ open failed=1"},
      {"no configured prefix", "/elsewhere", "Authorization: Bearer " + good + "\r\n", 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = Get(c.target, c.headers);
    EXPECT_EQ(StatusOf(reply), c.status) << reply;
    EXPECT_EQ(BodyOf(reply), c.body);
  }
}

}  // namespace
}  // namespace auth
