#include "lib/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>

#include "lib/http/testing.h"
#include "lib/httpclient/httpclient.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::Dial;
using testing::Exchange;
using testing::kIoLimit;
using testing::ReadReply;
using testing::SendAll;
using testing::StatusOf;
using testing::TestServer;

httpclient::ClientOptions LocalClient() {
  httpclient::ClientOptions o;
  o.proxy = "";  // loopback only, whatever the environment says
  o.timeout = kIoLimit;
  return o;
}

// A gate a handler waits at until the test opens it (bounded, so a fault fails the test).
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  bool Wait() const { return opened.wait_for(kIoLimit) == std::future_status::ready; }
};

TEST(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::atomic<int> served{0};
  TestServer ts({.handler = [&](ResponseWriter& w, Request& r) {
    ++served;
    (void)w.Write("hello " + r.path + " " + r.Query().Get("q"));
  }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  std::string pending;
  // Two requests sent back to back (pipelined), then a third after the replies.
  ASSERT_TRUE(SendAll(fd, "GET /a?q=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /b%20c HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string r1 = ReadReply(fd, pending);
  std::string r2 = ReadReply(fd, pending);
  ASSERT_TRUE(SendAll(fd, "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string r3 = ReadReply(fd, pending);
  ::close(fd);
  EXPECT_EQ(StatusOf(r1), 200);
  EXPECT_EQ(BodyOf(r1), "hello /a 1");
  EXPECT_EQ(BodyOf(r2), "hello /b c ");
  EXPECT_NE(r3.find("Connection: close"), std::string::npos);
  EXPECT_EQ(BodyOf(r3), "hello /c ");
  EXPECT_EQ(served.load(), 3);
}

TEST(Server, ListenFailsOnATakenPortAndBadAddresses) {
  Server first({});
  ASSERT_TRUE(first.Listen("127.0.0.1:0"));
  std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  Server second({});
  auto st = second.Listen(taken);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "listen tcp " + taken + ": bind: Address already in use");
  for (std::string bad : {"127.0.0.1", "127.0.0.1:99999", "127.0.0.1:x"}) EXPECT_FALSE(Server({}).Listen(bad)) << bad;
  EXPECT_FALSE(second.Serve());  // not listening
}

TEST(Server, SlowHandlerDoesNotHoldBackOthers) {
  Gate gate;
  std::promise<void> slow_started;
  TestServer ts({.handler = [&](ResponseWriter& w, Request& r) {
                   if (r.path == "/slow") {
                     slow_started.set_value();
                     (void)w.Write(gate.Wait() ? "slow done" : "gate timeout");
                     return;
                   }
                   (void)w.Write("fast");
                 },
                 .io_threads = 1});
  ASSERT_TRUE(ts.ok());
  httpclient::Client client(LocalClient());
  auto slow = std::async(std::launch::async, [&] { return client.Do({}, {.url = ts.url("/slow")}); });
  ASSERT_EQ(slow_started.get_future().wait_for(kIoLimit), std::future_status::ready);
  // Many fast requests at once while the slow one blocks its worker.
  std::vector<std::future<base::Result<httpclient::Response>>> fast;
  for (int i = 0; i < 16; ++i) {
    fast.push_back(std::async(std::launch::async, [&] { return client.Do({}, {.url = ts.url("/fast")}); }));
  }
  for (auto& f : fast) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "fast");
  }
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);  // still held at its gate
  EXPECT_GE(ts.server().InProgress(), 1u);
  gate.open.set_value();
  auto r = slow.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow done");
}

TEST(Server, ClientThatGoesAwayCancelsItsContext) {
  std::promise<std::optional<base::Error>> seen;
  std::promise<void> started;
  TestServer ts({.handler = [&](ResponseWriter& w, Request& r) {
    started.set_value();
    bool ended = r.Context().WaitFor(kIoLimit);
    seen.set_value(ended ? r.Context().Err() : std::nullopt);
    (void)w.Write("late");
  }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(started.get_future().wait_for(kIoLimit), std::future_status::ready);
  ::close(fd);
  auto err = seen.get_future().get();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(base::ErrorKind::kCanceled));
}

TEST(Server, ClientThatGoesAwayBehindAPipelinedRequestCancelsToo) {
  std::promise<std::optional<base::Error>> seen;
  std::promise<void> started;
  std::atomic<int> calls{0};
  TestServer ts({.handler = [&](ResponseWriter& w, Request& r) {
    if (++calls > 1) return;
    started.set_value();
    bool ended = r.Context().WaitFor(kIoLimit);
    seen.set_value(ended ? r.Context().Err() : std::nullopt);
    (void)w.Write("late");
  }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(started.get_future().wait_for(kIoLimit), std::future_status::ready);
  ASSERT_TRUE(SendAll(fd, "GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
  ::close(fd);
  auto err = seen.get_future().get();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(base::ErrorKind::kCanceled));
}

TEST(Server, OversizedHeadersAndBodiesAreRefused) {
  TestServer ts({.handler = [](ResponseWriter& w, Request& r) { (void)w.Write(std::to_string(r.body.size())); },
                 .max_header_bytes = 4096,
                 .max_body_bytes = 1000});
  ASSERT_TRUE(ts.ok());
  struct Case {
    std::string name;
    std::string request;
    int want;
  };
  std::string big_header = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n";
  std::string big_body = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'b');
  std::string big_chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" +
                            std::string(1001, 'c') + "\r\n0\r\n\r\n";
  std::string fits = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(1000, 'd');
  std::vector<Case> cases = {
      {"header", big_header, 431},
      {"body", big_body, 413},
      {"chunked body", big_chunked, 413},
      {"body at the limit", fits, 200},
      {"bad escape in path", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"garbage", "HELLO\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusOf(Exchange(ts.port(), c.request)), c.want) << c.name;
}

TEST(Server, AsManyRequestsRunAtOnceAsArrive) {
  // Every handler waits until all of them are running: a pool of fewer threads than requests
  // would leave the gate shut.
  constexpr int kRequests = 64;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  TestServer ts({.handler = [&](ResponseWriter& w, Request&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    bool all = cv.wait_for(lock, kIoLimit, [&] { return arrived >= kRequests; });
    (void)w.Write(all ? "all" : "gate timeout");
  }});
  ASSERT_TRUE(ts.ok());
  httpclient::Client client(LocalClient());
  std::vector<std::future<base::Result<httpclient::Response>>> calls;
  for (int i = 0; i < kRequests; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return client.Do({}, {.url = ts.url("/")}); }));
  }
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "all");
  }
}

TEST(Server, ReadTimeLimitClosesSlowAndIdleConnections) {
  TestServer ts({.handler = [](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, .read_timeout = 100ms});
  ASSERT_TRUE(ts.ok());
  char buf[256];
  // Half a request, then nothing: closed without an answer once the limit passes.
  int slow = Dial(ts.port());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendAll(slow, "GET / HTTP/1.1\r\nHo"));
  EXPECT_EQ(::recv(slow, buf, sizeof buf, 0), 0);
  ::close(slow);
  // An idle keep-alive connection after a full exchange: closed as well.
  int idle = Dial(ts.port());
  ASSERT_GE(idle, 0);
  std::string pending;
  ASSERT_TRUE(SendAll(idle, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(BodyOf(ReadReply(idle, pending)), "ok");
  EXPECT_EQ(::recv(idle, buf, sizeof buf, 0), 0);
  ::close(idle);
}

TEST(Server, ReplyHeadersFollowTheMethodAndStatus) {
  TestServer ts({.handler = [](ResponseWriter& w, Request& r) {
    if (r.path == "/empty") return w.WriteHeader(204);
    if (r.path == "/split") w.Headers().Set("X-Evil", "a\r\nSet-Cookie: x=1");
    if (r.path == "/declared") w.Headers().Set("Content-Length", "100");
    (void)w.Write("<html>hi</html>");
  }});
  ASSERT_TRUE(ts.ok());
  auto get = [&](std::string method, std::string path) {
    return Exchange(ts.port(), method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  };
  std::string head = get("HEAD", "/");
  EXPECT_NE(head.find("Content-Length: 15\r\n"), std::string::npos) << head;
  EXPECT_EQ(BodyOf(head), "");
  std::string plain = get("GET", "/");
  EXPECT_NE(plain.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << plain;  // sniffed
  EXPECT_NE(plain.find("Date: "), std::string::npos);
  std::string empty = get("GET", "/empty");
  EXPECT_EQ(StatusOf(empty), 204);
  EXPECT_EQ(empty.find("Content-Length"), std::string::npos) << empty;
  std::string split = get("GET", "/split");
  EXPECT_EQ(split.find("Set-Cookie"), std::string::npos) << split;  // a value may not break the header block
  std::string declared = get("GET", "/declared");
  EXPECT_NE(declared.find("Content-Length: 15\r\n"), std::string::npos) << declared;
}

TEST(Server, ExpectContinueGetsItsBody) {
  TestServer ts({.handler = [](ResponseWriter& w, Request& r) { (void)w.Write(r.body); }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string_view(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 100 Continue"));
  ASSERT_TRUE(SendAll(fd, "hello"));
  std::string pending;
  EXPECT_EQ(BodyOf(ReadReply(fd, pending)), "hello");
  ::close(fd);
}

TEST(Server, FlushStreamsAChunkedReply) {
  Gate gate;
  TestServer ts({.handler = [&](ResponseWriter& w, Request&) {
    w.Headers().Set("Content-Type", "text/plain");
    (void)w.Write("first,");
    (void)w.Flush();
    // The first part must reach the client before the handler goes on.
    (void)w.Write(gate.Wait() ? "second" : "gate timeout");
  }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string got;
  char buf[4096];
  while (got.find("first,") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  gate.open.set_value();
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(got.find("6\r\nfirst,\r\n"), std::string::npos);
  EXPECT_TRUE(got.ends_with("6\r\nsecond\r\n0\r\n\r\n")) << got;
}

TEST(Server, HandlerFailureAnswers500AndAbortCutsTheConnection) {
  TestServer ts({.handler = [](ResponseWriter& w, Request& r) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    (void)w.Write("partial");
    w.Abort();
  }});
  ASSERT_TRUE(ts.ok());
  EXPECT_EQ(StatusOf(Exchange(ts.port(), "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n")), 500);
  EXPECT_EQ(Exchange(ts.port(), "GET /abort HTTP/1.1\r\nHost: x\r\n\r\n"), "");
}

TEST(Server, GracefulShutdownWaitsForARunningRequest) {
  Gate gate;
  std::promise<void> started;
  TestServer ts({.handler = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/idle") return;
    started.set_value();
    (void)w.Write(gate.Wait() ? "finished" : "gate timeout");
  }});
  ASSERT_TRUE(ts.ok());
  // An idle keep-alive connection: closed by the shutdown at once.
  int idle = Dial(ts.port());
  ASSERT_GE(idle, 0);
  std::string pending;
  ASSERT_TRUE(SendAll(idle, "GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(StatusOf(ReadReply(idle, pending)), 200);

  httpclient::Client client(LocalClient());
  auto running = std::async(std::launch::async, [&] { return client.Do({}, {.url = ts.url("/work")}); });
  ASSERT_EQ(started.get_future().wait_for(kIoLimit), std::future_status::ready);
  auto shutdown = std::async(std::launch::async, [&] { return ts.server().Shutdown(kIoLimit); });

  char buf[16];
  EXPECT_EQ(::recv(idle, buf, sizeof buf, 0), 0);  // the idle one is closed
  ::close(idle);
  EXPECT_EQ(shutdown.wait_for(0s), std::future_status::timeout);  // still waiting for /work
  gate.open.set_value();
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "finished");
  EXPECT_TRUE(shutdown.get());
  auto served = ts.Join();
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().Text(), "http: Server closed");
  EXPECT_LT(Dial(ts.port()), 0);  // no longer accepting
}

TEST(Server, ShutdownPastItsGraceEndsTheRequestsContext) {
  std::promise<void> started;
  std::promise<bool> cancelled;
  TestServer ts({.handler = [&](ResponseWriter&, Request& r) {
    started.set_value();
    cancelled.set_value(r.Context().WaitFor(kIoLimit));
  }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(started.get_future().wait_for(kIoLimit), std::future_status::ready);
  auto st = ts.server().Shutdown(1ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(cancelled.get_future().get());
  ::close(fd);
}

TEST(Server, ShutdownFromAHandlerDoesNotWaitForItself) {
  Server* self = nullptr;
  std::promise<base::Status> result;
  TestServer ts({.handler = [&](ResponseWriter& w, Request&) {
    (void)w.Write("bye");
    // Waiting for its own request would run out the whole limit and fail.
    result.set_value(self->Shutdown(kIoLimit));
  }});
  ASSERT_TRUE(ts.ok());
  self = &ts.server();
  std::string reply = Exchange(ts.port(), "GET /update/start HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(BodyOf(reply), "bye");  // the reply still goes out
  EXPECT_TRUE(result.get_future().get());
  EXPECT_FALSE(ts.Join());
}

// A self-signed certificate for 127.0.0.1 made with the openssl command; empty folder name
// when the command failed.
std::filesystem::path MakeCertificate() {
  auto dir = std::filesystem::temp_directory_path() / ("http_tls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=api.test -addext subjectAltName=DNS:api.test,IP:127.0.0.1 -keyout " +
                    (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return dir;
}

TEST(Server, TlsRoundTrip) {
  auto dir = MakeCertificate();
  ASSERT_FALSE(dir.empty()) << "openssl command failed";
  Server tls_server({.handler = [](ResponseWriter& w, Request& r) {
    (void)w.Write(std::string(r.tls ? "tls " : "plain ") + r.host + " " + r.body);
  }});
  EXPECT_FALSE(tls_server.UseTls((dir / "missing.pem").string(), (dir / "key.pem").string()));
  ASSERT_TRUE(tls_server.UseTls((dir / "cert.pem").string(), (dir / "key.pem").string()));
  auto cas = tls_server.UseClientCAs((dir / "cert.pem").string());
  ASSERT_TRUE(cas);
  EXPECT_EQ(*cas, 1);
  ASSERT_TRUE(tls_server.Listen("127.0.0.1:0"));
  std::thread serving([&] { (void)tls_server.Serve(); });

  auto opts = LocalClient();
  opts.ca_file = (dir / "cert.pem").string();
  httpclient::Client client(opts);
  std::string url = "https://127.0.0.1:" + std::to_string(tls_server.Port()) + "/x";
  auto r = client.Do({}, {.method = "POST", .url = url, .body = "ping"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "tls 127.0.0.1:" + std::to_string(tls_server.Port()) + " ping");
  // A Host of the call is the name checked against the certificate, over the same address.
  httpclient::Request named{.url = url};
  named.header.Set("Host", "api.test");
  auto r2 = client.Do({}, named);
  ASSERT_TRUE(r2) << r2.error().Text();
  EXPECT_EQ(r2->body, "tls api.test ");
  EXPECT_EQ(r2->url, url);
  named.header.Set("Host", "other.test");
  EXPECT_FALSE(client.Do({}, named));
  // A client that does not trust the certificate gets no answer.
  httpclient::Client untrusting(LocalClient());
  EXPECT_FALSE(untrusting.Do({}, {.url = url}));

  tls_server.Close();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace http
