// The offline edition end to end: the started program with its jobs on, against the fake sync
// service. A new office is bound, a staff member signs in locally, the server's messages
// arrive and are imported, local messages reach the server, and the server's is-active answer
// releases the binding; and the exchange survives the program being killed at any moment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"
#include "internal/frame/testing.h"
#include "internal/models/office_activate.h"
#include "internal/offline/offline.h"
#include "lib/base/json.h"
#include "lib/base/strconv.h"

namespace offline {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kOffice = 12;

struct Offline_t {
  explicit Offline_t() {
    EXPECT_TRUE(fake.Start());
    fake.Set("EXPRESS_API", "/api/v1/velmar/offline_settings", fakeremote::Json("[]"));
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake.Base();
    a.no_cron = false;
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    program = std::make_unique<e2e::Program>(std::move(o));
  }
  // One value of the program's database ("" when no row), read while it runs or not.
  std::string One(const std::string& q) {
    config::DB_t db = frame::testing::SqliteEntry(program->folder() + "/database.sqlite");
    auto rows = db.DB->Query(base::Context(), q);
    if (!rows || !rows->Next()) return "";
    const base::SqlValue& v = rows->Values().at(0);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    return "NULL";
  }
  void Exec(const std::string& q) {
    config::DB_t db = frame::testing::SqliteEntry(program->folder() + "/database.sqlite");
    auto r = db.DB->Exec(base::Context(), q);
    EXPECT_TRUE(r) << q << ": " << (r ? "" : r.error().Text());
  }
  // A connection of the test's own to the program's database, waiting for its locks as the
  // program's own do, so the test can write while the program runs.
  std::shared_ptr<sql::DB> Connect() const {
    auto pool = sql::DB::Open("sqlite3", "file:" + program->folder() + "/database.sqlite?_busy_timeout=5000");
    EXPECT_TRUE(pool);
    if (!pool) return nullptr;
    (*pool)->SetMaxOpenConns(1);
    (*pool)->SetMaxIdleConns(1);
    return *pool;
  }
  // A local write of one outgoing message while the program runs: its log_id, or nullopt when
  // the store refused it (then nothing was written).
  std::optional<std::int64_t> Queue(sql::DB& db, const std::string& type, const std::string& data) {
    const base::SqlValue args[] = {type, data};
    auto rows = db.Query(base::Context(), "insert into queue_out(type, data) values (?1, ?2) returning log_id", args);
    if (!rows || !rows->Next()) return std::nullopt;
    const auto* id = std::get_if<std::int64_t>(&rows->Values().at(0));
    if (id == nullptr) return std::nullopt;
    const std::int64_t out = *id;
    while (rows->Next()) {
    }
    if (!rows->Err()) return std::nullopt;
    return out;
  }
  // The program's log so far (every level is written in tests).
  std::string Log() const { return program->ReadFile("debug.log"); }
  // Outgoing messages of type "test" numbered 0 to n-1 ({"n":i}), written before the start.
  void QueueNumbered(int n) {
    for (int i = 0; i < n; ++i) {
      Exec("insert into queue_out(type, data) values ('test', '{\"n\":" + std::to_string(i) + "}')");
    }
  }
  // Stores a staff member's token as the jobs' service token in the running program.
  void PutToken() {
    auto put = program->CallAs(e2e::StaffToken(), "POST", "/api/login/put_token");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200);
  }
  // Starts the program with the jobs' service token stored, so their first turn, at once
  // after the start, already calls the server.
  void StartWithToken() {
    ASSERT_TRUE(program->Start()) << program->Output();
    PutToken();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(program->Stop(), 0);
    ASSERT_TRUE(program->Start()) << program->Output();
  }
  // The running program killed (-9) `rounds` times, each after a random 30 to `max_ms`
  // milliseconds, started again before every round but the first; `before_round` runs first.
  void KillAtRandomMoments(int rounds, int max_ms, const std::function<void()>& before_round = {}) {
    std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> after_ms(30, max_ms);
    for (int round = 0; round < rounds; ++round) {
      if (before_round) before_round();
      if (round > 0) {
        ASSERT_TRUE(program->Start()) << "round " << round << "\n" << program->Output();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(gen)));
      program->Kill();
    }
  }
  // What reached the server besides the store's own reports, which the maintenance jobs of the
  // same list send on their own schedule.
  std::vector<fakeremote::SyncMessage_t> Delivered() const {
    std::vector<fakeremote::SyncMessage_t> out;
    for (auto& m : sync.Received(kOffice)) {
      const std::string type = m.type.value_or("");
      if (type != "png" && type != "position_requery") out.push_back(std::move(m));
    }
    return out;
  }
  std::size_t Calls(const std::string& path) {
    std::size_t n = 0;
    for (const auto& c : fake.Calls("EXPRESS_API")) n += c.Path == path;
    return n;
  }

  fakeremote::Fake_t fake;
  fakeremote::SyncService_t sync{fake};
  std::unique_ptr<e2e::Program> program;
};

std::string Base64UrlDecode(std::string_view in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string::npos) break;
    value = (value << 6) | static_cast<int>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(OfflineEdition, ActivationLocalLoginQueueExchangeAndRelease) {
  Offline_t t;
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  e2e::Staff_t member;
  member.employee_id = 1001;
  const std::string staff = e2e::StaffToken(member);

  // The service token of the jobs comes from a staff member.
  auto put = t.program->CallAs(staff, "POST", "/api/login/put_token");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->body, "");

  // Not an office barcode: refused without a server call.
  auto bad = t.program->CallAs(staff, "POST", "/api/v1/office/activate", R"({"office_shk":"ABC"})");
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->body.find("Невалидный ШК оффиса"), std::string::npos) << bad->body;
  EXPECT_EQ(t.Calls("/api/v1/office/activate"), 0u);

  auto act = t.program->CallAs(staff, "POST", "/api/v1/office/activate", R"({"office_shk":"OFFC0000012001"})");
  ASSERT_TRUE(act);
  EXPECT_EQ(act->status, 200);
  EXPECT_EQ(act->body, "");
  auto call = t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/office/activate"; }, 1s);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Body, R"({"office_id":12,"office_shk":"OFFC0000012001","is_test":null})");
  EXPECT_EQ(call->Header.Get("X-Auth"), "Bearer " + staff);
  auto check = t.program->CallAs(staff, "GET", "/api/v1/office/check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->body, "{\"office_id\":12,\"office_name\":\"Test\",\"db_id\":5}\n");

  // A bound store is refused by the store before the server could register it twice.
  auto again = t.program->CallAs(staff, "POST", "/api/v1/office/activate", R"({"office_shk":"OFFC0000012001"})");
  ASSERT_TRUE(again);
  EXPECT_NE(again->body.find("База уже привязана к офису"), std::string::npos) << again->body;
  EXPECT_EQ(t.Calls("/api/v1/office/activate"), 1u);

  // The server's messages: an item and a cancelled position; a local write to send. Started
  // again, the jobs' first turn runs at once instead of after their idle delay.
  EXPECT_EQ(t.program->Stop(), 0);
  t.sync.Push(kOffice, "sio",
              R"({"office_id":12,"shk_id":5551,"rv":1,"location_id":1,"location_type_id":3,"employee_id":1001,)"
              R"("user_id":77,"rid":"r-5551"})");
  t.sync.Push(kOffice, "rid_canceled", R"({"rid":"777"})");
  t.Exec(R"(insert into queue_out(type, data) values ('sio', '{"shk_id":5552,"office_id":12}'))");
  ASSERT_TRUE(t.program->Start()) << t.program->Output();

  // A staff member signs in with the local code (tokens are signed by this run's key).
  auto code = t.program->CallAs(staff, "POST", "/api/login/put_code", R"({"phone":"79990001122","code":"4321"})");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status, 200);
  auto wrong = t.program->Call("POST", "/api/login/local", R"({"phone":"79990001122","code":"0000"})");
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->body.find("указан неверный код"), std::string::npos) << wrong->body;
  const auto before = std::chrono::system_clock::now();
  auto local = t.program->Call("POST", "/api/login/local", R"({"phone":"79990001122","code":"4321"})");
  ASSERT_TRUE(local);
  auto doc = base::ParseJson(local->body);
  ASSERT_TRUE(doc) << local->body;
  EXPECT_EQ(doc->Root().Find("token_type")->AsString(), "Bearer");
  EXPECT_EQ(doc->Root().Find("expires_in")->Raw(), "86400");
  const std::string jwt(doc->Root().Find("access_token")->AsString());
  const auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  EXPECT_EQ(Base64UrlDecode(jwt.substr(0, dot1)), R"({"alg":"HS256"})");
  const std::string claims = Base64UrlDecode(jwt.substr(dot1 + 1, dot2 - dot1 - 1));
  EXPECT_EQ(claims.rfind(R"({"id":"1001","username":"79990001122","client_id":"offline_local","exp":)", 0), 0u)
      << claims;
  auto exp = base::ParseJson(claims);
  ASSERT_TRUE(exp);
  const auto exp_s = std::stoll(std::string(exp->Root().Find("exp")->Raw()));
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(exp_s, now_s + 86400);
  EXPECT_LE(exp_s, now_s + 86400 + 5);
  auto as_local = t.program->CallAs(jwt, "GET", "/api/v1/office/check");
  ASSERT_TRUE(as_local);
  EXPECT_EQ(as_local->status, 200);
  EXPECT_EQ(as_local->body, "{\"office_id\":12,\"office_name\":\"Test\",\"db_id\":5}\n");

  // The messages arrive, are acknowledged and imported; the import's echo and the local write
  // reach the server.
  ASSERT_TRUE(e2e::Until(
      [&] {
        return t.sync.Pending(kOffice) == 0 && t.Delivered().size() == 2 &&
               t.One("select count(*) from queue_out") == "0";
      },
      30s))
      << t.program->Output();
  EXPECT_EQ(t.One("select count(*) from queue_in"), "0");
  EXPECT_EQ(t.One("select user_id from sio where shk_id = 5551"), "77");
  EXPECT_EQ(t.One("select rid from rid_canceled"), "777");
  std::set<std::string> received;
  for (const auto& m : t.Delivered()) received.insert(m.type.value_or("") + " " + m.data);
  EXPECT_EQ(received, (std::set<std::string>{R"(rid_canceled {"rid":"777","office_id":12,"db_id":5})",
                                             R"(sio {"shk_id":5552,"office_id":12})"}));
  auto in_get = t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/queue/in_get"; }, 1s);
  ASSERT_TRUE(in_get);
  EXPECT_EQ(in_get->Body, R"({"office_id":12,"db_id":5})");
  EXPECT_EQ(in_get->Header.Get("Authorization"), "Bearer " + staff);

  // The server no longer keeps the store: the next start's check releases the binding.
  t.sync.SetActive(false);
  EXPECT_EQ(t.program->Stop(), 0);
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  ASSERT_TRUE(e2e::Until(
      [&] {
        auto c = t.program->CallAs(staff, "GET", "/api/v1/office/check");
        return c && c->body == "{\"office_id\":null,\"office_name\":null,\"db_id\":null}\n";
      },
      30s))
      << t.program->Output();
  EXPECT_EQ(t.One("select count(*) from sio"), "0");
  EXPECT_EQ(t.program->Stop(), 0);
}

// The program killed at random moments of a long exchange, twenty times, then let finish:
// every server message is applied once (each cancelled position echoes exactly once) and every
// local row reaches the server once.
TEST(OfflineEdition, KillNineDuringTheExchangeLosesAndDoublesNothing) {
  constexpr int kRounds = 20;
  constexpr int kIncoming = 160;
  constexpr int kOutgoing = 150;
  Offline_t t;
  models::OfficeActivateOut_t office;
  office.Db_id = {5, true};
  office.Office_id = {kOffice, true};
  office.Office_name = {"Test", true};
  office.Country = {"ru", true};
  office.Utc_timezone = {3, true};
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), office));
  t.QueueNumbered(kOutgoing);
  // Server messages numbered on from the last: a round that starts with few left gets more, so
  // that however fast the exchange runs, every kill lands in the middle of it.
  int incoming = 0;
  auto push = [&](int n) {
    for (int end = incoming + n; incoming < end; ++incoming) {
      t.sync.Push(kOffice, "rid_canceled", "{\"rid\":\"k" + std::to_string(incoming) + "\"}");
    }
  };
  push(kIncoming);
  t.sync.SetBatch(5);
  t.sync.SetMaxDelay(20ms);

  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  t.PutToken();
  if (HasFatalFailure()) return;

  t.KillAtRandomMoments(kRounds, 700, [&] {
    if (t.sync.Pending(kOffice) < kIncoming / 2) push(kIncoming / 2);
  });
  if (HasFatalFailure()) return;
  // Every round was killed in the middle of the exchange: work was still left after the last.
  // The last echoes may wait out the outgoing job's idle delay once, hence the long limit.
  EXPECT_GT(t.sync.Pending(kOffice), 0u);
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  const bool finished = e2e::Until(
      [&] {
        return t.sync.Pending(kOffice) == 0 && t.One("select count(*) from queue_in") == "0" &&
               t.One("select count(*) from queue_out") == "0" &&
               t.Delivered().size() >= static_cast<std::size_t>(incoming + kOutgoing);
      },
      120s);
  EXPECT_EQ(t.program->Stop(), 0);
  ASSERT_TRUE(finished) << "pending " << t.sync.Pending(kOffice) << ", received " << t.Delivered().size();

  std::map<std::string, int> times;
  for (const auto& m : t.Delivered()) ++times[m.type.value_or("") + " " + m.data];
  EXPECT_EQ(times.size(), static_cast<std::size_t>(incoming + kOutgoing));
  for (int i = 0; i < kOutgoing; ++i) {
    EXPECT_EQ(times["test {\"n\":" + std::to_string(i) + "}"], 1) << i;
  }
  for (int i = 0; i < incoming; ++i) {
    EXPECT_EQ(times["rid_canceled {\"rid\":\"k" + std::to_string(i) + "\",\"office_id\":12,\"db_id\":5}"], 1) << i;
  }
  EXPECT_EQ(t.One("select count(*) from rid_canceled"), std::to_string(incoming));
}

models::OfficeActivateOut_t ExchangeOffice() {
  models::OfficeActivateOut_t office;
  office.Db_id = {5, true};
  office.Office_id = {kOffice, true};
  office.Office_name = {"Test", true};
  office.Country = {"ru", true};
  office.Utc_timezone = {3, true};
  return office;
}

// The ids the server holds, each with the one content it arrived with: an id that came with
// two contents was given twice.
std::map<std::int64_t, std::string> IdsOnce(const std::vector<fakeremote::SyncMessage_t>& received) {
  std::map<std::int64_t, std::string> ids;
  for (const auto& m : received) {
    const std::string content = m.type.value_or("") + " " + m.data;
    auto [at, fresh] = ids.emplace(m.log_id, content);
    EXPECT_TRUE(fresh) << "id " << m.log_id << " came as " << at->second << " and as " << content;
  }
  return ids;
}

// A staff member who signed in locally works with the office: the token the program signed
// for them is never kept for the jobs, which go on calling the server as the operator's
// staff member.
TEST(OfflineEdition, TheLocalSignInNeverBecomesTheJobsToken) {
  Offline_t t;
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), ExchangeOffice()));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  e2e::Staff_t member;
  member.employee_id = 1001;
  const std::string staff = e2e::StaffToken(member);
  auto code = t.program->CallAs(staff, "POST", "/api/login/put_code", R"({"phone":"79990001122","code":"4321"})");
  ASSERT_TRUE(code);
  ASSERT_EQ(code->status, 200);
  auto local = t.program->Call("POST", "/api/login/local", R"({"phone":"79990001122","code":"4321"})");
  ASSERT_TRUE(local);
  auto doc = base::ParseJson(local->body);
  ASSERT_TRUE(doc) << local->body;
  const std::string jwt(doc->Root().Find("access_token")->AsString());

  // No token is stored yet, so the jobs ask for one: the local one is not taken, neither by
  // an office page nor by the route that stores the caller's token.
  ASSERT_TRUE(e2e::Until([&] { return t.Log().find("no token") != std::string::npos; }, 30s)) << t.Log();
  auto page = t.program->CallAs(jwt, "GET", "/api/report/shk");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200) << page->body;
  auto put_local = t.program->CallAs(jwt, "POST", "/api/login/put_token");
  ASSERT_TRUE(put_local);
  EXPECT_EQ(put_local->status, 200);
  EXPECT_EQ(t.One("select count(*) from employee where employee_id = 0"), "0");

  // The operator's staff member lends theirs; a later local sign-in does not replace it.
  auto put = t.program->CallAs(staff, "POST", "/api/login/put_token");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200);
  EXPECT_EQ(t.One("select count(*) from employee where employee_id = 0"), "1");
  ASSERT_TRUE(t.program->CallAs(jwt, "POST", "/api/login/put_token"));
  ASSERT_TRUE(t.program->CallAs(jwt, "GET", "/api/v1/office/check"));
  EXPECT_EQ(t.program->Stop(), 0);

  // Started again, the jobs' first calls carry the operator's token.
  t.fake.ClearCalls();
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  auto in_get = t.fake.WaitCall([](const fakeremote::Call_t& c) { return c.Path == "/api/v1/queue/in_get"; }, 30s);
  ASSERT_TRUE(in_get) << t.program->Output();
  EXPECT_EQ(in_get->Header.Get("Authorization"), "Bearer " + staff);
  EXPECT_EQ(t.program->Stop(), 0);
  for (const auto& c : t.fake.Calls("EXPRESS_API")) {
    EXPECT_NE(c.Header.Get("Authorization"), "Bearer " + jwt) << c.Path;
  }
}

// The server knows a local message by its id: an id is never given twice, also once the
// queue has run empty, and a row written while a batch is on its way stays until it has been
// sent itself, even when the server's answer names its id.
TEST(OfflineEdition, OutgoingIdsAreNeverGivenTwiceAndARowWrittenInFlightWaitsItsTurn) {
  Offline_t t;
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), ExchangeOffice()));
  t.QueueNumbered(3);
  std::shared_ptr<sql::DB> db = t.Connect();
  ASSERT_TRUE(db);
  std::atomic<std::int64_t> in_flight{0};
  t.sync.SetOnOutPut([&](std::vector<std::int64_t>& accepted) {
    if (in_flight.load() != 0) return;
    auto id = t.Queue(*db, "test", R"({"n":"in flight"})");
    if (!id) return;
    in_flight = *id;
    accepted.push_back(*id);  // a server that answers for more than it was sent
  });
  t.StartWithToken();

  auto delivered = [&](const std::string& data) {
    for (const auto& m : t.Delivered()) {
      if (m.data == data) return true;
    }
    return false;
  };
  ASSERT_TRUE(e2e::Until(
      [&] { return delivered(R"({"n":"in flight"})") && t.One("select count(*) from queue_out") == "0"; }, 30s))
      << t.program->Output();
  ASSERT_NE(in_flight.load(), 0);

  // The queue is empty: the next message's id lies above every id the server has seen.
  std::int64_t highest = 0;
  for (const auto& m : t.sync.Received(kOffice)) highest = std::max(highest, m.log_id);
  auto next = t.Queue(*db, "test", R"({"n":"after"})");
  ASSERT_TRUE(next);
  EXPECT_GT(*next, highest);
  ASSERT_TRUE(e2e::Until([&] { return delivered(R"({"n":"after"})"); }, 60s)) << t.program->Output();
  EXPECT_EQ(t.program->Stop(), 0);
  const auto ids = IdsOnce(t.sync.Received(kOffice));
  EXPECT_EQ(ids.at(in_flight.load()), R"(test {"n":"in flight"})");
  EXPECT_EQ(ids.at(*next), R"(test {"n":"after"})");
}

// The program killed at random moments while local writes land during the server's answers,
// which name the rows written in flight too: every row reaches the server once, under one id
// of its own, and no id comes with two contents.
TEST(OfflineEdition, KillNineWhileRowsAreWrittenDuringTheAcknowledgementLosesAndRepeatsNothing) {
  constexpr int kRounds = 12;
  constexpr int kOutgoing = 120;
  constexpr int kDuring = 80;
  Offline_t t;
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), ExchangeOffice()));
  t.QueueNumbered(kOutgoing);
  t.sync.SetMaxDelay(20ms);
  std::shared_ptr<sql::DB> db = t.Connect();
  ASSERT_TRUE(db);
  std::mutex mu;
  std::map<std::int64_t, std::string> written;  // id -> data of every row the test wrote in flight
  int during = 0;
  t.sync.SetOnOutPut([&](std::vector<std::int64_t>& accepted) {
    std::lock_guard lock(mu);
    if (during >= kDuring) return;
    const std::string data = "{\"during\":" + std::to_string(during) + "}";
    auto id = t.Queue(*db, "test", data);
    if (!id) return;
    ++during;
    written.emplace(*id, data);
    accepted.push_back(*id);
  });

  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  t.PutToken();
  if (HasFatalFailure()) return;
  t.KillAtRandomMoments(kRounds, 500);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  const bool finished = e2e::Until(
      [&] {
        std::lock_guard lock(mu);
        return during == kDuring && t.One("select count(*) from queue_out") == "0" &&
               t.Delivered().size() >= static_cast<std::size_t>(kOutgoing + kDuring);
      },
      120s);
  EXPECT_EQ(t.program->Stop(), 0);
  ASSERT_TRUE(finished) << "written in flight " << during << ", received " << t.Delivered().size();

  const auto ids = IdsOnce(t.sync.Received(kOffice));
  std::map<std::string, int> times;
  for (const auto& m : t.Delivered()) ++times[m.data];
  EXPECT_EQ(times.size(), static_cast<std::size_t>(kOutgoing + kDuring));
  for (int i = 0; i < kOutgoing; ++i) EXPECT_EQ(times["{\"n\":" + std::to_string(i) + "}"], 1) << i;
  for (const auto& [id, data] : written) {
    EXPECT_EQ(times[data], 1) << data;
    ASSERT_TRUE(ids.contains(id)) << data;
    EXPECT_EQ(ids.at(id), "test " + data);
  }
}

// A store that cannot write while a batch arrives (its database locked past the busy wait)
// tells the server nothing, so the server keeps the message, and the next run stores it.
TEST(OfflineEdition, ALockedStoreDuringQueueInAcknowledgesNothingAndTheNextRunStores) {
  Offline_t t;
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), ExchangeOffice()));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  ASSERT_TRUE(t.program->CallAs(e2e::StaffToken(), "POST", "/api/login/put_token"));
  ASSERT_TRUE(t.program->Stop() == 0);

  // Held from the moment the server answers the fetch until the program has given up.
  std::shared_ptr<sql::DB> lock = t.Connect();
  ASSERT_TRUE(lock);
  std::atomic<bool> locked{false};
  t.sync.SetOnInGet([&] {
    if (locked.exchange(true)) return;
    auto r = lock->Exec(base::Context(), "begin exclusive");
    EXPECT_TRUE(r) << r.error().Text();
  });
  t.sync.Push(kOffice, "rid_canceled", R"({"rid":"locked-1"})");
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  ASSERT_TRUE(e2e::Until(
      [&] {
        const std::string log = t.Log();
        return log.find("CRON offline_queue_in: database is locked") != std::string::npos;
      },
      30s))
      << t.Log();
  EXPECT_EQ(t.Calls("/api/v1/queue/in_ack"), 0u);
  EXPECT_TRUE(t.sync.Acks(kOffice).empty());
  EXPECT_EQ(t.sync.Pending(kOffice), 1u);
  ASSERT_TRUE(lock->Exec(base::Context(), "rollback"));
  EXPECT_EQ(t.program->Stop(), 0);

  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  ASSERT_TRUE(e2e::Until([&] { return t.One("select count(*) from rid_canceled where rid = 'locked-1'") == "1"; }, 30s))
      << t.program->Output();
  ASSERT_TRUE(e2e::Until([&] { return t.sync.Pending(kOffice) == 0; }, 10s));
  EXPECT_EQ(t.program->Stop(), 0);
  const auto acks = t.sync.Acks(kOffice);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_FALSE(acks[0].err_txt) << *acks[0].err_txt;
}

// A message of a type the import does not know changes nothing, but leaves a trace.
TEST(OfflineEdition, AMessageOfAnUnknownTypeIsLoggedWithItsTypeAndId) {
  Offline_t t;
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), ExchangeOffice()));
  t.sync.Push(kOffice, "rid_canceled", R"({"rid":"known"})");
  t.sync.Push(kOffice, "weather", R"({"sky":"grey"})");
  t.StartWithToken();
  ASSERT_TRUE(e2e::Until(
      [&] {
        return t.sync.Pending(kOffice) == 0 && t.One("select count(*) from queue_in") == "0" &&
               t.One("select count(*) from rid_canceled") == "1";
      },
      60s))
      << t.program->Output();
  // The second message stored locally is the unknown one.
  ASSERT_TRUE(e2e::Until([&] { return t.Log().find("unknown type weather, log_id=2") != std::string::npos; }, 10s))
      << t.Log();
  const std::string log = t.Log();
  const auto at = log.find("unknown type weather, log_id=2");
  const auto line = log.rfind('\n', at);
  EXPECT_NE(log.substr(line + 1, at - line).find("WARN"), std::string::npos) << log.substr(line + 1, at - line);
  EXPECT_EQ(log.find("unknown type rid_canceled"), std::string::npos);
  EXPECT_EQ(t.program->Stop(), 0);
}

// A listener on loopback that takes every connection, reads what comes, and resets it.
class Resetter_t {
 public:
  Resetter_t() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
      }
    });
  }
  ~Resetter_t() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A sync service that resets every connection: the metrics job, first of the list, logs the
// transport error it met, and the queue calls of the same turn follow it at once.
TEST(OfflineEdition, ASyncServiceThatResetsConnectionsHoldsUpNoQueueCall) {
  Offline_t t;
  Resetter_t reset;
  ASSERT_TRUE(e2e::BindOffice(t.program->folder(), ExchangeOffice()));
  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  ASSERT_TRUE(t.program->CallAs(e2e::StaffToken(), "POST", "/api/login/put_token"));
  EXPECT_EQ(t.program->Stop(), 0);
  std::string config = t.program->ReadFile("configs/config.conf");
  const std::string service = t.fake.URL("EXPRESS_API");
  const auto at = config.find(service);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, service.size(), reset.URL() + "/EXPRESS_API");
  t.program->WriteFile("configs/config.conf", config);

  ASSERT_TRUE(t.program->Start()) << t.program->Output();
  const std::string fetch = reset.URL() + "/EXPRESS_API/api/v1/queue/in_get";
  ASSERT_TRUE(e2e::Until([&] { return t.Log().find(fetch) != std::string::npos; }, 60s)) << t.Log();
  EXPECT_EQ(t.program->Stop(), 0);
  const std::string log = t.Log();
  // The metrics line names the failed call and why it failed.
  const std::string metrics = "CRON offline_metrics: POST " + reset.URL() + "/EXPRESS_API/api/v1/metrics/put: ";
  const auto line = log.find(metrics);
  ASSERT_NE(line, std::string::npos) << log;
  const std::string cause = log.substr(line + metrics.size(), log.find('\n', line) - line - metrics.size());
  EXPECT_EQ(cause.rfind("Failure when receiving data from the peer", 0), 0u) << cause;
  // One metrics attempt, then the turn goes on to the queue.
  std::size_t before_fetch = 0;
  for (auto m = log.find(metrics); m != std::string::npos && m < log.find(fetch); m = log.find(metrics, m + 1)) {
    ++before_fetch;
  }
  EXPECT_EQ(before_fetch, 1u) << log;
}

}  // namespace
}  // namespace offline
