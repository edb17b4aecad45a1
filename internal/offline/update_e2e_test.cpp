// The program update through the started program: the job of its own list fetches the
// announced version from a file host over TLS, the staff see it pending with its notes and
// start it, and the program runs the installer command and ends. The installer is a script of
// the test's that records how it was called, found first on the program's PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/offline/offline.h"
#include "lib/crypto/crypto.h"

namespace offline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A certificate for the file host on loopback, made into `tmp` (cert.pem, key.pem).
bool MakeCertificate(const fs::path& tmp) {
  const std::string gen =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=files.test "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      (tmp / "key.pem").string() + " -out " + (tmp / "cert.pem").string() + " >/dev/null 2>&1";
  return std::system(gen.c_str()) == 0;
}

// The offline program with every job on, its file host moved from `fake` to `files`, and the
// test's certificate trusted.
e2e::Options_t UpdatingProgram(const fakeremote::Fake_t& fake, const fakeremote::Fake_t& files, const fs::path& tmp) {
  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.no_cron = false;
  std::string config = e2e::OfflineConfig(a);
  const std::string basket = fake.URL("QX_BASKET");
  if (const auto at = config.find(basket); at != std::string::npos) {
    config.replace(at, basket.size(), files.URL("QX_BASKET"));
  }
  e2e::Options_t o;
  o.config = config;
  o.api_port = a.api_port;
  o.env["SSL_CERT_FILE"] = (tmp / "cert.pem").string();
  return o;
}

// Starts the program, stores a staff member's token as the jobs' service token, and starts it
// again, so that the jobs' first run has the token.
void StartWithServiceToken(e2e::Program& program, const std::string& staff) {
  ASSERT_TRUE(program.Start()) << program.Output();
  auto put = program.CallAs(staff, "POST", "/api/login/put_token");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200);
  ASSERT_EQ(program.Stop(), 0);
  ASSERT_TRUE(program.Start()) << program.Output();
}

TEST(UpdateE2e, AnAnnouncedVersionIsFetchedShownAndStartedAndTheProgramEnds) {
  const fs::path tmp = fs::temp_directory_path() / ("update_e2e_" + std::to_string(::getpid()));
  fs::create_directories(tmp / "bin");
  ASSERT_TRUE(MakeCertificate(tmp)) << "openssl could not make the test certificate";
  // The installer stand-in: records its arguments where the test looks.
  {
    std::ofstream script(tmp / "bin" / "cmd");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (tmp / "installer.args").string() << "'\n";
  }
  fs::permissions(tmp / "bin" / "cmd", fs::perms::owner_all);

  const std::string package(70000, 'P');
  const std::string notes = "<html><body>2.40.1</body></html>";
  const std::string package_path = (tmp / "package").string();
  std::ofstream(package_path, std::ios::binary) << package;
  auto md5 = crypto::FileMd5Hex(package_path);
  ASSERT_TRUE(md5);

  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  fake.Set("EXPRESS_API", "/api/v1/velmar/offline_version_get", fakeremote::Json(R"({"app_ver":"2.40.1"})"));
  fakeremote::Fake_t files;
  ASSERT_TRUE(files.StartTls((tmp / "cert.pem").string(), (tmp / "key.pem").string()));
  files.Set("QX_BASKET", "/2.40.1.msi", fakeremote::Reply(200, package));
  files.Set("QX_BASKET", "/2.40.1.msi.md5", fakeremote::Reply(200, *md5 + "\n"));
  files.Set("QX_BASKET", "/2.40.1.release-notes.html", fakeremote::Reply(200, notes));

  e2e::Options_t o = UpdatingProgram(fake, files, tmp);
  ASSERT_NE(o.config.find(files.URL("QX_BASKET")), std::string::npos);
  o.env["PATH"] = (tmp / "bin").string() + ":/usr/bin:/bin";
  e2e::Program program(std::move(o));
  ASSERT_TRUE(e2e::BindOffice(program.folder(), e2e::TestOffice()));

  // The jobs' service token comes from a staff member; the next start's first run has it.
  const std::string staff = e2e::StaffToken();
  StartWithServiceToken(program, staff);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(e2e::Until(
      [&] {
        auto c = program.CallAs(staff, "GET", "/api/update/check");
        return c && c->body == "{\"need_update\":true}\n";
      },
      60s))
      << program.Output();
  const fs::path folder = fs::path(program.folder()) / "update";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(Slurp(folder / "release.msi") == package);
  auto shown = program.CallAs(staff, "GET", "/api/update/release-notes");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, notes);
  EXPECT_EQ(shown->header.Get("Content-Type"), "text/html; charset=utf-8");
  // Without a token the update routes are closed like every other.
  auto anonymous = program.Call("GET", "/api/update/check");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  auto started = program.CallAs(staff, "POST", "/api/update/start");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200);
  EXPECT_EQ(started->body, "");
  EXPECT_EQ(program.Wait(30s), std::optional<int>(0)) << program.Output();
  ASSERT_TRUE(e2e::Until([&] { return fs::exists(tmp / "installer.args"); }, 10s));
  EXPECT_EQ(Slurp(tmp / "installer.args"), "/C\nmsiexec.exe\n/i\n" + (folder / "release.msi").string() + "\n");
  fs::remove_all(tmp);
}

// A file host configured over https is followed to another https address, never to plain
// http: such a package is not downloaded, and nothing becomes pending.
TEST(UpdateE2e, AnHttpsDownloadFollowsRedirectsToHttpsOnly) {
  const fs::path tmp = fs::temp_directory_path() / ("update_redirect_e2e_" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ASSERT_TRUE(MakeCertificate(tmp)) << "openssl could not make the test certificate";

  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  fake.Set("EXPRESS_API", "/api/v1/velmar/offline_version_get", fakeremote::Json(R"({"app_ver":"2.40.1"})"));
  fakeremote::Fake_t plain;  // the same files, over plain http
  ASSERT_TRUE(plain.Start());
  plain.Set("QX_BASKET", "*", fakeremote::Reply(200, "P"));
  fakeremote::Fake_t files;
  ASSERT_TRUE(files.StartTls((tmp / "cert.pem").string(), (tmp / "key.pem").string()));
  auto moved = [](const std::string& to) {
    fakeremote::Answer_t a = fakeremote::Reply(302);
    a.Header.Set("Location", to);
    return a;
  };
  // The checksum moved within https (followed), the package to plain http (refused).
  files.Set("QX_BASKET", "/2.40.1.msi.md5", moved(files.URL("QX_BASKET") + "/moved/2.40.1.msi.md5"));
  files.Set("QX_BASKET", "/moved/2.40.1.msi.md5", fakeremote::Reply(200, "00000000000000000000000000000000\n"));
  files.Set("QX_BASKET", "/2.40.1.msi", moved(plain.URL("QX_BASKET") + "/2.40.1.msi"));

  e2e::Options_t o = UpdatingProgram(fake, files, tmp);
  ASSERT_NE(o.config.find(files.URL("QX_BASKET")), std::string::npos);
  e2e::Program program(std::move(o));
  ASSERT_TRUE(e2e::BindOffice(program.folder(), e2e::TestOffice()));
  const std::string staff = e2e::StaffToken();
  StartWithServiceToken(program, staff);
  if (HasFatalFailure()) return;

  auto fetched = [&](const std::string& path) {
    for (const auto& c : files.Calls("QX_BASKET")) {
      if (c.Path == path) return true;
    }
    return false;
  };
  ASSERT_TRUE(e2e::Until([&] { return fetched("/moved/2.40.1.msi.md5") && fetched("/2.40.1.msi"); }, 60s))
      << program.Output();
  ASSERT_TRUE(e2e::Until(
      [&] {
        const std::string log = program.ReadFile("debug.log");
        return log.find("CRON offline_check_updates: ") != std::string::npos &&
               log.find("2.40.1.msi") != std::string::npos && log.find("ERROR") != std::string::npos;
      },
      10s))
      << program.ReadFile("debug.log");
  EXPECT_TRUE(plain.Calls().empty());
  auto check = program.CallAs(staff, "GET", "/api/update/check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->body, "{\"need_update\":false}\n");
  EXPECT_FALSE(fs::exists(fs::path(program.folder()) / "update" / "release.msi"));
  EXPECT_EQ(program.Stop(), 0);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace offline
