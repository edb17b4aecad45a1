// The remote client against the fake operator services on loopback.
#include "internal/remote/remote.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/fakeremote/fakeremote.h"
#include "lib/auth/auth.h"
#include "lib/http/httptest.h"
#include "lib/log/testing.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using fakeremote::Answer_t;
using fakeremote::Call_t;

struct Item_t {
  std::int64_t Id = 0;
  std::string Name;
  ULVO_RECORD(Item_t, ULVO_FIELD(Id, "id"), ULVO_FIELD(Name, "name"));
};

struct Problem_t {
  std::string Message;
  ULVO_RECORD(Problem_t, ULVO_FIELD(Message, "message"));
};

std::shared_ptr<const Client> Plain() {
  httpclient::ClientOptions o;
  o.proxy = "";
  return std::make_shared<HttpClient_t>(std::make_shared<httpclient::Client>(o));
}

bool Has(const std::vector<std::string>& lines, std::string_view part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }

  Config_t Entry(std::vector<std::string> urls) {
    Config_t c;
    c.Urls = std::move(urls);
    return c;
  }

  fakeremote::Fake_t fake_;
  std::shared_ptr<const Client> client_ = Plain();
  Timeout limit_{base::Context(), 10s};
};

TEST_F(RemoteTest, FailsOverFromClosedAddressesToTheOneThatAnswers) {
  fake_.Set("BOX_RESERV", "/api/v1/boxes", fakeremote::Json(R"({"id":7,"name":"box","extra":1})"));
  const Config_t cfg = Entry({fakeremote::ClosedURL(), fake_.URL("BOX_RESERV"), fakeremote::ClosedURL()});
  // The order is new on every call: whichever comes first, the live address answers.
  for (int i = 0; i < 6; ++i) {
    Item_t item;
    httpstatus::Status_t st;
    auto err = HttpRequest(st, limit_, *client_, "GET", "/api/v1/boxes?n=1", Decode(item), cfg, "", NoHeader);
    ASSERT_TRUE(err) << err.error().Text();
    EXPECT_EQ(st.StatusCode, 200);
    EXPECT_EQ(st.URL, fake_.URL("BOX_RESERV") + "/api/v1/boxes?n=1");
    EXPECT_TRUE(st.Body.empty());
    EXPECT_EQ(item.Id, 7);
    EXPECT_EQ(item.Name, "box");
  }
  EXPECT_EQ(fake_.Calls().size(), 6u);
}

TEST_F(RemoteTest, AnyAnswerEndsTheCallAndItsBodyGoesIntoTheRecord) {
  fake_.Set("A", "/x", fakeremote::Reply(500, "broken A"));
  fake_.Set("B", "/x", fakeremote::Reply(500, "broken B"));
  logger::testing::CaptureLog log;
  Item_t item;
  httpstatus::Status_t st;
  auto err = HttpRequest(st, limit_, *client_, "POST", "/x", Decode(item), Entry({fake_.URL("A"), fake_.URL("B")}),
                         "{}", NoHeader);
  ASSERT_TRUE(err);
  ASSERT_EQ(fake_.Calls().size(), 1u);
  const Call_t call = fake_.Calls()[0];
  EXPECT_EQ(call.Method, "POST");
  EXPECT_EQ(call.Body, "{}");
  EXPECT_EQ(st.StatusCode, 500);
  EXPECT_EQ(st.Body, "broken " + call.Service);
  EXPECT_EQ(item.Id, 0);
  EXPECT_TRUE(Has(log.Lines(), "WARN HTTP_REQUEST false status=500 "));
}

TEST_F(RemoteTest, NoAnswerAnywhereIsTheLastErrorWithTheTraceAndNoCredentialsShown) {
  const std::string closed = fakeremote::ClosedURL();
  const std::string with_user = "http://user:secret@" + closed.substr(std::string("http://").size());
  logger::testing::CaptureLog log;
  httpstatus::Status_t st;
  auto err = HttpRequest(st, limit_, *client_, "GET", "/x?bearer=tok123", Skip(), Entry({with_user, closed}), "",
                         NoHeader);
  ASSERT_FALSE(err);
  EXPECT_EQ(st.StatusCode, 0);
  EXPECT_TRUE(st.Body.starts_with("TRACE :")) << st.Body;
  EXPECT_EQ(err.error().Text().find("secret"), std::string::npos);
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("WARN HTTP_REQUEST false status=0"); }),
            2);
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_EQ(l.find("tok123"), std::string::npos) << l;
  }
}

TEST_F(RemoteTest, EachAttemptHasItsOwnTimeLimit) {
  Answer_t never;
  never.Handler = [](http::ResponseWriter&, const Call_t& c) { c.Ctx.WaitFor(30s); };
  fake_.Set("SLOW", "*", never);
  fake_.Set("SLOW2", "*", never);
  Timeout short_limit(base::Context(), 300ms);
  httpstatus::Status_t st;
  auto err = HttpRequest(st, short_limit, *client_, "GET", "/x", Skip(), Entry({fake_.URL("SLOW"), fake_.URL("SLOW2")}),
                         "", NoHeader);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Is(base::ErrorKind::kDeadlineExceeded)) << err.error().Text();
  EXPECT_EQ(fake_.Calls().size(), 2u);
}

// A POST or PATCH that reached a service is never sent to the next address: the service may
// have done it and only the answer was lost. One that reached no service still fails over, and
// every other method fails over as before.
TEST_F(RemoteTest, ACallThatChangesSomethingGoesToTheNextAddressOnlyWhenNothingWasSent) {
  Answer_t never;
  never.Handler = [](http::ResponseWriter&, const Call_t& c) { c.Ctx.WaitFor(30s); };
  fake_.Set("SLOW", "*", never);
  fake_.Set("SLOW2", "*", never);
  fake_.Set("LIVE", "/x", fakeremote::Reply(200));
  const Config_t slow = Entry({fake_.URL("SLOW"), fake_.URL("SLOW2")});
  const Config_t closed_first = Entry({fakeremote::ClosedURL(), fake_.URL("LIVE")});
  struct Case {
    const char* method;
    const Config_t& cfg;
    std::size_t calls;  // as the services saw them
    bool answered;
  };
  const Case cases[] = {
      {"POST", slow, 1, false},         {"PATCH", slow, 1, false},       {"post", slow, 1, false},
      {"GET", slow, 2, false},          {"PUT", slow, 2, false},         {"DELETE", slow, 2, false},
      {"POST", closed_first, 1, true},  {"PATCH", closed_first, 1, true},
  };
  const Timeout short_limit(base::Context(), 200ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.answered ? " after a closed address" : " to two silent addresses"));
    // Whichever address comes first in the shuffled order, the outcome is the same.
    for (int i = 0; i < 2; ++i) {
      fake_.ClearCalls();
      httpstatus::Status_t st;
      auto err = HttpRequest(st, short_limit, *client_, c.method, "/x", Skip(), c.cfg, "{}", NoHeader);
      if (c.answered) {
        ASSERT_TRUE(err) << err.error().Text();
        EXPECT_EQ(st.StatusCode, 200);
      } else {
        ASSERT_FALSE(err);
        EXPECT_TRUE(err.error().Is(base::ErrorKind::kDeadlineExceeded)) << err.error().Text();
        EXPECT_EQ(st.StatusCode, 0);
      }
      EXPECT_EQ(fake_.Calls().size(), c.calls);
    }
  }
}

TEST_F(RemoteTest, ACancelledCallEndsSilently) {
  auto [ctx, cancel] = base::Context().WithCancel();
  cancel();
  logger::testing::CaptureLog log;
  httpstatus::Status_t st;
  auto err = HttpRequest(st, Timeout(ctx), *client_, "GET", "/x", Skip(), Entry({fake_.URL("A")}), "", NoHeader);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Is(base::ErrorKind::kCanceled));
  EXPECT_FALSE(Has(log.Lines(), "HTTP_REQUEST"));
}

TEST_F(RemoteTest, AnEntryWithoutAddressesMakesNoCallAndNoError) {
  httpstatus::Status_t st;
  st.StatusCode = 99;
  EXPECT_TRUE(HttpRequest(st, limit_, *client_, "GET", "/x", Skip(), Entry({}), "", NoHeader));
  EXPECT_EQ(st.StatusCode, 0);
}

TEST_F(RemoteTest, DecodersActOnTheirStatusesOnly) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool two;  // Decode2 instead of Decode
    std::int64_t code;
    std::string st_body;  // expected status body ("" = empty)
    std::int64_t id;      // target after the call
    std::string problem;  // error target after the call
  };
  const std::vector<Case> cases = {
      {"ok", 200, R"({"id":5})", false, 200, "", 5, ""},
      {"created", 201, R"({"id":6})", true, 201, "", 6, ""},
      {"not json", 200, "<html>", false, -200, "invalid character '<' looking for beginning of value", 0, ""},
      {"empty ok", 200, "", false, -200, "EOF", 0, ""},
      {"wrong type", 202, R"({"id":"x"})", false, -202,
       "json: cannot unmarshal string into Go struct field Item_t.id of type int64", 0, ""},
      {"not found", 404, "nothing here", false, 404, "nothing here", 0, ""},
      {"no content", 204, "", true, 204, "", 0, ""},
      {"bad request, Decode", 400, R"({"message":"m"})", false, 400, R"({"message":"m"})", 0, ""},
      {"bad request, Decode2", 400, R"({"message":"m"})", true, 400, "", 0, "m"},
      {"unprocessable", 422, R"({"message":"m"})", true, 422, R"({"message":"m"})", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Set("S", "/d", fakeremote::Reply(c.status, c.body));
    Item_t item;
    Problem_t problem;
    httpstatus::Status_t st;
    auto err = HttpRequest(st, limit_, *client_, "GET", "/d", c.two ? Decode2(item, problem) : Decode(item),
                           Entry({fake_.URL("S")}), "", NoHeader);
    ASSERT_TRUE(err) << err.error().Text();
    EXPECT_EQ(st.StatusCode, c.code);
    EXPECT_EQ(st.Body, c.st_body);
    EXPECT_EQ(item.Id, c.id);
    EXPECT_EQ(problem.Message, c.problem);
  }
}

TEST_F(RemoteTest, HeadersOfTheEntryComeBeforeTheCallersAndItsHostIsSent) {
  fake_.Set("S", "/h", {});
  Config_t cfg = Entry({fake_.URL("S")});
  cfg.Host = "service.example";
  cfg.Headers = {{"x-entry", {"1", "2"}}};
  httpstatus::Status_t st;
  HeaderFunc_t mine = [](Request_t& r) {
    r.Header.Add("X-Entry", "3");
    return base::Status{};
  };
  ASSERT_TRUE(HttpRequest(st, limit_, *client_, "GET", "/h", Skip(), cfg, "", mine));
  ASSERT_EQ(fake_.Calls().size(), 1u);
  const Call_t call = fake_.Calls()[0];
  EXPECT_EQ(call.Header.Values("X-Entry"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(call.Header.Get("Host"), "service.example");
}

base::Context WithToken(std::string name, std::string type, std::string value) {
  static const auto proto = auth::NewTokenBearer({});
  return auth::AppendCtx(base::Context(), {proto->TokenCreate(std::move(name), std::move(type), std::move(value))}, {},
                         1);
}

TEST_F(RemoteTest, TheCallersBearerTokenIsForwardedAndWithoutOneNothingIsSent) {
  fake_.Set("S", "/t", {});
  const Config_t cfg = Entry({fake_.URL("S"), fake_.URL("S")});
  struct Case {
    const char* name;
    base::Context ctx;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"bearer", WithToken("bearer", "Bearer", "tok-1"), true},
      {"only x-auth", WithToken("xauth", "Bearer", "tok-2"), false},
      {"no type", WithToken("bearer", "", "tok-3"), false},
      {"nobody", base::Context(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.ClearCalls();
    httpstatus::Status_t st;
    const base::Context ctx = c.ctx;
    HeaderFunc_t fwd = [ctx](Request_t& r) { return SetBearerToken(ctx, r, "X-Auth"); };
    auto err = HttpRequest(st, Timeout(ctx, 10s), *client_, "GET", "/t", Skip(), cfg, "", fwd);
    if (c.sent) {
      ASSERT_TRUE(err) << err.error().Text();
      ASSERT_EQ(fake_.Calls().size(), 1u);
      EXPECT_EQ(fake_.Calls()[0].Header.Get("X-Auth"), "Bearer tok-1");
    } else {
      ASSERT_FALSE(err);
      EXPECT_EQ(err.error().Text(), "no token");
      EXPECT_EQ(st.StatusCode, 0);
      EXPECT_TRUE(fake_.Calls().empty());
    }
  }
}

TEST_F(RemoteTest, OutsideValuesStayOneSegmentOrOneQueryValue) {
  Answer_t echo;
  fake_.Set("S", "*", echo);
  const std::vector<std::string> values = {"a/b", "x?y=1", "frag#1", "100%", "../etc", "..", ".", "0x1F", "с пробелом"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    fake_.ClearCalls();
    const std::string path = Path_t("/api/items").Seg(v).Add("/info").Query("from", "2024-01-01&employee_id=5").Query("v", v).String();
    httpstatus::Status_t st;
    ASSERT_TRUE(HttpRequest(st, limit_, *client_, "GET", path, Skip(), Entry({fake_.URL("S")}), "", NoHeader));
    ASSERT_EQ(fake_.Calls().size(), 1u);
    const Call_t call = fake_.Calls()[0];
    const std::string raw_segment = call.RawPath.substr(std::string("/api/items/").size(),
                                                        call.RawPath.size() - std::string("/api/items//info").size());
    EXPECT_EQ(raw_segment.find('/'), std::string::npos) << call.RawPath;
    auto decoded = http::PathUnescape(raw_segment);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, v);
    EXPECT_EQ(call.Query.Get("from"), "2024-01-01&employee_id=5");
    EXPECT_FALSE(call.Query.Has("employee_id"));
    EXPECT_EQ(call.Query.Get("v"), v);
    if (v == "..") {
      EXPECT_EQ(call.RawPath, "/api/items/%2E%2E/info");
    }
    if (v == ".") {
      EXPECT_EQ(call.RawPath, "/api/items/%2E/info");
    }
  }
  EXPECT_EQ(PathSegment(".."), "%2E%2E");
  EXPECT_EQ(PathSegment("."), "%2E");
  EXPECT_EQ(PathSegment("0x1F"), "0x1F");
}

TEST_F(RemoteTest, CopyStreamsTheStatusAndBodyButNotTheHeaders) {
  fake_.Set("S", "/c", fakeremote::Reply(202, std::string(200000, 'c')));
  http::httptest::ResponseRecorder rec;
  httpstatus::Status_t st;
  ASSERT_TRUE(HttpRequest(st, limit_, *client_, "GET", "/c", Copy(rec), Entry({fake_.URL("S")}), "", NoHeader));
  EXPECT_EQ(st.StatusCode, 202);
  EXPECT_EQ(rec.code, 202);
  EXPECT_EQ(rec.body.size(), 200000u);
  EXPECT_GT(rec.flushes, 0);
  EXPECT_FALSE(rec.aborted);
  EXPECT_FALSE(rec.header.Has("Content-Length"));

  std::ostringstream file;
  ASSERT_TRUE(HttpRequest(st, limit_, *client_, "GET", "/c", CopyIO(file), Entry({fake_.URL("S")}), "", NoHeader));
  EXPECT_EQ(file.str().size(), 200000u);
  EXPECT_TRUE(st.Body.empty());
}

// ---- The relay ----

class RelayTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Config_t relay = Entry({fake_.URL("EXPRESS_API")});
    relay.Host = "relay.example";
    relay.Headers = {{"X-No-Proxy", {"true"}}};
    relay_ = std::make_shared<Client_t>(Plain(), relay, [] { return std::string("b-7"); }, "ulvo-api-0.0.1146",
                                        kSmallLimit);
  }
  static constexpr std::size_t kSmallLimit = 100000;
  std::shared_ptr<Client_t> relay_;
};

TEST_F(RelayTest, ACallGoesThroughTheRelayNamingItsOwnAddress) {
  fake_.Set("BOX_RESERV", "/api/v1/boxes", fakeremote::Json(R"({"id":9})"));
  Config_t target = Entry({fake_.URL("BOX_RESERV")});
  target.Headers = {{"X-Target", {"t"}}};
  logger::testing::CaptureLog log;
  Item_t item;
  httpstatus::Status_t st;
  auto err = HttpRequest(st, limit_, *relay_, "PUT", "/api/v1/boxes?n=2", Decode(item), target, "[1]", NoHeader);
  ASSERT_TRUE(err) << err.error().Text();
  EXPECT_EQ(item.Id, 9);
  EXPECT_EQ(st.StatusCode, 200);
  EXPECT_EQ(st.URL, fake_.URL("EXPRESS_API") + "/api/v1/query");

  ASSERT_EQ(fake_.Calls().size(), 1u);
  const Call_t call = fake_.Calls()[0];
  EXPECT_TRUE(call.Relayed);
  EXPECT_EQ(call.Service, "BOX_RESERV");
  EXPECT_EQ(call.Path, "/api/v1/boxes");
  EXPECT_EQ(call.Query.Get("n"), "2");
  EXPECT_EQ(call.Method, "PUT");
  EXPECT_EQ(call.Body, "[1]");
  EXPECT_EQ(call.Header.Get("X-Query"), fake_.URL("BOX_RESERV") + "/api/v1/boxes?n=2");
  EXPECT_EQ(call.Header.Get("X-Build"), "b-7");
  EXPECT_EQ(call.Header.Get("X-Version"), "ulvo-api-0.0.1146");
  EXPECT_EQ(call.Header.Get("X-Target"), "t");
  EXPECT_EQ(call.Header.Get("Host"), "relay.example");
  EXPECT_TRUE(Has(log.Lines(), "DEBUG HTTP_REQUEST true status=200 " + fake_.URL("EXPRESS_API") +
                                   "/api/v1/query, headers=HOST=relay.example,X-Query=" + fake_.URL("BOX_RESERV") +
                                   "/api/v1/boxes?n=2, method=PUT"));
}

TEST_F(RelayTest, AnEntryThatOptsOutIsCalledDirectly) {
  fake_.Set("QX_BASKET", "/f", fakeremote::Reply(200, "file"));
  Config_t basket = Entry({fake_.URL("QX_BASKET")});
  basket.Headers = {{"X-No-Proxy", {"true"}}};
  std::ostringstream out;
  httpstatus::Status_t st;
  ASSERT_TRUE(HttpRequest(st, limit_, *relay_, "GET", "/f", CopyIO(out), basket, "", NoHeader));
  EXPECT_EQ(out.str(), "file");
  EXPECT_EQ(st.URL, fake_.URL("QX_BASKET") + "/f");
  ASSERT_EQ(fake_.Calls().size(), 1u);
  EXPECT_FALSE(fake_.Calls()[0].Relayed);
  EXPECT_FALSE(fake_.Calls()[0].Header.Has("X-Query"));
}

TEST_F(RelayTest, AnOverLongReplyFailsAndNeverPassesAsComplete) {
  fake_.Set("S", "/big", fakeremote::Json(R"({"id":1,"name":")" + std::string(kSmallLimit, 'n') + R"("})"));
  fake_.Set("S", "/big-error", fakeremote::Reply(500, std::string(kSmallLimit + 10, 'e')));
  const Config_t cfg = Entry({fake_.URL("S")});
  logger::testing::CaptureLog log;

  Item_t item;
  httpstatus::Status_t st;
  ASSERT_TRUE(HttpRequest(st, limit_, *relay_, "GET", "/big", Decode(item), cfg, "", NoHeader));
  EXPECT_EQ(st.StatusCode, -200);
  EXPECT_EQ(st.Body, "reply too large");
  EXPECT_TRUE(Has(log.Lines(), "ERROR CLIENT READ: count="));
  EXPECT_TRUE(Has(log.Lines(), "tag=" + fake_.URL("EXPRESS_API") + "/api/v1/query"));

  http::httptest::ResponseRecorder rec;
  ASSERT_TRUE(HttpRequest(st, limit_, *relay_, "GET", "/big", Copy(rec), cfg, "", NoHeader));
  EXPECT_EQ(st.StatusCode, -200);
  EXPECT_TRUE(rec.aborted);

  std::ostringstream file;
  ASSERT_TRUE(HttpRequest(st, limit_, *relay_, "GET", "/big", CopyIO(file), cfg, "", NoHeader));
  EXPECT_EQ(st.StatusCode, -200);
  EXPECT_LE(file.str().size(), kSmallLimit);

  // A failure's body is kept as far as the cap lets it through.
  ASSERT_TRUE(HttpRequest(st, limit_, *relay_, "GET", "/big-error", Skip(), cfg, "", NoHeader));
  EXPECT_EQ(st.StatusCode, 500);
  EXPECT_LE(st.Body.size(), kSmallLimit);
}

TEST_F(RemoteTest, TheRelaysCapLetsExactlyFiftyMebibytesThrough) {
  Answer_t stream;
  stream.Handler = [](http::ResponseWriter& w, const Call_t& c) {
    std::size_t left = c.Path == "/at-cap" ? kReplyLimit : kReplyLimit + 1;
    const std::string piece(1 << 20, 'x');
    while (left > 0) {
      const std::size_t n = std::min(left, piece.size());
      if (!w.Write(std::string_view(piece).substr(0, n)) || !w.Flush()) return;
      left -= n;
    }
  };
  fake_.Set("S", "*", stream);
  Client_t relay(Plain(), Entry({}), {}, "v");
  struct Case {
    const char* path;
    std::int64_t code;
    bool logged;
  };
  for (const Case& c : {Case{"/at-cap", 200, false}, Case{"/over-cap", -200, true}}) {
    SCOPED_TRACE(c.path);
    logger::testing::CaptureLog log;
    std::size_t received = 0;
    httpstatus::Status_t st;
    auto count = [&received](std::string_view p) {
      received += p.size();
      return base::Status{};
    };
    ASSERT_TRUE(HttpRequest(st, limit_, relay, "GET", c.path, CopyIO(count), Entry({fake_.URL("S")}), "", NoHeader));
    EXPECT_EQ(st.StatusCode, c.code);
    if (c.logged) {
      EXPECT_LE(received, kReplyLimit);
    } else {
      EXPECT_EQ(received, kReplyLimit);
    }
    EXPECT_EQ(Has(log.Lines(), "ERROR CLIENT READ: count="), c.logged);
  }
}

TEST(LogHeaders, NeverShowsSecretsEvenWhenEveryHeaderIsLogged) {
  Request_t req{"GET", "https://u:p@svc.example/x?code=1234&n=1", {}, {}};
  req.Header.Set("Authorization", "Bearer secret-a");
  req.Header.Set("x-auth", "Bearer secret-b");
  req.Header.Set("X-Office-Sign", "secret-c");
  req.Header.Set("Cookie", "s=secret-d");
  req.Header.Set("X-Query", "https://u:secret-e@svc.example/y?bearer=secret-f&k=2");
  req.Header.Set("X-Empty", "");
  EXPECT_EQ(LogHeaders_t({}).Log(req), "HOST=svc.example,X-Query=https://svc.example/y?bearer=***&k=2");
  EXPECT_EQ(LogHeaders_t({"X-Query", "Authorization"}).Log(req),
            "HOST=svc.example,X-Query=https://svc.example/y?bearer=***&k=2");
  req.Header.Set("Host", "named.example");
  EXPECT_EQ(LogHeaders_t({"X-Missing"}).Log(req), "HOST=named.example");
}

TEST(TokenRecord, ExpiresInSecondsAndZeroWhenUnknown) {
  Token_t t;
  ASSERT_TRUE(base::FromJson(R"({"access_token":"a","token_type":"Bearer","expires_in":3600})", t));
  EXPECT_EQ(t.Expires(), std::chrono::hours(1));
  EXPECT_EQ(AuthValue(t), "Bearer a");
  Token_t none;
  EXPECT_EQ(none.Expires(), base::Duration{0});
}

}  // namespace
}  // namespace remote
