#include "lib/http/static.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/http/testing.h"

namespace http {
namespace {

using testing::BodyOf;
using testing::Exchange;
using testing::StatusOf;
using testing::TestServer;

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string HeaderOf(const std::string& reply, const std::string& name) {
  std::size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("http_static_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "www";
    WriteFile(root_ / "index.html", "<html>app</html>");
    WriteFile(root_ / "js" / "app.js", "console.log(1)");
    WriteFile(root_ / "data.json", "{\"a\":1}");
    WriteFile(root_ / "docs" / "readme.txt", "read me");
    WriteFile(base_ / "secret.txt", "secret");
    fs::create_directory_symlink(base_, root_ / "link_out");
    fs::create_symlink(root_ / "data.json", root_ / "link_in.json");
    server_ = std::make_unique<TestServer>(ServerOptions{.handler = FileServer(root_.string()), .handler_on_io_threads = true});
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(base_);
  }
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
  std::string redirect = Get("/docs");
  EXPECT_EQ(StatusOf(redirect), 301);
  EXPECT_EQ(HeaderOf(redirect, "Location"), "docs/");
  EXPECT_EQ(HeaderOf(Get("/index.html"), "Location"), "./");
}

TEST_F(StaticFiles, NothingOutsideTheFolderIsReachable) {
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
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  struct Case {
    std::string header;
    int status;
  };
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
  fs::remove(root_ / "index.html");
  EXPECT_EQ(StatusOf(Get("/nothing/here")), 404);
  EXPECT_EQ(StatusOf(Get("/js/app.js")), 200);
}

TEST(ContentTypeByExtension, Table) {
  EXPECT_EQ(ContentTypeByExtension("a/b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("font.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeByExtension("dir.x/noext"), "");
  EXPECT_EQ(ContentTypeByExtension("file.unknown"), "");
}

}  // namespace
}  // namespace http
