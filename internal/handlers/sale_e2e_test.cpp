// The sale screen and the sale over the started program: offline on the bound local store
// (the items leave the stock, the server hears of the sale before the items, the lost items
// get their acts), online through the server's functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/handlers/goods_testing.h"
#include "internal/models/sale.h"
#include "lib/base/json.h"

namespace handlers {
namespace {

using goods_testing::Rows_t;
using goods_testing::Started;
using goods_testing::CardPayments;

models::SaleResp_t SaleReply(const base::Result<e2e::Reply_t>& reply) {
  models::SaleResp_t resp;
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().Text());
  if (!reply) return resp;
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(base::FromJson(reply->body, resp)) << reply->body;
  return resp;
}

TEST(SaleRoutes, SellOnTheLocalStore) {
  goods_testing::Options_t options;
  options.extra_yaml = "QxSaleAppend: [\"777\"]";
  auto office = Started::Offline(options);
  ASSERT_TRUE(office) << office.error().Text();
  Started& o = **office;
  CardPayments(o.fake());
  ASSERT_TRUE(o.Exec("insert into payment_type(payment_type_id, payment_type_name, "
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
  const models::SaleResp_t again = SaleReply(o.Call(
      "/api/sale/v4/create", "POST", R"({"userId":"700002","saleItems":[{"shkId":2004}]})"));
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

  const models::SaleResp_t r = SaleReply(o.Call(
      "/api/sale/v4/create", "POST",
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

}  // namespace
}  // namespace handlers
