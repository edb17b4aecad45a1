// The program update in process: the job's runs against the fake relay service and a fake file
// host over TLS with a certificate authority of the test's own, the routes on what the job
// left, and the start through a recording launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/config/update.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/globals/globals.h"
#include "internal/offline/cron_lists.h"
#include "internal/offline/offline.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/crypto/crypto.h"
#include "lib/http/httptest.h"

namespace offline {
namespace {

namespace fs = std::filesystem;
using frame::testing::FakeServices;
using frame::testing::LocalStore;

// The text ends in three control bytes, so comparing the stored package with it also covers
// content that is not plain text.
constexpr std::string_view kPackage = "MSI package bytes \x01\x02\x03";
constexpr std::string_view kNotes = "<html><body>what is new</body></html>";

// The digest function reads a path, so the text goes through a temporary file named after the
// process id. A failed digest comes back as an empty string.
std::string Md5Of(std::string_view text) {
  const auto path = fs::temp_directory_path() / ("update_md5_" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement. That flushes and closes the file
  // before the digest reads it.
  std::ofstream(path, std::ios::binary) << text;
  auto md5 = crypto::FileMd5Hex(path.string());
  fs::remove(path);
  return md5 ? *md5 : std::string();
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a signed char can hold, hence the cast to
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether `body` is the error reply with this code and text.
bool Refused(const std::string& body, int code, std::string_view text) {
  // Quotes and backslashes are escaped as in a JSON string, so the text exec: "cmd": not found is
  // searched for as exec: \"cmd\": not found.
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return body.find("\"code\":" + std::to_string(code)) != std::string::npos &&
         body.find("\"" + quoted + "\"") != std::string::npos;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Tests that care
// about absence therefore ask fs::exists as well.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A self-signed certificate for 127.0.0.1: its own authority, trusted through SSL_CERT_FILE.
struct Pki {
  // A constructor cannot use the ASSERT macros, which return from the function, so the outcome is
  // kept in `ok` and SetUp asserts on it.
  Pki() {
    dir = fs::temp_directory_path() / ("update_pki_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The subjectAltName entry is needed because a client that connects by IP address checks that
    // entry and not the common name files.test. -nodes leaves the key without a passphrase, so the
    // fake host can load it unattended.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=files.test "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Pki() { fs::remove_all(dir); }
  fs::path dir;
  bool ok = false;
};

// Fixture that runs the job and the route handlers directly on one frame. The fake relay service
// announces versions, files_ serves the packages, and both the job and the routes work in folder_.
// The build, the pending version, the launcher and the ender are process-wide, so SetUp and
// TearDown reset them between tests.
class Update : public ::testing::Test {
 protected:
  // The order matters: the host must be listening before its URL goes into the config, and the
  // certificate variable must be set before the frame makes its clients. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(pki_.ok) << "openssl could not make the test certificate";
    ASSERT_TRUE(files_.StartTls((pki_.dir / "cert.pem").string(), (pki_.dir / "key.pem").string()));
    // The clients read it when they are made, which the frame does.
    ::setenv("SSL_CERT_FILE", (pki_.dir / "cert.pem").c_str(), 1);
    // The variable is set just around this construction. A frame made later in the same process,
    // as in AnUntrustedFileHostIsRefused, then does not trust the test's certificate.
    services_ = std::make_unique<FakeServices>(true, [this](config::Config_t& cfg) {
      cfg.DB["sqlite"] = store_.entry;
      cfg.HttpService["QX_BASKET"].Urls = {files_.URL("QX_BASKET")};
    });
    ::unsetenv("SSL_CERT_FILE");
    folder_ = store_.dir / "update";
    fs::create_directories(folder_);
    h().update_folder = folder_.string();
    // The build is global to the process, so the earlier value is kept for TearDown to put back.
    build_ = globals::BUILD.Load();
    // The running build carries a -win suffix while announcements do not. An announced 2.36.3
    // still counts as this build.
    globals::BUILD.Store("2.36.3-win");
    config::UPDATER.SetUpdateVer({}, false);
  }
  // Dropping the launcher and the ender matters because the lambdas a test installs capture its
  // local variables by reference, and those are gone once the test body returns.
  void TearDown() override {
    globals::BUILD.Store(build_);
    config::UPDATER.SetUpdateVer({}, false);
    config::SetLauncher({});
    config::SetEnder({});
  }

  void Bind(std::int64_t office) { store_.Bind(office); }
  // Sets both version replies at once, the office's own and the general one. The status applies to
  // the office's reply, while the general one keeps its default.
  void Announce(std::string_view office_reply, std::string_view general_reply, int office_status = 200) {
    services_->fake.Set("EXPRESS_API", "/api/v1/velmar/offline_version_get",
                        fakeremote::Json(std::string(office_reply), office_status));
    services_->fake.Set("EXPRESS_API", "/api/v1/velmar/offline_actual_get",
                        fakeremote::Json(std::string(general_reply)));
  }
  // The host's files of one version: the package, its checksum text and the notes.
  void Host(const std::string& version, std::string_view package, const std::string& checksum,
            std::string_view notes = kNotes) {
    // The checksum is served exactly as given, so a test can add a line end, change the case or
    // append a file name.
    files_.Set("QX_BASKET", "/" + version + ".msi", fakeremote::Reply(200, std::string(package)));
    files_.Set("QX_BASKET", "/" + version + ".msi.md5", fakeremote::Reply(200, checksum));
    files_.Set("QX_BASKET", "/" + version + ".release-notes.html", fakeremote::Reply(200, std::string(notes)));
  }
  // Paths come in the order the host recorded them. Comparing the whole vector therefore checks
  // the order of the downloads and that nothing else was asked for.
  std::vector<std::string> HostPaths() {
    std::vector<std::string> out;
    for (const auto& c : files_.Calls("QX_BASKET")) out.push_back(c.Path);
    return out;
  }
  // The query is appended when there is one, so the office id sent with the request shows up in
  // the comparison.
  std::vector<std::string> VersionCalls() {
    std::vector<std::string> out;
    for (const auto& c : services_->fake.Calls("EXPRESS_API"))
      out.push_back(c.Path + (c.RawQuery.empty() ? "" : "?" + c.RawQuery));
    return out;
  }
  // Err is a status that tests as true on success, so ASSERT_TRUE(Run().Err) means the job passed
  // without an error.
  CronOut_t Run() { return CRON_offline_check_updates(h(), ctx_, base::Time::Now()); }
  // Calls the handler directly with a GET, whatever method the route has in the started program.
  // Routing and the token check play no part here.
  http::httptest::ResponseRecorder Call(frame::Handler_t route, std::string_view target = "/") {
    http::httptest::ResponseRecorder w;
    auto r = http::httptest::NewRequest("GET", target);
    route(h(), w, r);
    return w;
  }
  // Usable once SetUp has made services_; before that the pointer is null.
  frame::Frame_t& h() { return *services_->h; }

  // Members are destroyed in reverse order, so the frame in services_ goes before the store and
  // the file host its config refers to, and the certificate directory is removed after them.
  base::Context ctx_;
  Pki pki_;
  fakeremote::Fake_t files_;
  LocalStore store_;
  std::unique_ptr<FakeServices> services_;
  fs::path folder_;
  std::string build_;
};

TEST_F(Update, AnAnnouncedVersionIsDownloadedCheckedAndPendingWithItsNotes) {
  Bind(12);
  Announce(R"({"app_ver":"2.36.4"})", R"({"version":"2.36.0"})");
  // The line end after the digest must not count as part of it, or the comparison would fail.
  Host("2.36.4", kPackage, Md5Of(kPackage) + "\r\n");

  auto out = Run();
  ASSERT_TRUE(out.Err) << out.Err.error().Text();
  EXPECT_FALSE(out.RunAgain);
  // The office's own version wins; the general one is not asked.
  EXPECT_EQ(VersionCalls(), std::vector<std::string>{"/api/v1/velmar/offline_version_get?office_id=12"});
  EXPECT_EQ(services_->fake.Calls("EXPRESS_API").at(0).Header.Get("Authorization"), "Bearer svc-token");
  // The checksum is fetched before the package, so a version without one costs no package
  // download. The notes come last.
  EXPECT_EQ(HostPaths(), (std::vector<std::string>{"/2.36.4.msi.md5", "/2.36.4.msi", "/2.36.4.release-notes.html"}));
  EXPECT_EQ(Slurp(folder_ / "release.msi"), kPackage);
  EXPECT_EQ(Slurp(folder_ / "release-notes.html"), kNotes);
  EXPECT_FALSE(fs::exists(folder_ / "release-notes.html_"));
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "release.msi").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the owner may write,
  // others may just read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The pair holds the version and whether it is pending.
  EXPECT_EQ(config::UPDATER.GetUpdateVer(), std::make_pair(std::string("2.36.4"), true));

  EXPECT_EQ(Call(&UpdateCheck).body, "{\"need_update\":true}\n");
  auto notes = Call(&UpdateReleaseNotes);
  EXPECT_EQ(notes.Status(), 200);
  EXPECT_EQ(notes.body, kNotes);
  // The handler sets no type itself. In the started program the same reply carries text/html, so
  // it is added outside the handler.
  EXPECT_FALSE(notes.header.Has("Content-Type"));

  // The same version again: nothing is fetched.
  files_.ClearCalls();
  ASSERT_TRUE(Run().Err);
  EXPECT_TRUE(HostPaths().empty());
}

TEST_F(Update, TheRunningVersionAndAnUnboundStoreAndFailedVersionRequests) {
  // Not bound: only the general request, and its version is the running build.
  Announce(R"({"app_ver":"9.9.9"})", R"({"version":"2.36.3"})");
  // The unused office reply names 9.9.9, so asking for it by mistake would show up as a download.
  // The general 2.36.3 matches the build 2.36.3-win, and the job ends without one.
  ASSERT_TRUE(Run().Err);
  EXPECT_EQ(VersionCalls(), std::vector<std::string>{"/api/v1/velmar/offline_actual_get"});
  EXPECT_TRUE(HostPaths().empty());
  EXPECT_FALSE(config::UPDATER.GetUpdateVer().second);

  Bind(12);
  // error_has is a part of the job's error text, not the whole of it.
  struct Case {
    std::string office_reply;
    int office_status;
    std::string general_reply;
    std::string error_has;
  } cases[] = {
      // A refusal of the office's request has no fall-back to the general one.
      {R"({"error":"x"})", 404, R"({"version":"2.36.9"})", "404 "},
      {"{}", 200, "{}", "no version from source"},
      // The server's text goes into the host's paths only when it is a plain version.
      {R"({"app_ver":"../../etc/passwd"})", 200, "{}", "bad version text"},
      {R"({"app_ver":"2.36.4?x=1"})", 200, "{}", "bad version text"},
  };
  for (const auto& c : cases) {
    services_->fake.ClearCalls();
    Announce(c.office_reply, c.general_reply, c.office_status);
    auto out = Run();
    ASSERT_FALSE(out.Err) << c.office_reply;
    EXPECT_NE(out.Err.error().Text().find(c.error_has), std::string::npos) << out.Err.error().Text();
    EXPECT_TRUE(services_->Logged("CRON offline_check_updates: ")) << c.office_reply;
    // The host's calls are not cleared between the cases: none of these runs may reach it, so the
    // list stays empty throughout.
    EXPECT_TRUE(HostPaths().empty()) << c.office_reply;
  }
  // 404 of the office's request: the general one is not asked.
  services_->fake.ClearCalls();
  // The general reply offers a newer version on purpose. A fall-back to it would add a second path
  // to the calls compared below.
  Announce(R"({})", R"({"version":"2.36.9"})", 404);
  (void)Run();
  EXPECT_EQ(VersionCalls(), std::vector<std::string>{"/api/v1/velmar/offline_version_get?office_id=12"});
  // The general version is taken when the office's reply names none.
  Announce(R"({})", R"({"version":"2.36.3"})");
  // Success shows that the general version was used: with neither reply naming one, the job fails
  // with "no version from source", as in the table above.
  EXPECT_TRUE(Run().Err);
}

TEST_F(Update, AChecksumMismatchOrMissingFilesLeaveNothingPending) {
  Bind(12);
  const std::string md5 = Md5Of(kPackage);
  // The host is set up by a function and not by data, because some cases first serve a complete
  // version and then replace one of its files. The cases share the folder, so each starts with
  // what the one before left there.
  struct Case {
    std::string name;
    std::function<void()> host;
    bool job_error;
    // In the "no checksum" case the previous run left a package, and "-" expects it to be gone.
    // The old file must be removed even when no new one is fetched. A 404 for the package is no
    // job error: its body "not here" is stored and then fails the digest check, while a 500 is an
    // error and leaves no file.
    std::string package_after;  // what the package file holds afterwards ("-": no file)
  } cases[] = {
      {"upper case", [&] { Host("2.36.4", kPackage, Upper(md5)); }, false, std::string(kPackage)},
      {"digest and name", [&] { Host("2.36.4", kPackage, md5 + "  release.msi"); }, false, std::string(kPackage)},
      {"no checksum",
       [&] {
         Host("2.36.4", kPackage, md5);
         files_.Set("QX_BASKET", "/2.36.4.msi.md5", fakeremote::Reply(404, "gone"));
       },
       false, "-"},
      {"no package",
       [&] {
         Host("2.36.4", kPackage, md5);
         files_.Set("QX_BASKET", "/2.36.4.msi", fakeremote::Reply(404, "not here"));
       },
       false, "not here"},
      {"host fails",
       [&] {
         Host("2.36.4", kPackage, md5);
         files_.Set("QX_BASKET", "/2.36.4.msi", fakeremote::Reply(500, "broken"));
       },
       true, "-"},
  };
  Announce(R"({"app_ver":"2.36.4"})", "{}");
  for (const auto& c : cases) {
    c.host();
    auto out = Run();
    // The status is negated to a bool: job_error is true where the job itself must report a
    // failure, not where the update is merely left out.
    EXPECT_EQ(!out.Err, c.job_error) << c.name;
    EXPECT_FALSE(config::UPDATER.GetUpdateVer().second) << c.name;
    if (c.package_after == "-") {
      EXPECT_FALSE(fs::exists(folder_ / "release.msi")) << c.name;
    } else {
      EXPECT_EQ(Slurp(folder_ / "release.msi"), c.package_after) << c.name;
    }
    EXPECT_EQ(Call(&UpdateCheck).body, "{\"need_update\":false}\n") << c.name;
    EXPECT_TRUE(Refused(Call(&UpdateApplication).body, 404, "update is not needed")) << c.name;
  }
  // This line comes from the "upper case" case. The computed digest is named first and the host's
  // text second, and they differ in case alone, so the comparison is exact.
  EXPECT_TRUE(services_->Logged("CRON offline_check_updates: wrong md5: " + md5 + "; expected: " + Upper(md5)));
}

TEST_F(Update, ANewerAnnouncementClearsThePendingOneBeforeItsDownload) {
  Bind(12);
  Announce(R"({"app_ver":"2.36.4"})", "{}");
  Host("2.36.4", kPackage, Md5Of(kPackage));
  ASSERT_TRUE(Run().Err);
  ASSERT_TRUE(config::UPDATER.GetUpdateVer().second);

  Announce(R"({"app_ver":"2.36.5"})", "{}");
  // The digest is well formed but does not belong to "newer", so the new package is stored and
  // then rejected.
  Host("2.36.5", "newer", "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(Run().Err);
  // The pending mark of 2.36.4 must go although that package had passed its check, because
  // release.msi now holds the bytes of another version.
  EXPECT_FALSE(config::UPDATER.GetUpdateVer().second);
  EXPECT_EQ(Slurp(folder_ / "release.msi"), "newer");
  EXPECT_TRUE(Refused(Call(&UpdateApplication).body, 404, "update is not needed"));
  // Notes of 404 do not stop an update; the earlier notes stay.
  Host("2.36.5", "newer", Md5Of("newer"));
  // Set after Host, so it replaces the notes that Host had just put there. With the right digest
  // now served, the same version is tried again and accepted.
  files_.Set("QX_BASKET", "/2.36.5.release-notes.html", fakeremote::Reply(404));
  ASSERT_TRUE(Run().Err);
  EXPECT_EQ(config::UPDATER.GetUpdateVer(), std::make_pair(std::string("2.36.5"), true));
  EXPECT_EQ(Slurp(folder_ / "release-notes.html"), kNotes);
}

TEST_F(Update, TheStartRunsTheInstallerOnTheCheckedPackageOnly) {
  Bind(12);
  Announce(R"({"app_ver":"2.36.4"})", "{}");
  Host("2.36.4", kPackage, Md5Of(kPackage));
  ASSERT_TRUE(Run().Err);

  // Each start adds its argument list here, the refused one included.
  std::vector<std::vector<std::string>> started;
  int ended = 0;
  // Captured by reference, so the test can change the outcome between two calls without installing
  // another launcher.
  base::Status launch_result;
  config::SetLauncher([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return launch_result;
  });
  config::SetEnder([&] { ++ended; });

  // An installer that cannot start: 400 with its error, and the program goes on.
  launch_result = base::Fail("exec: \"cmd\": not found");
  auto refused = Call(&UpdateApplication);
  EXPECT_TRUE(Refused(refused.body, 400, "exec: \"cmd\": not found")) << refused.body;
  // The ender must not run when the launch failed, or the program would end with no installer
  // started.
  EXPECT_EQ(ended, 0);

  launch_result = {};
  auto ok = Call(&UpdateApplication);
  EXPECT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.body, "");
  // The handler has to push the reply out itself, since the program ends as part of this request.
  EXPECT_GE(ok.flushes, 1);
  EXPECT_EQ(ended, 1);
  const std::vector<std::string> command{"cmd", "/C", "msiexec.exe", "/i", (folder_ / "release.msi").string()};
  // Two entries: the launch that was refused and the one that succeeded.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started.back(), command);

  // A package changed after its check is not started, and the update no longer counts.
  std::ofstream(folder_ / "release.msi", std::ios::binary | std::ios::app) << "tampered";
  // The appended bytes change the digest, so the check made at the start, not just the one after
  // the download, has to catch it. The counts below stay at two launches and one end.
  auto changed = Call(&UpdateApplication);
  EXPECT_TRUE(Refused(changed.body, 404, "update is not needed")) << changed.body;
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(Call(&UpdateCheck).body, "{\"need_update\":false}\n");
}

TEST_F(Update, TheBuildResetMakesTheRunningVersionComeAgain) {
  Bind(12);
  Announce(R"({"app_ver":"2.36.3"})", "{}");
  Host("2.36.3", kPackage, Md5Of(kPackage));
  ASSERT_TRUE(Run().Err);
  EXPECT_TRUE(HostPaths().empty());

  // Without a build parameter the running build becomes empty. The announced 2.36.3 then no longer
  // equals it and is downloaded like a new version.
  auto reset = Call(&UpdateResetBuild, "/api/update/reset-build");
  EXPECT_EQ(reset.Status(), 200);
  EXPECT_EQ(reset.body, "");
  EXPECT_EQ(globals::BUILD.Load(), "");
  ASSERT_TRUE(Run().Err);
  EXPECT_EQ(config::UPDATER.GetUpdateVer(), std::make_pair(std::string("2.36.3"), true));
  (void)Call(&UpdateResetBuild, "/api/update/reset-build?build=2.37.0-win");
  // A build parameter is stored as given, suffix included.
  EXPECT_EQ(globals::BUILD.Load(), "2.37.0-win");
}

TEST_F(Update, TheStartUpFetchAsksForTheRunningBuildsNotesOnlyWhenThereAreNone) {
  // The host has none: nothing is left, and the notes route answers 404 with the open error.
  ASSERT_TRUE(CRON_get_release_notes_once(h(), ctx_).Err);
  // The notes are asked for under the full build text with its -win suffix, whereas the job uses
  // the announced version.
  EXPECT_EQ(HostPaths(), std::vector<std::string>{"/2.36.3-win.release-notes.html"});
  EXPECT_FALSE(fs::exists(folder_ / "release-notes.html"));
  auto none = Call(&UpdateReleaseNotes);
  EXPECT_TRUE(
      Refused(none.body, 404, "open " + (folder_ / "release-notes.html").string() + ": No such file or directory"))
      << none.body;
  EXPECT_TRUE(services_->Logged("ReleaseNotes: open "));

  files_.Set("QX_BASKET", "/2.36.3-win.release-notes.html", fakeremote::Reply(200, "notes of the running build"));
  // The failed first fetch left no file, so this call asks again. Once the file exists, the third
  // call below sends no request.
  ASSERT_TRUE(CRON_get_release_notes_once(h(), ctx_).Err);
  EXPECT_EQ(Slurp(folder_ / "release-notes.html"), "notes of the running build");
  files_.ClearCalls();
  ASSERT_TRUE(CRON_get_release_notes_once(h(), ctx_).Err);
  EXPECT_TRUE(HostPaths().empty());
  EXPECT_TRUE(services_->Logged("CRON CRON_get_release_notes_once: downloaded 2.36.3-win"));
}

TEST_F(Update, AnUntrustedFileHostIsRefused) {
  Bind(12);
  // A frame made without the test's authority trusts only the system's.
  auto plain = std::make_unique<FakeServices>(true, [this](config::Config_t& cfg) {
    cfg.DB["sqlite"] = store_.entry;
    cfg.HttpService["QX_BASKET"].Urls = {files_.URL("QX_BASKET")};
  });
  // The second frame works in the fixture's folder, so the last check looks where its download
  // would have landed.
  plain->h->update_folder = folder_.string();
  plain->fake.Set("EXPRESS_API", "/api/v1/velmar/offline_version_get", fakeremote::Json(R"({"app_ver":"2.36.4"})"));
  Host("2.36.4", kPackage, Md5Of(kPackage));
  // Run() would use the fixture's frame, which trusts the certificate, so the job is called here
  // with the other one. The version request succeeds and the refusal comes from the file host.
  auto out = CRON_offline_check_updates(*plain->h, ctx_, base::Time::Now());
  EXPECT_FALSE(out.Err);
  EXPECT_FALSE(config::UPDATER.GetUpdateVer().second);
  EXPECT_FALSE(fs::exists(folder_ / "release.msi"));
}

TEST(UpdateList, OfflineOnlyWithTheJobEvery600Seconds) {
  // The flag chooses the offline program. The online one gets an empty list.
  FakeServices online(false);
  EXPECT_TRUE(UpdateList(*online.h).empty());
  FakeServices offline(true);
  auto list = UpdateList(*offline.h);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].IdleDelay, std::chrono::seconds(600));
}

}  // namespace
}  // namespace offline
