/*
 * Runs the static handler behind a real test server and checks what raw requests get back. The
 * fixture builds a small application folder with a secret file outside it and links leading out,
 * then each test sends request targets and compares status and body. The last test needs neither
 * server nor disk, as it looks just at how the folder's path is computed.
 */
#include "internal/gzipper/gzipper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/http/testing.h"

namespace gzipper {
namespace {

namespace fs = std::filesystem;
using http::testing::BodyOf;
using http::testing::Exchange;
using http::testing::StatusOf;

class StaticPort : public ::testing::Test {
 protected:
  // The process id in the name keeps parallel runs apart, and a folder left by an earlier run is
  // removed first. The server comes last because it needs the handler made from files_.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("gzipper_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "bin");
    fs::create_directories(base_ / "dist" / "assets");
    std::ofstream(base_ / "dist" / "index.html") << "<html>app</html>";
    std::ofstream(base_ / "dist" / "assets" / "app.js") << "run()";
    std::ofstream(base_ / "secret.txt") << "top secret";
    // Both links lie inside the served folder but lead outside it, so the path text alone gives no
    // hint; "/up/secret.txt" would reach the secret if links were followed.
    fs::create_directory_symlink(base_, base_ / "dist" / "up");
    fs::create_symlink(base_ / "secret.txt", base_ / "dist" / "secret_link.txt");
    // The program's folder is bin/; the application lies beside it, as the built-in
    // configuration places it.
    files_ = NewFileSystem((base_ / "bin").string(), "../dist");
    server_ = std::make_unique<http::testing::TestServer>(
        http::ServerOptions{.handler = files_.Handler(), .handler_on_io_threads = true});
    ASSERT_TRUE(server_->ok());
  }
  // The server is stopped before its files are removed.
  void TearDown() override {
    server_.reset();
    fs::remove_all(base_);
  }
  // The target enters the request line as written, so dot segments and raw backslashes are not
  // tidied up by a client before they reach the server.
  std::string Get(const std::string& target) {
    return Exchange(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }

  fs::path base_;
  FileSystem_t files_;
  std::unique_ptr<http::testing::TestServer> server_;
};

TEST_F(StaticPort, FilesAndTheApplicationsOwnRoutes) {
  EXPECT_EQ(files_.Root, (base_ / "dist").string());
  struct Case {
    std::string target;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/assets/app.js", "run()"},
                                         {"/", "<html>app</html>"},
                                         {"/boxes/accept/12", "<html>app</html>"},
                                         {"/assets/missing.js", "<html>app</html>"},
                                         {"/a%20b", "<html>app</html>"}}) {
    std::string reply = Get(c.target);
    EXPECT_EQ(StatusOf(reply), 200) << c.target;
    EXPECT_EQ(BodyOf(reply), c.body) << c.target;
  }
}

TEST_F(StaticPort, EveryWayOutOfTheFolderIs404) {
  for (std::string target : {
           "/../secret.txt",
           "/assets/../../secret.txt",
           "/%2e%2e/secret.txt",
           "/%2E%2E%2Fsecret.txt",
           "/%252e%252e/secret.txt",    // encoded twice
           "/%252e%252e%252fsecret.txt",
           "/..%5csecret.txt",          // an encoded backslash
           "/..\\secret.txt",
           "/assets\\..\\..\\secret.txt",
           "/up/secret.txt",            // a link to a folder outside
           "/up/",
           "/secret_link.txt",          // a link to a file outside
           "/%00",
       }) {
    std::string reply = Get(target);
    EXPECT_EQ(StatusOf(reply), 404) << target;
    // The status alone would not show a leak in the body, so both the secret and the entry page
    // are ruled out as well.
    EXPECT_EQ(reply.find("top secret"), std::string::npos) << target;
    EXPECT_EQ(reply.find("<html>app</html>"), std::string::npos) << target;
  }
}

TEST_F(StaticPort, WithoutTheEntryPageAnUnknownPathIs404) {
  // Removed while the server runs: the fallback has to be looked up at request time for this to
  // give 404.
  fs::remove(base_ / "dist" / "index.html");
  EXPECT_EQ(StatusOf(Get("/boxes/accept/12")), 404);
  EXPECT_EQ(StatusOf(Get("/assets/app.js")), 200);
}

// Covers a path beside the program's folder, an absolute one, a trailing slash and an empty one.
// The empty path joins to "/opt/ulvo/", whose last slash is then trimmed.
TEST(NewFileSystem, TheFolderIsAlwaysUnderTheProgramsFolder) {
  struct Case {
    std::string bin, path, root;
  };
  for (const Case& c : std::vector<Case>{{"/opt/ulvo", "../ulvo-plus/dist", "/opt/ulvo-plus/dist"},
                                         {"/opt/ulvo", "/www", "/opt/ulvo/www"},
                                         {"/opt/ulvo", "dist/", "/opt/ulvo/dist"},
                                         {"/opt/ulvo", "", "/opt/ulvo"}}) {
    FileSystem_t f = NewFileSystem(c.bin, c.path);
    EXPECT_EQ(f.Root, c.root) << c.path;
    EXPECT_EQ(f.FallBack, "/index.html");
  }
}

}  // namespace
}  // namespace gzipper
