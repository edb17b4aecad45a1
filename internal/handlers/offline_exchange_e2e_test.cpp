// The offline edition end to end: the started program with its jobs on, against the fake sync
// service. A new office is bound, a staff member signs in locally, the server's messages
// arrive and are imported, local messages reach the server, and the server's is-active answer
// releases the binding; and the exchange survives the program being killed at any moment.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"
#include "internal/handlers/testing.h"
#include "lib/base/json.h"
#include "lib/base/strconv.h"

namespace handlers {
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
    config::DB_t db = testing::SqliteEntry(program->folder() + "/database.sqlite");
    auto rows = db.DB->Query(base::Context(), q);
    if (!rows || !rows->Next()) return "";
    const base::SqlValue& v = rows->Values().at(0);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    return "NULL";
  }
  void Exec(const std::string& q) {
    config::DB_t db = testing::SqliteEntry(program->folder() + "/database.sqlite");
    auto r = db.DB->Exec(base::Context(), q);
    EXPECT_TRUE(r) << q << ": " << (r ? "" : r.error().Text());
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
  for (int i = 0; i < kOutgoing; ++i) {
    t.Exec("insert into queue_out(type, data) values ('test', '{\"n\":" + std::to_string(i) + "}')");
  }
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
  auto put = t.program->CallAs(e2e::StaffToken(), "POST", "/api/login/put_token");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200);

  std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> after_ms(30, 700);
  for (int round = 0; round < kRounds; ++round) {
    if (t.sync.Pending(kOffice) < kIncoming / 2) push(kIncoming / 2);
    if (round > 0) {
      ASSERT_TRUE(t.program->Start()) << "round " << round << "\n" << t.program->Output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(gen)));
    t.program->Kill();
  }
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

}  // namespace
}  // namespace handlers
