// The fake operator services, spoken to with the plain HTTP client.
#include "internal/fakeremote/fakeremote.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/httpclient/httpclient.h"

namespace fakeremote {
namespace {

using namespace std::chrono_literals;

httpclient::ClientOptions Local() {
  httpclient::ClientOptions o;
  o.proxy = "";
  // Bounds each call, so an answer that never comes fails the test instead of hanging it.
  o.timeout = 10s;
  return o;
}

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }
  // Declared before client_, so the client is destroyed first and the server outlives it.
  Fake_t fake_;
  httpclient::Client client_{Local()};
};

TEST_F(FakeTest, AnswersFromItsTableByServiceAndPathAndRecordsEveryCall) {
  fake_.Set("SHKREPO", "/api/v1/shk", Json(R"({"ok":true})", 201));
  Answer_t any = Reply(202, "any path");
  any.Header.Set("X-Fake", "1");
  fake_.Set("SHKREPO", "*", any);
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // One case per outcome of the lookup: an exact path, the service's "*", and a service with no
  // entry. The newline in the 404 body is added by http::Error, not by the fake's text.
  const std::vector<Case> cases = {
      {"/SHKREPO/api/v1/shk?id=5&id=6", 201, R"({"ok":true})"},
      {"/SHKREPO/api/v1/other", 202, "any path"},
      {"/CONTENT/api/v1/shk", 404, "no answer for CONTENT /api/v1/shk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    httpclient::Request req{.method = "POST", .url = fake_.Base() + c.target, .body = "payload"};
    req.header.Set("X-Auth", "Bearer t");
    auto r = client_.Do({}, req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  const auto calls = fake_.Calls();
  // Must be an ASSERT, since the lines below index the vector. The calls were made one after
  // another, so calls[0] belongs to the first case.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Service, "SHKREPO");
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].Path, "/api/v1/shk");
  EXPECT_EQ(calls[0].RawQuery, "id=5&id=6");
  EXPECT_EQ(calls[0].Query.at("id"), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(calls[0].Header.Get("X-Auth"), "Bearer t");
  EXPECT_EQ(calls[0].Body, "payload");
  EXPECT_FALSE(calls[0].Relayed);
  EXPECT_EQ(fake_.Calls("CONTENT").size(), 1u);
}

TEST_F(FakeTest, PlaysTheRelayForItsOwnServicesOnly) {
  fake_.Set("BOSOURCE", "/goods", Reply(200, "relayed"));
  httpclient::Request req{.method = "GET", .url = fake_.URL("EXPRESS_API") + "/api/v1/query"};
  // The dots are sent encoded inside a header field. Finding ".." in Query below shows that the
  // query was taken from the target address and parsed there.
  req.header.Set("X-Query", fake_.URL("BOSOURCE") + "/goods?x=%2E%2E");
  auto r = client_.Do({}, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "relayed");
  const auto calls = fake_.Calls("BOSOURCE");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].Relayed);
  EXPECT_EQ(calls[0].Query.Get("x"), "..");

  // A foreign host fails the prefix check, so the fake answers 502 itself and contacts nobody.
  req.header.Set("X-Query", "http://192.0.2.1/BOSOURCE/goods");
  auto foreign = client_.Do({}, req);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 502);
}

TEST_F(FakeTest, WaitCallSeesCallsMadeOnOtherThreads) {
  // No call has been made yet, so the predicate is never asked and the wait runs out after 50 ms.
  EXPECT_FALSE(fake_.WaitCall([](const Call_t&) { return true; }, 50ms));
  std::thread caller([&] { (void)client_.Do({}, {.url = fake_.URL("JOB") + "/tick"}); });
  auto call = fake_.WaitCall([](const Call_t& c) { return c.Service == "JOB"; });
  // Joined before the ASSERT: leaving the test with a joinable thread would end the process.
  caller.join();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Path, "/tick");
  fake_.ClearCalls();
  EXPECT_TRUE(fake_.Calls().empty());
}

TEST(ClosedURL, RefusesAtOnce) {
  httpclient::Client client(Local());
  auto r = client.Do({}, {.url = ClosedURL() + "/x"});
  ASSERT_FALSE(r);
  // The text is checked as well, so that another failure, such as a timeout, does not pass for a
  // refused connection.
  EXPECT_NE(r.error().Text().find("Couldn't connect"), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace fakeremote
