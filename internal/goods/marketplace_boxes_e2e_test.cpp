// A marketplace seller's box over the started program: matched against the fake order service
// and accepted with its items on the local store and on the PostgreSQL stand-ins; the check of
// one item; the refusals of the service and of the scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/qxshk/qxshk.h"
#include "lib/base/record.h"

namespace goods {
namespace {

using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

// The last part, 777, is the number the box is stored under: it comes back below as
// `transfer_box_id` and as the `location_id` of the booked item.
constexpr std::string_view kSticker = "$QXMP:1:55:777";
// Three items for three situations: S1 fills the fields that `BoxItem` copies, S2 has little more
// than its number, and S3 has no `shk_id`, so `ShkNumber` gives 0 for it and no scan may match it.
constexpr std::string_view kItems =
    R"({"items":[{"shk_id":1001,"srid":"S1","price":10.5,"chrt_id":7,"nm_id":8,"barcode":"b1","sm_id":1,)"
    R"("currency":643,"user_shard_id":"3","qxsticker_id":31001,"no_qx_sticker":false},)"
    R"({"shk_id":1002,"srid":"S2"},{"srid":"S3"}]})";

// The body decides the method: an empty one sends a GET. A call that fails is recorded as a test
// failure and yields a default reply, so the caller never dereferences an error.
e2e::Reply_t Call(const Started& s, const std::string& path, std::string_view body = {}) {
  auto r = s.Call(path, body.empty() ? "GET" : "POST", body);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

frame::ErrorModel_t Error(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  EXPECT_TRUE(base::FromJson(reply.body, e)) << reply.body;
  return e;
}

// Both arguments go into the JSON unescaped: `shks` must already be a JSON array, and `sticker`
// must hold no quotes or backslashes.
std::string Accept(std::string_view sticker, std::string_view shks) {
  return base::Sprintf(R"({"sticker":"%v","shks":%v})", std::string(sticker), std::string(shks));
}

TEST(MarketplaceBoxesOffline, AcceptsTheListedItemsOnce) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  s.fake().Set("MARKETPLACE_ORDER", "*", fakeremote::Json(std::string(kItems)));

  // Of the three scans one counts: the second "1001" is already in the handler's `seen` set, and
  // "abc" reads as no positive number and is skipped before the items are compared.
  const auto accepted = Call(s, "/api/v2/acceptance/ttn_with_shk", Accept(kSticker, R"(["1001","1001","abc"])"));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, "");
  auto asked = s.fake().Calls("MARKETPLACE_ORDER");
  // The service is asked once for the box, however many codes were scanned.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Method, "POST");
  // The service gets the sticker text as scanned, not the number 777 decoded from it.
  EXPECT_EQ(asked[0].Body, R"({"trbxBarcode":"$QXMP:1:55:777"})");
  EXPECT_EQ(asked[0].Header.Get("X-Auth"), "Bearer " + s.token());

  // The query also asks for 1002, so the single row shows that an item listed for the box but not
  // scanned is not booked.
  EXPECT_EQ(s.Rows("select shk_id, location_id, location_type_id, rid from sio where shk_id in (1001, 1002)"),
            (Rows_t{{"1001", "777", "2", "S1"}}));
  EXPECT_EQ(s.Rows("select tare_type, close_dt is not null, carton_count from tb_out where transfer_box_id = 777"),
            (Rows_t{{"MPB", "1", "0"}}));
  EXPECT_EQ(s.Rows("select type, count(*) from queue_out group by type order by type"),
            (Rows_t{{"sio", "1"}, {"tb_rdy_for_shp", "1"}, {"tbout", "1"}}));

  // The box is accepted once.
  EXPECT_EQ(Error(Call(s, "/api/v2/acceptance/ttn_with_shk", Accept(kSticker, R"(["1002"])"))).Error.Message,
            "Коробка 777 уже закрыта.");

  struct Check {
    std::string query;
    std::string body;
  };
  // The check route compares the scan with the service's list alone and does not read the store,
  // so 1002 still belongs to the box that was closed above without it. The last case sends no
  // `item_shk` at all; the handler then decodes the text "null", which must match nothing.
  const std::vector<Check> checks = {
      {"item_shk=1002", "{\"ok\":true}\n"},
      {"item_shk=" + http::QueryEscape(qxshk::EncodeFullV1(1001)), "{\"ok\":true}\n"},
      {"item_shk=9999", "{\"ok\":false}\n"},
      {"item_shk=abc", "{\"ok\":false}\n"},  // not the service's item without a number
      {"", "{\"ok\":false}\n"},
  };
  for (const Check& c : checks) {
    // The box sticker is `kSticker` with its `$` and colons percent-encoded; each case escapes its
    // own part of the query.
    auto reply = Call(s, "/api/v2/acceptance/ttn_check?box_shk=%24QXMP%3A1%3A55%3A777&" + c.query);
    EXPECT_EQ(reply.body, c.body) << c.query;
  }
}

TEST(MarketplaceBoxesOffline, Refusals) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  struct Case {
    std::string name;
    std::optional<fakeremote::Answer_t> answer;  // none: the service must not be called
    std::string body;
    int status;         // HTTP status of the reply
    std::string text;   // plain text (401) or the error message
    std::int64_t code;  // the error object's code
  };
  const std::string items = std::string(kItems);
  // The first two cases fail on the sticker before the service is asked. "boom" is not an error
  // object, so the refusal's message stays empty and only the prefix "MP: " is left. A 204 counts
  // as success with no items and ends in the same refusal as scans that match nothing: "abc", "0"
  // and "-5" are skipped as not positive, and 4242 is not on the list.
  const std::vector<Case> cases = {
      {"transfer box label", std::nullopt, Accept("TRBX123456789", R"(["1001"])"), 200, "INVALID STICKER", 400},
      {"no sticker", std::nullopt, R"({"shks":["1001"]})", 200, "INVALID STICKER", 400},
      {"service refuses", fakeremote::Json(R"({"code":"x","message":"bad"})", 400), Accept(kSticker, R"(["1001"])"),
       200, "MP: bad", 400},
      {"service fails", fakeremote::Reply(500, "boom"), Accept(kSticker, R"(["1001"])"), 200, "MP: ", 500},
      {"service signs out", fakeremote::Reply(401), Accept(kSticker, R"(["1001"])"), 401, "MP: \n", 0},
      {"no items", fakeremote::Reply(204), Accept(kSticker, R"(["1001"])"), 200, "не переданны ШК", 400},
      {"no scan matches", fakeremote::Json(items), Accept(kSticker, R"(["abc","0","-5","4242"])"), 200,
       "не переданны ШК", 400},
  };
  for (const Case& c : cases) {
    // The calls are counted per case, so those of the case before must go first.
    s.fake().ClearCalls();
    if (c.answer) s.fake().Set("MARKETPLACE_ORDER", "*", *c.answer);
    auto reply = Call(s, "/api/v2/acceptance/ttn_with_shk", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // A 401 is passed on as the HTTP status with a plain text body, which `Error` could not parse;
    // other refusals arrive as HTTP 200 with the code inside the error object.
    if (c.status == 401) {
      EXPECT_EQ(reply.body, c.text) << c.name;
    } else {
      const frame::ErrorModel_t e = Error(reply);
      EXPECT_EQ(e.Error.Message, c.text) << c.name;
      EXPECT_EQ(e.Error.Code, c.code) << c.name;
    }
    EXPECT_EQ(s.fake().Calls("MARKETPLACE_ORDER").size(), c.answer ? 1u : 0u) << c.name;
  }
  const frame::ErrorModel_t bad = Error(Call(s, "/api/v2/acceptance/ttn_with_shk", "{"));
  EXPECT_EQ(bad.Error.Code, 400);
  EXPECT_FALSE(bad.Error.Message.empty());
  // No refusal above may leave anything queued, since each returns before the store is written.
  EXPECT_EQ(s.Rows("select count(*) from queue_out"), (Rows_t{{"0"}}));

  // The check route does not decode the box sticker itself, so even "x" reaches the service, whose
  // 401 becomes the reply.
  s.fake().Set("MARKETPLACE_ORDER", "*", fakeremote::Reply(401));
  auto check = Call(s, "/api/v2/acceptance/ttn_check?box_shk=x&item_shk=1001");
  EXPECT_EQ(check.status, 401);
  EXPECT_EQ(check.body, "MP: \n");
}

TEST(MarketplaceBoxesOnline, TheServerReceivesTheBoxWithItsItems) {
  auto office = Started::Online();
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  s.fake().Set("MARKETPLACE_ORDER", "*", fakeremote::Json(std::string(kItems)));
  // Drops what was recorded before, so that the single call expected below is this request's.
  ASSERT_TRUE(s.pg()->ClearCalls());
  EXPECT_EQ(Call(s, "/api/v2/acceptance/ttn_with_shk", Accept(kSticker, R"(["1002","1001","1002"])")).body, "");
  auto calls = s.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].fn, "ulvo.suppliers_tb_io_set");
  const std::string& args = (*calls)[0].args;
  // The database function takes the employee 1001 before the office 7001, then the box number, the
  // sticker as scanned and the items as a JSON array.
  EXPECT_TRUE(args.starts_with(R"([1001, 7001, 777, "$QXMP:1:55:777", [{)")) << args;
  // In the order matched, each item once.
  const auto s2 = args.find(R"("rid": "S2")");
  const auto s1 = args.find(R"("rid": "S1")");
  ASSERT_NE(s2, std::string::npos) << args;
  ASSERT_NE(s1, std::string::npos) << args;
  // The scans were 1002, 1001, 1002, and the list follows the scans, not the service's order: S2
  // comes first although the service lists it second.
  EXPECT_LT(s2, s1);
  // Searching on from just past the first match would find a second booking of the repeated scan.
  EXPECT_EQ(args.find(R"("rid": "S2")", s2 + 1), std::string::npos) << args;
  EXPECT_EQ(args.find("S3"), std::string::npos) << args;
}

}  // namespace
}  // namespace goods
