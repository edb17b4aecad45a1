// Staff sign-in and the release of the office binding, through the started program.
#include <gtest/gtest.h>

#include <string>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/handlers/testing.h"

namespace handlers {
namespace {

// The program is built here but not started, so a test can set the fake's replies or prepare the
// program's folder before calling Start itself.
struct Started_t {
  Started_t() {
    EXPECT_TRUE(fake.Start());
    e2e::ConfigArgs_t a;
    // The free port is picked once and used twice, in the written configuration and in the harness
    // options, so that both name the same port.
    a.api_port = e2e::FreePort();
    // The fake must already be started here, because its base address goes into the configuration
    // text built below.
    a.services_url = fake.Base();
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    program = std::make_unique<e2e::Program>(std::move(o));
  }
  // A call that got no reply yields its error text instead of a body, so a failed comparison shows
  // what went wrong.
  std::string Body(const base::Result<e2e::Reply_t>& r) { return r ? r->body : r.error().Text(); }
  std::size_t Calls(const std::string& service, const std::string& path) {
    std::size_t n = 0;
    for (const auto& c : fake.Calls(service)) n += c.Path == path;
    return n;
  }
  // Declared before the program, so it is destroyed after it.
  fakeremote::Fake_t fake;
  std::unique_ptr<e2e::Program> program;
};

TEST(Login, RelaysAreLimitedPerClientAndCountApart) {
  Started_t t;
  t.fake.Set("AUTH_CODE", "/request_code", fakeremote::Json(R"({"sent":true})"));
  t.fake.Set("AUTH_CODE", "/connect/token", fakeremote::Json(R"({"error":"bad code"})", 400));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  for (int i = 1; i <= 10; ++i) {
    auto r = t.program->Call("GET", "/api/login/request_code?b=2&a=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << i;
    EXPECT_EQ(r->body, R"({"sent":true})");
  }
  // This is the eleventh request, one more than the ten the loop got through.
  auto refused = t.program->Call("GET", "/api/login/request_code?b=2&a=1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, "Too Many Requests\n");
  const auto calls = t.fake.Calls("AUTH_CODE");
  // Ten recorded calls for eleven requests show that the refused one never reached the service.
  ASSERT_EQ(calls.size(), 10u);
  // The query was sent as b=2&a=1 and arrives ordered by key, so the relay builds it anew instead
  // of passing the raw text on.
  EXPECT_EQ(calls[0].RawQuery, "a=1&b=2");
  EXPECT_EQ(calls[0].Method, "GET");

  // The token exchange has a count of its own; the service's refusal comes back as it is.
  auto token = t.program->Call("POST", "/api/login/connect_token?x=1", "code=1");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 400);
  EXPECT_EQ(token->body, R"({"error":"bad code"})");
  auto exchange = t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/connect/token"; }, std::chrono::seconds(1));
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->Body, "code=1");
  EXPECT_EQ(exchange->Method, "POST");
}

TEST(Login, LocalCodesAndTheServiceToken) {
  Started_t t;
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  e2e::Staff_t a;
  a.employee_id = 2001;
  a.phone = "79990002001";
  const std::string tok = e2e::StaffToken(a);
  e2e::Staff_t b;
  b.employee_id = 2002;

  // No login was stored for this employee, which check_code answers with null; once put_code has
  // run for the other one, it answers true.
  EXPECT_EQ(t.Body(t.program->CallAs(e2e::StaffToken(b), "POST", "/api/login/check_code")), "{\"ok\":null}\n");
  // A login stored without a code: the staff member has one, but no empty code signs in.
  auto put = t.program->CallAs(tok, "POST", "/api/login/put_code", R"({"phone":"79990002001"})");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(t.Body(t.program->CallAs(tok, "POST", "/api/login/check_code")), "{\"ok\":true}\n");
  // An empty code and a missing code must both be refused, although this phone now has a stored
  // login.
  for (const char* body : {R"({"phone":"79990002001","code":""})", R"({"phone":"79990002001"})"}) {
    EXPECT_NE(t.Body(t.program->Call("POST", "/api/login/local", body)).find("указан неверный код"), std::string::npos)
        << body;
  }
  EXPECT_NE(t.Body(t.program->Call("POST", "/api/login/local", "{")).find("\"code\":400"), std::string::npos);
  EXPECT_EQ(t.program->Call("POST", "/api/login/put_code", "{}")->status, 401);

  // The service token is stored sealed: the database never holds its text.
  auto stored = t.program->CallAs(tok, "POST", "/api/login/put_token");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  // In SQLite's WAL mode fresh writes can sit in the -wal file until a checkpoint, so the main
  // file alone could hide a plain-text token.
  const std::string db = t.program->ReadFile("database.sqlite") + t.program->ReadFile("database.sqlite-wal");
  EXPECT_EQ(db.find(tok), std::string::npos);
  EXPECT_EQ(t.program->Stop(), 0);
}

TEST(OfficeRelease, RefusedWithoutAServerCallWhileMessagesWaitThenEmptiesTheStore) {
  Started_t t;
  t.fake.Set("EXPRESS_API", "/api/v1/office/deactivate", fakeremote::Reply(200));
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), e2e::TestOffice()));
  config::DB_t db = testing::SqliteEntry(t.program->folder() + "/database.sqlite");
  // One waiting outgoing row, written over the test's own connection before the start, is enough
  // to block the release.
  ASSERT_TRUE(db.DB->Exec(base::Context(), "insert into queue_out(type, data) values ('sio', '{}')"));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  const std::string tok = e2e::StaffToken();

  const std::string refused = t.Body(t.program->CallAs(tok, "POST", "/api/v1/office/deactivate"));
  EXPECT_NE(refused.find("База не может быть сброшена, в исходящей очереди есть сообщение(я)"), std::string::npos)
      << refused;
  // Zero calls show that the queue was checked before the service was asked.
  EXPECT_EQ(t.Calls("EXPRESS_API", "/api/v1/office/deactivate"), 0u);

  // The row is removed while the program runs, so the second attempt passes only if the queue is
  // looked at again.
  ASSERT_TRUE(db.DB->Exec(base::Context(), "delete from queue_out"));
  auto done = t.program->CallAs(tok, "POST", "/api/v1/office/deactivate");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "");
  auto call = t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/office/deactivate"; },
                              std::chrono::seconds(1));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Body, "{\"db_id\":" + std::to_string(e2e::TestOffice().Db_id.Data) + "}");
  EXPECT_EQ(call->Header.Get("X-Auth"), "Bearer " + tok);
  // The same check route now gives null for all three fields: the local binding went together with
  // the server call.
  EXPECT_EQ(t.Body(t.program->CallAs(tok, "GET", "/api/v1/office/check")),
            "{\"office_id\":null,\"office_name\":null,\"db_id\":null}\n");
  EXPECT_EQ(t.program->Stop(), 0);
}

}  // namespace
}  // namespace handlers
