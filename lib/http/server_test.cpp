#include "lib/http/server.h"

#include <fcntl.h>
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

// Reads until the server closes the connection; what arrived before.
std::string ReadToClose(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

int CountOf(const std::string& text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Server, BodiesInACodingItCannotReadAreRefusedAndTheConnectionClosed) {
  std::mutex mu;
  std::vector<std::string> seen;
  TestServer ts({.handler = [&](ResponseWriter& w, Request& r) {
    std::lock_guard lock(mu);
    seen.push_back(r.path);
    (void)w.Write("body=" + r.body);
  }});
  ASSERT_TRUE(ts.ok());
  struct Case {
    std::string coding;  // the Transfer-Encoding field(s), each line ending in CRLF
    int want;
  };
  std::vector<Case> cases = {
      {"Transfer-Encoding: gzip\r\n", 501},
      {"Transfer-Encoding: xchunked\r\n", 501},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: chunked;q=1\r\n", 400},
      {"Transfer-Encoding: \r\n", 400},
      {"Transfer-Encoding: ,\r\n", 400},
      {"Transfer-Encoding: chu/nked\r\n", 400},
  };
  // The body, were it taken as absent, would be run as a second request.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const auto& c : cases) {
    int fd = Dial(ts.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /upload HTTP/1.1\r\nHost: x\r\n" + c.coding + "\r\n" + smuggled));
    std::string got = ReadToClose(fd);  // ends only when the server closes
    ::close(fd);
    EXPECT_EQ(StatusOf(got), c.want) << c.coding << got;
    EXPECT_EQ(CountOf(got, "HTTP/1.1 "), 1) << c.coding << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.coding;
  }
  // HTTP/1.0 knows no transfer codings at all.
  EXPECT_EQ(StatusOf(Exchange(ts.port(), "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")), 400);
  EXPECT_TRUE(seen.empty()) << seen.front();

  // Chunked, in any letter case, is read as before.
  std::string chunked = Exchange(ts.port(), "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(chunked), 200);
  EXPECT_EQ(BodyOf(chunked), "body=hello");
}

std::chrono::nanoseconds ProcessCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(Server, OutOfDescriptorsItWaitsToAcceptAndServesTheOpenConnections) {
  TestServer ts({.handler = [](ResponseWriter& w, Request& r) { (void)w.Write("ok " + r.path); }, .io_threads = 1});
  ASSERT_TRUE(ts.ok());
  int kept = Dial(ts.port());
  ASSERT_GE(kept, 0);
  std::string pending;
  // Twice, so that the request made below has nothing left to do for the first time: the
  // undefined-behaviour checker needs descriptors to look at a type it has not seen yet.
  for (std::string path : {"/first", "/second"}) {
    ASSERT_TRUE(SendAll(kept, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(BodyOf(ReadReply(kept, pending)), "ok " + path);
  }

  // Nothing is checked while the descriptors are used up: a failure's report (and the
  // sanitizers' own checks behind it) may need one.
  testing::DescriptorFill fill;
  bool full = fill.full();
  fill.FreeOne();
  // Connected by the system, but the server has no descriptor to take it with.
  int waiting = Dial(ts.port());
  bool sent = waiting >= 0 && SendAll(waiting, "GET /waiting HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // An accept loop that retried at once would keep its network thread busy all this second.
  auto cpu_before = ProcessCpu();
  std::this_thread::sleep_for(1s);
  auto cpu = ProcessCpu() - cpu_before;
  std::string kept_reply;
  if (SendAll(kept, "GET /kept HTTP/1.1\r\nHost: x\r\n\r\n")) kept_reply = ReadReply(kept, pending);
  fill.Release();
  ::close(kept);

  ASSERT_TRUE(full);
  ASSERT_TRUE(sent);
  EXPECT_LT(cpu, 300ms) << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms";
  EXPECT_EQ(BodyOf(kept_reply), "ok /kept");  // served while no new connection could be
  // Once descriptors are free again, the waiting connection is taken and answered.
  std::string waiting_pending;
  std::string reply = ReadReply(waiting, waiting_pending);
  ::close(waiting);
  EXPECT_EQ(BodyOf(reply), "ok /waiting");
}

// A file whose bytes differ from piece to piece, so that a piece sent twice or out of order
// shows.
std::string PatternFile(const std::filesystem::path& p, std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i / 1000 + i) % 26);
  std::ofstream(p, std::ios::binary) << text;
  return text;
}

TEST(Server, SendFileStreamsAFileAfterTheBytesWritten) {
  auto dir = std::filesystem::temp_directory_path() / ("http_sendfile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string content = PatternFile(dir / "data.bin", (1 << 20) + 12345);  // several pieces
  std::ofstream(dir / "page", std::ios::binary) << "<html><body>page</body></html>";
  std::string file = (dir / "data.bin").string();
  auto handler = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/sniff") {
      (void)w.SendFile(::open((dir / "page").c_str(), O_RDONLY | O_CLOEXEC), 0, 30);
      return;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    (void)w.Write("head:");
    // A file shorter than promised cuts the connection: the client must not take it whole.
    std::uint64_t promised = r.path == "/short" ? content.size() : content.size() - 7;
    (void)w.SendFile(fd, 7, promised);
  };
  const std::string whole = "head:" + content.substr(7);
  for (bool on_io_threads : {false, true}) {
    SCOPED_TRACE(on_io_threads ? "on the network threads" : "on the workers");
    TestServer ts({.handler = handler, .handler_on_io_threads = on_io_threads});
    ASSERT_TRUE(ts.ok());
    // Three replies on one connection: the body of each ends where it says.
    int fd = Dial(ts.port());
    ASSERT_GE(fd, 0);
    std::string pending;
    ASSERT_TRUE(SendAll(fd, "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int i = 0; i < 2; ++i) {
      std::string reply = ReadReply(fd, pending);
      EXPECT_NE(reply.find("Content-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos);
      EXPECT_TRUE(BodyOf(reply) == whole) << i;
    }
    ASSERT_TRUE(SendAll(fd, "GET /sniff HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string sniffed = ReadReply(fd, pending);
    EXPECT_EQ(BodyOf(sniffed), "<html><body>page</body></html>");
    EXPECT_NE(sniffed.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << sniffed;
    ::close(fd);

    std::string head = Exchange(ts.port(), "HEAD /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(BodyOf(head), "");

    std::string cut = Exchange(ts.port(), "GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(cut.find("Content-Length: " + std::to_string(content.size() + 5) + "\r\n"), std::string::npos);
    EXPECT_LT(BodyOf(cut).size(), content.size() + 5);
  }
  std::filesystem::remove_all(dir);
}

// Drops the file's pages from the page cache, so that its next reply reads from the disk.
void Evict(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// A client whose receive buffer is small, so the server's socket fills and its sends wait.
int DialSlow(int port) {
  int fd = Dial(port);
  int small = 64 << 10;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  return fd;
}

TEST(Server, FileRepliesArriveWholeFromThePageCacheAndFromTheDisk) {
  auto dir = std::filesystem::temp_directory_path() / ("http_sendfile_steps_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // More than one step of what a network thread sends at a time, and not a whole page.
  std::string content = PatternFile(dir / "data.bin", (5 << 20) + 4321);
  std::string file = (dir / "data.bin").string();
  auto handler = [&](ResponseWriter& w, Request&) {
    (void)w.Write("head:");
    (void)w.SendFile(::open(file.c_str(), O_RDONLY | O_CLOEXEC), 3, content.size() - 3);
  };
  const std::string whole = "head:" + content.substr(3);
  for (bool on_io_threads : {false, true}) {
    TestServer ts({.handler = handler, .handler_on_io_threads = on_io_threads});
    ASSERT_TRUE(ts.ok());
    for (bool cached : {true, false}) {
      SCOPED_TRACE(std::string(on_io_threads ? "on the network threads" : "on the workers") +
                   (cached ? ", from the page cache" : ", from the disk"));
      for (bool slow : {false, true}) {
        if (!cached) Evict(file);
        int fd = slow ? DialSlow(ts.port()) : Dial(ts.port());
        ASSERT_GE(fd, 0);
        std::string pending;
        ASSERT_TRUE(SendAll(fd, "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
        for (int i = 0; i < 2; ++i) {
          std::string reply = ReadReply(fd, pending);
          EXPECT_EQ(StatusOf(reply), 200) << i;
          EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos);
          EXPECT_TRUE(BodyOf(reply) == whole) << "reply " << i << " of " << reply.size() << " bytes";
        }
        EXPECT_TRUE(pending.empty());
        ::close(fd);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Server, ClientsThatResetFileRepliesLeaveTheServerServing) {
  auto dir = std::filesystem::temp_directory_path() / ("http_sendfile_reset_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string content = PatternFile(dir / "data.bin", 8 << 20);
  std::string file = (dir / "data.bin").string();
  auto handler = [&](ResponseWriter& w, Request&) {
    (void)w.SendFile(::open(file.c_str(), O_RDONLY | O_CLOEXEC), 0, content.size());
  };
  for (bool on_io_threads : {false, true}) {
    SCOPED_TRACE(on_io_threads ? "on the network threads" : "on the workers");
    TestServer ts({.handler = handler, .io_threads = 1, .handler_on_io_threads = on_io_threads});
    ASSERT_TRUE(ts.ok());
    // A send into a reset connection raises SIGPIPE, whose default ends the process.
    for (int i = 0; i < 5; ++i) {
      int fd = DialSlow(ts.port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
      char buf[4096];
      ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
    std::string reply = Exchange(ts.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(BodyOf(reply) == content) << "reply of " << reply.size() << " bytes";
  }
  std::filesystem::remove_all(dir);
}

TEST(Server, ClosingEndsAFileReplyToAClientThatStoppedReading) {
  auto dir = std::filesystem::temp_directory_path() / ("http_sendfile_close_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "big.bin").string();
  {
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);  // far more than the socket buffers hold
    ::close(fd);
  }
  auto ts = std::make_unique<TestServer>(ServerOptions{.handler = [&](ResponseWriter& w, Request&) {
    (void)w.SendFile(::open(file.c_str(), O_RDONLY | O_CLOEXEC), 0, 64 << 20);
  }});
  ASSERT_TRUE(ts->ok());
  int fd = Dial(ts->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  char buf[4096];
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  // The reply stalls on the full socket; closing must not wait for it.
  auto closed = std::async(std::launch::async, [&] {
    ts->server().Close();
    return ts->Join();
  });
  ASSERT_EQ(closed.wait_for(kIoLimit), std::future_status::ready);
  ts.reset();
  ::close(fd);
  std::filesystem::remove_all(dir);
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

// The body of a piece-by-piece reply: `n` pieces, each flushed, of sizes that vary.
std::string Piece(int i) { return std::string(1000 + (i * 7919) % 70000, static_cast<char>('a' + i % 26)); }
void WritePieces(ResponseWriter& w, int n) {
  for (int i = 0; i < n; ++i) {
    (void)w.Write(Piece(i));
    (void)w.Flush();
  }
}
std::string Pieces(int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += Piece(i);
  return all;
}

// A piece is still on its way while the handler writes the next: they must arrive whole, in
// order, before the end of the reply, on a connection that goes on serving.
TEST(Server, PiecesFlushedOneAfterAnotherArriveWholeAndInOrder) {
  TestServer ts({.handler = [](ResponseWriter& w, Request& r) {
    WritePieces(w, std::stoi(std::string(r.Query().Get("n"))));
    (void)w.Write("end");
  }});
  ASSERT_TRUE(ts.ok());
  httpclient::Client client(LocalClient());
  for (int n : {1, 2, 40, 200}) {
    auto r = client.Do({}, {.url = "http://127.0.0.1:" + std::to_string(ts.port()) + "/?n=" + std::to_string(n)});
    ASSERT_TRUE(r) << n << ": " << r.error().Text();
    EXPECT_EQ(r->header.Get("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(r->body == Pieces(n) + "end") << n << ": " << r->body.size() << " bytes";
  }
}

// A client gone while pieces still leave: a Flush reports it, so the handler can stop.
TEST(Server, FlushFailsOnceTheClientIsGone) {
  std::promise<int> flushed;  // pieces sent before a Flush failed; -1: none failed
  TestServer ts({.handler = [&](ResponseWriter& w, Request&) {
    const std::string piece(64 << 10, 'x');
    for (int i = 0; i < 4000; ++i) {
      if (!w.Write(piece) || !w.Flush()) {
        flushed.set_value(i);
        return;
      }
    }
    flushed.set_value(-1);
  }});
  ASSERT_TRUE(ts.ok());
  int fd = Dial(ts.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  char buf[4096];
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
  auto result = flushed.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(result.get(), 0) << "every piece of 256 MB was taken as sent";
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
  std::string content = PatternFile(dir / "file.bin", 700000);
  Server tls_server({.handler = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/file") {
      (void)w.SendFile(::open((dir / "file.bin").c_str(), O_RDONLY | O_CLOEXEC), 0, content.size());
      return;
    }
    if (r.path == "/big") {
      (void)w.Write(content.substr(0, std::stoul(std::string(r.Query().Get("n")))));
      return;
    }
    if (r.path == "/pieces") {
      WritePieces(w, 60);
      return;
    }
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
  // A file body goes through the TLS stream in its pieces too.
  auto file = client.Do({}, {.url = "https://127.0.0.1:" + std::to_string(tls_server.Port()) + "/file"});
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_TRUE(file->body == content);
  // So does a written body of one TLS record or more, after a head sent apart from it.
  for (std::size_t n : {100u, 16000u, 16384u, 16500u, 70000u}) {
    auto big = client.Do({}, {.url = "https://127.0.0.1:" + std::to_string(tls_server.Port()) + "/big?n=" + std::to_string(n)});
    ASSERT_TRUE(big) << n << ": " << big.error().Text();
    EXPECT_TRUE(big->body == content.substr(0, n)) << n;
  }
  // And a reply flushed in pieces, each still on its way while the next is written.
  auto pieces = client.Do({}, {.url = "https://127.0.0.1:" + std::to_string(tls_server.Port()) + "/pieces"});
  ASSERT_TRUE(pieces) << pieces.error().Text();
  EXPECT_TRUE(pieces->body == Pieces(60)) << pieces->body.size();
  // A client that does not trust the certificate gets no answer.
  httpclient::Client untrusting(LocalClient());
  EXPECT_FALSE(untrusting.Do({}, {.url = url}));

  tls_server.Close();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace http
