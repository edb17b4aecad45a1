/*
 * Runs shippers built by NewHttpQueue against an HTTP server on loopback, and checks batching,
 * admission, failover, failure texts and closing. A typical test queues messages, closes the
 * queue, then compares what the collector recorded with the counters in Size. Close has to come
 * before those checks, because posts happen on the writer threads and the results are final only
 * once the queue has drained. Where a test depends on what is waiting in the queue, GateRps holds
 * the single writer thread until the test has filled it. The last test covers the transport
 * options alone, without a server.
 */
#include "lib/logship/shipper.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "lib/http/testing.h"
#include "lib/log/collector.h"
#include "lib/logship/rps.h"
#include "lib/logship/transport.h"

namespace logship {
namespace {

using namespace std::chrono_literals;

// The default time of a test message: messages built without a time share it, so a limiter sees
// them all at one moment however long the test takes.
const base::Time kT = base::Time::Date(2025, 4, 9, 12, 0, 0, 0, 3 * 3600);

logger::Msg_t Message(std::string text, base::Time ts = kT) {
  logger::Msg_t m;
  // Assigned before the fields below, so that it cannot overwrite the time, file and line set
  // there.
  m.Info = logger::WARN;
  m.Info.Ts = ts;
  m.Info.File = "ship.cpp";
  m.Info.Line = 1;
  m.Format = "%s";
  m.Args = std::make_shared<const base::Args>(base::Args{base::Arg(std::move(text))});
  return m;
}

// One bulk document per message, nothing else, so a body's lines count its messages.
std::shared_ptr<const logger::Formatter> Documents() { return std::make_shared<logger::MessageKB_t>(); }

// What the tests look at in one request, copied out so that it outlives the request.
struct Received {
  std::string path;
  std::string body;
  std::string authorization;
  std::string content_type;
};

// A log collector on loopback: "/fail*" answers 503, "/gone*" 404, "/slow" waits until its
// client gives up, "/empty" answers 204 and every other path 200.
class Collector {
 public:
  Collector()
      : server_(http::ServerOptions{.handler = [this](http::ResponseWriter& w, http::Request& r) {
          // Returns before the request is recorded, so posts to "/slow" are missing from Got. The
          // wait is bounded by kIoLimit, so a client that never gives up cannot hold the handler
          // for ever.
          if (r.path == "/slow") {
            r.Context().WaitFor(http::testing::kIoLimit);
            return;
          }
          {
            // Recorded before the answer is written: once a post has its status, its entry is
            // already in got_. The lock is needed because handlers run outside the test's thread
            // and two writer threads may post at once.
            std::lock_guard l(mx_);
            got_.push_back({r.path, r.body, r.header.Get("Authorization"), r.header.Get("Content-Type")});
          }
          if (r.path.starts_with("/fail")) {
            w.WriteHeader(503);
          } else if (r.path.starts_with("/gone")) {
            w.WriteHeader(404);
          } else if (r.path == "/empty") {
            w.WriteHeader(204);
          } else {
            (void)w.Write("{\"errors\":false}");
          }
        }}) {}

  bool ok() const { return server_.ok(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  // Returns a copy made under the lock, in order of arrival.
  std::vector<Received> Got() {
    std::lock_guard l(mx_);
    return got_;
  }

 private:
  std::mutex mx_;
  std::vector<Received> got_;
  // Declared last on purpose: the handler uses mx_ and got_, so they must exist before the server
  // starts and outlive it when the collector is destroyed.
  http::testing::TestServer server_;
};

std::size_t Lines(const std::string& body) { return static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')); }

// Holds the writer thread inside its first admission until released, so a test can queue
// messages that the thread will then find all waiting. Admits everything.
class GateRps final : public Rps {
 public:
  explicit GateRps(bool admit = true) : admit_(admit) {}
  bool Add(const base::Time&) override {
    // Only the first call blocks. It tells the test that the thread has taken its first batch,
    // then waits for Release; later calls return admit_ at once.
    if (first_) {
      first_ = false;
      entered_.count_down();
      release_.wait();
    }
    return admit_;
  }
  void WaitEntered() { entered_.wait(); }
  void Release() { release_.count_down(); }

 private:
  bool admit_;
  bool first_ = true;  // only the one writer thread reads it
  std::latch entered_{1};
  std::latch release_{1};
};

// The client has a time limit of its own, kIoLimit, so a post ends even in tests that set no
// PostTimeout.
std::shared_ptr<Client> TestClient() {
  return std::make_shared<HttpClient_t>(NewClient(NewTransport({}), http::testing::kIoLimit));
}

// The gate message leaves alone as a batch of 1. The 3000 messages queued behind it are then cut
// at 1024: 1024 + 1024 + 952, which with the gate makes 4 posts and 3001 messages read.
TEST(ShipperTest, BatchesOfTheBulkSize) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto gate = std::make_shared<GateRps>();
  // The capacity must exceed 3000, since nothing leaves the queue while the gate is shut.
  auto q = NewHttpQueue(4096, 1, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient(),
                        {BulkWrite(1024), RpsLimit(gate)});
  ASSERT_TRUE(q->LogWrite(Message("gate")).has_value());
  gate->WaitEntered();
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(q->LogWrite(Message("m" + std::to_string(i))).has_value());
  gate->Release();
  ASSERT_TRUE(q->Close());

  const auto got = c.Got();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Lines(got[0].body), 1u);
  EXPECT_EQ(Lines(got[1].body), 1024u);
  EXPECT_EQ(Lines(got[2].body), 1024u);
  EXPECT_EQ(Lines(got[3].body), 952u);
  // The last message sits in the last post, so the order of the queue is kept.
  EXPECT_NE(got[3].body.find("\"Message\":\"m2999\""), std::string::npos);
  const auto size = q->Size();
  EXPECT_EQ(size.QueueRead, 3001);
  EXPECT_EQ(size.WriteErrorCnt, 0);
}

// A refusal counts messages, not batches: the gate message fails as a batch of 1 and the other
// four are refused after it, giving 5. The limiter is asked before any post, so the collector sees
// nothing.
TEST(ShipperTest, RefusedBatchesCountEveryMessage) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto gate = std::make_shared<GateRps>(false);
  auto q = NewHttpQueue(64, 1, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient(),
                        {BulkWrite(10), RpsLimit(gate)});
  ASSERT_TRUE(q->LogWrite(Message("gate")).has_value());
  gate->WaitEntered();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
  gate->Release();
  ASSERT_TRUE(q->Close());
  EXPECT_TRUE(c.Got().empty());
  EXPECT_EQ(q->Size().WriteErrorCnt, 5);
  EXPECT_EQ(q->Size().WriteErrorMsg, "rps");
}

// "one", "two" and "three" all carry kT, so the third is refused however slowly the thread runs.
// "later" is stamped one second on and is admitted though hardly any real time has passed. With
// the default of one message per post, each message is judged by its own time.
TEST(ShipperTest, LimiterGoesByMessageTime) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto q = NewHttpQueue(64, 1, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient(),
                        {RpsLimit(NewRps(1s, 10ms, 100, 2))});
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(q->LogWrite(Message(text)).has_value());
  ASSERT_TRUE(q->LogWrite(Message("later", kT.Add(1s))).has_value());
  ASSERT_TRUE(q->Close());
  const auto got = c.Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[2].body.find("later"), std::string::npos);
  EXPECT_EQ(q->Size().WriteErrorCnt, 1);
  EXPECT_EQ(q->Size().WriteErrorMsg, "rps");
}

// A 2xx status succeeds with or without a body; any other status fails the batch with the code and
// its standard reason.
TEST(ShipperTest, StatusDecidesSuccess) {
  Collector c;
  ASSERT_TRUE(c.ok());
  struct Case {
    std::string path;
    std::int64_t errors;
    std::string text;
  };
  const Case cases[] = {{"/_bulk", 0, ""}, {"/empty", 0, ""}, {"/fail", 1, "503 Service Unavailable"},
                        {"/gone", 1, "404 Not Found"}};
  for (const auto& k : cases) {
    auto q = NewHttpQueue(8, 1, NewUrls({{c.url(k.path)}}), Documents(), TestClient());
    ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
    ASSERT_TRUE(q->Close());
    EXPECT_EQ(q->Size().WriteErrorCnt, k.errors) << k.path;
    EXPECT_EQ(q->Size().WriteErrorMsg, k.text) << k.path;
  }
}

// The first batch takes group 0 ("/a"). The second takes group 1, where "/fail-b1" answers 503 and
// "/b2" accepts. The third wraps round to group 0. A failure made good by a later address of the
// same group is not counted as a write error.
TEST(ShipperTest, GroupsInTurnAndAddressesInOrder) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto urls = NewUrls({{c.url("/a")}, {c.url("/fail-b1"), c.url("/b2")}});
  auto q = NewHttpQueue(8, 1, urls, Documents(), TestClient());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q->LogWrite(Message("m" + std::to_string(i))).has_value());
  ASSERT_TRUE(q->Close());
  std::vector<std::string> paths;
  for (const auto& r : c.Got()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/fail-b1", "/b2", "/a"}));
  EXPECT_EQ(q->Size().WriteErrorCnt, 0);
}

// The batch is tried at both addresses but counted once. The second failure replaces the first, so
// 503 is reported and not 404.
TEST(ShipperTest, LastFailureOfTheGroupIsKept) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto q = NewHttpQueue(8, 1, NewUrls({{c.url("/gone"), c.url("/fail")}}), Documents(), TestClient());
  ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
  ASSERT_TRUE(q->Close());
  EXPECT_EQ(c.Got().size(), 2u);
  EXPECT_EQ(q->Size().WriteErrorCnt, 1);
  EXPECT_EQ(q->Size().WriteErrorMsg, "503 Service Unavailable");
}

TEST(ShipperTest, OptionsAndDefaults) {
  Http_t h;
  // Values of 0 or less leave the default of 1 untouched.
  for (const auto& o : {BulkWrite(0), BulkWrite(-3)}) o(h);
  EXPECT_EQ(h.bulk_write, 1);
  BulkWrite(1024)(h);
  EXPECT_EQ(h.bulk_write, 1024);
  PostTimeout(15s)(h);
  // The setting is held as a PostContext, so the cast is needed to read the timeout behind it.
  auto* t = dynamic_cast<Timeout_t*>(h.post_ctx.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->timeout, 15s);

  auto urls = NewUrls({});
  EXPECT_TRUE(urls->Range().empty());
  // With no group the address loop has nothing to run over and leaves no error of its own, so the
  // fallback text is reported.
  auto q = NewHttpQueue(8, 1, urls, Documents(), TestClient());
  ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
  ASSERT_TRUE(q->Close());
  EXPECT_EQ(q->Size().WriteErrorMsg, "no collector address");
}

// Counts the pauses instead of pausing.
struct CountingDelay final : PostDelayer {
  void Delay(const base::Context&) override { ++n; }
  // Atomic because the writer thread counts while the test's thread reads.
  std::atomic<int> n{0};
};

// "first" goes to "/slow" and is cut off after 50 ms; "second" goes to the next group and arrives.
// Only the second is recorded, since "/slow" keeps no record.
TEST(ShipperTest, PostTimeoutFailsThePostAndTheThreadGoesOn) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto delay = std::make_shared<CountingDelay>();
  auto urls = NewUrls({{c.url("/slow")}, {c.url("/_bulk")}});
  auto q = NewHttpQueue(8, 1, urls, Documents(), TestClient(),
                        {PostTimeout(50ms), [delay](Http_t& h) { h.post_delay = delay; }});
  ASSERT_TRUE(q->LogWrite(Message("first")).has_value());
  ASSERT_TRUE(q->LogWrite(Message("second")).has_value());
  ASSERT_TRUE(q->Close());
  const auto got = c.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find("second"), std::string::npos);
  EXPECT_EQ(q->Size().WriteErrorCnt, 1);
  // The bare reason, with no method or address in front of it.
  EXPECT_EQ(q->Size().WriteErrorMsg, "context deadline exceeded");
  EXPECT_EQ(delay->n, 2);  // after the failed post too
}

// A closed loopback port: bound, then released.
int ClosedPort() {
  // The port stays 0 in the zeroed address, which asks the system to pick a free one; getsockname
  // then tells which. After the close nothing listens there, so a connection is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order and must be converted before it goes into an address.
  return ntohs(a.sin_port);
}

TEST(ShipperTest, FailureTextsNeverNameTheCollector) {
  Collector c;
  ASSERT_TRUE(c.ok());
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);
  const std::string token = "bot123456:SECRET-token";
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/" + token + "/sendMessage";
  struct Case {
    std::string url;
    std::string text;  // empty: any text without the address
  };
  const Case cases[] = {
      {c.url("/gone/" + token), "404 Not Found"},
      {refused, ""},
      {"telegram/" + token, "malformed collector address"},
      {"http:// " + token, "malformed collector address"},
  };
  for (const auto& k : cases) {
    auto q = NewHttpQueue(8, 1, NewUrls({{k.url}}), std::make_shared<logger::MessageTG_t>(), TestClient());
    ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
    ASSERT_TRUE(q->Close());
    const std::string msg = q->Size().WriteErrorMsg;
    EXPECT_EQ(q->Size().WriteErrorCnt, 1) << k.url;
    EXPECT_FALSE(msg.empty());
    // The wording of a refused connection is the client's own, so for that case only the absence
    // of the address is checked.
    if (!k.text.empty()) {
      EXPECT_EQ(msg, k.text);
    }
    EXPECT_EQ(msg.find("SECRET"), std::string::npos) << msg;
    // Looks for the port too, which would show that the host part was left in the text even with
    // the path masked.
    EXPECT_EQ(msg.find(std::to_string(closed)), std::string::npos) << msg;
  }
}

// Adds a content type and a token, or fails as a token getter without a token does.
struct TokenHeaders final : Headers {
  explicit TokenHeaders(bool fail) : fail(fail) {}
  base::Status Header(httpclient::Request& req) override {
    // Add rather than Set, so that a header set carried over from one post to the next would show
    // up as a doubled content type.
    req.header.Add("Content-Type", "application/json");
    if (fail) return base::Fail("no token: AUTH_JUX");
    req.header.Set("Authorization", "Bearer abc");
    return {};
  }
  bool fail;
};

// Both rounds use one collector. With a token both messages arrive; without one the post ends
// before the client is called, so each message costs one write error and the collector gets
// nothing.
TEST(ShipperTest, HeadersOnEveryPostAndTheirFailureCostsThePost) {
  Collector c;
  ASSERT_TRUE(c.ok());
  for (bool fail : {false, true}) {
    auto q = NewHttpQueue(8, 1, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient(),
                          {PostHeader(std::make_shared<TokenHeaders>(fail))});
    ASSERT_TRUE(q->LogWrite(Message("a")).has_value());
    ASSERT_TRUE(q->LogWrite(Message("b")).has_value());
    ASSERT_TRUE(q->Close());
    if (fail) {
      EXPECT_EQ(q->Size().WriteErrorCnt, 2);
      EXPECT_EQ(q->Size().WriteErrorMsg, "no token: AUTH_JUX");
    }
  }
  const auto got = c.Got();
  ASSERT_EQ(got.size(), 2u);  // only those of the shipper with a token
  for (const auto& r : got) {
    EXPECT_EQ(r.authorization, "Bearer abc");
    EXPECT_EQ(r.content_type, "application/json");  // one value: headers do not pile up
  }
}

// No BulkWrite is given, so the default of 1 puts each message in a post of its own.
TEST(ShipperTest, ChatMessagesOnePerPost) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto tg = std::make_shared<logger::MessageTG_t>();
  tg->ChatId = 42;
  tg->Hostname = "pvz-1";
  tg->TextLimit = 4096;
  auto q = NewHttpQueue(8, 1, NewUrls({{c.url("/bot/sendMessage")}}), tg, TestClient());
  ASSERT_TRUE(q->LogWrite(Message("disk full")).has_value());
  ASSERT_TRUE(q->LogWrite(Message("again")).has_value());
  ASSERT_TRUE(q->Close());
  const auto got = c.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, "{\"chat_id\":42,\"text\":\"pvz-1 ship.cpp:1 WARN disk full\\n\"}\n");
  EXPECT_EQ(got[1].body, "{\"chat_id\":42,\"text\":\"pvz-1 ship.cpp:1 WARN again\\n\"}\n");
}

TEST(ShipperTest, QueuedMessagesAreSentBeforeTheShipperGoes) {
  Collector c;
  ASSERT_TRUE(c.ok());
  {
    // With two threads the split into posts is not fixed, only that none holds more than 8
    // messages. So the lines of all posts are added up instead of counting posts.
    auto q = NewHttpQueue(64, 2, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient(), {BulkWrite(8)});
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
    // Dropped without a Close: the destructor drains and joins.
  }
  std::size_t lines = 0;
  for (const auto& r : c.Got()) lines += Lines(r.body);
  EXPECT_EQ(lines, 40u);

  auto q = NewHttpQueue(64, 1, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient());
  ASSERT_TRUE(q->Close());
  // A closed queue refuses the message and counts it as overflow, not as a write error.
  EXPECT_FALSE(q->LogWrite(Message("late")).has_value());
  EXPECT_EQ(q->Size().QueueOverflow, 1);
}

// The first message hangs in "/slow" until the drain limit cancels its post, leaving 10 - 1 = 9 to
// be dropped. This relies on kIoLimit, which bounds both the client and the handler, being longer
// than the drain limit.
TEST(ShipperTest, ACollectorThatNeverAnswersHoldsTheCloseForTheDrainLimitOnly) {
  Collector c;
  ASSERT_TRUE(c.ok());
  // No post deadline and an hour's pause between posts: only the drain limit ends the close.
  auto q = NewHttpQueue(64, 1, NewUrls({{c.url("/slow")}}), Documents(), TestClient(), {PostDelay(1h)});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(q->Close());
  const auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound shows that Close really waited for the post; the upper one leaves 3 s for a
  // slow machine.
  EXPECT_GE(took, logger::kDrainLimit - 100ms);
  EXPECT_LT(took, logger::kDrainLimit + 3s);
  const logger::QueueSize_t s = q->Size();
  EXPECT_EQ(s.WriteErrorCnt, 1);  // the post in flight, cancelled
  EXPECT_EQ(s.QueueOverflow, 9);  // the rest, dropped
  EXPECT_EQ(s.Size, 0);
}

// A pause already begun is woken by the close, and later ones are not started, so all three posts
// fit within the drain limit in spite of the hour between them.
TEST(ShipperTest, ClosingSkipsThePauseBetweenPosts) {
  Collector c;
  ASSERT_TRUE(c.ok());
  auto q = NewHttpQueue(64, 1, NewUrls({{c.url("/_bulk")}}), Documents(), TestClient(), {PostDelay(1h)});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q->LogWrite(Message("m")).has_value());
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(q->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, logger::kDrainLimit);
  EXPECT_EQ(c.Got().size(), 3u);
  EXPECT_EQ(q->Size().QueueOverflow, 0);
}

TEST(TransportTest, OptionsInOrder) {
  const Transport_t plain = NewTransport({});
  ASSERT_TRUE(plain.options.proxy.has_value());
  // An empty string and no value differ here: empty means no proxy, while no value leaves the
  // choice to the environment, as checked below.
  EXPECT_EQ(*plain.options.proxy, "");  // no proxy unless asked for
  EXPECT_FALSE(plain.options.insecure_skip_verify);
  EXPECT_EQ(plain.idle_conn_timeout, 90s);

  const Transport_t t = NewTransport({DialContext(5s), MaxIdleConns(1024), MaxIdleConnsPerHost(128),
                                      ProxyFromEnvironment(), DisableCompression(), ForceAttemptHTTP2()});
  EXPECT_EQ(t.options.connect_timeout, 5s);
  EXPECT_EQ(t.max_idle_conns, 1024);
  EXPECT_EQ(t.max_idle_conns_per_host, 128);
  EXPECT_FALSE(t.options.proxy.has_value());
  EXPECT_TRUE(t.disable_compression);
  EXPECT_TRUE(t.force_attempt_http2);
  EXPECT_FALSE(t.options.insecure_skip_verify);
  EXPECT_TRUE(NewTransport({InsecureSkipVerify()}).options.insecure_skip_verify);
}

}  // namespace
}  // namespace logship
