// The token endpoint getter against the fake operator services on loopback.
#include "internal/token_jwt/token_jwt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "internal/fakeremote/fakeremote.h"
#include "lib/log/testing.h"

namespace token_jwt {
namespace {

using namespace std::chrono_literals;
using fakeremote::Answer_t;
using fakeremote::Call_t;

// Each test gets its own fake server, a config whose one URL points at it, and a client. The
// getters take the current time as an argument, so expiry is tested by passing later times instead
// of sleeping.
class TokenJwtTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs against a server that did
  // not start.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    cfg_.Urls = {fake_.URL("AUTH_JUX")};
    cfg_.Headers = {{"Content-Type", {"application/x-www-form-urlencoded"}}};
    cfg_.Body = "grant_type=client_credentials";
    httpclient::ClientOptions o;
    o.proxy = "";
    client_ = std::make_shared<remote::HttpClient_t>(std::make_shared<httpclient::Client>(o));
  }

  // Answers with the JSON of `bodies` in turn (the last one again once they run out).
  void Serve(std::vector<std::string> bodies, std::chrono::milliseconds delay = 0ms) {
    // The counter outlives this call because the handler holds it through a shared_ptr. Copies of
    // the handler share it too, so the replies advance in one sequence.
    auto n = std::make_shared<std::atomic<std::size_t>>(0);
    Answer_t a;
    a.Handler = [bodies, delay, n](http::ResponseWriter& w, const Call_t&) {
      // Widens the window in which concurrent callers pile up behind the refresh.
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      // With two bodies, requests 0, 1 and 2 get indexes 0, 1 and 1. The list must not be empty,
      // since size() - 1 would wrap round and the index would run past the end.
      const std::size_t i = std::min(n->fetch_add(1), bodies.size() - 1);
      w.Headers().Set("Content-Type", "application/json");
      (void)w.Write(bodies[i]);
    };
    fake_.Set("AUTH_JUX", "/connect/token", a);
  }

  // Counts requests to the service on whatever path, since the start or the last ClearCalls.
  std::size_t Fetches() { return fake_.Calls("AUTH_JUX").size(); }

  fakeremote::Fake_t fake_;
  remote::Config_t cfg_;
  std::shared_ptr<const remote::Client> client_;
  const base::Time t0_ = base::Time::FromUnix(1'750'000'000);
};

TEST_F(TokenJwtTest, PostsTheEntrysBodyAndCachesTheTokenForItsLifetime) {
  Serve({R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})",
         R"({"access_token":"tok-2","token_type":"Bearer","expires_in":3600})"});
  Token_t<> getter(cfg_, "/connect/token", client_);
  struct Step {
    base::Duration at;
    std::string token;
    std::size_t fetches;
  };
  // Both sides of the expiry are probed. With expires_in 3600 the token still serves at 3599 s and
  // is replaced at 3600 s; the second one, fetched then, runs to 7200 s and so still serves at
  // 7199 s.
  const std::vector<Step> steps = {
      {0s, "tok-1", 1}, {3599s, "tok-1", 1}, {3600s, "tok-2", 2}, {3600s + 3599s, "tok-2", 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    auto tok = getter.TokenGet({}, t0_.Add(s.at), remote::NoHeader);
    ASSERT_TRUE(tok) << tok.error().Text();
    EXPECT_EQ(remote::AuthValue(**tok), "Bearer " + s.token);
    EXPECT_EQ(Fetches(), s.fetches);
  }
  const Call_t call = fake_.Calls()[0];
  EXPECT_EQ(call.Method, "POST");
  EXPECT_EQ(call.Path, "/connect/token");
  EXPECT_EQ(call.Body, "grant_type=client_credentials");
  EXPECT_EQ(call.Header.Get("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(TokenJwtTest, AReplyWithoutLifetimeIsKeptAMinuteAndMissingMembersKeepTheirValues) {
  // The first reply has no expires_in and the second gives 0; the later two also leave out
  // token_type.
  Serve({R"({"access_token":"a","token_type":"Bearer"})", R"({"access_token":"b","expires_in":0})",
         R"({"access_token":"c"})"});
  Token_t<> getter(cfg_, "/connect/token", client_);
  auto first = getter.TokenGet({}, t0_, remote::NoHeader);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->Token(), "a");
  auto cached = getter.TokenGet({}, t0_.Add(59s), remote::NoHeader);
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)->Token(), "a");
  auto second = getter.TokenGet({}, t0_.Add(60s), remote::NoHeader);
  ASSERT_TRUE(second);
  // The second reply names no type, so "Bearer" here is carried over from the first one.
  EXPECT_EQ(remote::AuthValue(**second), "Bearer b");
  EXPECT_EQ(Fetches(), 2u);
  // Token "b" was fetched at 60 s, so 120 s is a full minute later and the third reply is due.
  auto third = getter.TokenGet({}, t0_.Add(120s), remote::NoHeader);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->Token(), "c");
}

TEST_F(TokenJwtTest, ThirtyTwoCallersAtOnceFetchOnceAndRefreshOnceAfterExpiry) {
  Serve({R"({"access_token":"one","token_type":"Bearer","expires_in":600})",
         R"({"access_token":"two","token_type":"Bearer","expires_in":600})"},
        50ms);
  Token_t<> getter(cfg_, "/connect/token", client_);
  auto round = [&](base::Time now, const std::string& want) {
    constexpr int kCallers = 32;
    std::latch go(kCallers);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
      threads.emplace_back([&] {
        // The latch releases all 32 threads together. Without it early threads could fill the
        // cache before late ones started, and the test would show little about concurrent fetches.
        go.arrive_and_wait();
        auto tok = getter.TokenGet({}, now, remote::NoHeader);
        // Results are counted in an atomic and checked after the joins, which keeps the assertions
        // on the test's own thread.
        if (tok && (*tok)->Token() == want) ++good;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kCallers);
  };
  round(t0_, "one");
  EXPECT_EQ(Fetches(), 1u);
  // The first token was fetched at t0_ with a lifetime of 600 s, so at exactly 600 s it has
  // expired and all callers need the second.
  round(t0_.Add(600s), "two");
  EXPECT_EQ(Fetches(), 2u);
}

TEST_F(TokenJwtTest, EveryFailureGivesNoTokenAndIsTriedAgainNextTime) {
  struct Case {
    const char* name;
    Answer_t answer;
    std::string prefix;  // of the error text
  };
  // A refused status leads the error text as it is, while a 200 whose body does not parse shows as
  // -200.
  const std::vector<Case> cases = {
      {"no content", fakeremote::Reply(204), "204 " + fake_.URL("AUTH_JUX") + "/connect/token"},
      {"refused", fakeremote::Reply(401, "unauthorized"), "401 " + fake_.URL("AUTH_JUX") + "/connect/token unauthorized"},
      {"not json", fakeremote::Reply(200, "<html>"), "-200 " + fake_.URL("AUTH_JUX") + "/connect/token invalid character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.ClearCalls();
    fake_.Set("AUTH_JUX", "/connect/token", c.answer);
    Token_t<> getter(cfg_, "/connect/token", client_);
    logger::testing::CaptureLog log;
    // Both calls pass the same time, so the second request proves that a failure is not cached.
    for (int i = 0; i < 2; ++i) {
      auto tok = getter.TokenGet({}, t0_, remote::NoHeader);
      ASSERT_FALSE(tok);
      EXPECT_TRUE(tok.error().Text().starts_with(c.prefix)) << tok.error().Text();
    }
    EXPECT_EQ(Fetches(), 2u);
    const auto lines = log.Lines();
    // Two failed calls must log two lines, one for each.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with("ERROR GETTOKEN " + c.prefix); }),
              2);
  }
}

TEST_F(TokenJwtTest, NoAnswerOrAFailingHeaderSetterIsTheCallsError) {
  remote::Config_t closed = cfg_;
  closed.Urls = {fakeremote::ClosedURL()};
  Token_t<> unreachable(closed, "", client_);
  auto tok = unreachable.TokenGet({}, t0_, remote::NoHeader);
  ASSERT_FALSE(tok);
  EXPECT_NE(tok.error().Text().find("Couldn't connect"), std::string::npos) << tok.error().Text();

  Serve({R"({"access_token":"x"})"});
  Token_t<> getter(cfg_, "/connect/token", client_);
  // This setter fails because it is given no caller token to put in the header.
  remote::HeaderFunc_t no_caller = [](remote::Request_t& r) { return remote::SetBearerToken({}, r, "X-Auth"); };
  auto none = getter.TokenGet({}, t0_, no_caller);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no token");
  // The setter's error ends the call before a request goes out. The earlier call went to the
  // closed URL and does not count here.
  EXPECT_EQ(Fetches(), 0u);
}

}  // namespace
}  // namespace token_jwt
