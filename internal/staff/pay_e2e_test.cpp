// The payout request over the started program against the fake staff services: an amount
// written with an exponent is read at its value, and a payout the motivation service took but
// never answered is not sent to its second address.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/frame/reply.h"
#include "internal/staff/staff.h"
#include "lib/base/json.h"

namespace staff {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWithdrawal = "/api/v1/motivator/balance/withdrawal-request";

// The offline program whose staff member (employee 1001) has a balance of 1000 roubles and a
// full profile at the fake services. `motivator` replaces the motivation service's addresses
// when not empty; `client_timeout` limits every outgoing call.
struct Payouts_t {
  explicit Payouts_t(const std::vector<std::string>& motivator = {}, const std::string& client_timeout = {}) {
    EXPECT_TRUE(fake.Start());
    fake.Set("USERINFO3", "/api/v1/users/find", fakeremote::Json(R"([{"ID":200,"IsActive":true}])"));
    fake.Set("USER_BALANCE2", "/api/v2/balance/200", fakeremote::Json(R"({"money_balance_rub":100000})"));
    fake.Set("MANAGER_HIRING", "/api/v1/jux/manager_self_profile",
             fakeremote::Json(R"({"first_name":"Анна","last_name":"Петрова","bank_bic":"044525225",)"
                              R"("bank_account":"40817810000000000001"})"));
    fake.Set("MOTIVATOR", kWithdrawal, fakeremote::Reply(200));
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = fake.Base();
    YAML::Node root = YAML::Load(e2e::OfflineConfig(a));
    if (!motivator.empty()) {
      YAML::Node urls(YAML::NodeType::Sequence);
      for (const std::string& u : motivator) urls.push_back(u);
      root["HttpService"]["MOTIVATOR"]["Urls"] = urls;
    }
    if (!client_timeout.empty()) root["ClientTimeout"] = client_timeout;
    YAML::Emitter out;
    out << root;
    e2e::Options_t o;
    o.config = std::string(out.c_str()) + "\n";
    o.api_port = a.api_port;
    program = std::make_unique<e2e::Program>(std::move(o));
    auto st = program->Start();
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
  }

  e2e::Reply_t Transfer(const std::string& query) const {
    auto r = program->CallAs(token, "GET", "/api/motivation/request-money-transfer?" + query);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }

  fakeremote::Fake_t fake;
  std::unique_ptr<e2e::Program> program;
  std::string token = e2e::StaffToken();
};

frame::Error_t ErrorOf(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return {};
  return e.Error;
}

// An amount is read with its exponent whatever number of fraction digits comes before it: a
// request for 5 written with many zeros is never paid out as 500.
TEST(MoneyTransfer, AnAmountWithAnExponentIsReadAtItsValue) {
  Payouts_t p;
  struct Case {
    std::string amount;   // as the query carries it (already encoded)
    std::string refusal;  // empty: sent, with `price_ru`
    std::string price_ru;
  };
  const Case cases[] = {
      {"5.000000000000000000e0", "Запрошенная сумма 5 меньше допустимой 100", ""},
      {"500.00000000000000000e-2", "Запрошенная сумма 5 меньше допустимой 100", ""},
      {"100.000000000000000000001e-1", "Запрошенная сумма 10 меньше допустимой 100", ""},
      {"1500.0000000000000000000e-1", "", "150"},
      {"1.5e2", "", "150"},
      {"1.5e9999999999999999999", "Запрошенная сумма 0 меньше допустимой 100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    p.fake.ClearCalls();
    const e2e::Reply_t reply = p.Transfer("type_id=2&amount=" + c.amount);
    const auto sent = p.fake.Calls("MOTIVATOR");
    if (!c.refusal.empty()) {
      EXPECT_EQ(ErrorOf(reply).Code, 400) << reply.body;
      EXPECT_EQ(ErrorOf(reply).Debug, c.refusal) << reply.body;
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].Body.find(R"("price_ru":)" + c.price_ru + ","), std::string::npos) << sent[0].Body;
  }
}

// The motivation service takes the payout and never answers, on both of its addresses: the
// payout reaches it once and the staff member is told the call timed out, not that it was paid.
TEST(MoneyTransfer, APayoutThatReachedTheServiceIsNotSentToItsNextAddress) {
  fakeremote::Fake_t silent;
  ASSERT_TRUE(silent.Start());
  fakeremote::Answer_t never;
  never.Handler = [](http::ResponseWriter&, const fakeremote::Call_t& c) { (void)c.Ctx.WaitFor(30s); };
  silent.Set("*", "*", never);
  Payouts_t p({silent.URL("FIRST"), silent.URL("SECOND")}, "1s");
  const e2e::Reply_t reply = p.Transfer("type_id=2&amount=150");
  const frame::Error_t e = ErrorOf(reply);
  EXPECT_EQ(e.Code, 400) << reply.body;
  EXPECT_NE(e.Debug.find("Timeout"), std::string::npos) << reply.body;
  const auto calls = silent.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  EXPECT_EQ(calls[0].Path, kWithdrawal);
}

}  // namespace
}  // namespace staff
