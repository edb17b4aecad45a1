// The small pages, the prefix proxies, the operators' pages and the file pages of the started
// program, spoken to over HTTP as the workplace and the operators do.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "lib/base/json.h"

namespace ulvo_api {
namespace {

// The offline edition, its services on one fake, and a log file of three lines in its folder.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake_.Base();
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    o.files["logs/a.txt"] = "a\nb\nc\n";
    p_ = std::make_unique<e2e::Program>(std::move(o));
    ASSERT_TRUE(p_->Start()) << p_->Output();
    token_ = e2e::StaffToken();
  }
  void TearDown() override {
    if (p_) p_->Stop();
  }

  e2e::Reply_t Get(const std::string& target, const http::Header& header = {}) {
    http::Header h = header;
    h.Set("Authorization", "Bearer " + token_);
    auto r = p_->Call("GET", target, "", h);
    EXPECT_TRUE(r) << target << ": " << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }

  fakeremote::Fake_t fake_;
  std::unique_ptr<e2e::Program> p_;
  std::string token_;
};

TEST_F(Pages, VersionNeedsNoTokenAndTheStatisticsShowItAtOnce) {
  auto v = p_->Call("GET", "/api/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  auto doc = base::ParseJson(v->body);
  ASSERT_TRUE(doc) << v->body;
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
  EXPECT_EQ(sql.body.rfind("<table border=1>\n", 0), 0u) << sql.body;
  EXPECT_NE(sql.body.find("<tr><td>{localhost db_version}</td>"), std::string::npos) << sql.body;

  auto often = Get("/debug/often");
  EXPECT_EQ(often.header.Get("Content-Type"), "text/html; charset=utf-8");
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
  h.Set("Accept-Encoding", "gzip");
  auto r = Get("/api/motivator/v1/x?y=1", h);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.header.Get("X-A"), "1");
  EXPECT_EQ(r.body, "ok");
  auto calls = fake_.Calls("MOTIVATOR");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Path, "/v1/x");
  EXPECT_EQ(calls[0].RawQuery, "y=1");
  EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer " + token_);
  EXPECT_FALSE(calls[0].Header.Has("Accept-Encoding"));

  fake_.ClearCalls();
  EXPECT_EQ(Get("/api/motivator.evil/x").status, 404);
  EXPECT_EQ(Get("/api/motivator/%2e%2e/x").status, 404);
  EXPECT_TRUE(fake_.Calls("MOTIVATOR").empty());
}

TEST_F(Pages, FilePagesServeTheProgramsFolderOnly) {
  const std::string log = p_->folder() + "/logs/a.txt";
  EXPECT_EQ(Get("/debug/tailfile?f=" + log + "&n=1").body, "c\n");
  EXPECT_EQ(Get("/debug/tailfile?f=" + log + "&n=1&g=B").body, "");
  auto d = Get("/debug/download?f=" + log);
  EXPECT_EQ(d.body, "a\nb\nc\n");
  EXPECT_EQ(d.header.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(d.header.Get("Content-Disposition").rfind("attachment; filename=\"a.txt\"", 0), 0u);
  for (const std::string f : {"../x", "/etc/passwd", "configs/token.key"}) {
    auto refused = Get("/debug/download?f=" + f);
    EXPECT_NE(refused.body.find("file not allowed"), std::string::npos) << f << ": " << refused.body;
  }
  auto list = Get("/debug/showfile?f=" + p_->folder() + "/logs");
  EXPECT_NE(list.body.find("<td>a.txt</td>"), std::string::npos) << list.body;
  EXPECT_EQ(Get("/debug/showfile?f=/etc").body, "<table>\nfile not allowed\n</table>\n");
}

}  // namespace
}  // namespace ulvo_api
