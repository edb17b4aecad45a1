// A shift at the wavebreaker over the started program: a box accepted, its items put on their
// customers' cells, a safe pack, a household item and a new item, a cell moved, the state read
// in both versions and a cell sheet printed; then the box's unpacking finished. On the local
// store the rows and sync messages afterwards are exactly the expected ones; on the PostgreSQL
// stand-ins the server receives each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/views.h"
#include "internal/models/wavebreaker.h"
#include "internal/qxshk/qxshk.h"
#include "lib/base/record.h"
#include "lib/http/http.h"

namespace goods {
namespace {

using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

constexpr std::int64_t kBox = 123456700;

e2e::Reply_t Get(const Started& s, const std::string& path) {
  auto r = s.Call(path);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

models::WavebreakerScanResult Put(const Started& s, const std::string& query, bool v2 = false) {
  auto reply = Get(s, std::string(v2 ? "/api/v2/wavebreaker/put?" : "/api/wavebreaker/put?") + query);
  EXPECT_EQ(reply.header.Get("Content-Type"), "application/json") << query << ": " << reply.body;
  models::WavebreakerScanResult out;
  EXPECT_TRUE(base::FromJson(reply.body, out)) << query << ": " << reply.body;
  return out;
}

std::string ErrorText(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return "";
  return e.Error.Message;
}

null::Int64 I(std::int64_t v) { return {v, true}; }
null::String S(std::string v) { return {std::move(v), true}; }

// The fixture's box 700 under a number a label can carry, and Ева's household item 2201 in it.
void PrepareShift(const Started& s) {
  ASSERT_TRUE(s.Exec(base::Sprintf(
      "update tb_in_in_work set transfer_box_id = %v where transfer_box_id = 700;"
      "update sio set location_id = %v where location_type_id = 1 and location_id = 700;"
      "update stb set transfer_box_id = %v where transfer_box_id = 700;"
      "insert or ignore into payment_type_from_cc(payment_type, payment_type_id, household_needs) "
      "values ('HHN', 2, 1);"
      "insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, sm_id, price, "
      "payment_type) values (1, 'R2201', 7001, 1, '700007', 'Ева', 79990000007, 1, 100000, 'HHN');"
      "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price) "
      "values (2201, %v, 1, '700007', 'R2201', 100000);",
      kBox, kBox, kBox, kBox)));
}

TEST(WavebreakerPutOffline, AShiftAtTheWavebreaker) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  PrepareShift(s);

  // The box label accepts the box: only the result is set.
  auto r = Put(s, "shk=TRBX123456700");
  EXPECT_EQ(r.Result, I(10));
  EXPECT_FALSE(r.Msg.Valid);
  EXPECT_FALSE(r.UserId.Valid);
  EXPECT_EQ(s.Rows("select transfer_box_id, employee_id from tb_io"), (Rows_t{{std::to_string(kBox), "1001"}}));

  // Анна's item from the box joins her cell 3; she is in the office and has a shelf.
  r = Put(s, "shk=2003");
  EXPECT_EQ(r.Result, I(0));
  EXPECT_EQ(r.CellId, I(3));
  EXPECT_EQ(r.CellType, I(6));
  EXPECT_EQ(r.UserId, S("700001"));
  EXPECT_EQ(r.ClientId, S("700001"));
  EXPECT_EQ(r.PlaceName, S("Полка 12"));
  EXPECT_EQ(r.ClientName, S("Анна"));
  EXPECT_EQ(r.AcceptedCount, 2);
  EXPECT_EQ(r.ExpectedCount, 2);
  EXPECT_EQ(r.PrevLocation.Location_id, I(kBox));
  EXPECT_EQ(r.PrevLocation.LocationTypeId, I(1));
  EXPECT_EQ(r.ClientInOffice, (null::Bool{true, true}));
  EXPECT_EQ(r.Shk_id, I(2003));
  EXPECT_EQ(r.Rid, S("R2003"));

  // Her safe pack 555 holds item 2001 from shelf 12: onto the same cell.
  r = Put(s, "shk=SAFP555");
  EXPECT_EQ(r.Result, I(0));
  EXPECT_EQ(r.CellId, I(3));
  EXPECT_EQ(r.AcceptedCount, 3);
  EXPECT_EQ(r.Shk_id, I(2001));

  // A household item stays on shelf 1.
  r = Put(s, "shk=2201");
  EXPECT_EQ(r.Result, I(14));
  EXPECT_EQ(r.Msg, S("ТМЦ товар, на полку класть не надо"));
  EXPECT_FALSE(r.CellId.Valid);

  // A goods text nobody knows is a new item of customer -1 on the lowest free cell; scanned
  // again it is found by its text and repeated.
  r = Put(s, "shk=%23QN777%3Bx");
  EXPECT_EQ(r.Result, I(0));
  EXPECT_EQ(r.CellId, I(4));
  EXPECT_EQ(r.UserId, S("-1"));
  EXPECT_EQ(r.AcceptedCount, 1);
  ASSERT_TRUE(r.Shk_id.Valid);
  EXPECT_LT(r.Shk_id.Data, 0);
  const std::int64_t new_item = r.Shk_id.Data;
  r = Put(s, "shk=%23QN777%3Bx");
  EXPECT_EQ(r.Result, I(2));
  EXPECT_EQ(r.Msg, S("Повтор"));
  EXPECT_EQ(r.CellId, I(4));
  EXPECT_EQ(r.AcceptedCount, 1);
  EXPECT_EQ(r.Shk_id, I(new_item));

  // Cell labels: the current cell again, or any cell without a current one, only makes it
  // current; another cell takes the current cell's contents.
  r = Put(s, "shk=WVBR4&currentCell=4");
  EXPECT_EQ(r.Result, I(4));
  EXPECT_EQ(r.CellId, I(4));
  EXPECT_EQ(Put(s, "shk=WVBR2001").Result, I(4));
  EXPECT_EQ(Put(s, "shk=WVBR2001&currentCell=4").Msg, S("Слишком большой номер ячейки"));
  EXPECT_EQ(Put(s, "shk=WVBR9&currentCell=8").Msg, S("Вещи в ячейке не найдены"));
  r = Put(s, "shk=WVBR7&currentCell=4");
  EXPECT_EQ(r.Result, I(6));
  r = Put(s, "shk=OPLC4");
  EXPECT_EQ(r.Result, I(5));
  EXPECT_FALSE(r.Msg.Valid);

  // Both states show the moved cell and Анна's three items; the sheet of cell 3 prints them.
  models::WavebreakerState v1;
  ASSERT_TRUE(base::FromJson(Get(s, "/api/wavebreaker/state").body, v1));
  std::vector<std::string> cells;
  for (const auto& e : v1.Cells)
    cells.push_back(e.CellId__.String() + ":" + e.UserId.ToString() + ":" + std::to_string(e.CellItemsCount));
  // Ева's household item on shelf 1 lists her after the cells.
  EXPECT_EQ(cells, (std::vector<std::string>{"1:700002:1", "2:700002:1", "3:700001:3", "5:700005:1", "7:-1:1",
                                             "null:700007:0"}));
  models::WavebreakerStateV2 v2;
  ASSERT_TRUE(base::FromJson(Get(s, "/api/v2/wavebreaker/state").body, v2));
  EXPECT_EQ(v2.CellCount, 5);
  auto sheet = s.Call("/api/wavebreaker/print-data", "POST", R"({"cells":"3"})");
  ASSERT_TRUE(sheet);
  std::vector<models::WavebreakerCellState> printed;
  ASSERT_TRUE(base::FromJson(sheet->body, printed)) << sheet->body;
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].CellItemsCount, 3);

  // The next scan of the accepted box finishes its unpacking: Вера's item 2008, never put,
  // leaves the office with the box.
  EXPECT_EQ(Put(s, "shk=TRBX123456700").Result, I(11));

  EXPECT_EQ(s.Rows("select shk_id, location_id, location_type_id, user_id from sio "
                   "where shk_id in (2001, 2002, 2003, 2008, 2201) or shk_id < 0 order by shk_id"),
            (Rows_t{{std::to_string(new_item), "7", "6", "-1"},
                    {"2001", "3", "6", "700001"},
                    {"2002", "3", "6", "700001"},
                    {"2003", "3", "6", "700001"},
                    {"2201", "1", "3", "700007"}}));
  EXPECT_EQ(s.Rows("select count(*) from tb_in_in_work"), (Rows_t{{"0"}}));
  EXPECT_EQ(s.Rows("select type, count(*) from queue_out group by type order by type"),
            (Rows_t{{"sio", "7"}, {"tare_unpacking", "1"}, {"tbio", "2"}}));
  // One sync message per written item, in the order of the scans, the box's leftover last.
  EXPECT_EQ(s.Rows("select json_extract(data, '$.shk_id'), json_extract(data, '$.location_type_id') "
                   "from queue_out where type = 'sio' order by rowid"),
            (Rows_t{{"2003", "6"},
                    {"2001", "6"},
                    {"2201", "3"},
                    {std::to_string(new_item), "6"},
                    {std::to_string(new_item), "6"},
                    {std::to_string(new_item), "6"},
                    {"2008", "1"}}));
}

TEST(WavebreakerPutOffline, RefusalsAndFirstVersionBoxRule) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  PrepareShift(s);
  ASSERT_TRUE(s.Exec("insert into tb_in_in_work(transfer_box_id) values (123456701)"));

  const std::string long_text(101, 'a');
  const std::string cyrillic = [] {
    std::string t;
    for (int i = 0; i < 51; ++i) t += "%D0%B6";  // "ж" 51 times: 102 bytes
    return t;
  }();
  const struct {
    std::string query;
    std::int64_t result;
    std::string msg;
  } cases[] = {
      {"shk=" + long_text, 1, "Слишком длинная строка"},
      {"shk=" + cyrillic, 1, "Слишком длинная строка"},
      {"shk=" + std::string(100, 'a'), 1, "ШК не распознан"},
      {"shk=", 1, "ШК не распознан"},
      {"shk=987654", 1, "ШК не распознан"},
      {"shk=SAFP999", 1, "Сейфпакет не найден, попробуйте принять по ШК"},
      {"shk=TRBX123456799", 1, "Коробка не найдена 123456799"},
      {"shk=OPLC3&currentCell=9", 1, "Вещи в ячейке не найдены"},
  };
  for (const auto& c : cases) {
    auto r = Put(s, c.query);
    EXPECT_EQ(r.Result, I(c.result)) << c.query;
    EXPECT_EQ(r.Msg, S(c.msg)) << c.query;
  }
  // No scan above wrote anything.
  EXPECT_EQ(s.Rows("select count(*) from queue_out"), (Rows_t{{"0"}}));
  EXPECT_EQ(ErrorText(Get(s, "/api/wavebreaker/put")), "Невалидные данные");

  // First version: one box in unpacking per employee; the second version takes another.
  EXPECT_EQ(Put(s, "shk=TRBX123456700").Result, I(10));
  auto r = Put(s, "shk=TRBX123456701");
  EXPECT_EQ(r.Result, I(1));
  EXPECT_EQ(r.Msg, S("Сначала завершите разбор тары '123456700'"));
  EXPECT_EQ(Put(s, "shk=TRBX123456701", true).Result, I(10));
  EXPECT_EQ(s.Rows("select count(*) from tb_io"), (Rows_t{{"2"}}));
}

TEST(WavebreakerPutOffline, ShelfMoveTakesTheWholeCell) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  auto r = Put(s, "shk=OPLC30&currentCell=3");
  EXPECT_EQ(r.Result, I(7));
  EXPECT_EQ(s.Rows("select shk_id, location_id, location_type_id from sio where shk_id = 2002"),
            (Rows_t{{"2002", "30", "3"}}));
  EXPECT_EQ(s.Rows("select count(*) from queue_out where type = 'sio'"), (Rows_t{{"1"}}));
}

// An item scanned by its item sticker keeps the goods sticker it carries; one without takes the
// scanned text, without the blanks around it.
TEST(WavebreakerPutOffline, AnItemKeepsItsGoodsSticker) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  ASSERT_TRUE(s.Exec("update sio set goods_sticker = '#QN2003;own' where shk_id = 2003"));
  const std::string sticker2008 = qxshk::EncodeFullV1(2008);
  EXPECT_EQ(Put(s, "shk=" + http::QueryEscape(qxshk::EncodeFullV1(2003))).Result, I(0));
  EXPECT_EQ(Put(s, "shk=" + http::QueryEscape(" " + sticker2008 + " ")).Result, I(0));
  EXPECT_EQ(s.Rows("select shk_id, goods_sticker from sio where shk_id in (2003, 2008) order by shk_id"),
            (Rows_t{{"2003", "#QN2003;own"}, {"2008", sticker2008}}));
  EXPECT_EQ(s.Rows("select json_extract(data, '$.shk_id'), json_extract(data, '$.goods_sticker') from queue_out "
                   "where type = 'sio' order by log_id"),
            (Rows_t{{"2003", "#QN2003;own"}, {"2008", sticker2008}}));
}

// The items of the fixture's office moved into the box 123456700 where they lay in box 700.
std::vector<frame::goods_testing::Item_t> InBox(std::vector<frame::goods_testing::Item_t> items) {
  for (auto& it : items) {
    if (it.location_type == 1) it.location_id = kBox;
  }
  return items;
}

TEST(WavebreakerPutOnline, TheServerReceivesEachScan) {
  auto office = Started::Online();
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  using frame::goods_testing::Item_t;
  using frame::goods_testing::Select;
  using frame::goods_testing::StandinSql;
  const auto anna = InBox(
      frame::goods_testing::Select([](const frame::goods_testing::Item_t& it) { return it.user_id == "700001"; }));
  auto set_rows = [&](std::string_view table, const std::vector<frame::goods_testing::Item_t>& items) {
    ASSERT_TRUE(s.PgExec(frame::goods_testing::StandinSql(table, items)));
  };
  ASSERT_TRUE(s.PgExec(
      base::Sprintf("insert into standin.tb_in_in_work_get_rows(transfer_box_id, create_dt) values (%v, now());"
                    "insert into standin.stb_get_shk_count_by_user_v1_rows values ('700001', false, 1);"
                    "insert into standin.uio_get_rows(user_id, user_name) values ('700001', 'Анна');",
                    kBox)));
  ASSERT_TRUE(s.pg()->ClearCalls());

  EXPECT_EQ(Put(s, "shk=TRBX123456700").Result, I(10));

  // Анна's box item: her own cell 3, and one more of hers still on its way.
  set_rows("sio_get_user_shk_rows", anna);
  frame::goods_testing::Item_t put = anna[2];
  put.location_id = 3;
  put.location_type = 6;
  set_rows("sio_set_v1_rows", {put});
  auto r = Put(s, "shk=2003");
  EXPECT_EQ(r.Result, I(0));
  EXPECT_EQ(r.CellId, I(3));
  EXPECT_EQ(r.AcceptedCount, 2);
  EXPECT_EQ(r.ExpectedCount, 3);
  EXPECT_EQ(r.ClientInOffice, (null::Bool{true, true}));
  EXPECT_EQ(r.Shk_id, I(2003));

  // The safe pack of item 2001.
  r = Put(s, "shk=SAFP555");
  EXPECT_EQ(r.Result, I(0));
  EXPECT_EQ(r.CellId, I(3));

  // A household item.
  frame::goods_testing::Item_t household = anna[1];
  household.shk_id = 2201;
  household.location_type = 1;
  household.location_id = kBox;
  set_rows("sio_get_user_shk_rows", {household});
  ASSERT_TRUE(s.PgExec("update standin.sio_get_user_shk_rows set is_household = true"));
  EXPECT_EQ(Put(s, "shk=2201").Result, I(14));

  // A goods text that no store knows: a new item on the lowest free cell of the office list.
  set_rows("sio_get_user_shk_rows", {});
  r = Put(s, "shk=%23QN777%3Bx");
  EXPECT_EQ(r.Result, I(0));
  EXPECT_EQ(r.CellId, I(4));
  EXPECT_EQ(r.UserId, S("-1"));

  // The current cell's contents into cell 7.
  frame::goods_testing::Item_t moved = anna[1];
  set_rows("sio_get_by_location_rows", {moved});
  EXPECT_EQ(Put(s, "shk=WVBR7&currentCell=3").Result, I(6));

  // The states and a cell sheet from the office's items.
  EXPECT_EQ(Get(s, "/api/wavebreaker/state").status, 200);
  models::WavebreakerStateV2 v2;
  ASSERT_TRUE(base::FromJson(Get(s, "/api/v2/wavebreaker/state").body, v2));
  EXPECT_EQ(v2.CellCount, 4);
  auto sheet = s.Call("/api/wavebreaker/print-data", "POST", R"({"cells":"3"})");
  ASSERT_TRUE(sheet);
  std::vector<models::WavebreakerCellState> printed;
  ASSERT_TRUE(base::FromJson(sheet->body, printed)) << sheet->body;
  ASSERT_EQ(printed.size(), 1u);

  // The accepted box is unpacked by its next scan.
  ASSERT_TRUE(s.PgExec("update standin.tb_in_in_work_get_rows set accept_dt = now(), accept_employee_id = 1001"));
  EXPECT_EQ(Put(s, "shk=TRBX123456700").Result, I(11));

  auto calls = s.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  std::vector<std::string> writes;
  for (const auto& c : *calls) {
    if (c.fn == "ulvo.tb_io_set" || c.fn == "ulvo.tb_in_finish_unpacking" || c.fn == "ulvo.sio_get_user_shk") {
      writes.push_back(c.fn + c.args);
    } else if (c.fn == "ulvo.sio_set" || c.fn == "ulvo.sio_set_v1") {
      writes.push_back(c.fn);
    }
  }
  const std::vector<std::string> want = {
      R"(ulvo.tb_io_set[7001, 123456700, 1001, "TRBX123456700"])",
      R"(ulvo.sio_get_user_shk[7001, 2003, null, null])",
      "ulvo.sio_set_v1",
      R"(ulvo.sio_get_user_shk[7001, null, 555, null])",
      "ulvo.sio_set_v1",
      R"(ulvo.sio_get_user_shk[7001, 2201, null, null])",
      "ulvo.sio_set",
      R"(ulvo.sio_get_user_shk[7001, null, null, "#QN777;x"])",
      "ulvo.sio_set_v1",
      "ulvo.sio_set",
      R"(ulvo.tb_in_finish_unpacking[7001, 1001, 123456700])",
  };
  EXPECT_EQ(writes, want);
}

}  // namespace
}  // namespace goods
