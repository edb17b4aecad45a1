// Malformed requests against the started program: each gets its clear error and the local
// store, with its queue of sync messages, is left exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "lib/http/testing.h"

namespace workplace {
namespace {

using frame::goods_testing::Started;

// Every row of every table of the local store, as text: what a request must not change.
std::string Snapshot(const Started& s) {
  std::string out;
  for (const auto& t : s.Rows("select name from sqlite_master where type = 'table' order by name")) {
    for (const auto& row : s.Rows("select * from \"" + t[0] + "\"")) {
      out += t[0];
      for (const auto& v : row) out += "|" + v;
      out += "\n";
    }
  }
  return out;
}

std::string Base64Url(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

struct Case {
  std::string name;
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // "Authorization" replaces the staff token
  int status;
  std::string contains;  // a piece of the reply body
};

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = Started::Offline();
    ASSERT_TRUE(s) << s.error().Text();
    office_ = std::move(*s);
  }
  static void TearDownTestSuite() { office_.reset(); }

  static e2e::Reply_t Send(const Case& c) {
    http::Header h;
    h.Set("Authorization", "Bearer " + office_->token());
    for (const auto& [k, v] : c.headers) {
      if (v.empty()) {
        h.Del(k);
      } else {
        h.Set(k, v);
      }
    }
    auto r = office_->program().Call(c.method, c.path, c.body, h);
    EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }

  static inline std::unique_ptr<Started> office_;
};

TEST_F(BadInput, RefusedWithAClearErrorAndNothingWritten) {
  e2e::Staff_t late;
  late.expires_in_s = -60;
  const std::string expired = e2e::StaffToken(late);
  // A character inside the signature: the last one also carries bits the encoding ignores,
  // so changing it may leave the signature as it was.
  std::string forged = office_->token();
  char& mid = forged[forged.size() - 10];
  mid = mid == 'A' ? 'B' : 'A';
  const std::string unsigned_token = Base64Url(R"({"alg":"none","typ":"JWT"})") + "." +
                                     Base64Url(R"({"id":1001,"name":"x","client_id":"ulvo","exp":4102444800})") + ".";
  const std::string big((64 << 20) + 16, ' ');
  const std::vector<Case> cases = {
      // Tokens.
      {"no token", "POST", "/api/items/put-shks", "[]", {{"Authorization", ""}}, 401, ""},
      {"empty bearer", "POST", "/api/items/put-shks", "[]", {{"Authorization", "Bearer "}}, 401, ""},
      {"not a bearer", "POST", "/api/items/put-shks", "[]", {{"Authorization", "Basic dTpw"}}, 401, ""},
      {"expired token", "POST", "/api/items/put-shks", "[]", {{"Authorization", "Bearer " + expired}}, 401, ""},
      {"forged signature", "POST", "/api/items/put-shks", "[]", {{"Authorization", "Bearer " + forged}}, 401, ""},
      {"unsigned token", "POST", "/api/items/put-shks", "[]", {{"Authorization", "Bearer " + unsigned_token}}, 401,
       ""},
      {"garbage token", "POST", "/api/items/put-shks", "[]", {{"Authorization", "Bearer a.b.c"}}, 401, ""},
      // Bodies.
      {"cut JSON", "POST", "/api/items/put-shks", R"([{"shkId":)", {}, 405, "unexpected end of JSON input"},
      {"wrong type", "POST", "/api/items/put-shks", R"([{"shkId":"2001"}])", {}, 405, "invalid syntax"},
      {"object for array", "POST", "/api/items/put-shks", R"({"shkId":2001})", {}, 405, "cannot unmarshal object"},
      {"byte-order mark", "POST", "/api/items/put-shks", "\xEF\xBB\xBF[]", {}, 405, "invalid character"},
      {"trailing garbage", "POST", "/api/items/put-shks", "[] x", {}, 405, "invalid character"},
      {"number out of range", "POST", "/api/items/put-shks", R"([{"shkId":1e400}])", {}, 405, ""},
      {"body over the limit", "POST", "/api/items/put-shks", "[" + big + "]", {}, 413, ""},
      {"disposal not JSON", "POST", "/api/items/utilize", "shk=2001", {}, 405, "invalid character"},
      {"disposal of text ids", "POST", "/api/items/utilize", R"(["2001"])", {}, 405, "cannot unmarshal string"},
      // Queries.
      {"move of an unknown label", "GET", "/api/storage/move?shk=%00%01", "", {}, 200, "result"},
      {"bad percent escape", "GET", "/api/storage/move?shk=%ZZ", "", {}, 400, ""},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot(*office_);
    const e2e::Reply_t r = Send(c);
    // A handler's refusal is status 200 with the code in the error object; the chain's is the
    // status itself.
    const bool refused = r.status == c.status ||
                         (r.status == 200 && r.body.find("\"code\":" + std::to_string(c.status)) != std::string::npos);
    EXPECT_TRUE(refused) << c.name << ": " << r.status << " " << r.body.substr(0, 300);
    if (!c.contains.empty()) {
      EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.name << ": " << r.body;
    }
    EXPECT_EQ(Snapshot(*office_), before) << c.name;
  }
  // The program is still there for the next staff member.
  auto ok = office_->Call("/api/storage/on-place?locationId=12");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// Requests the HTTP layer cannot read: each is answered, the connection closed, and nothing
// after it is run as a request of its own.
TEST_F(BadInput, UnreadableRequestsAreRefusedBeforeAnyHandler) {
  const std::string auth = "Authorization: Bearer " + office_->token() + "\r\n";
  const std::string put = "POST /api/items/put-shks HTTP/1.1\r\nHost: x\r\n" + auth;
  const std::string smuggled =
      "POST /api/items/put-shks HTTP/1.1\r\nHost: x\r\n" + auth +
      "Content-Length: 61\r\n\r\n[{\"shkId\":2001,\"locationId\":99,\"locationTypeId\":1}]          ";
  struct Raw {
    std::string name;
    std::string request;
    std::string status_line;
  };
  const std::vector<Raw> cases = {
      {"length not a number", put + "Content-Length: abc\r\n\r\n[]", "HTTP/1.1 400"},
      {"two lengths", put + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n[] ", "HTTP/1.1 400"},
      {"unknown coding", put + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, "HTTP/1.1 501"},
      // Both framings at once: refused as malformed before the coding is even judged.
      {"coding and length", put + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n" + smuggled,
       "HTTP/1.1 400"},
      {"bad chunk size", put + "Transfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"header without colon", "GET /api/version HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", "HTTP/1.1 400"},
      {"bad request line", "GET  HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Raw& c : cases) {
    const std::string before = Snapshot(*office_);
    const std::string reply = http::testing::Exchange(office_->program().api_port(), c.request);
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << c.name << ": " << reply.substr(0, 200);
    // One answer only: the smuggled request behind it never ran.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << reply;
    EXPECT_EQ(Snapshot(*office_), before) << c.name;
  }
}

}  // namespace
}  // namespace workplace
