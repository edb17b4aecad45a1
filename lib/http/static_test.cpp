/*
 * Runs the static file handler behind a real server and checks its raw replies over loopback
 * sockets. The fixture builds a folder tree with a secret file beside the served root, starts the
 * server on it, and stops the server before deleting the tree. Get opens a connection per request,
 * while the descriptor test keeps one connection open because dialing would itself need a
 * descriptor. Several tests change the tree while the server is already running. The last test
 * calls the content type lookup alone, without a server.
 */
#include "lib/http/static.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/http/testing.h"

namespace http {
namespace {

using testing::BodyOf;
using testing::Exchange;
using testing::StatusOf;
using testing::TestServer;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, closed at the end of its statement, so the bytes have left its buffer
// before the next request is sent. An existing file is truncated and rewritten.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Matches the exact spelling of the name, so callers write "Etag" as the server does. The leading
// line break keeps a name from matching the tail of a longer one. The 4 added to the name's length
// skips that break and the ": " after the name. An absent field gives an empty string.
std::string HeaderOf(const std::string& reply, const std::string& name) {
  std::size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal clears what an
    // earlier process with the same id may have left.
    base_ = fs::temp_directory_path() / ("http_static_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "www";
    WriteFile(root_ / "index.html", "<html>app</html>");
    WriteFile(root_ / "js" / "app.js", "console.log(1)");
    WriteFile(root_ / "data.json", "{\"a\":1}");
    WriteFile(root_ / "docs" / "readme.txt", "read me");
    WriteFile(base_ / "secret.txt", "secret");
    // One link leads out of the root to the folder holding the secret, the other stays inside: the
    // first must be refused, the second served.
    fs::create_directory_symlink(base_, root_ / "link_out");
    fs::create_symlink(root_ / "data.json", root_ / "link_in.json");
    server_ = std::make_unique<TestServer>(ServerOptions{.handler = FileServer(root_.string()), .handler_on_io_threads = true});
    ASSERT_TRUE(server_->ok());
  }
  // The server is stopped and its thread joined before the folder goes, so no request can meet a
  // half-deleted tree.
  void TearDown() override {
    server_.reset();
    fs::remove_all(base_);
  }
  // The target is sent as written, so no client library tidies ".." away. Extra fields must each
  // end with a line break, since they are spliced in before the Connection field.
  std::string Get(const std::string& target, const std::string& extra = "") {
    return Exchange(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "Connection: close\r\n\r\n");
  }

  fs::path base_, root_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(StaticFiles, ServesFilesWithTheirTypesAndFallsBackToTheEntryPage) {
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string type;
  };
  // The folder docs has no index.html and so gives a listing, a doubled slash still finds the
  // file, and a missing script gets the entry page with status 200 and the HTML type.
  std::vector<Case> cases = {
      {"/js/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/data.json", 200, "{\"a\":1}", "application/json"},
      {"/link_in.json", 200, "{\"a\":1}", "application/json"},
      {"/", 200, "<html>app</html>", "text/html; charset=utf-8"},
      {"/boxes/accept/12", 200, "<html>app</html>", "text/html; charset=utf-8"},  // a route of the application
      {"/js/missing.js", 200, "<html>app</html>", "text/html; charset=utf-8"},
      {"/js//app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/docs/", 200, "<pre>\n<a href=\"readme.txt\">readme.txt</a>\n</pre>\n", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    std::string reply = Get(c.target);
    EXPECT_EQ(StatusOf(reply), c.status) << c.target;
    EXPECT_EQ(BodyOf(reply), c.body) << c.target;
    EXPECT_EQ(HeaderOf(reply, "Content-Type"), c.type) << c.target;
  }
  // The redirects are relative: from "/docs" the location "docs/" resolves to "/docs/", and from
  // "/index.html" the location "./" resolves to "/".
  std::string redirect = Get("/docs");
  EXPECT_EQ(StatusOf(redirect), 301);
  EXPECT_EQ(HeaderOf(redirect, "Location"), "docs/");
  EXPECT_EQ(HeaderOf(Get("/index.html"), "Location"), "./");
}

TEST_F(StaticFiles, NothingOutsideTheFolderIsReachable) {
  // The 404 matters as much as the absent secret: a path treated as merely missing would get the
  // entry page with 200. The encoded forms show that the check also holds for what the path
  // decodes to.
  for (std::string target : {"/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                             "/js/%2E%2E/%2E%2E/secret.txt", "/link_out/secret.txt", "/link_out/",
                             "/..\\secret.txt/../x"}) {
    std::string reply = Get(target);
    EXPECT_EQ(StatusOf(reply), 404) << target;
    EXPECT_EQ(reply.find("secret\n"), std::string::npos) << target;
    EXPECT_EQ(BodyOf(reply).find("secret"), std::string::npos) << target;
  }
}

TEST_F(StaticFiles, ConditionalRequests) {
  std::string first = Get("/data.json");
  std::string etag = HeaderOf(first, "Etag");
  std::string modified = HeaderOf(first, "Last-Modified");
  // The cases below are built from these two values; with an empty one they would compare nothing.
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  struct Case {
    std::string header;
    int status;
  };
  // A list matches when one of its tags does, and the W/ mark is ignored in this comparison. A
  // date that cannot be parsed is treated as if it had not been sent, hence the full answer.
  std::vector<Case> cases = {
      {"If-None-Match: " + etag + "\r\n", 304},
      {"If-None-Match: \"other\", W/" + etag + "\r\n", 304},
      {"If-None-Match: \"other\"\r\n", 200},
      {"If-Modified-Since: " + modified + "\r\n", 304},
      {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n", 200},
      {"If-Modified-Since: not a date\r\n", 200},
      // The entity tag wins over the date when both are sent.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
  };
  for (const auto& c : cases) {
    std::string reply = Get("/data.json", c.header);
    EXPECT_EQ(StatusOf(reply), c.status) << c.header;
    if (c.status == 304) {
      EXPECT_EQ(BodyOf(reply), "") << c.header;
    }
  }
}

TEST_F(StaticFiles, WithoutTheEntryPageAMissingFileIs404) {
  // Removed before the first request, so no earlier reply can have left the entry page in the
  // server's memory.
  fs::remove(root_ / "index.html");
  EXPECT_EQ(StatusOf(Get("/nothing/here")), 404);
  EXPECT_EQ(StatusOf(Get("/js/app.js")), 200);
}

TEST_F(StaticFiles, LargeFilesAreStreamedWhole) {
  // Above what is kept in memory, and many pieces long; the bytes shift from piece to piece.
  std::string big((3 << 20) + 333, '\0');
  // Every 4096 bytes the alphabet slips by one extra letter, so neighbouring blocks differ: offset
  // 0 holds 'a', offset 4096 holds 'p' (4097 % 26 = 15). A repeated or swapped neighbour would
  // show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
  WriteFile(root_ / "big.js", big);
  for (int i = 0; i < 2; ++i) {
    std::string reply = Get("/big.js");
    EXPECT_EQ(StatusOf(reply), 200);
    EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(big.size()));
    // Compared inside EXPECT_TRUE so that a failure prints the size instead of two bodies of three
    // megabytes.
    EXPECT_TRUE(BodyOf(reply) == big) << "body of " << BodyOf(reply).size() << " bytes";
  }
  std::string etag = HeaderOf(Get("/big.js"), "Etag");
  EXPECT_EQ(StatusOf(Get("/big.js", "If-None-Match: " + etag + "\r\n")), 304);
  // The reply announces a length whose bytes do not follow, so ReadReply returns only when the
  // server closes; the Connection field makes that prompt.
  std::string head = Exchange(server_->port(), "HEAD /big.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(BodyOf(head), "");
}

TEST_F(StaticFiles, AChangedFileIsServedWithinSeconds) {
  ASSERT_EQ(BodyOf(Get("/data.json")), "{\"a\":1}");
  // The second request gives the server a chance to answer from a copy in memory, the case in
  // which a change could go unnoticed.
  ASSERT_EQ(BodyOf(Get("/data.json")), "{\"a\":1}");
  WriteFile(root_ / "data.json", "{\"a\":2}");  // same size, other bytes
  auto until = std::chrono::steady_clock::now() + 5s;
  std::string body;
  while ((body = BodyOf(Get("/data.json"))) != "{\"a\":2}" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(body, "{\"a\":2}");
}

TEST_F(StaticFiles, PipesAndOtherSpecialFilesAre404AndHoldNoThread) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((root_ / "docs" / "feed.txt").c_str(), 0644), 0);
  // With a single network thread, a handler stuck opening a pipe would stall the later requests
  // too, which makes the blocking visible.
  TestServer one({.handler = FileServer(root_.string()), .io_threads = 1, .handler_on_io_threads = true});
  ASSERT_TRUE(one.ok());
  // Were the server to wait on a pipe, a writer's open lets it go on, so the test ends.
  struct Unblock {
    fs::path dir;
    // Declared after the server, this object is destroyed before it, so a stuck thread is released
    // before the server's destructor joins.
    ~Unblock() {
      for (const char* name : {"pipe", "docs/feed.txt"}) {
        // A non-blocking open for writing fails at once when nobody reads the pipe, so the cleanup
        // itself cannot hang.
        int fd = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
  } unblock{root_};
  auto get = [&](const std::string& target) {
    return Exchange(one.port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  };
  for (std::string target : {"/pipe", "/docs/feed.txt"}) {
    std::string reply = get(target);
    EXPECT_EQ(StatusOf(reply), 404) << target;  // not the entry page either
    EXPECT_EQ(BodyOf(reply), "404 page not found\n") << target;
  }
  // The listing still shows the name, as it shows every entry of the folder.
  EXPECT_NE(BodyOf(get("/docs/")).find("feed.txt"), std::string::npos);
  // Its one network thread is free for the next request.
  EXPECT_EQ(BodyOf(get("/data.json")), "{\"a\":1}");
}

// The figure covers the whole process, server and test clients alike. A line with 1234 kB gives
// 1263616 bytes; 0 means the value was not found.
std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;  // "VmRSS:  1234 kB"
  }
  return 0;
}

TEST_F(StaticFiles, SlowClientsOfALargeFileHoldLittleMemory) {
  constexpr off_t kFileBytes = 200 << 20;
  constexpr int kClients = 10;
  constexpr std::size_t kReadEachRound = 256 << 10;
  // Less than a single copy of the 200 MiB file, so even one client's file held whole would break
  // the bound.
  constexpr std::size_t kMemoryBound = 64 << 20;
  {
    int fd = ::open((root_ / "big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kFileBytes), 0);  // sparse: no disk space, reads give zeros
    ::close(fd);
  }
  // One request before the measurement, so that memory taken on first use counts as idle.
  ASSERT_EQ(StatusOf(Get("/data.json")), 200);
  std::size_t idle = ResidentBytes();

  std::vector<int> clients;
  std::vector<std::string> heads(kClients);
  for (int i = 0; i < kClients; ++i) {
    int fd = testing::Dial(server_->port());
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    ASSERT_TRUE(testing::SendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Each client reads a little and pauses, so the server always has most of the file to go.
  std::size_t peak = 0;
  bool zeros = true;
  char buf[65536];
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < kClients; ++i) {
      std::size_t got = 0;
      while (got < kReadEachRound) {
        ssize_t n = ::recv(clients[i], buf, std::min(sizeof buf, kReadEachRound - got), 0);
        ASSERT_GT(n, 0) << "client " << i;
        std::string_view piece(buf, static_cast<std::size_t>(n));
        // The first read is expected to hold the whole head. Its bytes count toward the round's
        // quota but are cut off before the check for zeros.
        if (round == 0 && got == 0) {
          std::size_t end = piece.find("\r\n\r\n");
          ASSERT_NE(end, std::string_view::npos);
          heads[i] = std::string(piece.substr(0, end + 4));
          piece.remove_prefix(end + 4);
        }
        zeros = zeros && piece.find_first_not_of('\0') == std::string_view::npos;
        got += static_cast<std::size_t>(n);
      }
    }
    std::this_thread::sleep_for(50ms);
    // Measured after the pause, when the server has had time to read ahead for every client.
    peak = std::max(peak, ResidentBytes());
  }
  for (int fd : clients) ::close(fd);
  for (const auto& head : heads) {
    EXPECT_EQ(StatusOf(head), 200);
    EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(kFileBytes));
  }
  EXPECT_TRUE(zeros);
  EXPECT_LT(peak, idle + kMemoryBound) << "idle " << idle / 1024 << " KiB, peak " << peak / 1024 << " KiB";
}

TEST_F(StaticFiles, OutOfDescriptorsARequestIsAnswered503) {
  int kept = testing::Dial(server_->port());
  ASSERT_GE(kept, 0);
  std::string pending;
  // Bytes read past one reply stay in pending for the next call, as the connection is kept open. A
  // failed send gives an empty reply, whose status is 0.
  auto ask = [&](const std::string& target) {
    std::string reply;
    if (testing::SendAll(kept, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n")) reply = testing::ReadReply(kept, pending);
    return reply;
  };
  // Like steps once with descriptors, so that none is done for the first time below (the
  // undefined-behaviour checker needs descriptors to look at a type it has not seen). Neither
  // sends a file, whose descriptor the server would close only after the client has the reply.
  ASSERT_EQ(StatusOf(ask("/docs/")), 200);
  ASSERT_EQ(StatusOf(ask("/../secret.txt")), 404);
  testing::DescriptorFill fill;
  // Kept for later: the assertion waits until the descriptors are given back and the socket is
  // closed, because a failing ASSERT leaves the test at once.
  bool full = fill.full();
  std::string starved = ask("/js/app.js");
  fill.Release();
  std::string after = ask("/js/app.js");
  ::close(kept);
  ASSERT_TRUE(full);
  // Neither "not found" nor the entry page: the file is there, the server could not open it.
  EXPECT_EQ(StatusOf(starved), 503) << starved;
  EXPECT_EQ(HeaderOf(starved, "Retry-After"), "1");
  EXPECT_EQ(BodyOf(after), "console.log(1)");
}

// Extensions match in either case, and a dot in a folder name does not count as the start of one.
TEST(ContentTypeByExtension, Table) {
  EXPECT_EQ(ContentTypeByExtension("a/b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("font.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeByExtension("dir.x/noext"), "");
  EXPECT_EQ(ContentTypeByExtension("file.unknown"), "");
}

}  // namespace
}  // namespace http
