// Staff sign-in and the release of the office binding, through the started program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/testing.h"
#include "internal/offline/offline.h"

namespace offline {
namespace {

// A fake of the remote services and an offline-edition program configured to call it. The
// constructor leaves the program unstarted, so a test can first set answers or prepare the
// database in its folder. `program` is declared after `fake` and so is destroyed first, while the
// services it calls still exist.
struct Started_t {
  Started_t() {
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    EXPECT_TRUE(fake.Start());
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake.Base();
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    program = std::make_unique<e2e::Program>(std::move(o));
  }
  // A failed call gives its error text in place of the body, so a comparison that fails prints the
  // cause.
  std::string Body(const base::Result<e2e::Reply_t>& r) { return r ? r->body : r.error().Text(); }
  std::size_t Calls(const std::string& service, const std::string& path) {
    std::size_t n = 0;
    for (const auto& c : fake.Calls(service)) n += c.Path == path;
    return n;
  }
  fakeremote::Fake_t fake;
  std::unique_ptr<e2e::Program> program;
};

TEST(Login, RelaysAreLimitedPerClientAndCountApart) {
  Started_t t;
  t.fake.Set("AUTH_CODE", "/request_code", fakeremote::Json(R"({"sent":true})"));
  t.fake.Set("AUTH_CODE", "/connect/token", fakeremote::Json(R"({"error":"bad code"})", 400));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  // Ten requests are what kLoginLimit lets through in one 60 s window; the eleventh, below, is
  // over it.
  for (int i = 1; i <= 10; ++i) {
    auto r = t.program->Call("GET", "/api/login/request_code?b=2&a=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << i;
    EXPECT_EQ(r->body, R"({"sent":true})");
  }
  auto refused = t.program->Call("GET", "/api/login/request_code?b=2&a=1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  // The refusal is plain text with a real 429 status, unlike the JSON errors of the local login,
  // which come with status 200.
  EXPECT_EQ(refused->body, "Too Many Requests\n");
  const auto calls = t.fake.Calls("AUTH_CODE");
  // Ten and not eleven: LoginAllowed refuses before LoginRelay runs, so the service never sees the
  // request over the limit.
  ASSERT_EQ(calls.size(), 10u);
  // The client sent b=2&a=1; the relay parses the query and encodes it again sorted by key.
  EXPECT_EQ(calls[0].RawQuery, "a=1&b=2");
  EXPECT_EQ(calls[0].Method, "GET");

  // The token exchange has a count of its own; the service's refusal comes back as it is.
  auto token = t.program->Call("POST", "/api/login/connect_token?x=1", "code=1");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 400);
  EXPECT_EQ(token->body, R"({"error":"bad code"})");
  auto exchange =
      t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/connect/token"; }, std::chrono::seconds(1));
  ASSERT_TRUE(exchange);
  // The body is relayed as the client sent it, with nothing parsed on the way.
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

  // Nothing is stored for this employee yet, so Ok keeps its null and the answer is not false but
  // null.
  EXPECT_EQ(t.Body(t.program->CallAs(e2e::StaffToken(b), "POST", "/api/login/check_code")), "{\"ok\":null}\n");
  // A login stored without a code: the staff member has one, but no empty code signs in.
  auto put = t.program->CallAs(tok, "POST", "/api/login/put_code", R"({"phone":"79990002001"})");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  // The check looks up the employee alone, so a login without a code is enough for true.
  EXPECT_EQ(t.Body(t.program->CallAs(tok, "POST", "/api/login/check_code")), "{\"ok\":true}\n");
  // An empty code and an absent one are both refused before the store is asked. Neither is counted
  // as a wrong code, so these attempts bring no ban nearer.
  for (const char* body : {R"({"phone":"79990002001","code":""})", R"({"phone":"79990002001"})"}) {
    EXPECT_NE(t.Body(t.program->Call("POST", "/api/login/local", body)).find("указан неверный код"), std::string::npos)
        << body;
  }
  // Broken JSON fails in FromJson, before the phone or the code is looked at.
  EXPECT_NE(t.Body(t.program->Call("POST", "/api/login/local", "{")).find("\"code\":400"), std::string::npos);
  // Without a token GetUser answers by itself and the handler returns, so the empty body is never
  // parsed.
  EXPECT_EQ(t.program->Call("POST", "/api/login/put_code", "{}")->status, 401);

  // The service token is stored sealed: the database never holds its text.
  auto stored = t.program->CallAs(tok, "POST", "/api/login/put_token");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  // The write-ahead log is searched too: SQLite may keep a fresh commit there before it reaches
  // the main file.
  const std::string db = t.program->ReadFile("database.sqlite") + t.program->ReadFile("database.sqlite-wal");
  EXPECT_EQ(db.find(tok), std::string::npos);
  EXPECT_EQ(t.program->Stop(), 0);
}

TEST(OfficeRelease, RefusedWithoutAServerCallWhileMessagesWaitThenEmptiesTheStore) {
  Started_t t;
  t.fake.Set("EXPRESS_API", "/api/v1/office/deactivate", fakeremote::Reply(200));
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), e2e::TestOffice()));
  // A connection of the test's own to the program's database, used to put a waiting message in the
  // queue and later to take it out while the program runs.
  config::DB_t db = frame::testing::SqliteEntry(t.program->folder() + "/database.sqlite");
  ASSERT_TRUE(db.DB->Exec(base::Context(), "insert into queue_out(type, data) values ('sio', '{}')"));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  const std::string tok = e2e::StaffToken();

  const std::string refused = t.Body(t.program->CallAs(tok, "POST", "/api/v1/office/deactivate"));
  EXPECT_NE(refused.find("База не может быть сброшена, в исходящей очереди есть сообщение(я)"), std::string::npos)
      << refused;
  // The refusal comes from the local check of the queue; had the server been asked first, it could
  // have released an office whose messages were still unsent.
  EXPECT_EQ(t.Calls("EXPRESS_API", "/api/v1/office/deactivate"), 0u);

  // With the queue empty, the same request now goes through to the server.
  ASSERT_TRUE(db.DB->Exec(base::Context(), "delete from queue_out"));
  auto done = t.program->CallAs(tok, "POST", "/api/v1/office/deactivate");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "");
  auto call = t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/office/deactivate"; },
                              std::chrono::seconds(1));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Body, "{\"db_id\":" + std::to_string(e2e::TestOffice().Db_id.Data) + "}");
  // The release is made with the staff member's own token, passed on from the request.
  EXPECT_EQ(call->Header.Get("X-Auth"), "Bearer " + tok);
  // All three fields are null once the binding is gone from the store.
  EXPECT_EQ(t.Body(t.program->CallAs(tok, "GET", "/api/v1/office/check")),
            "{\"office_id\":null,\"office_name\":null,\"db_id\":null}\n");
  EXPECT_EQ(t.program->Stop(), 0);
}

// Wrong local codes are counted per phone: the sixth within the window starts a ban, during
// which every attempt is refused, the right code too; a right code does not clear the count,
// and another phone counts apart.
TEST(Login, WrongLocalCodesArePerPhoneLimited) {
  Started_t t;
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  e2e::Staff_t a;
  a.employee_id = 2101;
  e2e::Staff_t b;
  b.employee_id = 2102;
  // The employee comes from the token and the phone from the body, so each phone gets a login of
  // its own and the two can be told apart below.
  ASSERT_EQ(
      t.program->CallAs(e2e::StaffToken(a), "POST", "/api/login/put_code", R"({"phone":"79990002101","code":"4321"})")
          ->status,
      200);
  ASSERT_EQ(
      t.program->CallAs(e2e::StaffToken(b), "POST", "/api/login/put_code", R"({"phone":"79990002102","code":"1111"})")
          ->status,
      200);
  // The first two are copies of the texts in login.cpp and have to change with them; the third is
  // a field name found only in a successful answer.
  constexpr std::string_view kWrong = "указан неверный код";
  constexpr std::string_view kLimit = "Превышен лимит попыток входа, попробуйте позже";
  constexpr std::string_view kToken = "access_token";
  // The order matters, as each step builds on the count left by those before it. Codes 0001 to
  // 0005 use up the limit of 5, with the right code passing uncounted in between; 0006 goes over
  // it. The empty code then gets the limit text and not the wrong-code text, because LoginLocal
  // checks the ban before it looks at the code.
  const struct {
    const char* phone;
    const char* code;
    std::string_view answer;
  } steps[] = {
      {"79990002101", "0001", kWrong}, {"79990002101", "0002", kWrong},
      {"79990002101", "0003", kWrong}, {"79990002101", "4321", kToken},  // no reset
      {"79990002101", "0004", kWrong}, {"79990002101", "0005", kWrong},
      {"79990002101", "0006", kLimit},                                   // the sixth wrong code
      {"79990002101", "4321", kLimit},                                   // banned: the right code is not even looked at
      {"79990002101", "", kLimit},     {"79990002102", "1111", kToken},  // another phone
  };
  int n = 0;
  for (const auto& step : steps) {
    ++n;
    const std::string body = std::string(R"({"phone":")") + step.phone + R"(","code":")" + step.code + R"("})";
    auto r = t.program->Call("POST", "/api/login/local", body);
    ASSERT_TRUE(r);
    // A refusal also has HTTP status 200; its 400 is in the JSON body, which is why the body is
    // checked for the code below.
    EXPECT_EQ(r->status, 200) << n;
    EXPECT_NE(r->body.find(step.answer), std::string::npos) << n << ": " << r->body;
    if (step.answer != kToken) {
      EXPECT_NE(r->body.find("\"code\":400"), std::string::npos) << n << ": " << r->body;
    }
  }
  EXPECT_EQ(t.program->Stop(), 0);
}

// Lines of the program's log that hold `part` and were written at ERROR.
std::size_t ErrorLines(const e2e::Program& program, std::string_view part) {
  const std::string log = program.ReadFile("debug.log");
  std::size_t n = 0, start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline counts as well. For "a\nb" the lines end at 1 and 3; start
    // then becomes 4, past the size of 3, and the loop stops.
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    // Both texts must be on the same line, and a line counts once however often it holds them.
    if (line.find(part) != std::string_view::npos && line.find("ERROR") != std::string_view::npos) ++n;
    start = end + 1;
  }
  return n;
}

// Every failure of binding the store and of releasing it is answered and logged once at ERROR
// with its cause.
TEST(OfficeActivation, EachFailureIsLoggedOnceAtErrorWithItsCause) {
  Started_t t;
  t.fake.Set("EXPRESS_API", "/api/v1/office/activate", fakeremote::Reply(403, "office closed"));
  t.fake.Set("EXPRESS_API", "/api/v1/office/deactivate", fakeremote::Reply(500, "release down"));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  const std::string tok = e2e::StaffToken();
  const struct {
    const char* path;
    const char* body;
    // The activate cases come first, while the store is unbound; the release comes last and needs
    // a binding to give up.
    bool bind_first;
    const char* answer;
    const char* logged;  // the cause as the ERROR line has it
  } cases[] = {
      {"/api/v1/office/activate", R"({"office_shk":"ABC"})", false, "Невалидный ШК оффиса",
       "Activate: Невалидный ШК оффиса"},
      {"/api/v1/office/activate", R"({"office_shk":"OFFC0000012001"})", false, "office closed", "Activate: 403 "},
      {"/api/v1/office/activate", "{", false, "\"code\":400", "Activate: "},
      {"/api/v1/office/deactivate", "", true, "500 release down", "Deactivate: 500 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    if (c.bind_first) {
      ASSERT_TRUE(e2e::BindOffice(t.program->folder(), e2e::TestOffice()));
    }
    // Counted afresh for each case because the texts overlap: the bare "Activate: " of the third
    // case also matches the lines logged by the first two, so it starts from 2 and expects 3. It
    // does not match "Deactivate: ", whose letter a is small.
    const std::size_t before = ErrorLines(*t.program, c.logged);
    const std::string reply = t.Body(t.program->CallAs(tok, "POST", c.path, c.body));
    EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
    // The line may reach the file after the reply reaches the client, so the log is polled; the
    // exact count that follows then catches a cause logged twice.
    EXPECT_TRUE(e2e::Until([&] { return ErrorLines(*t.program, c.logged) > before; }, std::chrono::seconds(5)))
        << t.program->ReadFile("debug.log");
    EXPECT_EQ(ErrorLines(*t.program, c.logged), before + 1);
  }
  EXPECT_EQ(t.program->Stop(), 0);
}

// A move into a cell that comes while the server releases the office waits for the release:
// it cannot add a message between the store's check and its emptying, so the release goes
// through, and the move then finds the store emptied.
TEST(OfficeRelease, AWriteOfTheOfficeCannotSlipIntoTheRelease) {
  auto s = frame::goods_testing::Started::Offline();
  ASSERT_TRUE(s) << s.error().Text();
  std::atomic<bool> release{false};
  fakeremote::Answer_t held;
  // Keeps the server's answer back until the test sets `release`. The check of the call's context
  // lets the handler end if the caller gives up first.
  held.Handler = [&release](http::ResponseWriter& w, const fakeremote::Call_t& c) {
    while (!release.load() && !c.Ctx.Err()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.WriteHeader(200);
  };
  (*s)->fake().Set("EXPRESS_API", "/api/v1/office/deactivate", held);
  // A waiting message would have the release refused without a server call, and the wait for that
  // call below would fail.
  ASSERT_EQ((*s)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"0"}}));

  // Each is written by one thread and read only after that thread is joined, so they need no lock.
  std::optional<base::Result<e2e::Reply_t>> released, moved;
  std::thread deactivate([&] { released = (*s)->Call("/api/v1/office/deactivate", "POST"); });
  // Seeing the call at the server proves that the store's check has passed and the release is
  // under way. A move sent before this point could be done ahead of it and prove nothing.
  ASSERT_TRUE((*s)->fake().WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/office/deactivate"; },
                                    std::chrono::seconds(10)));
  // Polled while the move is still running, when `moved` itself may not be read from this thread.
  std::atomic<bool> move_done{false};
  std::thread move([&] {
    moved = (*s)->Call("/api/storage/move-cell-to-cell?oldCellId=3&newCellId=4");
    move_done = true;
  });
  // The server is still releasing: the move has to wait for it.
  EXPECT_FALSE(e2e::Until([&] { return move_done.load(); }, std::chrono::seconds(2)));
  // Has to come before the joins: the release waits for this flag and the move waits for the
  // release.
  release = true;
  deactivate.join();
  move.join();

  // Two layers are checked: that the thread stored a result, and that the result is a reply and
  // not an error.
  ASSERT_TRUE(released && *released);
  EXPECT_EQ((*released)->body, "") << (*released)->body;
  ASSERT_TRUE(moved && *moved);
  // The move is refused because the cell it takes from is empty, which shows that it ran after the
  // store was emptied.
  EXPECT_NE((*moved)->body.find("пустая ячейка"), std::string::npos) << (*moved)->body;
  // Neither the release nor the refused move left a message behind, and the office and sio tables
  // are emptied too.
  EXPECT_EQ((*s)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"0"}}));
  EXPECT_EQ((*s)->Rows("select count(*) from office"), (frame::goods_testing::Rows_t{{"0"}}));
  EXPECT_EQ((*s)->Rows("select count(*) from sio"), (frame::goods_testing::Rows_t{{"0"}}));
}

}  // namespace
}  // namespace offline
