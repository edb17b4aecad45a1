// The sale screen and the sale over the started program: offline on the bound local store
// (the items leave the stock, the server hears of the sale before the items, the lost items
// get their acts), online through the server's functions; a sale sent again is booked once,
// and every sale that charged the customer and then sold nothing says so in the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/handout/handout.h"
#include "internal/handout/sale.h"
#include "internal/models/sale.h"
#include "lib/base/json.h"

namespace handout {
namespace {

using frame::goods_testing::CardPayments;
using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

models::SaleResp_t SaleReply(const base::Result<e2e::Reply_t>& reply) {
  models::SaleResp_t resp;
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().Text());
  if (!reply) return resp;
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(base::FromJson(reply->body, resp)) << reply->body;
  return resp;
}

TEST(SaleRoutes, SellOnTheLocalStore) {
  frame::goods_testing::Options_t options;
  options.extra_yaml = "QxSaleAppend: [\"777\"]";
  auto office = Started::Offline(options);
  ASSERT_TRUE(office) << office.error().Text();
  Started& o = **office;
  CardPayments(o.fake());
  ASSERT_TRUE(
      o.Exec("insert into payment_type(payment_type_id, payment_type_name, "
             "when_detail_status_is_final_then_set_payment_type_0, "
             "when_detail_status_16_then_set_payment_type_0, is_prepayed, can_be_grouped_to_one_transaction) "
             "values (15, 'WPG', 0, 0, 0, 1)"));

  // The screen: the counter's own item first, then the courier's; the customer is now present.
  auto screen = o.Call("/api/sale/v2/get?userId=700002&userName=%D0%91%D0%BE%D1%80%D0%B8%D1%81");
  ASSERT_TRUE(screen) << screen.error().Text();
  models::SaleViewModelList groups;
  ASSERT_TRUE(base::FromJson(screen->body, groups)) << screen->body;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(groups[0].IsCourier.Data);
  EXPECT_TRUE(groups[1].IsCourier.Data);
  EXPECT_EQ(o.Rows("select user_name from uio where user_id = '700002'"), (Rows_t{{"Борис"}}));

  auto reply = o.Call("/api/sale/v4/create", "POST",
                      R"({"userId":"700002","code":"777","uuid":"tx-e2e","saleItems":[{"shkId":2004},{"shkId":2005,)"
                      R"("returnReasonId":2,"returnComment":"мал"}],"shkLost":[2006,2001]})");
  const models::SaleResp_t r = SaleReply(reply);
  EXPECT_TRUE(r.Success_.Data) << r.ErrorMsg_.Data;
  ASSERT_TRUE(r.Shks.has_value());
  ASSERT_EQ(r.Shks->size(), 2u);
  EXPECT_EQ((*r.Shks)[0].ShkId.Data, 2005);  // the refusal is settled without a charge
  EXPECT_TRUE((*r.Shks)[0].IsCancel.Data);
  EXPECT_EQ((*r.Shks)[1].ShkId.Data, 2004);
  EXPECT_TRUE((*r.Shks)[1].IsPayed.Data);

  // The sold item left, the refused one stays cancelled, the lost one was written off; the
  // other customer's item named as lost stays.
  EXPECT_EQ(o.Rows("select shk_id, cancel_dt is not null from sio where user_id = '700002' order by shk_id"),
            (Rows_t{{"2005", "1"}}));
  EXPECT_EQ(o.Rows("select count(*) from sio where shk_id = 2001"), (Rows_t{{"1"}}));
  // (The screen's own message, the customer's arrival, comes before them.)
  const Rows_t queue = o.Rows("select type, data from queue_out where type in ('sal', 'sio') order by rowid");
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue[0][0], "sal");
  EXPECT_NE(queue[0][1].find("tx-e2e"), std::string::npos) << queue[0][1];
  for (std::size_t i = 1; i < queue.size(); ++i) EXPECT_EQ(queue[i][0], "sio") << queue[i][1];
  EXPECT_NE(queue[3][1].find(R"("shk_id":2006)"), std::string::npos) << queue[3][1];
  EXPECT_EQ(o.Rows("select shk_id from hist_sio where context = 'sio_not_found'"), (Rows_t{{"2006"}}));

  // The same screen sent again: the customer has nothing left to sell.
  const models::SaleResp_t again =
      SaleReply(o.Call("/api/sale/v4/create", "POST", R"({"userId":"700002","saleItems":[{"shkId":2004}]})"));
  EXPECT_EQ(again.ErrorMsg_.Data, "Данные для продажи не найдены");
}

TEST(SaleRoutes, SellThroughTheServersFunctions) {
  auto office = Started::Online();
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& o = **office;
  auto seeded = o.PgExec(
      "insert into standin.shk_get_by_user_rows(user_id, shk_id, rid, price, currency_code, payment_type, "
      "payment_type_id, is_full_prepayed, already_sold, sale_conditions) values "
      "('700001', 2001, 'R2001', 1000.00, '643', 'CRD', 3, true, false, 0), "
      "('700001', 2002, 'R2002', 1000.00, '643', 'CRD', 3, true, true, 0)");
  ASSERT_TRUE(seeded) << seeded.error().Text();
  ASSERT_TRUE(o.pg()->ClearCalls());

  const models::SaleResp_t r = SaleReply(
      o.Call("/api/sale/v4/create", "POST",
             R"({"userId":"700001","uuid":"tx-pg","saleItems":[{"shkId":2001},{"shkId":2002}],"shkLost":[2004]})"));
  EXPECT_TRUE(r.Success_.Data) << r.ErrorMsg_.Data;
  ASSERT_TRUE(r.Shks.has_value());
  ASSERT_EQ(r.Shks->size(), 1u);
  EXPECT_EQ(r.Shks->front().ShkId.Data, 2001);

  auto calls = o.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  std::vector<std::string> fns;
  for (const auto& c : *calls) fns.push_back(c.fn);
  // One read, one transaction, and the act for the item the server reports as already sold;
  // another customer's item named as lost gets none.
  EXPECT_EQ(fns, (std::vector<std::string>{"ulvo.user_codes_get", "ulvo.shk_get_by_user", "ulvo.sale_tran_create",
                                           "ulvo.sio_not_found"}));
  ASSERT_EQ(calls->size(), 4u);
  const std::string& args = (*calls)[2].args;
  EXPECT_TRUE(args.starts_with(R"([7001, "700001", 1001, [{)")) << args;
  EXPECT_NE(args.find(R"("shk_id": 2001)"), std::string::npos) << args;
  EXPECT_EQ(args.find(R"("shk_id": 2002)"), std::string::npos) << args;
  EXPECT_NE(args.find(R"("ulvo_)"), std::string::npos) << args;  // the device: the token's client
  EXPECT_TRUE((*calls)[3].args.starts_with("[7001, 1001, 2002")) << (*calls)[3].args;
}

// ---- A customer charged once, and told of when not sold ---------------------------------------

using namespace std::chrono_literals;

// An unpaid item of its own customer at the office: on shelf 12, price 1500.50, rid `rid`.
std::string UnpaidItemSql(std::int64_t shk, const std::string& user, const std::string& rid) {
  return base::Sprintf(
      "insert or ignore into position(rv, rid, dst_office_id, status_id, user_id, user_name, nm_id, chrt_id, price, "
      "sm_id, payment_type, currency_iso, subject_id, sale_conditions) values (1, '%v', %v, 1, '%v', 'Покупатель', "
      "%v, %v, 150050, 1, 'CRD', 'RUB', 10, 0);"
      "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price, chrt_id, nm_id, sm_id) values "
      "(%v, 12, 3, '%v', '%v', 150050, %v, %v, 1);",
      rid, frame::goods_testing::kOffice, user, 50000 + shk, 60000 + shk, shk, user, rid, 60000 + shk, 50000 + shk);
}

std::string SaleBody(const std::string& user, const std::string& items, const std::string& uuid,
                     const std::string& more = {}) {
  return R"({"userId":")" + user + R"(","code":"777","uuid":")" + uuid + R"(","saleItems":[)" + items + "]" + more +
         "}";
}

// What a reply says per item: "<shk> sold/kept cancel? paid?".
std::vector<std::string> Shks(const models::SaleResp_t& r) {
  std::vector<std::string> out;
  for (const auto& s : r.Shks.value_or(std::vector<models::SaleItemResp_t>{})) {
    out.push_back(s.ShkId.String() + (s.IsSold.Data ? " sold" : " kept") + (s.IsCancel.Data ? " cancel" : "") +
                  (s.IsPayed.Data ? " paid" : ""));
  }
  return out;
}

std::size_t PayCalls(Started& o, std::string_view path) {
  std::size_t n = 0;
  for (const auto& c : o.fake().Calls("MPM_PAY")) n += c.Path == path;
  return n;
}

// How often `part` is in the program's warning log, once it is there at all.
std::size_t Logged(Started& o, const std::string& part) {
  const auto count = [&] {
    const std::string log = o.program().ReadFile("warn.log");
    std::size_t n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  e2e::Until([&] { return count() > 0; }, 5000ms);
  return count();
}

// The office whose sales take the code "777" and know the payment types a sale records.
std::unique_ptr<Started> CodeOffice() {
  frame::goods_testing::Options_t options;
  options.extra_yaml = "QxSaleAppend: [\"777\"]";
  auto office = Started::Offline(options);
  EXPECT_TRUE(office) << office.error().Text();
  if (!office) return nullptr;
  EXPECT_TRUE((*office)->Exec(
      "insert into payment_type(payment_type_id, payment_type_name, "
      "when_detail_status_is_final_then_set_payment_type_0, when_detail_status_16_then_set_payment_type_0, "
      "is_prepayed, can_be_grouped_to_one_transaction) values (1, 'CRD', 0, 0, 0, 1), (15, 'WPG', 0, 0, 0, 1), "
      "(22, 'CSP', 0, 0, 0, 1)"));
  return std::move(*office);
}

// Two items of one order position: the store would sell only one, so nothing is charged.
TEST(SaleRoutes, ItemsOfOneOrderPositionAreRefusedBeforeAnyCharge) {
  auto o = CodeOffice();
  ASSERT_TRUE(o);
  CardPayments(o->fake());
  ASSERT_TRUE(o->Exec(UnpaidItemSql(4001, "800020", "RDUP") + UnpaidItemSql(4002, "800020", "RDUP")));
  const models::SaleResp_t r = SaleReply(
      o->Call("/api/sale/v4/create", "POST", SaleBody("800020", R"({"shkId":4001},{"shkId":4002})", "tx-dup")));
  EXPECT_EQ(r.ErrorMsg_.Data,
            "Среди следующих ШК можно выкупить только один: 4001,4002. Остальные дубли. Проставьте им отказ.");
  EXPECT_FALSE(r.Success_.Data);
  EXPECT_TRUE(o->fake().Calls("MPM_PAY").empty());
  EXPECT_EQ(o->Rows("select shk_id from sio where user_id = '800020' order by shk_id"), (Rows_t{{"4001"}, {"4002"}}));
  EXPECT_TRUE(o->Rows("select 1 from queue_out where type = 'sal'").empty());

  // With one of them refused the other is charged once and sold; the answer about the rid is
  // about the item paid for, not the refused one.
  const models::SaleResp_t ok =
      SaleReply(o->Call("/api/sale/v4/create", "POST",
                        SaleBody("800020", R"({"shkId":4001},{"shkId":4002,"returnReasonId":2})", "tx-dup-2")));
  EXPECT_TRUE(ok.Success_.Data) << ok.ErrorMsg_.Data;
  EXPECT_EQ(PayCalls(*o, "/api/pay"), 1u);
  EXPECT_EQ(Shks(ok), (std::vector<std::string>{"4002 sold cancel paid", "4001 sold paid"}));
  EXPECT_EQ(o->Rows("select shk_id, cancel_type from sio where user_id = '800020'"), (Rows_t{{"4002", "3"}}));
  EXPECT_EQ(o->Rows("select count(*) from queue_out where type = 'sio'"), (Rows_t{{"2"}}));
}

// Every way a sale can end after the payment service took the charge without selling the item
// tells the operator which charge to undo, once; the customer was charged once.
TEST(SaleRoutes, ASaleThatChargedAndDidNotSellSaysSoOnce) {
  auto o = CodeOffice();
  ASSERT_TRUE(o);
  const auto status = [](std::vector<std::string> bodies) {
    auto n = std::make_shared<std::atomic<std::size_t>>(0);
    fakeremote::Answer_t a;
    a.Handler = [bodies = std::move(bodies), n](http::ResponseWriter& w, const fakeremote::Call_t&) {
      const std::string& body = bodies[std::min(n->fetch_add(1), bodies.size() - 1)];
      if (body.starts_with("[")) {
        w.Headers().Set("Content-Type", "application/json");
        w.WriteHeader(200);
      } else {
        w.WriteHeader(500);
      }
      (void)w.Write(body);
    };
    return a;
  };
  const auto pending = [](const std::string& rid, const std::string& tx) {
    return R"([{"rid":")" + rid + R"(","status":"pending","transaction_id":")" + tx + R"("}])";
  };
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // of the status service in turn; not JSON: a 500
    std::string transactions;          // of the log line
    std::string reply;                 // a part of the sale's error text
    std::string also_logged;           // another line the case writes
    bool break_store = false;
  };
  const std::vector<Case> cases = {
      {"the first status check fails", {"down"}, "[]", "500", ""},
      {"a later status poll fails", {pending("@RID@", "TX2"), "down"}, "[TX2]", "500", ""},
      {"the answer names an rid the sale does not hold",
       {R"([{"rid":"@RID@","status":"succeeded","transaction_id":"TX3"},{"rid":"R9999","status":"succeeded"}])"},
       "[TX3]",
       "Оплата невозможна, rid не найден",
       ""},
      {"still pending after the last poll",
       {pending("@RID@", "TX4")},
       "[TX4]",
       "Внимание: шк 4104",
       "MPMCHECK PENDING: user_id=800034, rid=R4104, status=pending, transaction_id=TX4"},
      {"the store's write fails",
       {R"([{"rid":"@RID@","status":"succeeded","payment_system":"WPG","transaction_id":"TX5"}])"},
       "[TX5]",
       "hist_sale_by_user",
       "",
       true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::int64_t shk = 4101 + static_cast<std::int64_t>(i);
    const std::string user = std::to_string(800031 + i);
    const std::string rid = "R" + std::to_string(shk);
    const std::string uuid = "tx-paid-" + std::to_string(i + 1);
    std::vector<std::string> answers = c.answers;
    // "@RID@" in an answer is the case's own item.
    for (std::string& a : answers) {
      for (auto at = a.find("@RID@"); at != std::string::npos; at = a.find("@RID@", at)) a.replace(at, 5, rid);
    }
    ASSERT_TRUE(o->Exec(UnpaidItemSql(shk, user, rid)));
    o->fake().ClearCalls();
    o->fake().Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
    o->fake().Set("MPM_PAY", "/api/pay_status", status(answers));
    if (c.break_store) {
      ASSERT_TRUE(o->Exec("alter table hist_sale_by_user rename to hist_sale_by_user_away"));
    }
    const models::SaleResp_t r = SaleReply(
        o->Call("/api/sale/v4/create", "POST", SaleBody(user, R"({"shkId":)" + std::to_string(shk) + "}", uuid)));
    if (c.break_store) {
      ASSERT_TRUE(o->Exec("alter table hist_sale_by_user_away rename to hist_sale_by_user"));
    }
    EXPECT_FALSE(r.Success_.Data);
    EXPECT_NE(r.ErrorMsg_.Data.find(c.reply), std::string::npos) << r.ErrorMsg_.Data;
    EXPECT_EQ(PayCalls(*o, "/api/pay"), 1u);
    EXPECT_EQ(Logged(*o, "SALE PAID NOT SOLD: uuid=" + uuid + ", rids=[" + rid + "], transactions=" + c.transactions),
              1u);
    if (!c.also_logged.empty()) {
      EXPECT_EQ(Logged(*o, c.also_logged), 1u);
    }
    EXPECT_EQ(o->Rows("select shk_id from sio where user_id = '" + user + "'"), (Rows_t{{std::to_string(shk)}}));
  }
  EXPECT_TRUE(o->Rows("select 1 from queue_out where type in ('sal', 'sio')").empty());
}

// A sale of bags alone sent again under its transaction id (the browser did not see the
// answer) is booked once: one bag on the customer's day, one set of messages for the server.
TEST(SaleRoutes, ABagsOnlySaleSentAgainIsBookedOnce) {
  auto o = CodeOffice();
  ASSERT_TRUE(o);
  const std::string body = SaleBody("700001", "", "tx-bags", R"(,"bags":[{"nmId":144377946,"count":1,"force":true}])");
  const models::SaleResp_t first = SaleReply(o->Call("/api/sale/v4/create", "POST", body));
  EXPECT_TRUE(first.Success_.Data) << first.ErrorMsg_.Data;
  const models::SaleResp_t again = SaleReply(o->Call("/api/sale/v4/create", "POST", body));
  EXPECT_EQ(again.ErrorMsg_.Data, std::string(kScreenOutdated));
  EXPECT_FALSE(again.Success_.Data);

  // The store keeps its own record: a program started afresh refuses the retry as well.
  o->program().Stop();
  ASSERT_TRUE(o->program().Start());
  const models::SaleResp_t later = SaleReply(o->Call("/api/sale/v4/create", "POST", body));
  EXPECT_EQ(later.ErrorMsg_.Data, std::string(kScreenOutdated));

  EXPECT_EQ(o->Rows("select sum(sale_count_nm_144377946) from hist_sale_by_user where user_id = '700001'"),
            (Rows_t{{"1"}}));
  EXPECT_EQ(o->Rows("select type, count(*) from queue_out where type in ('sal', 'sio') group by type order by type"),
            (Rows_t{{"sal", "1"}, {"sio", "1"}}));
  EXPECT_EQ(o->Rows("select count(*) from hist_sale_tran_create"), (Rows_t{{"1"}}));
}

// Online the server's sale function is not given the transaction id; the program itself
// refuses a sale it has booked (the stand-in would book the same items again).
TEST(SaleRoutes, ASaleSentAgainIsBookedOnceOnline) {
  auto office = Started::Online();
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& o = **office;
  auto seeded = o.PgExec(
      "insert into standin.shk_get_by_user_rows(user_id, shk_id, rid, price, currency_code, payment_type, "
      "payment_type_id, is_full_prepayed, already_sold, sale_conditions) values "
      "('700001', 2001, 'R2001', 1000.00, '643', 'CRD', 3, true, false, 0)");
  ASSERT_TRUE(seeded) << seeded.error().Text();
  ASSERT_TRUE(o.pg()->ClearCalls());
  const std::string body = R"({"userId":"700001","uuid":"tx-pg-again","saleItems":[{"shkId":2001}]})";
  const models::SaleResp_t first = SaleReply(o.Call("/api/sale/v4/create", "POST", body));
  EXPECT_TRUE(first.Success_.Data) << first.ErrorMsg_.Data;
  const models::SaleResp_t again = SaleReply(o.Call("/api/sale/v4/create", "POST", body));
  EXPECT_EQ(again.ErrorMsg_.Data, std::string(kScreenOutdated));
  EXPECT_FALSE(again.Success_.Data);
  auto calls = o.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  std::size_t sales = 0;
  for (const auto& c : *calls) sales += c.fn == "ulvo.sale_tran_create";
  EXPECT_EQ(sales, 1u);
}

}  // namespace
}  // namespace handout
