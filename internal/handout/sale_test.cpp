// The sale and the sale screen over the frame on a local store of the test's own,
// with the payment service of the shared fake: every refusal of the sale in its answer, the
// payment outcomes, two sales of one screen at once, the screen's groups and the bag lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/handout/sale.h"
#include "internal/messages/messages.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/http/httptest.h"

namespace handout {
namespace {

using frame::goods_testing::Rows_t;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// The code every sale of these tests types; the country asks for a code.
constexpr std::string_view kCode = "777";

// An item of a case's own customer. Prices are in hundredths, as the store keeps them.
struct Extra_t {
  std::int64_t shk = 0;
  std::string user{};
  std::string currency = "643";
  std::int64_t sale_conditions = 0;
  std::string entry{};
  std::string order_shard{};
  std::string order_id{};
  std::int64_t pay_mode = 0;
  bool paid = false;     // paid online: sold without a charge
  bool courier = false;  // delivered by a courier (delivery method 5)
  std::string rid{};     // "R<shk>" when empty
  std::int64_t location_type = 3;
};

// Builds two rows for one item, one in position and one in sio, which share rid, price, nm_id,
// chrt_id and sm_id. Article numbers are derived from the shk: 3001 gets rid "R3001", nm_id 53001
// and chrt_id 63001. The price is fixed at 150050, that is 1500.50. "insert or ignore" skips a
// position row that breaks a uniqueness constraint, which matters when two items are given one
// rid; the sio insert has no such leniency.
std::string ExtraSql(const Extra_t& e) {
  using frame::goods_testing::SqlInt;
  using frame::goods_testing::SqlText;
  const std::string rid = e.rid.empty() ? "R" + std::to_string(e.shk) : e.rid;
  // Only courier items differ here: 5 for them, 1 for the others. The value goes into both rows,
  // so the two tables agree on the delivery method.
  const std::int64_t sm = e.courier ? 5 : 1;
  std::string sql = base::Sprintf(
      "insert or ignore into position(rv, rid, dst_office_id, status_id, user_id, user_name, nm_id, chrt_id, price, "
      "sm_id, payment_type, currency_iso, subject_id, sale_conditions, entry, order_shard, order_id, "
      "pay_mode_from_qxx_oof, is_paid) values (1, %v, %v, 1, %v, 'Покупатель', %v, %v, 150050, %v, 'CRD', %v, 10, "
      "%v, %v, %v, %v, %v, %v);",
      frame::goods_testing::SqlText(rid), frame::goods_testing::kOffice, frame::goods_testing::SqlText(e.user),
      50000 + e.shk, 60000 + e.shk, sm, frame::goods_testing::SqlText(e.currency), e.sale_conditions,
      frame::goods_testing::SqlText(e.entry), frame::goods_testing::SqlText(e.order_shard),
      frame::goods_testing::SqlText(e.order_id), frame::goods_testing::SqlInt(e.pay_mode), e.paid ? "1" : "null");
  sql += base::Sprintf(
      "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price, chrt_id, nm_id, sm_id) values "
      "(%v, 12, %v, %v, %v, 150050, %v, %v, %v);",
      e.shk, e.location_type, frame::goods_testing::SqlText(e.user), frame::goods_testing::SqlText(rid), 60000 + e.shk,
      50000 + e.shk, sm);
  return sql;
}

// The payment service: every charge accepted; the status answers succeed for every rid asked
// about except `declined`, each with a transaction id "T<rid>".
void PaymentService(fakeremote::Fake_t& fake, std::set<std::string> declined = {}) {
  // A bare 200 is the whole answer to a charge. Whether an item counts as paid is decided by the
  // status handler below, so a declined rid is still charged first.
  fake.Set("MPM_PAY", "/api/pay", fakeremote::Reply(200));
  fakeremote::Answer_t status;
  // `declined` is captured by copy because the handler runs later, during the sale, when this
  // function's parameter is gone.
  status.Handler = [declined](http::ResponseWriter& w, const fakeremote::Call_t& c) {
    models::MpmCheckReq_t req;
    EXPECT_TRUE(base::FromJson(c.Body, req)) << c.Body;
    models::MpmCheckRespList_t out;
    // The answer follows the rids of the request, in their order. A request without a list gives
    // "[]" rather than a failure.
    for (const std::string& rid : req.Rids.value_or(std::vector<std::string>{})) {
      models::MpmCheckResp_t e;
      e.Rid = {rid, true};
      e.TransactionId = {"T" + rid, true};
      e.Status = {declined.contains(rid) ? "failed" : "succeeded", true};
      // Only a declined rid carries a reason. The cases look for "no money" in the reply of the
      // sale, so the two texts must change together.
      if (declined.contains(rid)) e.ErrorReason = {"no money", true};
      e.PaymentSystem = {"WPG", true};
      out.push_back(std::move(e));
    }
    w.Headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(base::ToJson(out).value_or("[]"));
  };
  fake.Set("MPM_PAY", "/api/pay_status", status);
}

// The seeded goods office on a local store, its staff member signed in; the country asks for
// the confirmation code and sells bags.
struct SaleOffice : frame::testing::LocalFrame {
  // The office row and its settings go in before a case sends its first request. The code of the
  // configuration is kCode, the same one Body writes, so a sale built by Body passes the code
  // check.
  explicit SaleOffice(const std::vector<Extra_t>& extra = {})
      : frame::testing::LocalFrame([&](config::Config_t& cfg) { cfg.QxSaleAppend = {std::string(kCode)}; }) {
    store.Exec(
        base::Sprintf("insert into office(office_id, office_name, country, utc_time_zone) "
                      "values (%v, 'Тестовый ПВЗ', 'ru', 3); insert into db_param(db_id) values (9001);",
                      frame::goods_testing::kOffice));
    // The seed brings the customers the cases share: on the shelves 700001 has items 2001 and
    // 2002, and 700002 has 2004, 2005 and 2006. Items added by a case take other numbers, from
    // 3001 up.
    store.Exec(frame::goods_testing::LocalSeedSql(frame::goods_testing::GoodsOffice()));
    store.Exec(
        "insert into payment_type(payment_type_id, payment_type_name, "
        "when_detail_status_is_final_then_set_payment_type_0, when_detail_status_16_then_set_payment_type_0, "
        "is_prepayed, can_be_grouped_to_one_transaction) values (3, 'CRD', 0, 0, 1, 1), (15, 'WPG', 0, 0, 0, 1), "
        "(22, 'CSP', 0, 0, 0, 1), (29, 'BAL', 0, 0, 0, 1)");
    // Extra items come after the seed, in the order of the list.
    for (const Extra_t& e : extra) store.Exec(ExtraSql(e));
    // The texts the program's configuration gives these keys.
    messages::Set({{"ItemsForSaleNotFound", "Данные для продажи не найдены"}, {"InvalidData", "Невалидные данные"}});
    models::OfflineSettings_t s;
    // The settings are keyed by the country in capitals, though the office row above holds 'ru'.
    s.SaleByCode["RU"] = true;
    s.BagSale["RU"] = true;
    Settings(s);
  }
  void Settings(const models::OfflineSettings_t& s) {
    // Both callbacks write the same settings, so entry 1 ends up holding `s` whichever of them the
    // cache runs. This lets a case call Settings again to replace what the constructor stored.
    services.h->caches->offline_settings_cache->Create(
        base::Time::Now(), 1, [&](auto& v) { v = s; }, [&](auto& v) { v = s; });
  }
  // Runs the given handler directly, with no router in between, so the path in `target` does not
  // choose the handler. An empty `agent` leaves the User-Agent header unset instead of sending it
  // empty.
  ResponseRecorder Call(frame::Handler_t route, const std::string& target, std::string body = {},
                        const std::string& agent = {}) {
    ResponseRecorder w;
    auto r = NewRequest("POST", target, std::move(body));
    if (!agent.empty()) r.header.Set("User-Agent", agent);
    // The staff member is put into the request context as a bearer token with id 1001 and client
    // "pwa". It has to be there before the handler runs.
    r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":"1001","client_id":"pwa"})")}));
    route(*services.h, w, r);
    return w;
  }
  // Expects status 200 for refusals too: the outcome of a sale is in the fields of the reply, not
  // in the HTTP status. A body that does not parse is reported as a failure and gives an empty
  // reply, so the case goes on. Requests meant to end in an error model use Call instead.
  models::SaleResp_t Sale(const std::string& body) {
    auto w = Call(&SaleCreateV4, "/api/sale/v4/create", body);
    models::SaleResp_t resp;
    EXPECT_TRUE(base::FromJson(w.body, resp)) << w.body;
    EXPECT_EQ(w.Status(), 200);
    return resp;
  }
  // A query that fails is reported here and then yields no rows. Without that report, a check that
  // a table is empty would pass on a mistyped query.
  Rows_t Rows(const std::string& query) {
    auto out = frame::goods_testing::QueryRows(store.entry.DB, query);
    EXPECT_TRUE(out) << query << ": " << (out ? "" : out.error().Text());
    return out ? *out : Rows_t{};
  }
  // Keeps the charges and leaves out the status questions, which go to the same service under
  // /api/pay_status.
  std::vector<fakeremote::Call_t> Pays() {
    std::vector<fakeremote::Call_t> out;
    for (auto& c : services.fake.Calls("MPM_PAY")) {
      if (c.Path == "/api/pay") out.push_back(c);
    }
    return out;
  }
  // Lists the customer's unsold items in ascending shk order. The cases compare it before and
  // after a sale: a sold or written-off item is gone from it, and a refused sale leaves it
  // unchanged.
  std::vector<std::string> InStock(const std::string& user) {
    std::vector<std::string> out;
    // What lies on shelves and cells: an item still in its incoming box is not for sale yet.
    for (const auto& row :
         Rows("select shk_id from sio where user_id = '" + user + "' and location_type_id <> 1 order by shk_id")) {
      out.push_back(row[0]);
    }
    return out;
  }
};

// `items` is the inside of the array, without brackets, and `more` must begin with a comma because
// it is appended after the array. Body("700001", R"({"shkId":2001})") gives
// {"userId":"700001","code":"777","saleItems":[{"shkId":2001}]}.
std::string Body(const std::string& user, const std::string& items, const std::string& more = {}) {
  return R"({"userId":")" + user + R"(","code":")" + std::string(kCode) + R"(","saleItems":[)" + items + "]" + more +
         "}";
}

// What a reply says per item: "<shk> sold/kept cancel? paid? <error>".
std::vector<std::string> Shks(const models::SaleResp_t& r) {
  std::vector<std::string> out;
  // The order of the reply is kept, so the cases check it as well. An unset list and an empty one
  // both give no lines; where the difference matters a case looks at has_value itself.
  for (const auto& s : r.Shks.value_or(std::vector<models::SaleItemResp_t>{})) {
    out.push_back(s.ShkId.String() + (s.IsSold.Data ? " sold" : " kept") + (s.IsCancel.Data ? " cancel" : "") +
                  (s.IsPayed.Data ? " paid" : "") + (s.ErrorMsg.Valid ? " " + s.ErrorMsg.Data : ""));
  }
  return out;
}

// The id is the token's client, an underscore and the system found in the User-Agent: "pwa" with
// "okhttp/4.9.0" gives "pwa_android". An agent that is unknown or empty gives "unknown", but
// without a client the id stays unset whatever the agent says.
TEST(SaleDeviceId, NamesTheTokenClientAndTheSystem) {
  struct Case {
    std::string client;  // empty: the token names no client
    std::string agent;
    std::string want;  // empty: unset
  };
  const std::vector<Case> cases = {
      {"pwa",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
       "pwa_windows"},
      {"pwa", "okhttp/4.9.0", "pwa_android"},
      {"pwa", "Scanner OS ios build", "pwa_ios"},
      {"pwa", "Scanner/1.0", "pwa_unknown"},
      {"pwa", "", "pwa_unknown"},
      {"", "okhttp/4.9.0", ""},
  };
  for (const Case& c : cases) {
    models::WebUser_t user;
    if (!c.client.empty()) user.TokenClientId_ = {c.client, true};
    const null::String got = SaleDeviceId(user, c.agent);
    // Validity is checked apart from the text, since an unset string and a set but empty one have
    // the same Data.
    EXPECT_EQ(got.Valid, !c.want.empty()) << c.agent;
    EXPECT_EQ(got.Data, c.want) << c.agent;
  }
}

// Every refusal of the failure table reaches the answer with success false; nothing is sold.
TEST(SaleCreate, EveryRefusalIsAnsweredInTheSaleReply) {
  // Each customer is prepared for certain refusals: 800001 holds an unrefusable item, 800002 has
  // items in two currencies, and 800003 has two items under one rid. Those of the last two
  // customers are prepaid, so their sales need no charge and the count of charges at the end stays
  // at one.
  SaleOffice o({{.shk = 3001, .user = "800001", .sale_conditions = 1},
                {.shk = 3002, .user = "800002", .currency = "643", .paid = true},
                {.shk = 3003, .user = "800002", .currency = "933", .paid = true},
                {.shk = 3101, .user = "800003", .paid = true, .rid = "RDUP"},
                {.shk = 3102, .user = "800003", .paid = true, .rid = "RDUP"}});
  // Every charge is refused here, and the text of the error is what the sale must pass on in its
  // answer.
  o.services.fake.Set("MPM_PAY", "/api/pay", fakeremote::Json(R"({"error":"card declined","request_id":"q"})", 400));
  struct Case {
    std::string name, body, want;
    std::int64_t error_code = 0;  // 0: unset
    bool bags_null = false;
  };
  // Only the wrong code carries an error number. In the first two cases the list of bags is unset
  // in the reply; in the others it is present.
  const std::vector<Case> cases = {
      {"a wrong code",
       R"({"userId":"700001","code":"1","saleItems":[{"shkId":2001}],"bags":[{"nmId":144377946,"count":1}]})",
       "Неверный код подтверждения", 1, true},
      {"a bag the country does not sell", Body("700001", R"({"shkId":2001})", R"(,"bags":[{"nmId":1,"count":1}])"),
       "Неверный идентификатор пакета 1 для страны RU", 0, true},
      {"a customer without items", Body("999999", R"({"shkId":2001})"), "Данные для продажи не найдены"},
      {"an unrefusable item reported lost", Body("800001", "", R"(,"shkLost":[3001])"), "потеряна неотказная ШК 3001"},
      {"an item the customer no longer has", Body("700001", R"({"shkId":2001},{"shkId":2004})"),
       std::string(kScreenOutdated)},
      {"an item without an id", Body("700001", R"({"returnReasonId":2})"), std::string(kScreenOutdated)},
      {"a return of an unrefusable item", Body("800001", R"({"shkId":3001,"returnReasonId":2})"),
       "возврат неотказной ШК 3001"},
      {"a refused payment", Body("700001", R"({"shkId":2001})"), "card declined"},
      {"the store's own refusal", Body("800003", R"({"shkId":3101},{"shkId":3102})"),
       "Среди следующих ШК можно выкупить только один: 3101,3102. Остальные дубли. Проставьте им отказ."},
  };
  // All cases share one store and run in turn. Several of them name item 2001, so a refusal that
  // sold it after all would also upset the cases after it.
  for (const Case& c : cases) {
    const models::SaleResp_t r = o.Sale(c.body);
    EXPECT_EQ(r.ErrorMsg_.Data, c.want) << c.name;
    EXPECT_EQ(r.Msg_.Data, c.want) << c.name;
    // The flag must be set and false. A reply that merely left it out would fail this check.
    EXPECT_EQ(r.Success_, (null::Bool{false, true})) << c.name;
    EXPECT_EQ(r.IsSuccess_, (null::Bool{false, true})) << c.name;
    EXPECT_EQ(r.ErrorCode.Valid, c.error_code != 0) << c.name;
    EXPECT_EQ(r.ErrorCode.Data, c.error_code) << c.name;
    // Stops the test if the list is unset, because the next line dereferences it.
    ASSERT_TRUE(r.Shks.has_value()) << c.name;
    EXPECT_TRUE(r.Shks->empty()) << c.name;
    EXPECT_EQ(!r.Bags.has_value(), c.bags_null) << c.name;
  }

  // Two currencies: the names in either order.
  const models::SaleResp_t mixed = o.Sale(Body("800002", R"({"shkId":3002},{"shkId":3003})"));
  // The store holds the currencies as 643 and 933, and the message names them RUR and BYN.
  EXPECT_TRUE(mixed.ErrorMsg_.Data == "В продаже содержатся шк в разных валютах: RUR,BYN. Продайте по отдельности!" ||
              mixed.ErrorMsg_.Data == "В продаже содержатся шк в разных валютах: BYN,RUR. Продайте по отдельности!")
      << mixed.ErrorMsg_.Data;

  // The only call that reached the payment service was the refused one.
  EXPECT_EQ(o.Pays().size(), 1u);
  // After all the refusals the items are where they were, and no message has been queued.
  EXPECT_EQ(o.InStock("700001"), (std::vector<std::string>{"2001", "2002"}));
  EXPECT_EQ(o.InStock("800003"), (std::vector<std::string>{"3101", "3102"}));
  EXPECT_TRUE(o.Rows("select type from queue_out").empty());

  // A store that cannot be read.
  o.store.Exec("alter table position rename to position_away");
  // The rename spoils the store for good, so this comes after the checks that read it. The
  // database error naming the missing table is expected in the text of the reply.
  const models::SaleResp_t broken = o.Sale(Body("700001", R"({"shkId":2001})"));
  EXPECT_NE(broken.ErrorMsg_.Data.find("position"), std::string::npos) << broken.ErrorMsg_.Data;
  EXPECT_FALSE(broken.Success_.Data);

  // Only a body that is not a sale is an error reply.
  auto w = o.Call(&SaleCreateV4, "/api/sale/v4/create", "{not json");
  // A body that does not parse is answered with the error model and code 405, not with a sale
  // reply, so this goes through Call and not Sale.
  frame::ErrorModel_t e;
  ASSERT_TRUE(base::FromJson(w.body, e)) << w.body;
  EXPECT_EQ(e.Error.Code, 405);
}

// One sale that takes every path at once: a charged item, a prepaid one, a lost one and a bag. The
// checks then follow it through the reply, the charge, the stock, the queue and the history.
TEST(SaleCreate, SellsPaysWritesOffTheLostAndQueuesTheMessages) {
  SaleOffice o({{.shk = 3501, .user = "700001", .currency = "810", .paid = true}});
  // The customer's other items get currency 643 while 3501 keeps 810. The sale still has to
  // succeed, so this pair does not count as mixed currencies, unlike 643 and 933.
  o.store.Exec("update position set currency_iso = '643' where user_id = '700001' and rid <> 'R3501'");
  PaymentService(o.services.fake);
  // 2001 twice, 2002 lost, 2004 is another customer's item and stays whatever the screen says.
  const models::SaleResp_t r =
      o.Sale(Body("700001", R"({"shkId":2001},{"shkId":2001},{"shkId":2002},{"shkId":3501})",
                  R"(,"uuid":"tx-1","shkLost":[2002,2004],"bags":[{"nmId":144377946,"count":1}])"));
  EXPECT_TRUE(r.Success_.Data) << r.ErrorMsg_.Data;
  EXPECT_TRUE(r.IsSuccess_.Data);
  EXPECT_FALSE(r.ErrorMsg_.Valid);
  // Item 2001 was sent twice and appears once; 2002 was reported lost and does not appear. The
  // prepaid item comes first although it was last in the request.
  EXPECT_EQ(Shks(r), (std::vector<std::string>{"3501 sold paid", "2001 sold paid"}));
  ASSERT_TRUE(r.Bags.has_value());
  ASSERT_EQ(r.Bags->size(), 1u);
  EXPECT_EQ(r.Bags->front().Nm_id.Data, 144377946);
  // Type 22 is the 'CSP' row inserted by the constructor, although the payment service names "WPG"
  // for the charged item.
  EXPECT_EQ(r.Bags->front().Payment_type_id.Data, 22);

  // One charge, for the one item that was not prepaid.
  auto pays = o.Pays();
  ASSERT_EQ(pays.size(), 1u);
  // The charge carries the price of 2001 once, 100000, so the repeated line of the request did not
  // double it.
  EXPECT_NE(pays[0].Body.find(R"("rid":"R2001","sum":100000)"), std::string::npos) << pays[0].Body;
  EXPECT_EQ(pays[0].Body.find("R3501"), std::string::npos) << pays[0].Body;

  // Nothing is left of the customer's items: two were sold and the lost one was written off. Item
  // 2004 was reported lost too, but it belongs to 700002 and stays in stock.
  EXPECT_TRUE(o.InStock("700001").empty());
  EXPECT_EQ(o.InStock("700002"), (std::vector<std::string>{"2004", "2005", "2006"}));
  // The sale first, then the items; the lost item's act comes after the sale.
  const Rows_t queue = o.Rows("select type, data from queue_out order by rowid");
  // Stops the test on a short queue, because the lines below read its first and last rows.
  // Ordering by rowid gives the order in which the messages were written.
  ASSERT_GE(queue.size(), 2u);
  EXPECT_EQ(queue[0][0], "sal");
  EXPECT_NE(queue[0][1].find("tx-1"), std::string::npos) << queue[0][1];
  for (std::size_t i = 1; i < queue.size(); ++i) EXPECT_EQ(queue[i][0], "sio") << i;
  EXPECT_NE(queue.back()[1].find(R"("shk_id":2002)"), std::string::npos) << queue.back()[1];
  // Only 2002 has a loss in the history, which shows again that the claim about 2004 was ignored.
  EXPECT_EQ(o.Rows("select shk_id from hist_sio where context = 'sio_not_found'"), (Rows_t{{"2002"}}));
}

// The three items are a prepaid one, an order item that is charged and declined, and an order item
// with pay mode 30 that is sold without a charge. A declined order item is kept back while the
// other two are sold.
TEST(SaleCreate, AnUnpaidOrderSellsTheRestWithoutBags) {
  SaleOffice o(
      {{.shk = 3201, .user = "800010", .paid = true},
       {.shk = 3202, .user = "800010", .entry = "QXX-1", .order_shard = "S1", .order_id = "O1"},
       {.shk = 3203, .user = "800010", .entry = "QXX-1", .order_shard = "S1", .order_id = "O2", .pay_mode = 30}});
  PaymentService(o.services.fake, {"R3202"});
  const models::SaleResp_t r = o.Sale(Body("800010", R"({"shkId":3201},{"shkId":3202},{"shkId":3203})",
                                           R"(,"bags":[{"nmId":144377946,"count":1,"force":true}])"));
  EXPECT_FALSE(r.Success_.Data);
  // Compares only the beginning of the message, so text after the reason does not matter.
  EXPECT_TRUE(r.ErrorMsg_.Data.starts_with("Внимание: шк 3202: no money")) << r.ErrorMsg_.Data;
  ASSERT_TRUE(r.Bags.has_value());
  // The bag was sent with "force" and still is not sold, because part of the sale was refused. The
  // list is set but empty.
  EXPECT_TRUE(r.Bags->empty());
  // Sold items come first and the kept one last, with the reason and the transaction id the status
  // handler made from its rid, "TR3202".
  EXPECT_EQ(Shks(r), (std::vector<std::string>{"3201 sold paid", "3203 sold paid",
                                               "3202 kept no money, lend_out: m=false,l=false,s=false, tx=TR3202"}));
  EXPECT_EQ(o.InStock("800010"), (std::vector<std::string>{"3202"}));
  // Only the order's item was charged, as an order of its kind.
  auto pays = o.Pays();
  ASSERT_EQ(pays.size(), 1u);
  EXPECT_NE(pays[0].Body.find(R"("rid":"R3202")"), std::string::npos);
  EXPECT_NE(pays[0].Body.find(R"("payment_source":"nnsz")"), std::string::npos);
  EXPECT_EQ(pays[0].Body.find("R3203"), std::string::npos);
}

// Unlike the case above, the declined item 3302 belongs to no order, and that stops the whole
// sale. The charge for 3301 has succeeded by then, so it must be logged with its transaction.
TEST(SaleCreate, AnUnpaidItemSellsNothingAndLogsWhatWasCharged) {
  SaleOffice o({{.shk = 3301, .user = "800011", .entry = "QXX-2", .order_shard = "S1", .order_id = "O1"},
                {.shk = 3302, .user = "800011"}});
  PaymentService(o.services.fake, {"R3302"});
  const models::SaleResp_t r = o.Sale(
      Body("800011", R"({"shkId":3301},{"shkId":3302})", R"(,"uuid":"tx-2","bags":[{"nmId":144377946,"count":1}])"));
  EXPECT_FALSE(r.Success_.Data);
  EXPECT_TRUE(r.ErrorMsg_.Data.starts_with("Внимание: шк 3302: no money")) << r.ErrorMsg_.Data;
  ASSERT_TRUE(r.Shks.has_value());
  EXPECT_TRUE(r.Shks->empty());
  ASSERT_TRUE(r.Bags.has_value());
  // The bag stays in the reply here, whereas the partly completed sale above returns an empty
  // list.
  EXPECT_EQ(r.Bags->size(), 1u);
  EXPECT_EQ(o.InStock("800011"), (std::vector<std::string>{"3301", "3302"}));
  EXPECT_TRUE(o.Rows("select type from queue_out").empty());
  // The line names only R3301: R3302 was declined, so no money was taken for it. The uuid is the
  // one sent with the sale.
  EXPECT_TRUE(o.services.Logged("SALE PAID NOT SOLD: uuid=tx-2, rids=[R3301], transactions=[TR3301]"));
}

// Two edges of an item list with nothing to sell: in the first request the only item is also
// reported lost, in the second there are no items but a bag.
TEST(SaleCreate, BagsAloneAndNothingLeftToSell) {
  SaleOffice o;
  PaymentService(o.services.fake);
  // Everything asked for is lost: nothing to sell.
  const models::SaleResp_t none = o.Sale(Body("700001", R"({"shkId":2001})", R"(,"shkLost":[2001])"));
  EXPECT_EQ(none.ErrorMsg_.Data, std::string(kNothingToSell));
  // The refused sale does not write off the lost item either: 2001 is still in stock.
  EXPECT_EQ(o.InStock("700001"), (std::vector<std::string>{"2001", "2002"}));

  // A bag alone, forced: sold, with no item list.
  const models::SaleResp_t bags = o.Sale(Body("700001", "", R"(,"bags":[{"nmId":144377946,"count":1,"force":true}])"));
  EXPECT_TRUE(bags.Success_.Data) << bags.ErrorMsg_.Data;
  // With no items in the request the list is unset, not empty as it is in the refusals.
  EXPECT_FALSE(bags.Shks.has_value());
  EXPECT_EQ(o.Rows("select type from queue_out order by rowid").front(), (std::vector<std::string>{"sal"}));
  EXPECT_TRUE(o.Pays().empty());
}

// Two sales of one screen at once: the second reads the items after the first sold them.
TEST(SaleCreate, TwoSalesOfOneScreenChargeOnce) {
  SaleOffice o;
  PaymentService(o.services.fake);
  const std::string body = Body("700002", R"({"shkId":2004})");
  // Each thread writes its own reply, and both are read only after the joins, so they need no
  // lock.
  models::SaleResp_t a, b;
  std::thread t1([&] { a = o.Sale(body); });
  std::thread t2([&] { b = o.Sale(body); });
  t1.join();
  t2.join();
  EXPECT_EQ(o.Pays().size(), 1u);
  // Either thread may win, so the outcomes are compared as a set. The winner's unset error prints
  // as "null", and the other must be told that its screen is outdated.
  const std::set<std::string> outcomes = {a.ErrorMsg_.ToString(), b.ErrorMsg_.ToString()};
  EXPECT_EQ(outcomes, (std::set<std::string>{"null", std::string(kScreenOutdated)}));
  EXPECT_EQ(o.InStock("700002"), (std::vector<std::string>{"2005", "2006"}));
}

// ---- The sale screen ----------------------------------------------------------------------

std::vector<std::string> Groups(const std::string& body) {
  // Writes one line per group: courier, unrefusable, currency, entry, order shard, then the item
  // numbers, as in "false false 643 QXX-5 A: 3404". Unset fields print as "null". The places are
  // flattened, so the cases do not depend on how a group's items are split between them.
  models::SaleViewModelList groups;
  EXPECT_TRUE(base::FromJson(body, groups)) << body;
  std::vector<std::string> out;
  for (const auto& g : groups) {
    std::string s = g.IsCourier.String() + " " + g.Unrefusable.String() + " " + g.CurrencyCode.ToString() + " " +
                    g.Entry.ToString() + " " + g.OrderShard.ToString() + ":";
    for (const auto& place : g.ShksOnPlace) {
      for (const auto& item : place.Items) s += " " + item.ShkId.String();
    }
    out.push_back(s);
  }
  return out;
}

// The items differ in one or two fields each, to show what splits a group. Entries X1 and X2 share
// a group whose entry is null, while the two QXX-5 items are separated by order shard. Currency,
// courier delivery and the unrefusable condition split as well. Item 3408 is still in its incoming
// box and must not appear.
TEST(SaleScreen, GroupsAndOrdersTheCustomersItems) {
  SaleOffice o({{.shk = 3401, .user = "800020", .entry = "X1"},
                {.shk = 3402, .user = "800020", .entry = "X2"},
                {.shk = 3403, .user = "800020", .currency = "933"},
                {.shk = 3404, .user = "800020", .entry = "QXX-5", .order_shard = "A"},
                {.shk = 3405, .user = "800020", .entry = "QXX-5", .order_shard = "B"},
                {.shk = 3406, .user = "800020", .sale_conditions = 1, .courier = true},
                {.shk = 3407, .user = "800020", .courier = true},
                {.shk = 3408, .user = "800020", .location_type = 1}});
  const base::Time now = base::Time::Now();
  auto set = std::make_shared<frame::ReasonSet_t>(frame::kCacheLimit, frame::kTtl1h, ttlcache::Drop);
  // The ids are added out of numeric order on purpose: the screen must list them as 7, 3, 5,
  // neither sorted nor reversed.
  for (std::int64_t id : {7, 3, 5})
    set->Create(
        now, id, [](frame::Empty_t&) {}, [](frame::Empty_t&) {});
  // The key 10 is the subject_id that ExtraSql gives each of its items.
  o.services.h->caches->defect_by_subject_cache->Create(
      now, 10, [&](auto& v) { v = set; }, [](auto&) {});

  // The name is "Иван" percent-encoded. Opening the screen also registers the customer, and the
  // last check expects the decoded name in the store.
  auto w = o.Call(&SaleGetV2, "/api/sale/v2/get?userId=800020&userName=%D0%98%D0%B2%D0%B0%D0%BD");
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json");
  // The order of the groups is checked too: the unrefusable courier item comes first and the
  // ordinary courier item last.
  EXPECT_EQ(Groups(w.body), (std::vector<std::string>{
                                "true true 643 null null: 3406",
                                "false false 643 null null: 3401 3402",
                                "false false 933 null null: 3403",
                                "false false 643 QXX-5 A: 3404",
                                "false false 643 QXX-5 B: 3405",
                                "true false 643 null null: 3407",
                            }));
  // A subject's reasons as the job listed them; none known is an empty list, not null.
  EXPECT_NE(w.body.find(R"("defect_reasons":[7,3,5],"substitution_reasons":[])"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find(R"("userId":"800020")"), std::string::npos);
  EXPECT_EQ(o.Rows("select user_name from uio where user_id = '800020'"), (Rows_t{{"Иван"}}));
}

// A missing user id and an empty one are invalid input, while an unknown customer has nothing to
// sell. The last request brings a name as well, so the final check proves that a refused screen
// does not register it.
TEST(SaleScreen, RefusesWithoutACustomerOrItemsAndRegistersNobody) {
  SaleOffice o;
  struct Case {
    std::string target, want;
  };
  const std::vector<Case> cases = {
      {"/api/sale/v2/get", "Невалидные данные"},
      {"/api/sale/v2/get?userId=", "Невалидные данные"},
      {"/api/sale/v2/get?userId=999999&userName=x", "Данные для продажи не найдены"},
  };
  for (const Case& c : cases) {
    auto w = o.Call(&SaleGetV2, c.target);
    frame::ErrorModel_t e;
    ASSERT_TRUE(base::FromJson(w.body, e)) << w.body;
    // The screen refuses with the error model and code 400, unlike the sale, which puts its
    // refusals in its own reply.
    EXPECT_EQ(e.Error.Code, 400) << c.target;
    EXPECT_EQ(e.Error.Message, c.want) << c.target;
  }
  EXPECT_TRUE(o.Rows("select user_id from uio where user_id = '999999'").empty());
}

std::vector<std::string> Bags(const std::string& body) {
  models::BagList_t bags;
  EXPECT_TRUE(base::FromJson(body, bags)) << body;
  std::vector<std::string> out;
  // Gives one line per bag: article, price and currency, as in "157080896 5 643". The lines are
  // sorted, so the order of the reply is not checked.
  for (const auto& b : bags)
    out.push_back(b.Nm_id.String() + " " + base::Sprintf("%v", b.Price.Data) + " " + b.Currency.ToString());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SaleBags, ListTheCountrysBagsAtTheTimeAsked) {
  SaleOffice o;
  const std::vector<std::string> now = {"144376875 0 643", "144377664 0 643", "144377946 0 643", "157080896 0 643"};
  // The lists differ in one price: bag 157080896 cost 5 at the end of 9 December 2024 and costs 0
  // now. A `dt` that is not a time is treated as if none was given.
  const std::vector<std::string> before = {"144376875 0 643", "144377664 0 643", "144377946 0 643", "157080896 5 643"};
  auto w = o.Call(&SaleBagsV1, "/api/sale/bags");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  EXPECT_TRUE(w.body.ends_with("]\n")) << w.body;
  EXPECT_EQ(Bags(w.body), now);
  EXPECT_EQ(Bags(o.Call(&SaleBagsV1, "/api/sale/bags?dt=2024-12-09T23:59:59").body), before);
  EXPECT_EQ(Bags(o.Call(&SaleBagsV1, "/api/sale/bags?dt=yesterday").body), now);

  struct Case {
    std::string body;
    bool offered;
  };
  // The user id must be a number above zero, and the hexadecimal form "0x10" is accepted. Zero, a
  // negative number, plain text, an empty string or no id at all gives an empty list, not an
  // error.
  const std::vector<Case> cases = {
      {R"({"user_id":"0x10"})", true},
      {R"({"user_id":"700001"})", true},
      {R"({"user_id":"0"})", false},
      {R"({"user_id":""})", false},
      {R"({"user_id":"-5"})", false},
      {R"({"user_id":"abc"})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    auto r = o.Call(&SaleBagsV2, "/api/v2/sale/bags", c.body);
    // Compares two truths: the reply is the empty list exactly when no bags should be offered.
    EXPECT_EQ(r.body == "[]\n", !c.offered) << c.body << ": " << r.body;
  }
  auto bad = o.Call(&SaleBagsV2, "/api/v2/sale/bags", "[");
  frame::ErrorModel_t e;
  ASSERT_TRUE(base::FromJson(bad.body, e)) << bad.body;
  EXPECT_EQ(e.Error.Code, 405);

  // A country that sells no bags offers none.
  models::OfflineSettings_t off;
  // Fresh settings have no entry for RU, and that alone turns bag sales off, in both versions of
  // the route. This comes last because it replaces the settings the earlier checks need.
  o.Settings(off);
  EXPECT_EQ(o.Call(&SaleBagsV1, "/api/sale/bags").body, "[]\n");
  EXPECT_EQ(o.Call(&SaleBagsV2, "/api/v2/sale/bags", R"({"user_id":"1"})").body, "[]\n");
}

}  // namespace
}  // namespace handout
