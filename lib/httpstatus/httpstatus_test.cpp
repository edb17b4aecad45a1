#include "lib/httpstatus/httpstatus.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "lib/base/json.h"
#include "lib/http/testing.h"

namespace httpstatus {
namespace {

using namespace std::chrono_literals;

TEST(StatusTest, SuccessCodes) {
  struct Case {
    std::int64_t code;
    bool content, no_content;
  };
  const Case cases[] = {{200, true, false}, {201, true, false}, {202, true, false}, {199, false, false},
                        {203, false, false}, {204, false, true}, {-200, false, false}, {-204, false, false},
                        {0, false, false},    {404, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(OkContent(c.code), c.content) << c.code;
    EXPECT_EQ(OkNoContent(c.code), c.no_content) << c.code;
    EXPECT_EQ(Ok(c.code), c.content || c.no_content) << c.code;
  }
}

TEST(StatusTest, StringForms) {
  struct Case {
    std::int64_t code;
    std::string url, body, lite, full;
  };
  const Case cases[] = {
      {404, "", "", "404", "404"},
      {404, "", "not found", "404 not found", "404 not found"},
      {404, "http://h/x", "not found", "404 not found", "404 http://h/x not found"},
      {503, "http://h/x", "", "503", "503 http://h/x"},
      {-200, "http://h/x", "invalid character 'x'", "-200 invalid character 'x'",
       "-200 http://h/x invalid character 'x'"},
      {0, "", "TRACE : times=0", "0 TRACE : times=0", "0 TRACE : times=0"},
  };
  for (const auto& c : cases) {
    Status_t st;
    st.StatusCode = c.code;
    st.URL = c.url;
    st.Body = c.body;
    EXPECT_EQ(st.StringLite(), c.lite);
    EXPECT_EQ(st.StringFull(), c.full);
  }
}

TEST(StatusTest, UserInfoNeverKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h:8080/x?a=1", "http://h:8080/x?a=1"},
      {"http://user:secret@h:8080/x", "http://h:8080/x"},
      {"https://token@h", "https://h"},
      {"http://a:b@h/x?u=c:d@e", "http://h/x?u=c:d@e"},  // an @ after the path is not user-info
      {"POST http://u:p@h/bulk: Couldn't connect to server", "POST http://h/bulk: Couldn't connect to server"},
      {"two http://a@x/ and https://b:c@y?z", "two http://x/ and https://y?z"},
      {"no address here", "no address here"},
      {"http://", "http://"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripUserInfo(in), want) << in;
  Status_t st;
  st.SetURL("http://user:secret@h/x");
  EXPECT_EQ(st.URL, "http://h/x");
}

TEST(TraceTest, RepeatedEventKeepsFirstLastAndCount) {
  Trace_t t;
  const base::Time t0 = base::Time::Now();
  for (int i = 0; i < 5; ++i) t.SetTime("WroteHeaderField", t0.Add(std::chrono::milliseconds(i)));
  const auto times = t.Times();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].Name, "WroteHeaderField");
  EXPECT_EQ(times[0].Count, 5);
  EXPECT_EQ(times[0].Head, t0);
  EXPECT_EQ(times[0].Tail, t0.Add(4ms));
}

TEST(TraceTest, ReportWithoutTimesHasNoTotal) {
  Trace_t t;
  t.SetHost("GetConn", "h:80");
  t.SetError("ConnectDone", base::Error("dial tcp: connection refused"));
  t.SetError("WroteRequest", base::Error("first"));
  t.SetError("WroteRequest", base::Error("last"));
  std::string out;
  t.Report(out);
  EXPECT_EQ(out,
            "TRACE : times=0, hosts=1, errors=2\n"
            "HOSTS : GetConn: 1, h:80\n"
            "ERRORS: ConnectDone: 1, dial tcp: connection refused\n"
            "ERRORS: WroteRequest: 2, first, last\n");
}

TEST(TraceTest, ReportSortsEventsByFirstTime) {
  Trace_t t;
  const base::Time t0 = base::Time::Now();
  t.SetTime("ResponseByte", t0.Add(12500us));
  t.SetTime("DNSStart", t0);
  t.SetTime("WroteHeaderField", t0.Add(1ms));
  t.SetTime("WroteHeaderField", t0.Add(2ms));
  const auto clock = [](base::Time x) { return x.Local().Format("15:04:05.000"); };
  std::string out;
  t.Report(out);
  const std::string head = "TRACE : times=3, hosts=0, errors=0\nTOTAL : ";
  ASSERT_TRUE(out.starts_with(head)) << out;
  const std::size_t total_end = out.find('\n', head.size());
  EXPECT_TRUE(out.substr(0, total_end).ends_with(" 12.5ms")) << out;
  EXPECT_EQ(out.substr(total_end + 1),
            "DNSStart        : 1 " + clock(t0) + " 0s\n" +                                            //
                "WroteHeaderField: 2 " + clock(t0.Add(1ms)) + " " + clock(t0.Add(2ms)) + " 2ms\n" +  //
                "ResponseByte    : 1 " + clock(t0.Add(12500us)) + " 12.5ms\n");
}

TEST(TraceTest, HooksFromManyThreads) {
  Trace_t t;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&t] {
      for (int j = 0; j < 500; ++j) t.SetTime("GotConn", base::Time::Now());
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.Times().at(0).Count, 4000);
}

TEST(TraceTest, GetConnNamesTheAddressBeforeAConnection) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:p@collector.example/_bulk", "collector.example:443"},
      {"http://collector.example?x=1", "collector.example:80"},
      {"http://[::1]/x", "[::1]:80"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) {
    Status_t st;
    const base::Context ctx = st.WithClientTrace({}, url);
    const httpclient::ClientTrace* hooks = httpclient::ContextClientTrace(ctx);
    ASSERT_NE(hooks, nullptr);
    hooks->GetConn(httpclient::Clock::now(), "");
    hooks->GetConn(httpclient::Clock::now(), "10.0.0.1:443");
    const auto hosts = st.trace->Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].Head, want) << url;
    EXPECT_EQ(hosts[0].Tail, "10.0.0.1:443");
    EXPECT_EQ(hosts[0].Count, 2);
  }
}

TEST(TraceTest, EveryInformationalAnswerIsRecorded) {
  Status_t st;
  const base::Context ctx = st.WithClientTrace({}, "http://127.0.0.1/");
  const httpclient::ClientTrace* hooks = httpclient::ContextClientTrace(ctx);
  ASSERT_NE(hooks, nullptr);
  ASSERT_TRUE(hooks->Got1xxResponse);
  const auto t0 = httpclient::Clock::now();
  hooks->Got1xxResponse(t0, 103);
  hooks->Got1xxResponse(t0 + std::chrono::milliseconds(1), 103);
  const auto times = st.trace->Times();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].Name, "1xxResponse");
  EXPECT_EQ(times[0].Count, 2);
  EXPECT_TRUE(st.trace->Errors().empty());
}

// ---- Calls against a loopback server ----

base::Status JsonDecoder(const httpclient::Response& r) {
  if (r.status != 200) return {};
  auto doc = base::ParseJson(r.body);
  if (!doc) return std::unexpected(doc.error());
  return {};
}

class CallTest : public ::testing::Test {
 protected:
  CallTest()
      : server_(http::ServerOptions{.handler = [](http::ResponseWriter& w, http::Request& r) {
          if (r.path == "/missing") {
            w.WriteHeader(404);
            (void)w.Write("not found");
          } else if (r.path == "/bad-json") {
            (void)w.Write("not json");
          } else if (r.path == "/empty") {
            w.WriteHeader(204);
          } else {
            (void)w.Write("{\"ok\":true}");
          }
        }}) {}

  httpclient::Request Get(const std::string& path) {
    httpclient::Request req;
    req.url = server_.url(path);
    req.timeout = http::testing::kIoLimit;
    return req;
  }

  http::testing::TestServer server_;
  httpclient::Client client_;
};

TEST_F(CallTest, AnswersAreRecordsNotErrors) {
  ASSERT_TRUE(server_.ok());
  struct Case {
    std::string path;
    std::int64_t code;
    std::string body;
  };
  const Case cases[] = {
      {"/missing", 404, "not found"},
      {"/ok", 200, ""},
      {"/empty", 204, ""},
      {"/bad-json", -200, "invalid character 'o' in literal null (expecting 'u')"},
  };
  for (const auto& c : cases) {
    Status_t st;
    auto r = Do(st, {}, client_, Get(c.path), JsonDecoder);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().Text();
    EXPECT_EQ(st.StatusCode, c.code) << c.path;
    EXPECT_EQ(st.Body, c.body) << c.path;
    EXPECT_EQ(st.URL, server_.url(c.path));
  }
  Status_t st;
  ASSERT_TRUE(Do(st, {}, client_, Get("/missing"), JsonDecoder));
  EXPECT_EQ(st.StringLite(), "404 not found");
  EXPECT_EQ(st.StringFull(), "404 " + server_.url("/missing") + " not found");
}

TEST_F(CallTest, AddressKeptWithoutUserInfo) {
  ASSERT_TRUE(server_.ok());
  auto req = Get("/missing");
  req.url = "http://robot:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/missing";
  Status_t st;
  ASSERT_TRUE(Do(st, {}, client_, req, JsonDecoder));
  EXPECT_EQ(st.URL, server_.url("/missing"));
  EXPECT_EQ(st.StringFull().find("s3cret"), std::string::npos);
}

TEST_F(CallTest, TraceOfAnAnswer) {
  ASSERT_TRUE(server_.ok());
  Status_t st;
  auto req = Get("/ok");
  for (const char* name : {"X-A", "X-B", "X-C", "X-D"}) req.header.Set(name, "1");
  ASSERT_TRUE(Do(st, {}, client_, req, JsonDecoder));
  ASSERT_NE(st.trace, nullptr);
  std::vector<std::string> names;
  for (const auto& c : st.trace->Times()) {
    names.push_back(c.Name);
    // One event per field: the four set here and the Host line.
    if (c.Name == "WroteHeaderField") {
      EXPECT_EQ(c.Count, 5);
      EXPECT_FALSE(c.Tail < c.Head);
    }
    if (c.Name == "WroteHeaders") {
      EXPECT_EQ(c.Count, 1);
    }
  }
  for (const char* want : {"GetConn", "ConnectStart", "ConnectDone", "GotConn", "WroteHeaderField", "WroteHeaders",
                           "WroteRequest", "ResponseByte"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  const auto hosts = st.trace->Hosts();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].Tail, "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_TRUE(st.trace->Errors().empty());
}

// A loopback port nobody listens on: bound by us, then released.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(CallTest, NoAnswerGivesCodeZeroAndTheReport) {
  const int port = ClosedPort();
  ASSERT_GT(port, 0);
  httpclient::Request req;
  req.url = "http://user:pw@127.0.0.1:" + std::to_string(port) + "/x";
  req.timeout = http::testing::kIoLimit;
  Status_t st;
  auto r = Do(st, {}, client_, req, JsonDecoder);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(st.StatusCode, 0);
  EXPECT_TRUE(st.URL.empty());
  EXPECT_TRUE(st.Body.starts_with("TRACE : times=")) << st.Body;
  EXPECT_NE(st.Body.find("ERRORS: ConnectDone: 1, "), std::string::npos) << st.Body;
  EXPECT_NE(st.Body.find("TOTAL : "), std::string::npos) << st.Body;
  EXPECT_NE(st.Body.find("HOSTS : GetConn: 1, 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
      << st.Body;
  EXPECT_EQ(st.Body.find("pw@"), std::string::npos) << st.Body;
  EXPECT_EQ(r.error().Text().find("pw@"), std::string::npos) << r.error().Text();
}

TEST_F(CallTest, CancelledCallIsReturnedWithoutReport) {
  ASSERT_TRUE(server_.ok());
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  Status_t st;
  auto r = Do(st, ctx, client_, Get("/ok"), JsonDecoder);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(base::ErrorKind::kCanceled));
  EXPECT_EQ(st.StatusCode, 0);
  EXPECT_TRUE(st.Body.empty());
}

}  // namespace
}  // namespace httpstatus
