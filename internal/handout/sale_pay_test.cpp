// The payment of a sale group against the payment service of the shared fake, each answer
// sequence played by it; the deferred-payment limit in exact hundredths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/frame/fake_services_testing.h"
#include "internal/handout/handout.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "lib/base/json.h"

namespace handout {
namespace {

using namespace std::chrono_literals;
using frame::testing::FakeServices;

// Parses the text with the JSON decoder, so forms such as "1e2" and "12.349" can be given
// directly. EXPECT_TRUE is used because ASSERT cannot return from a function with a result: a bad
// literal is reported with its text and the test goes on.
null::Decimal64 Dec(std::string_view text) {
  null::Decimal64 d;
  EXPECT_TRUE(d.UnmarshalJSON(text)) << text;
  return d;
}

// Every item starts as cash (type 1, "CSH"), which lets the tests tell a payment type that was
// rewritten from one left alone. An empty price leaves Price unset, the case of an item that
// cannot be charged.
models::SaleItem Item(std::int64_t shk, std::string rid, std::string_view price, std::string currency = "643") {
  models::SaleItem i;
  i.ShkId = {shk, true};
  i.Srid = {std::move(rid), true};
  if (!price.empty()) i.Price = Dec(price);
  i.CurrencyCode = {std::move(currency), true};
  i.PaymentTypeId = {1, true};
  i.PaymentType = {"CSH", true};
  return i;
}

// Holds copies keyed by rid. Should two items share a rid, the later one replaces the earlier, so
// the tests give each item its own.
RidMap_t Rids(const models::SaleItemPtrList_t& items) {
  RidMap_t m;
  for (const auto& i : items) m[i.Srid.Data] = i;
  return m;
}

// Sale22 stays unset here; the tests that do not switch it on expect the service to be asked, even
// when they set a limit.
models::WebUser_t User() {
  models::WebUser_t u;
  u.OfficeId_ = {7001, true};
  u.OfficeCountry_ = {"RU", true};
  return u;
}

// The caller's token, which the payment calls forward.
base::Context Caller() { return frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":1001})")}); }

// The status service answering one body per call in turn (the last one again after the end).
fakeremote::Answer_t Sequence(std::vector<std::string> bodies) {
  // The counter sits behind a shared pointer so that copies of the handler continue one sequence,
  // and it is atomic so that overlapping calls each take their own index.
  auto n = std::make_shared<std::atomic<std::size_t>>(0);
  fakeremote::Answer_t a;
  a.Handler = [bodies = std::move(bodies), n](http::ResponseWriter& w, const fakeremote::Call_t&) {
    // Two bodies are played as 0, 1, 1 and a single one as 0, 0, 0. The list must not be empty,
    // since size() - 1 would then wrap around and the index would fall outside it.
    const std::size_t i = std::min(n->fetch_add(1), bodies.size() - 1);
    w.Headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(bodies[i]);
  };
  return a;
}

std::vector<fakeremote::Call_t> CallsTo(const FakeServices& f, std::string_view path) {
  std::vector<fakeremote::Call_t> out;
  for (auto& c : f.fake.Calls("MPM_PAY")) {
    if (c.Path == path) out.push_back(c);
  }
  return out;
}

// Flattens each item to "shk type-id type error", with "null" for an unset field, so one vector
// comparison checks the order, the payment type and the reason together.
std::vector<std::string> Shks(const models::SaleItemPtrList_t& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.ShkId.String() + " " + i.PaymentTypeId.String() + " " + i.PaymentType.ToString() + " " +
                  i.Error.ToString());
  return out;
}

TEST(MpmPayCheck, TheRequestsCarryExactSumsTheRulesOfTheEntryAndTheCallersToken) {
  FakeServices f;
  f.fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
  f.fake.Set("MPM_PAY", "/api/pay_status",
             fakeremote::Json(R"([{"rid":"R1","status":"succeeded","payment_system":"BAL"},)"
                              R"({"rid":"R2","status":"succeeded","payment_system":"WPG"},)"
                              R"({"rid":"R3","status":"succeeded","payment_system":"SBP"}])"));
  // Thousandths are cut, not rounded: 12.349 must be sent as 1234 hundredths, where rounding would
  // give 1235. In the same way 0.1 becomes 10 and 1e2 becomes 10000.
  auto r1 = Item(1, "R1", "12.349");
  auto r2 = Item(2, "R2", "0.1");
  // This item keeps the "CSH" of Item, yet its request must carry pay_type "PDL", payment_source
  // "nnsz" and payment_method 14, the last taken from the field set below.
  r2.Entry = {"QXX-7", true};
  r2.Payment_type_from_qxx_oof = {14, true};
  r2.Discount = {50, true};
  auto r3 = Item(3, "R3", "1e2");
  r3.Entry = {"ORDO1", true};
  r3.PaymentType = {"PDL", true};
  // A return is absent from the charge request but present in the status request. The service
  // gives no answer about R4, and the item must still end paid, ahead of the charged ones and with
  // its payment type unchanged.
  auto back = Item(4, "R4", "5");
  back.ReturnReasonId = {2, true};
  const models::SaleItemPtrList_t items{r1, back, r2, r3};

  auto out = MpmPayCheck(*f.h, Caller(), User(), {"U1", true}, Rids(items), items);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(Shks(out->paid),
            (std::vector<std::string>{"4 1 CSH null", "1 29 BAL null", "2 15 WPG null", "3 1 SBP null"}));
  EXPECT_TRUE(out->unpaid.empty());

  auto pays = CallsTo(f, "/api/pay");
  ASSERT_EQ(pays.size(), 1u);
  EXPECT_EQ(pays[0].Method, "POST");
  EXPECT_EQ(pays[0].Header.Get("X-Auth"), "Bearer raw-bearer");
  // The whole body is compared as text, so the field order and the explicit nulls are part of what
  // is checked. Adding or moving a request field means changing this string.
  EXPECT_EQ(pays[0].Body,
            R"([{"rid":"R1","sum":1234,"currency":"643","user_id":"U1","card_id":null,"callback_url":null,)"
            R"("bypass_balance":null,"force_balance":null,"pay_type":null,"notify_on_fail":null,)"
            R"("payment_method":null,"payment_source":null,"discount":null,"discount_conditions_bitmask":null,)"
            R"("use_cashback":null},)"
            R"({"rid":"R2","sum":10,"currency":"643","user_id":"U1","card_id":null,"callback_url":null,)"
            R"("bypass_balance":null,"force_balance":null,"pay_type":"PDL","notify_on_fail":null,)"
            R"("payment_method":14,"payment_source":"nnsz","discount":50,"discount_conditions_bitmask":null,)"
            R"("use_cashback":null},)"
            R"({"rid":"R3","sum":10000,"currency":"643","user_id":"U1","card_id":null,"callback_url":null,)"
            R"("bypass_balance":null,"force_balance":null,"pay_type":"PDL","notify_on_fail":null,)"
            R"("payment_method":null,"payment_source":"ordo","discount":null,"discount_conditions_bitmask":null,)"
            R"("use_cashback":null}])");
  // Every succeeded at the first answer: one status request, returns included in it.
  auto polls = CallsTo(f, "/api/pay_status");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].Body, R"({"user_id":"U1","rids":["R1","R4","R2","R3"]})");
  EXPECT_EQ(polls[0].Header.Get("X-Auth"), "Bearer raw-bearer");
}

// The answer sequences of the service and what each leaves.
TEST(MpmPayCheck, AnswerSequences) {
  // The paid and unpaid lists are in the form of Shks, and polls is the exact number of status
  // requests expected, which kPayPolls caps at 3.
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // the status answers in turn
    std::int64_t limit;                // the country limit of RU
    std::vector<std::string> paid, unpaid;
    std::size_t polls;
  };
  // R1 has a description and must show "desc"; the description of R2 is empty, so its error_reason
  // "no money" is shown instead. Neither answer has lend_out, hence m=false. A failure alone does
  // not stop the polling, so this body is fetched three times.
  const std::string failed =
      R"([{"rid":"R1","status":"failed","error_reason":"r","error_reason_description":"desc","transaction_id":"T1"},)"
      R"({"rid":"R2","status":"failed","error_reason":"no money","error_reason_description":"","transaction_id":"T2"}])";
  // Both answers lend out, so m holds and one poll settles the group. R2 keeps the WPG it was
  // charged with, while the failed R1 turns into CSP only within the limit. The items come to
  // 60.00 + 40.00 = 100.00, which a limit of 100 admits and a limit of 10 does not.
  const std::string lent =
      R"([{"rid":"R1","status":"failed","error_reason":"r","lend_out":true,"transaction_id":"T1"},)"
      R"({"rid":"R2","status":"succeeded","payment_system":"WPG","lend_out":true}])";
  // Pending items, failures without lend-out and an empty list lead to another poll. An answer
  // that reports success but leaves out R2 does not: polling ends after one request and only R2
  // stays unpaid.
  const std::vector<Case> cases = {
      {"pending, then paid",
       {R"([{"rid":"R1","status":"pending"},{"rid":"R2","status":"succeeded","payment_system":"BAL"}])",
        R"([{"rid":"R1","status":"succeeded","payment_system":"WPG"},{"rid":"R2","status":"succeeded","payment_system":"BAL"}])"},
       0,
       {"1 15 WPG null", "2 29 BAL null"},
       {},
       2},
      {"declined",
       {failed},
       0,
       {},
       {"1 1 CSH desc, lend_out: m=false,l=false,s=false, tx=T1",
        "2 1 CSH no money, lend_out: m=false,l=false,s=false, tx=T2"},
       3},
      {"lent out within the limit", {lent}, 100, {"1 22 CSP null", "2 15 WPG null"}, {}, 1},
      {"lent out beyond the limit",
       {lent},
       10,
       {"2 15 WPG null"},
       {"1 1 CSH r, lend_out: m=true,l=false,s=true, tx=T1"},
       1},
      {"one item never answered about",
       {R"([{"rid":"R1","status":"succeeded","payment_system":"BAL"}])"},
       0,
       {"1 29 BAL null"},
       {"2 1 CSH Оплата невозможна, rid не найден"},
       1},
      {"empty answers",
       {"[]"},
       0,
       {},
       {"1 1 CSH Оплата невозможна, rid не найден", "2 1 CSH Оплата невозможна, rid не найден"},
       3},
  };
  for (const Case& c : cases) {
    FakeServices f;
    f.fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
    f.fake.Set("MPM_PAY", "/api/pay_status", Sequence(c.answers));
    auto user = User();
    // Only the limit is set, not Sale22, so even a sum equal to the limit goes to the service
    // first; the limit then matters for the lend-out decision alone.
    user.Settings_.Sale22Limit["RU"] = c.limit;
    const models::SaleItemPtrList_t items{Item(1, "R1", "60.00"), Item(2, "R2", "40.00")};
    auto out = MpmPayCheck(*f.h, Caller(), user, {"U1", true}, Rids(items), items);
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    EXPECT_EQ(Shks(out->paid), c.paid) << c.name;
    EXPECT_EQ(Shks(out->unpaid), c.unpaid) << c.name;
    EXPECT_EQ(CallsTo(f, "/api/pay_status").size(), c.polls) << c.name;
  }
}

// Answers that end the payment with an error.
TEST(MpmPayCheck, Failures) {
  struct Case {
    std::string name;
    fakeremote::Answer_t pay, status;
    std::string want;  // a part of the error text
  };
  fakeremote::Answer_t never;
  // Waits on the context of the call and writes no response. The 60 seconds exceed the 5 second
  // timeout given to the caller below, so the deadline is what ends the payment.
  never.Handler = [](http::ResponseWriter&, const fakeremote::Call_t& c) { (void)c.Ctx.WaitFor(60s); };
  // An answer about the unknown R9 fails the whole payment, unlike a missing answer about a known
  // item, which leaves just that item unpaid. A refusal yields the service's own "error" text when
  // there is one, otherwise the status code.
  const std::vector<Case> cases = {
      {"refused with a reason", fakeremote::Json(R"({"error":"card declined","request_id":"q"})", 400),
       fakeremote::Json("[]"), "card declined"},
      {"refused without a reason", fakeremote::Reply(503, "down"), fakeremote::Json("[]"), "503"},
      {"malformed status answer", fakeremote::Reply(200), fakeremote::Json("not json"), "-200"},
      {"status refused", fakeremote::Reply(200), fakeremote::Reply(500, "oops"), "500"},
      {"an rid the sale does not hold", fakeremote::Reply(200),
       fakeremote::Json(R"([{"rid":"R9","status":"succeeded"}])"), "Оплата невозможна, rid не найден"},
      {"no answer in time", never, fakeremote::Json("[]"), "deadline"},
  };
  for (const Case& c : cases) {
    FakeServices f;
    f.fake.Set("MPM_PAY", "/api/pay", c.pay);
    f.fake.Set("MPM_PAY", "/api/pay_status", c.status);
    const models::SaleItemPtrList_t items{Item(1, "R1", "60.00")};
    auto [ctx, cancel] = Caller().WithTimeout(5s);
    auto out = MpmPayCheck(*f.h, ctx, User(), {"U1", true}, Rids(items), items);
    // Called before the assertions because a failing ASSERT_FALSE returns from the test and would
    // skip it.
    cancel();
    ASSERT_FALSE(out) << c.name;
    EXPECT_NE(out.error().Text().find(c.want), std::string::npos) << c.name << ": " << out.error().Text();
  }
}

TEST(MpmPayCheck, AnItemWithoutAPriceIsNotSentAndStaysUnpaid) {
  FakeServices f;
  f.fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
  f.fake.Set("MPM_PAY", "/api/pay_status",
             fakeremote::Json(R"([{"rid":"R1","status":"succeeded","payment_system":"BAL"}])"));
  // 1e17 is 1e19 hundredths, above the signed 64-bit maximum of about 9.22e18. Such a price must
  // be treated like a missing one and not stop the payment of R1.
  auto huge = Item(3, "R3", "1e17");  // beyond 64 bits of hundredths
  const models::SaleItemPtrList_t items{Item(1, "R1", "60.00"), Item(2, "R2", ""), huge};
  auto out = MpmPayCheck(*f.h, Caller(), User(), {"U1", true}, Rids(items), items);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(Shks(out->paid), (std::vector<std::string>{"1 29 BAL null"}));
  EXPECT_EQ(Shks(out->unpaid), (std::vector<std::string>{"2 1 CSH Оплата невозможна, цена не задана",
                                                         "3 1 CSH Оплата невозможна, цена не задана"}));
  auto pays = CallsTo(f, "/api/pay");
  ASSERT_EQ(pays.size(), 1u);
  EXPECT_EQ(pays[0].Body.find("R2"), std::string::npos);
  EXPECT_EQ(pays[0].Body.find("R3"), std::string::npos);
  // Items without a usable price are left out of the status request too, whereas returns are
  // listed in it.
  EXPECT_EQ(CallsTo(f, "/api/pay_status").at(0).Body, R"({"user_id":"U1","rids":["R1"]})");
}

// With only a return and an unpriced item there is nothing to charge, so the status service is not
// asked either, although a return would be listed in a poll.
TEST(MpmPayCheck, NoCallWithoutAnythingToCharge) {
  FakeServices f;
  auto back = Item(1, "R1", "60.00");
  back.ReturnReasonId = {2, true};
  const models::SaleItemPtrList_t items{back, Item(2, "R2", "")};
  auto out = MpmPayCheck(*f.h, Caller(), User(), {"U1", true}, Rids(items), items);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(Shks(out->paid), (std::vector<std::string>{"1 1 CSH null"}));
  EXPECT_EQ(Shks(out->unpaid), (std::vector<std::string>{"2 1 CSH Оплата невозможна, цена не задана"}));
  EXPECT_TRUE(f.fake.Calls("MPM_PAY").empty());
}

// Deferred payment within the country limits: every item but the returns becomes "CSP" and no
// call is made; otherwise the service is asked.
TEST(MpmPayCheck, DeferredWithinTheCountryLimit) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> items;  // price, currency
    bool unrefusable;
    bool unrefusable_allowed;
    bool deferred;
  };
  // Sums are compared in whole hundredths after each price is cut: 60.009 and 39.999 give 6000 +
  // 3999 = 9999 against 10000 and pass, though the uncut sum of 100.008 would not. Currencies are
  // summed apart, so 100.00 in 643 meets the RU limit and 5 in 933 the BY limit of 5.
  const std::vector<Case> cases = {
      {"sum equal to the limit", {{"60.00", "643"}, {"40.00", "643"}}, false, false, true},
      {"a hundredth beyond it", {{"60.00", "643"}, {"40.01", "643"}}, false, false, false},
      {"thousandths are cut off", {{"60.009", "643"}, {"39.999", "643"}}, false, false, true},
      {"860 counts against RU", {{"100.01", "860"}}, false, false, false},
      {"each currency on its own", {{"100.00", "643"}, {"5", "933"}}, false, false, true},
      {"BY has its own limit", {{"6", "933"}}, false, false, false},
      {"KZ has no limit", {{"1e9", "398"}}, false, false, true},
      {"unrefusable, not allowed", {{"1", "643"}}, true, false, false},
      {"unrefusable, allowed", {{"1", "643"}}, true, true, true},
  };
  for (const Case& c : cases) {
    FakeServices f;
    // The refusal ends a payment that is not deferred at the charge request, so those cases need
    // no status answer.
    f.fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(503));
    auto user = User();
    user.Settings_.Sale22 = {{"RU", true}};
    user.Settings_.Sale22Limit = {{"RU", 100}, {"BY", 5}};
    user.Settings_.Sale22Unrefusable = {{"RU", c.unrefusable_allowed}};
    models::SaleItemPtrList_t items;
    for (const auto& [price, currency] : c.items) {
      items.push_back(
          Item(static_cast<std::int64_t>(items.size()) + 1, "R" + std::to_string(items.size() + 1), price, currency));
    }
    // Bit 0 of Sale_conditions marks an item the customer may not refuse, the same bit GroupOf
    // tests for the sale screen.
    if (c.unrefusable) items[0].Sale_conditions = {1, true};
    // A return carries no price that counts (it is not bought).
    auto back = Item(9, "R9", "");
    back.ReturnReasonId = {2, true};
    items.push_back(back);
    auto out = MpmPayCheck(*f.h, Caller(), user, {"U1", true}, Rids(items), items);
    if (!c.deferred) {
      // The service refuses here; what matters is that it was asked.
      EXPECT_FALSE(out) << c.name;
      EXPECT_EQ(CallsTo(f, "/api/pay").size(), 1u) << c.name;
      continue;
    }
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    EXPECT_TRUE(f.fake.Calls("MPM_PAY").empty()) << c.name;
    ASSERT_EQ(out->paid.size(), items.size()) << c.name;
    // Stops before the last item, the return, which is checked after the loop. When deferring, the
    // paid list keeps the order of the items, while the charge path puts returns first.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      EXPECT_EQ(out->paid[i].PaymentTypeId, (null::Int64{22, true})) << c.name;
      EXPECT_EQ(out->paid[i].PaymentType, (null::String{"CSP", true})) << c.name;
    }
    EXPECT_EQ(out->paid.back().PaymentType, (null::String{"CSH", true})) << c.name;
  }
}

TEST(Sale22CheckLimit, NoLimitAndNoItems) {
  FakeServices f;
  auto user = User();
  // Zero and negative limits both mean no limit, so 1e12 passes in either currency. An empty item
  // list is still refused.
  user.Settings_.Sale22Limit = {{"RU", 0}, {"KG", -1}};
  EXPECT_TRUE(Sale22CheckLimit(*f.h, base::Context(), {"U1", true}, {Item(1, "R1", "1e12")}, user));
  EXPECT_TRUE(Sale22CheckLimit(*f.h, base::Context(), {"U1", true}, {Item(1, "R1", "1e12", "417")}, user));
  EXPECT_FALSE(Sale22CheckLimit(*f.h, base::Context(), {"U1", true}, {}, user));
  // Hundredths beyond 64 bits pass no limit, and neither does a sum that leaves them.
  user.Settings_.Sale22Limit = {{"RU", 0}};
  // One price of 1e17 already exceeds 64 bits as 1e19 hundredths. In the next check each 9e16 fits
  // as 9e18, but the two add up to 1.8e19, so the addition needs its own overflow check.
  EXPECT_FALSE(Sale22CheckLimit(*f.h, base::Context(), {"U1", true}, {Item(1, "R1", "1e17")}, user));
  EXPECT_FALSE(
      Sale22CheckLimit(*f.h, base::Context(), {"U1", true}, {Item(1, "R1", "9e16"), Item(2, "R2", "9e16")}, user));
}

TEST(BuildError, ListsEveryItemWithItsReason) {
  auto a = Item(11, "R1", "1");
  a.Error = {"desc, lend_out: m=false,l=false,s=false, tx=T1", true};
  auto b = Item(12, "R2", "1");
  // A default item has neither id nor reason: it prints as "шк null" with no colon after it. Being
  // in a second list makes no difference to the text, as the lists are joined by the same comma.
  models::SaleItem none;
  EXPECT_EQ(BuildError(models::SaleItemPtrList_t{a, b}),
            "Внимание: шк 11: desc, lend_out: m=false,l=false,s=false, tx=T1,шк 12");
  EXPECT_EQ(BuildError(models::SaleItemPtrList_t{a}, models::SaleItemPtrList_t{none}),
            "Внимание: шк 11: desc, lend_out: m=false,l=false,s=false, tx=T1,шк null");
}

}  // namespace
}  // namespace handout
