// The small pages, the prefix proxies, the operators' pages and the file pages of the started
// program, spoken to over HTTP as the workplace and the operators do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/globals/globals.h"
#include "lib/base/json.h"

namespace ulvo_api {
namespace {

// The origin the test deployments allow.
constexpr std::string_view kAppOrigin = "http://app.example";

// The offline edition, its services on one fake, and a log file of three lines in its folder.
class Pages : public ::testing::Test {
 protected:
  // The order matters: the fake has to be listening before its address goes into the
  // configuration, and the port has to be picked before both the configuration and the options
  // take it. A fatal failure here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake_.Base();
    a.extra = "CorsOrigins: [\"" + std::string(kAppOrigin) + "\"]";
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    o.files["logs/a.txt"] = "a\nb\nc\n";
    p_ = std::make_unique<e2e::Program>(std::move(o));
    ASSERT_TRUE(p_->Start()) << p_->Output();
    token_ = e2e::StaffToken();
  }
  void TearDown() override {
    // p_ is still null when the fake failed to start, because SetUp returned before making the
    // program.
    if (p_) p_->Stop();
  }

  // Sends a GET with the staff token added to a copy of the caller's fields, replacing any
  // Authorization among them. A failed call is recorded without ending the test and yields an
  // empty reply, so the caller's own checks then fail as well.
  e2e::Reply_t Get(const std::string& target, const http::Header& header = {}) {
    http::Header h = header;
    h.Set("Authorization", "Bearer " + token_);
    auto r = p_->Call("GET", target, "", h);
    EXPECT_TRUE(r) << target << ": " << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }

  // Declared before p_ and so destroyed after it: the program can still reach its services while
  // it goes down.
  fakeremote::Fake_t fake_;
  std::unique_ptr<e2e::Program> p_;
  std::string token_;
};

TEST_F(Pages, VersionNeedsNoTokenAndTheStatisticsShowItAtOnce) {
  // Called directly and not through Get, which would add a token. It also has to come first, since
  // the statistics pages below are searched for the traces of this one request.
  auto v = p_->Call("GET", "/api/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  auto doc = base::ParseJson(v->body);
  ASSERT_TRUE(doc) << v->body;
  // Only db_version has to be present; db_dirty and db_error are checked when the reply has them.
  // Without the flag, a reply lacking db_version would pass the loop unnoticed.
  bool version = false;
  for (const auto& m : doc->Root().Members()) {
    if (m.key == "db_version") {
      EXPECT_TRUE(m.value.IsNumber()) << v->body;
      version = true;
    }
    if (m.key == "db_dirty") {
      EXPECT_EQ(m.value.Raw(), "false");
    }
    if (m.key == "db_error") {
      EXPECT_TRUE(m.value.IsNull()) << v->body;
    }
  }
  EXPECT_TRUE(version) << v->body;

  auto sql = Get("/debug/sql_often?order=1");
  EXPECT_EQ(sql.status, 200);
  // rfind with position 0 can match only at the very start, so this is a "starts with" check.
  EXPECT_EQ(sql.body.rfind("<table border=1>\n", 0), 0u) << sql.body;
  EXPECT_NE(sql.body.find("<tr><td>{localhost db_version}</td>"), std::string::npos) << sql.body;

  auto often = Get("/debug/often");
  EXPECT_EQ(often.header.Get("Content-Type"), "text/html; charset=utf-8");
  // The closing brace belongs to the searched text, so a longer page name that merely begins with
  // /api/version does not match.
  EXPECT_NE(often.body.find("/api/version}"), std::string::npos) << often.body;

  auto v2 = Get("/debug/v2/often");
  EXPECT_NE(v2.body.find(R"("service":"ketrovan-back")"), std::string::npos) << v2.body;
  EXPECT_NE(v2.body.find(R"("office_id":0)"), std::string::npos);
  EXPECT_NE(v2.body.find(R"("name":"/api/version")"), std::string::npos) << v2.body;

  EXPECT_EQ(Get("/debug/show_franchise").body, "# 0\n");
  auto size = Get("/debug/size");
  EXPECT_NE(size.body.find("SHARDS "), std::string::npos) << size.body;
  EXPECT_NE(size.body.find("DB sqlite          : {"), std::string::npos) << size.body;
  EXPECT_EQ(Get("/debug/tokens").body.rfind("# FOUND: keys=", 0), 0u);
}

TEST_F(Pages, AProxyRelaysAndRefusesAWayOut) {
  fakeremote::Answer_t answer;
  answer.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t&) {
    w.Headers().Set("X-A", "1");
    w.WriteHeader(201);
    (void)w.Write("ok");
  };
  fake_.Set("MOTIVATOR", "/v1/x", answer);
  http::Header h;
  // Sent so that its absence from the call the fake records, checked below, shows that the proxy
  // dropped it.
  h.Set("Accept-Encoding", "gzip");
  auto r = Get("/api/motivator/v1/x?y=1", h);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.header.Get("X-A"), "1");
  EXPECT_EQ(r.body, "ok");
  auto calls = fake_.Calls("MOTIVATOR");
  // Fatal on purpose: calls[0] below would read past the end of an empty list.
  ASSERT_EQ(calls.size(), 1u);
  // The proxy cuts its own prefix and passes the query on: /api/motivator/v1/x?y=1 reaches the
  // service as path /v1/x with query y=1.
  EXPECT_EQ(calls[0].Path, "/v1/x");
  EXPECT_EQ(calls[0].RawQuery, "y=1");
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer " + token_);
  EXPECT_FALSE(calls[0].Header.Has("Accept-Encoding"));

  // Forgets the relayed call above, so that the empty list at the end speaks for the two refused
  // paths alone.
  fake_.ClearCalls();
  // The first path shares the prefix's letters but goes on with ".evil" where a slash is due; the
  // second hides ".." behind percent-encoding. Both must end in 404 without a call to the service.
  EXPECT_EQ(Get("/api/motivator.evil/x").status, 404);
  EXPECT_EQ(Get("/api/motivator/%2e%2e/x").status, 404);
  EXPECT_TRUE(fake_.Calls("MOTIVATOR").empty());
}

TEST_F(Pages, FilePagesServeTheProgramsFolderOnly) {
  const std::string log = p_->folder() + "/logs/a.txt";
  EXPECT_EQ(Get("/debug/tailfile?f=" + log + "&n=1").body, "c\n");
  // No line of the file holds a capital B, so nothing is left. If g were ignored, the reply would
  // be "c\n" as above.
  EXPECT_EQ(Get("/debug/tailfile?f=" + log + "&n=1&g=B").body, "");
  auto d = Get("/debug/download?f=" + log);
  EXPECT_EQ(d.body, "a\nb\nc\n");
  EXPECT_EQ(d.header.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(d.header.Get("Content-Disposition").rfind("attachment; filename=\"a.txt\"", 0), 0u);
  // The local database holds the staff's login-code digests: neither it nor the files SQLite
  // keeps beside it leave, by any spelling of their names.
  const std::vector<std::string> refused_files = {"../x", "/etc/passwd", "configs/token.key", "database.sqlite",
                                                  "./database.sqlite-wal", "logs/../database.sqlite-shm",
                                                  p_->folder() + "/database.sqlite"};
  for (const std::string& f : refused_files) {
    auto refused = Get("/debug/download?f=" + f);
    EXPECT_NE(refused.body.find("file not allowed"), std::string::npos) << f << ": " << refused.body;
    // A SQLite database file begins with these words, so finding them would mean that content
    // followed the refusal text.
    EXPECT_EQ(refused.body.find("SQLite format"), std::string::npos) << f;
  }
  EXPECT_EQ(Get("/debug/tailfile?f=database.sqlite&n=1").body, "file not allowed\n");
  // A pattern reaches the logs and is refused the database, file by file.
  auto tail = Get("/debug/tailfile?f=" + p_->folder() + "/database.sqlite*&n=1");
  // Only the beginning is compared, because the pattern can also match the files SQLite keeps
  // beside the database, each adding a line of its own.
  EXPECT_TRUE(tail.body.starts_with("file not allowed\n")) << tail.body;
  EXPECT_EQ(tail.body.find("SQLite format"), std::string::npos);
  auto list = Get("/debug/showfile?f=" + p_->folder() + "/logs");
  EXPECT_NE(list.body.find("<td>a.txt</td>"), std::string::npos) << list.body;
  // The listing still names the database.
  auto top = Get("/debug/showfile");
  EXPECT_NE(top.body.find("<td>database.sqlite</td>"), std::string::npos) << top.body;
  // The whole body is compared, so not one entry of the refused folder can slip into the table.
  EXPECT_EQ(Get("/debug/showfile?f=/etc").body, "<table>\nfile not allowed\n</table>\n");
}

TEST_F(Pages, AnAllowedOriginIsEchoedWithVaryAndAProxiedReplyCarriesOnlyTheFramesCors) {
  http::Header h;
  h.Set("Origin", std::string(kAppOrigin));
  auto v = Get("/api/version", h);
  EXPECT_EQ(v.header.Get("Access-Control-Allow-Origin"), kAppOrigin);
  // Values gives every value of the field, so comparing with a list of one also catches a repeated
  // Vary.
  EXPECT_EQ(v.header.Values("Vary"), (std::vector<std::string>{"Origin"}));
  // Another origin gets no CORS fields.
  http::Header other;
  other.Set("Origin", "http://other.example");
  auto refused = Get("/api/version", other);
  EXPECT_FALSE(refused.header.Has("Access-Control-Allow-Origin"));

  // A service that answers CORS of its own, for any origin.
  fakeremote::Answer_t answer;
  answer.Handler = [](http::ResponseWriter& w, const fakeremote::Call_t&) {
    w.Headers().Set("Access-Control-Allow-Origin", "*");
    w.Headers().Set("Access-Control-Allow-Methods", "DELETE");
    // Spelled in lower case because field names are case-insensitive: the proxy has to drop the
    // field however the service writes it.
    w.Headers().Set("access-control-expose-headers", "X-Secret");
    w.Headers().Set("X-A", "1");
    (void)w.Write("ok");
  };
  fake_.Set("MOTIVATOR", "/v1/x", answer);
  auto r = Get("/api/motivator/v1/x", h);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header.Get("X-A"), "1");
  // The service's "*" must be replaced, not joined: browsers reject a reply with two
  // Access-Control-Allow-Origin values. Likewise the service's DELETE gives way to the frame's "*"
  // below.
  EXPECT_EQ(r.header.Values("Access-Control-Allow-Origin"), (std::vector<std::string>{std::string(kAppOrigin)}));
  EXPECT_EQ(r.header.Values("Access-Control-Allow-Methods"), (std::vector<std::string>{"*"}));
  EXPECT_FALSE(r.header.Has("Access-Control-Expose-Headers"));
  EXPECT_EQ(r.header.Values("Vary"), (std::vector<std::string>{"Origin"}));
  // The service's fields do not open the reply to an origin the frame refuses.
  auto stranger = Get("/api/motivator/v1/x", other);
  // The call is still relayed and answered for a refused origin; only the CORS fields are missing,
  // and it is the browser that then keeps the reply from the page.
  EXPECT_EQ(stranger.body, "ok");
  EXPECT_FALSE(stranger.header.Has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(stranger.header.Has("Access-Control-Allow-Methods"));
}

// With the relay in use, a proxied call goes through it with the program's own relay fields,
// whatever relay fields the caller sent.
TEST(RelayedProxy, TheCallersRelayFieldsAreDroppedAndTheProgramsOwnSent) {
  // Starts a program of its own instead of using the Pages fixture, whose configuration does not
  // set use_proxy.
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.use_proxy = true;
  e2e::Options_t o;
  o.config = e2e::OfflineConfig(a);
  o.api_port = a.api_port;
  e2e::Program p(std::move(o));
  ASSERT_TRUE(p.Start()) << p.Output();
  fake.Set("MOTIVATOR", "/v1/x", fakeremote::Reply(200, "ok"));

  const std::string token = e2e::StaffToken();
  http::Header h;
  h.Set("Authorization", "Bearer " + token);
  // This field and the three after it are ones the caller must have no say in. The checks below
  // expect the call to be relayed all the same, with one value in each of the other three.
  h.Set("X-No-Proxy", "true");
  h.Set("X-Query", "http://evil.example/steal");
  h.Set("X-Build", "evil-build");
  h.Set("X-Version", "evil-version");
  auto r = p.Call("GET", "/api/motivator/v1/x?y=1", "", h);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  const auto calls = fake.Calls("MOTIVATOR");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].Relayed);
  EXPECT_EQ(calls[0].Path, "/v1/x");
  // The target is built from the configured service address and the request's remaining path and
  // query, so the caller's URL appears neither in place of it nor beside it.
  EXPECT_EQ(calls[0].Header.Values("X-Query"), (std::vector<std::string>{fake.URL("MOTIVATOR") + "/v1/x?y=1"}));
  // The expected build is read from the test's own globals, so the test and the program must carry
  // the same one.
  EXPECT_EQ(calls[0].Header.Values("X-Build"), (std::vector<std::string>{globals::BUILD.Load()}));
  // The version with the program's name, as the program was started.
  EXPECT_EQ(calls[0].Header.Values("X-Version"), (std::vector<std::string>{"ulvo-api-" + globals::Version(false)}));
  // Unlike the relay fields, the caller's token passes through unchanged.
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer " + token);
  EXPECT_EQ(p.Stop(), 0);
}

}  // namespace
}  // namespace ulvo_api
