/*
 * Calls the proxy pages directly with recorded requests and checks both ends: what the fake
 * service received and what the caller got back. The first tests cover faithful relaying of
 * method, path, query, headers, body and status, and the choice of service by prefix. The later
 * ones cover targets that must be refused without a call, a foreign host that must have no effect,
 * and a service that cannot be reached.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/frame/fake_services_testing.h"
#include "internal/frame/pages.h"
#include "lib/http/httptest.h"

namespace frame {
namespace {

using frame::testing::FakeServices;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

TEST(Proxy, RelaysMethodPathQueryHeadersAndTheAnswer) {
  FakeServices f;
  fakeremote::Answer_t answer;
  answer.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t&) {
    w.Headers().Set("X-A", "1");
    w.WriteHeader(201);
    (void)w.Write("ok");
  };
  f.fake.Set("MOTIVATOR", "/v1/x", answer);

  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/motivator/v1/x?y=1&z=%20");
  r.header.Add("Authorization", "Bearer T");
  r.header.Add("Accept-Encoding", "gzip");
  r.header.Add("X-Many", "a");
  r.header.Add("X-Many", "b");
  MotivatorApi(*f.h, w, r);

  EXPECT_EQ(w.Status(), 201);
  EXPECT_EQ(w.header.Get("X-A"), "1");
  EXPECT_EQ(w.body, "ok");
  const auto calls = f.fake.Calls("MOTIVATOR");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "GET");
  EXPECT_EQ(calls[0].Path, "/v1/x");
  // The query goes out as it came: "%20" is not decoded on the way.
  EXPECT_EQ(calls[0].RawQuery, "y=1&z=%20");
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer T");
  // A repeated header keeps its values apart and in order, because the proxy adds fields instead
  // of setting them.
  EXPECT_EQ(calls[0].Header.Values("X-Many"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(calls[0].Header.Has("Accept-Encoding"));
}

TEST(Proxy, KeepsAPostBodyAndPassesAFailureStatusOn) {
  FakeServices f;
  f.fake.Set("LOST_SHK", "/api/v1/report", fakeremote::Reply(500, "broken"));
  // The explicit length of 10 keeps the zero byte and the 0xff after it; built from the literal
  // alone, the string would end after 8 bytes. The body must pass as raw bytes, not as text.
  const std::string body("{\"a\":1}\n\0\xff", 10);
  ResponseRecorder w;
  auto r = NewRequest("POST", "/api/lost_shk/api/v1/report", body);
  LostShkApi(*f.h, w, r);
  // A 500 from the service is still an answer and goes through unchanged; the proxy's own 400 is
  // for calls that fail.
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.body, "broken");
  const auto calls = f.fake.Calls("LOST_SHK");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].Body, body);
}

TEST(Proxy, EachPrefixReachesItsOwnService) {
  FakeServices f;
  struct Case {
    Handler_t page;
    std::string target;
    std::string service;
    std::string path;
  };
  // The path sent is what follows the prefix. For "/api/manager_hiring?x=1" the rest is "?x=1", so
  // the path part is empty and that is allowed.
  const Case cases[] = {
      {&CourierDeliveryApi, "/api/courier_delivery/v1/tasks", "COURIERDELIVERY", "/v1/tasks"},
      {&ManagerHiringApi, "/api/manager_hiring?x=1", "MANAGER_HIRING", ""},
      {&TicketsApi, "/api/tickets/v1/list", "POINT_TICKETS", "/v1/list"},
      {&PointRatingApi, "/api/point_rating/api/v1/x?y=1", "POINT_RATING", "/api/v1/x"},
  };
  for (const auto& c : cases) {
    // The reply names its service, so the body shows which one answered.
    f.fake.Set(c.service, "*", fakeremote::Reply(200, "from " + c.service));
    ResponseRecorder w;
    auto r = NewRequest("GET", c.target);
    c.page(*f.h, w, r);
    EXPECT_EQ(w.body, "from " + c.service) << c.target;
    const auto calls = f.fake.Calls(c.service);
    ASSERT_EQ(calls.size(), 1u) << c.target;
    EXPECT_EQ(calls[0].Path, c.path) << c.target;
  }
}

TEST(Proxy, RefusesEveryWayOutOfTheServicesTree) {
  FakeServices f;
  f.fake.Set("MOTIVATOR", "*", fakeremote::Reply(200, "reached"));
  // Each target breaks one rule of the check. "/api/motivatorx" leaves "x", which begins with
  // neither "/" nor "?"; "%2E" is caught like "%2e" since the case is folded; "%252e" is caught at
  // its "%25".
  const char* targets[] = {
      "/api/motivator.evil.example/x",  // another host
      "/api/motivator@evil.example/x",  // credentials before another host
      "/api/motivatorx",
      "/api/motivator/../admin",  // dot segments
      "/api/motivator/a/./b",
      "/api/motivator/..",
      "/api/motivator/%2e%2e/admin",  // encoded escapes
      "/api/motivator/%2E./admin",
      "/api/motivator/a%2Fb",
      "/api/motivator/a%252e%252e/b",
      "/api/motivator/a%5c..%5cb",
      "/api/motivator/a\\..\\b",
      "/api/motivator//evil.example/x",  // a host to some servers
      "/api/%6dotivator/x",              // the prefix itself encoded
  };
  for (const char* target : targets) {
    ResponseRecorder w;
    auto r = NewRequest("GET", target);
    // Shows that the request itself was parsed, so the 404 below is the proxy's refusal and not
    // the result of a malformed request.
    ASSERT_FALSE(r.path.empty()) << target;
    MotivatorApi(*f.h, w, r);
    EXPECT_EQ(w.Status(), 404) << target;
  }
  EXPECT_TRUE(f.fake.Calls().empty());
}

TEST(Proxy, AnAbsoluteTargetOrAForeignHostCannotChangeTheService) {
  FakeServices f;
  f.fake.Set("MOTIVATOR", "/v1/x", fakeremote::Reply(200, "reached"));
  ResponseRecorder w;
  // The relay works only if the scheme and host are gone from the request target, as it must begin
  // with the prefix. The Host header is dropped as a connection field.
  auto r = NewRequest("GET", "http://evil.example/api/motivator/v1/x");
  r.header.Set("Host", "evil.example");
  MotivatorApi(*f.h, w, r);
  EXPECT_EQ(w.body, "reached");
  const auto calls = f.fake.Calls("MOTIVATOR");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Path, "/v1/x");
  EXPECT_NE(calls[0].Header.Get("Host"), "evil.example");
}

TEST(Proxy, AServiceThatDoesNotAnswerIs400WithTheErrorText) {
  FakeServices f(false, [](config::Config_t& cfg) { cfg.HttpService["MOTIVATOR"].Urls = {fakeremote::ClosedURL()}; });
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/motivator/v1/x");
  MotivatorApi(*f.h, w, r);
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(w.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(w.body.empty());
  // The error text passed to the caller includes the address that was tried.
  EXPECT_NE(w.body.find("127.0.0.1"), std::string::npos) << w.body;
}

}  // namespace
}  // namespace frame
