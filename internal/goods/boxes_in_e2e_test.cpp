// Incoming transfer boxes over the started program: the list with its display fields, the
// acceptance with its limit and label rules, the end of the acceptance and of the unpacking,
// the driver's score, a box's expected items and the sticker page; on the local store (rows
// and sync messages) and on the PostgreSQL stand-ins (the calls the server receives).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/base/record.h"

namespace goods {
namespace {

using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

constexpr std::string_view kLimitText = "Необходимо разложить товар из принятых коробок!";

std::vector<models::TransferBox> Boxes(const e2e::Reply_t& reply) {
  std::vector<models::TransferBox> out;
  EXPECT_TRUE(base::FromJson(reply.body, out)) << reply.body;
  return out;
}

const models::TransferBox* Find(const std::vector<models::TransferBox>& boxes, std::int64_t id) {
  for (const auto& b : boxes) {
    if (b.BoxId == null::Int64{id, true}) return &b;
  }
  return nullptr;
}

// The message of an error reply ("" when the reply is no error object).
std::string ErrorText(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return "";
  return e.Error.Message;
}

e2e::Reply_t Get(const Started& s, const std::string& path, std::string_view method = "GET",
                 std::string_view body = {}) {
  auto r = s.Call(path, method, body);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

// Boxes 123456789 and 123456790 are on their way to the office beside the fixture's box 700.
void AddBoxesInWork(const Started& s) {
  ASSERT_TRUE(
      s.Exec("insert into tb_in_in_work(transfer_box_id, driver_id, task_id) values "
             "(123456789, 'drv-1', 41), (123456790, 'drv-1', 41)"));
}

TEST(IncomingBoxesOffline, ListAcceptAndUnpack) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  s.fake().Set("EXPRESS_API", "/api/v1/motiv/employee_get_all",
               fakeremote::Json(R"([{"employee_id":1001,"employee_name":"Иван Петров"}])"));
  AddBoxesInWork(s);

  // In work, none accepted: the display fields say so, with no employee and no name.
  auto list = Boxes(Get(s, "/api/boxes/accepted"));
  ASSERT_EQ(list.size(), 3u);
  const auto* box = Find(list, 123456789);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->BoxName, (null::String{"123456789", true}));
  EXPECT_FALSE(box->IsAccepted.Valid);
  EXPECT_FALSE(box->IsForSupplier.Valid);
  EXPECT_EQ(box->Driver_id, (null::String{"drv-1", true}));
  EXPECT_EQ(box->Way_sheet_id, (null::Int64{41, true}));

  // The label accepts the box: the refreshed list shows who accepted it, by name.
  auto accepted = Get(s, "/api/boxes/accept?boxShk=TRBX123456789");
  list = Boxes(accepted);
  box = Find(list, 123456789);
  ASSERT_NE(box, nullptr) << accepted.body;
  EXPECT_EQ(box->IsAccepted, (null::Bool{true, true}));
  EXPECT_EQ(box->EmployeeId, (null::Int64{1001, true}));
  EXPECT_EQ(box->EmployeeName, (null::String{"Иван Петров", true}));
  EXPECT_TRUE(box->AcceptDt.Valid);
  EXPECT_EQ(s.Rows("select transfer_box_id, employee_id, tare_sticker from tb_io"),
            (Rows_t{{"123456789", "1001", "TRBX123456789"}}));
  EXPECT_EQ(s.Rows("select json_extract(data, '$.transfer_box_id') from queue_out where type = 'tbio'"),
            (Rows_t{{"123456789"}}));

  // A box QR code names the box too; a text that is neither label is refused.
  list = Boxes(Get(s, "/api/boxes/accept?boxShk=%24123%3A456%3A123456790%3A7"));
  ASSERT_NE(Find(list, 123456790), nullptr);
  EXPECT_EQ(Find(list, 123456790)->IsAccepted, (null::Bool{true, true}));
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/accept?boxShk=OPLC12")), "Невалидный шк коробки");
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/accept")), "Невалидный шк коробки");

  // Only an accepted box can be unpacked; unpacking takes it out of the work list and tells
  // the server with the negated box id.
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/finish-unpacking")), "boxId empty");
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/finish-unpacking?boxId=0")), "boxId empty");
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/finish-unpacking?boxId=abc")), "boxId empty");
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/finish-unpacking?boxId=700")),
            "Коробка 700 не найдена в списке принятых в офисе.");
  auto unpacked = Get(s, "/api/boxes/finish-unpacking?boxId=123456789");
  EXPECT_EQ(unpacked.status, 200);
  EXPECT_EQ(unpacked.body, "");
  EXPECT_EQ(Find(Boxes(Get(s, "/api/boxes/accepted")), 123456789), nullptr);
  EXPECT_EQ(s.Rows("select json_extract(data, '$.transfer_box_id') from queue_out where type = 'tbio' order by rowid"),
            (Rows_t{{"123456789"}, {"123456790"}, {"-123456789"}}));
  EXPECT_EQ(s.Rows("select count(*) from queue_out where type = 'tare_unpacking'"), (Rows_t{{"1"}}));

  // Unpacking all: the one accepted box left goes; then there is none to unpack.
  EXPECT_EQ(Get(s, "/api/boxes/finish-unpacking-all").body, "");
  EXPECT_EQ(Find(Boxes(Get(s, "/api/boxes/accepted")), 123456790), nullptr);
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/finish-unpacking-all")), "Принятые коробки не найдены в офисе.");

  // Ending the acceptance reports the box that never arrived and empties the list.
  EXPECT_EQ(Get(s, "/api/boxes/finish-acceptance").body, "");
  EXPECT_EQ(Get(s, "/api/boxes/accepted").body, "[]\n");
  EXPECT_EQ(s.Rows("select json_extract(data, '$.transfer_box_id') from queue_out where type = 'tb_act'"),
            (Rows_t{{"700"}}));
}

TEST(IncomingBoxesOffline, TenAcceptedBoxesBlockTheNextWhoeverAcceptedThem) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // Nine accepted boxes (by another employee) and two waiting.
  std::string sql = "insert into tb_in_in_work(transfer_box_id, accept_dt, accept_employee_id) values ";
  for (int i = 1; i <= 9; ++i)
    sql += (i > 1 ? "," : "") + std::string("(20000000") + std::to_string(i) + ", datetime('now'), 555)";
  ASSERT_TRUE(s.Exec(sql));
  ASSERT_TRUE(s.Exec("insert into tb_in_in_work(transfer_box_id) values (300000001), (300000002)"));

  auto ninth = Get(s, "/api/boxes/accept?boxShk=TRBX300000001");
  ASSERT_NE(Find(Boxes(ninth), 300000001), nullptr) << ninth.body;
  // Ten now: the limit comes before the label is even read.
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/accept?boxShk=TRBX300000002")), kLimitText);
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/accept?boxShk=garbage")), kLimitText);
  EXPECT_EQ(s.Rows("select count(*) from tb_io"), (Rows_t{{"1"}}));
}

TEST(IncomingBoxesOffline, ScoreItemsAndStickers) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;

  auto scored = Get(s, "/api/boxes/set-score", "POST",
                    R"({"way_sheet_id":41,"driver_id":"drv-1","rating":4.5,"reasons":[2,3],"comment":"вовремя"})");
  EXPECT_EQ(scored.body, "");
  EXPECT_EQ(s.Rows("select json_extract(data, '$.delivery_id'), json_extract(data, '$.driver_id'), "
                   "json_extract(data, '$.employee_id'), json_extract(data, '$.rating') "
                   "from queue_out where type = 'drivers_arrival_scores'"),
            (Rows_t{{"41", "drv-1", "1001", "4.5"}}));
  // An unreadable body is refused with the decoder's text and writes nothing.
  auto bad = Get(s, "/api/boxes/set-score", "POST", "{");
  EXPECT_NE(ErrorText(bad), "");
  EXPECT_NE(bad.body.find("\"code\":400"), std::string::npos) << bad.body;
  EXPECT_EQ(s.Rows("select count(*) from queue_out where type = 'drivers_arrival_scores'"), (Rows_t{{"1"}}));

  // The fixture's box 700 expects items 2003 and 2008 (no status yet); each comes with its
  // printable sticker.
  ASSERT_TRUE(s.Exec("update stb set status_id = null"));
  auto items = Get(s, "/api/boxes/get_shk", "POST", R"({"box_id":700,"search":"2003"})");
  // Written without a content type of its own: the server's guess from the bytes.
  EXPECT_EQ(items.header.Get("Content-Type"), "text/plain; charset=utf-8") << items.body;
  std::vector<models::Stb_get_shk_by_transfer_box_t> rows;
  ASSERT_TRUE(base::FromJson(items.body, rows)) << items.body;
  ASSERT_EQ(rows.size(), 1u) << items.body;
  EXPECT_EQ(rows[0].Shk_id, (null::Int64{2003, true}));
  ASSERT_TRUE(rows[0].Encoded_shk_id.Valid);
  EXPECT_EQ(qxdecode::DecodeShk(rows[0].Encoded_shk_id.Data).number, 2003);
  // Named by its label instead of its number; no matching item is null.
  EXPECT_EQ(Get(s, "/api/boxes/get_shk", "POST", R"({"box":"TRBX000000700","search":"2008"})").body.substr(0, 12),
            R"([{"shk_id":2)");
  EXPECT_EQ(Get(s, "/api/boxes/get_shk", "POST", R"({"box_id":700,"search":"999999"})").body, "null\n");
  EXPECT_EQ(Get(s, "/api/boxes/get_shk", "POST", R"({"box_id":700})").body, "null\n");
  EXPECT_NE(Get(s, "/api/boxes/get_shk", "POST", "[").body.find("\"code\":400"), std::string::npos);

  // The sticker page: both forms read back to the id; none for ids a sticker cannot hold.
  auto enc = Get(s, "/debug/encode_shk?shk=12345");
  EXPECT_EQ(enc.header.Get("Content-Type"), "text/plain; charset=utf-8");
  models::EncodedShk_t pair;
  ASSERT_TRUE(base::FromJson(enc.body, pair)) << enc.body;
  EXPECT_EQ(pair.Shk_v1.substr(0, 1), "!");
  EXPECT_EQ(pair.Shk_v2.substr(0, 1), "*");
  EXPECT_EQ(qxdecode::DecodeShk(pair.Shk_v1).number, 12345);
  EXPECT_EQ(qxdecode::DecodeShk(pair.Shk_v2).number, 12345);
  const struct {
    std::string query;
    bool v1, v2;
  } ranges[] = {
      {"shk=-1", false, false},
      {"shk=4294967295", true, true},
      {"shk=4294967296", false, true},
      {"shk=4398046511103", false, true},  // 2^42 - 1
      {"shk=4398046511104", false, false},
      {"shk=abc", true, true},  // unreadable counts as 0
  };
  for (const auto& c : ranges) {
    models::EncodedShk_t p;
    ASSERT_TRUE(base::FromJson(Get(s, "/debug/encode_shk?" + c.query).body, p)) << c.query;
    EXPECT_EQ(!p.Shk_v1.empty(), c.v1) << c.query;
    EXPECT_EQ(!p.Shk_v2.empty(), c.v2) << c.query;
  }
}

TEST(IncomingBoxesOnline, TheServerReceivesEachStep) {
  auto office = Started::Online();
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  ASSERT_TRUE(
      s.PgExec("insert into standin.tb_in_in_work_get_rows(transfer_box_id, create_dt, accept_dt, "
               "accept_employee_id, driver_id, task_id) values "
               "(123456789, now(), null, null, 'drv-1', 41), (123456790, now(), now(), 1001, 'drv-1', 41)"));
  ASSERT_TRUE(s.pg()->ClearCalls());

  auto list = Boxes(Get(s, "/api/boxes/accept?boxShk=TRBX123456789"));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(Get(s, "/api/boxes/finish-unpacking?boxId=123456790").body, "");
  EXPECT_EQ(Get(s, "/api/boxes/finish-unpacking-all").body, "");
  EXPECT_EQ(Get(s, "/api/boxes/finish-acceptance").body, "");
  EXPECT_EQ(Get(s, "/api/boxes/set-score", "POST", R"({"way_sheet_id":41,"driver_id":"drv-1","rating":5})").body, "");
  EXPECT_EQ(Get(s, "/api/boxes/get_shk", "POST", R"({"box":"TRBX123456789","search":"20"})").body, "null\n");

  auto calls = s.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  const std::vector<pgtest::Call_t> want = {
      {"ulvo.tb_in_in_work_get", "[7001]"},
      {"ulvo.tb_io_set", R"([7001, 123456789, 1001, "TRBX123456789"])"},
      {"ulvo.tb_in_in_work_get", "[7001]"},
      {"ulvo.tb_in_finish_unpacking", "[7001, 1001, 123456790]"},
      {"ulvo.tb_in_finish_unpacking_all", "[7001, 1001]"},
      {"ulvo.tb_in_in_work_del", "[7001, 1001]"},
      {"ulvo.drivers_arrival_scores_add", R"([41, 7001, "drv-1", 1001, 5, null, null])"},
      {"ulvo.stb_get_shk_by_transfer_box", R"([7001, 123456789, "20"])"},
  };
  EXPECT_EQ(*calls, want);
}

}  // namespace
}  // namespace goods
