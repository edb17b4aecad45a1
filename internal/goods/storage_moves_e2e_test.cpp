// Storage moves through the started program: the reply bytes, the rows of the local store and
// the queued sync messages offline; the server-function calls online.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/goods/goods.h"

namespace frame::goods_testing {
namespace {

using json = nlohmann::json;

// The body a result record of the storage screen is written as.
std::string Scan(const std::string& fields) { return fields + "\n"; }
const std::string kNoPlace = R"("place":{"placeName":null,"placeBarcode":null,"placeId":null})";
std::string Refused(const std::string& text) {
  return Scan(R"({"msg":")" + text + R"(",)" + kNoPlace + R"(,"result":1,"qxCellId":null})");
}

// The answer of a direct move route with only result and msg set.
std::string DirectRefused(const std::string& text) {
  return R"({"clientId":null,"userId":null,"msg":")" + text +
         R"(","placeName":null,"clientName":null,"lastScannedBarcode":null,"cellId":null,"cellType":null,)"
         R"("result":1,"acceptedCount":0,"expectedCount":0,"prevLocation":{"locationId":null,"locationTypeId":null},)"
         R"("clientInOffice":null,"bagId":null,"shkId":null,"qxsticker_id":null,"rid":null,"smId":null,"nmId":null,)"
         R"("chrt_id":null})"
         "\n";
}
// The answer of a direct move that wrote: the target and the first written item's ids.
std::string DirectMoved(std::int64_t target, const frame::goods_testing::Item_t& it) {
  return base::Sprintf(
      R"({"clientId":null,"userId":null,"msg":null,"placeName":null,"clientName":null,"lastScannedBarcode":null,)"
      R"("cellId":%v,"cellType":null,"result":7,"acceptedCount":0,"expectedCount":0,)"
      R"("prevLocation":{"locationId":null,"locationTypeId":null},"clientInOffice":null,"bagId":null,"shkId":%v,)"
      R"("qxsticker_id":%v,"rid":"%v","smId":%v,"nmId":%v,"chrt_id":%v})"
      "\n",
      target, it.shk_id, it.qxsticker_id, frame::goods_testing::RidOf(it), it.sm_id, it.nm_id, it.chrt_id);
}

// The error object's message and debug text, or "" when the body is no error reply.
std::string ErrorDebug(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.contains("error")) return "";
  return j["error"]["debug"].get<std::string>();
}

std::string Where(const frame::goods_testing::Started& s, std::int64_t shk) {
  auto rows = s.Rows("select location_id || '/' || location_type_id from sio where shk_id = " + std::to_string(shk));
  return rows.empty() ? "<gone>" : rows[0][0];
}

std::string Get(const frame::goods_testing::Started& s, const std::string& path) {
  auto reply = s.Call(path);
  EXPECT_TRUE(reply) << path << ": " << (reply ? "" : reply.error().Text());
  if (!reply) return "";
  EXPECT_EQ(reply->status, 200) << path;
  return reply->body;
}

// ---- Offline ----

// Scans that select, refuse or find nothing to move: the whole office stays where it was and
// nothing is queued. One program serves the table, since no case writes.
TEST(StorageMoveOffline, LabelsSelectAndRefusalsWriteNothing) {
  auto s = Started::Offline();
  ASSERT_TRUE(s) << s.error().Text();
  const std::string barcode2001 = frame::goods_testing::GoodsOffice().Item(2001).barcode;
  struct Case {
    std::string query;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"shk=OPLC12", Scan(R"({"msg":null,"place":{"placeName":"Полка 12","placeBarcode":"OPLC12","placeId":12},)"
                          R"("result":3,"qxCellId":null})")},
      // Russian layout, any case, leading blanks, anything after the digits.
      {"shk=%20%20%D1%89%D0%B7%D0%B4%D1%8112x",
       Scan(R"({"msg":null,"place":{"placeName":"Полка 12","placeBarcode":"OPLC12","placeId":12},)"
            R"("result":3,"qxCellId":null})")},
      // A label changes the selection while something is selected, and moves nothing.
      {"shk=WVBR2000&currentPlaceId=5&currentQxCellId=6",
       Scan(R"({"msg":null,)" + kNoPlace + R"(,"result":4,"qxCellId":2000})")},
      {"shk=wvbr2001", Refused("Слишком большой номер ячейки")},
      // Cell 0 is no label: an item scan with nothing selected.
      {"shk=WVBR0", Scan(R"({"msg":"Место хранения не выбрано",)" + kNoPlace + R"(,"result":2,"qxCellId":null})")},
      {"shk=" + barcode2001,
       Scan(R"({"msg":"Место хранения не выбрано",)" + kNoPlace + R"(,"result":2,"qxCellId":null})")},
      {"shk=" + barcode2001 + "&currentPlaceId=0&currentQxCellId=-3",
       Scan(R"({"msg":"Место хранения не выбрано",)" + kNoPlace + R"(,"result":2,"qxCellId":null})")},
      // With a place selected only customer codes count; a courier label with number 0 is none.
      {"shk=" + barcode2001 + "&currentPlaceId=20", Refused("Шк клиента не распознан (not ean13)")},
      {"shk=WA700002_0&currentPlaceId=20", Refused("Шк клиента не распознан (not ean13)")},
      // A place wins over a cell.
      {"shk=" + barcode2001 + "&currentPlaceId=20&currentQxCellId=7", Refused("Шк клиента не распознан (not ean13)")},
      // Вера's items lie in a box, with a courier and in an outgoing box only.
      {"shk=QXU700003&currentPlaceId=20", Refused("У клиента нет вещей на волнорезе или полке")},
      // With a cell selected, an item on a shelf is not found.
      {"shk=" + barcode2001 + "&currentQxCellId=7", Refused("Товар не найден на волнорезе")},
      {"shk=nothing-like-this&currentQxCellId=7", Refused("Товар не найден на волнорезе")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(**s, "/api/storage/move?" + c.query), c.body) << c.query;
  }
  // Stores' refusals and the courier refusal are errors.
  const std::string courier = Get(**s, "/api/storage/move?shk=WA700001_1&currentPlaceId=20");
  EXPECT_EQ(ErrorDebug(courier), "По накладной нет вещей на полке или волнорезе") << courier;
  const std::string missing = Get(**s, "/api/storage/move?currentPlaceId=20");
  EXPECT_EQ(ErrorDebug(missing), "Невалидные данные") << missing;

  for (const frame::goods_testing::Item_t& it : frame::goods_testing::GoodsOffice().items) {
    EXPECT_EQ(Where(**s, it.shk_id), base::Sprintf("%v/%v", it.location_id, it.location_type)) << it.shk_id;
  }
  EXPECT_EQ((*s)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"0"}}));
}

TEST(StorageMoveOffline, ScansMoveCustomersCourierItemsAndSingleItems) {
  auto s = Started::Offline();
  ASSERT_TRUE(s) << s.error().Text();

  // Анна's shelf and cell items go to place 20, her boxed item stays.
  EXPECT_EQ(Get(**s, "/api/storage/move?shk=qxu700001&currentPlaceId=20"),
            Scan(R"({"msg":null,)" + kNoPlace + R"(,"result":0,"qxCellId":null})"));
  EXPECT_EQ(Where(**s, 2001), "20/3");
  EXPECT_EQ(Where(**s, 2002), "20/3");
  EXPECT_EQ(Where(**s, 2003), "700/1");
  // One "sio" message per written item, each with its new place and the writing employee.
  auto sent = (*s)->Rows("select type, data from queue_out order by log_id");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& row : sent) {
    EXPECT_EQ(row[0], "sio");
    auto data = json::parse(row[1], nullptr, false);
    ASSERT_FALSE(data.is_discarded()) << row[1];
    EXPECT_EQ(data.value("location_id", json()).dump(), "20") << row[1];
    EXPECT_EQ(data.value("location_type_id", json()).dump(), "3") << row[1];
    EXPECT_EQ(data.value("employee_id", json()).dump(), "1001") << row[1];
  }

  // Борис's courier items (cell 2, shelf 14) go to place 30; his pickup item on cell 1 stays.
  EXPECT_EQ(Get(**s, "/api/storage/move?shk=WA700002_1&currentPlaceId=30"),
            Scan(R"({"msg":null,)" + kNoPlace + R"(,"result":0,"qxCellId":null})"));
  EXPECT_EQ(Where(**s, 2005), "30/3");
  EXPECT_EQ(Where(**s, 2006), "30/3");
  EXPECT_EQ(Where(**s, 2004), "1/6");

  // One item by its number from cell 1 to the selected cell 7, then again onto cell 7.
  const std::string moved = Scan(R"({"msg":null,)" + kNoPlace + R"(,"result":5,"qxCellId":null})");
  EXPECT_EQ(Get(**s, "/api/storage/move?shk=2004&currentQxCellId=7"), moved);
  EXPECT_EQ(Where(**s, 2004), "7/6");
  EXPECT_EQ(Get(**s, "/api/storage/move?shk=2004&currentQxCellId=7"), moved);
  EXPECT_EQ(Where(**s, 2004), "7/6");
  // By its sticker number too.
  EXPECT_EQ(
      Get(**s, "/api/storage/move?shk=" + std::to_string(frame::goods_testing::GoodsOffice().Item(2011).qxsticker_id) +
                   "&currentQxCellId=8"),
      moved);
  EXPECT_EQ(Where(**s, 2011), "8/6");
  EXPECT_EQ((*s)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"7"}}));

  // Two wavebreaker items answer one code (one's number is the other's sticker): refused,
  // neither moves.
  ASSERT_TRUE((*s)->Exec("update sio set qxsticker_id = 2004 where shk_id = 2011"));
  EXPECT_EQ(Get(**s, "/api/storage/move?shk=2004&currentQxCellId=9"),
            Refused("Найдено больше 1 товара с таким баркодом. Переместите по ШК"));
  EXPECT_EQ(Where(**s, 2004), "7/6");
  EXPECT_EQ(Where(**s, 2011), "8/6");
  EXPECT_EQ((*s)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"7"}}));
}

TEST(StorageMoveOffline, DirectRoutesRefuseWithTheirTexts) {
  auto s = Started::Offline();
  ASSERT_TRUE(s) << s.error().Text();
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/api/storage/move-cell-to-place?place_id=4", "не указана ячейка"},
      {"/api/storage/move-cell-to-place?cell_id=3", "не указана полка"},
      {"/api/storage/move-cell-to-place?cell_id=3&place_id=x", "не указана полка"},
      {"/api/storage/move-cell-to-place?cell_id=0&place_id=4", "Невалидные данные"},
      {"/api/storage/move-cell-to-place?cell_id=3&place_id=-1", "Невалидные данные"},
      {"/api/storage/move-cell-to-place?cell_id=4&place_id=40", "пустая ячейка"},
      {"/api/storage/move-shk-to-place?place_id=4", "не указана ШК"},
      {"/api/storage/move-shk-to-place?shk_id=2001", "не указана полка"},
      {"/api/storage/move-shk-to-place?shk_id=2001&place_id=0", "Невалидные данные"},
      {"/api/storage/move-shk-to-place?shk_id=no-such-code&place_id=4", "ШК не найдена"},
      {"/api/storage/move-cell-to-cell?newCellId=4", "не указана ячейка источник"},
      {"/api/storage/move-cell-to-cell?oldCellId=3", "не указана ячейка назначение"},
      {"/api/storage/move-cell-to-cell?oldCellId=-3&newCellId=4", "Невалидные данные"},
      {"/api/storage/move-cell-to-cell?oldCellId=3&newCellId=0", "Невалидные данные"},
      {"/api/storage/move-cell-to-cell?oldCellId=4&newCellId=9", "пустая ячейка"},
      {"/api/storage/move-cell-to-cell?oldCellId=3&newCellId=3", "ячейка занята"},
      {"/api/storage/move-cell-to-cell?oldCellId=3&newCellId=1", "ячейка занята"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(**s, c.path), DirectRefused(c.text)) << c.path;
  for (const frame::goods_testing::Item_t& it : frame::goods_testing::GoodsOffice().items) {
    EXPECT_EQ(Where(**s, it.shk_id), base::Sprintf("%v/%v", it.location_id, it.location_type)) << it.shk_id;
  }
  EXPECT_EQ((*s)->Rows("select count(*) from queue_out"), (frame::goods_testing::Rows_t{{"0"}}));
}

TEST(StorageMoveOffline, DirectRoutesMoveAndAnswerTheFirstWrittenItem) {
  auto s = Started::Offline();
  ASSERT_TRUE(s) << s.error().Text();
  const frame::goods_testing::Office_t& o = frame::goods_testing::GoodsOffice();
  EXPECT_EQ(Get(**s, "/api/storage/move-cell-to-place?cell_id=3&place_id=40"), DirectMoved(40, o.Item(2002)));
  EXPECT_EQ(Where(**s, 2002), "40/3");
  // Beyond the 2000 of label scans.
  EXPECT_EQ(Get(**s, "/api/storage/move-cell-to-cell?oldCellId=1&newCellId=2500"), DirectMoved(2500, o.Item(2004)));
  EXPECT_EQ(Where(**s, 2004), "2500/6");
  // Every item the code finds, wherever it lies: here one in the incoming box, by its goods text.
  EXPECT_EQ(Get(**s, "/api/storage/move-shk-to-place?shk_id=%23QN2003%3Ba1&place_id=41"),
            DirectMoved(41, o.Item(2003)));
  EXPECT_EQ(Where(**s, 2003), "41/3");
  auto sent = (*s)->Rows("select type, json_extract(data, '$.shk_id') from queue_out order by log_id");
  EXPECT_EQ(sent, (frame::goods_testing::Rows_t{{"sio", "2002"}, {"sio", "2004"}, {"sio", "2003"}}));
}

// The cells that hold items of more than one customer, each as "cell: customers".
frame::goods_testing::Rows_t SharedCells(const frame::goods_testing::Started& s) {
  return s.Rows(
      "select location_id || ': ' || group_concat(distinct user_id) from sio where location_type_id = 6 "
      "group by location_id having count(distinct user_id) > 1");
}

// The refusal of a direct move as the screen reads it, "" for a move that wrote.
std::string DirectOutcome(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.contains("result")) return body;
  if (j["result"] == 7) return "";
  return j["msg"].is_string() ? j["msg"].get<std::string>() : body;
}

// Two staff members move two customers' cells into one empty cell at the same moment: one move
// fills it, the other finds it taken, and the cell never holds both customers.
TEST(StorageMoveOffline, TwoMovesIntoOneEmptyCellNeverShareIt) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  const frame::goods_testing::Started& s = **office;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    // The day's placement limit of the moved items is not what this test is about.
    ASSERT_TRUE(s.Exec("delete from hist_shk_on_place_cnt"));
    const frame::goods_testing::Rows_t from =
        s.Rows("select location_id from sio where shk_id in (2002, 2011) order by shk_id");
    ASSERT_EQ(from.size(), 2u);
    const std::string target = std::to_string(100 + round);
    std::string outcome[2];
    std::vector<std::thread> staff;
    for (int i = 0; i < 2; ++i) {
      staff.emplace_back([&, i] {
        outcome[i] =
            DirectOutcome(Get(s, "/api/storage/move-cell-to-cell?oldCellId=" + from[i][0] + "&newCellId=" + target));
      });
    }
    for (std::thread& t : staff) t.join();
    std::multiset<std::string> got{outcome[0], outcome[1]};
    EXPECT_EQ(got, (std::multiset<std::string>{"", "ячейка занята"})) << "round " << round;
    EXPECT_EQ(SharedCells(s), frame::goods_testing::Rows_t{}) << "round " << round;
    EXPECT_EQ(s.Rows("select count(distinct user_id) from sio where location_type_id = 6 and location_id = " + target),
              (frame::goods_testing::Rows_t{{"1"}}))
        << "round " << round;
  }
  // Every move that wrote queued its item once: one message per round.
  EXPECT_EQ(s.Rows("select count(*) from queue_out where type = 'sio'"),
            (frame::goods_testing::Rows_t{{std::to_string(kRounds)}}));
}

// A put that gives a new customer the lowest free cell and a move into that very cell, at the
// same moment: whichever comes first takes the cell, and the other goes elsewhere or is refused.
TEST(StorageMoveOffline, APutAndAMoveIntoTheLowestFreeCellNeverShareIt) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  const frame::goods_testing::Started& s = **office;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Вера's 2008 back in the incoming box and Дина's cell 5 as the fixture has them; cell 4 is
    // the lowest free one.
    ASSERT_TRUE(
        s.Exec("delete from hist_shk_on_place_cnt;"
               "update sio set location_id = 700, location_type_id = 1 where shk_id = 2008;"
               "update sio set location_id = 5, location_type_id = 6 where shk_id = 2011;"));
    std::string moved;
    std::string put;
    std::thread mover([&] { moved = DirectOutcome(Get(s, "/api/storage/move-cell-to-cell?oldCellId=5&newCellId=4")); });
    std::thread putter([&] { put = Get(s, "/api/wavebreaker/put?shk=2008"); });
    mover.join();
    putter.join();
    EXPECT_TRUE(moved.empty() || moved == "ячейка занята") << "round " << round << ": " << moved;
    auto j = json::parse(put, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << put;
    EXPECT_EQ(j["result"], 0) << "round " << round << ": " << put;
    EXPECT_EQ(SharedCells(s), frame::goods_testing::Rows_t{}) << "round " << round;
  }
}

// ---- Online ----

class StorageMoveOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Started::Online();
    if (!s && Started::SkipReason(s.error())) GTEST_SKIP() << s.error().Text();
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
  }
  // The calls since the last look, each as "fn args".
  std::vector<std::string> Calls() {
    auto calls = s_->pg()->Calls();
    EXPECT_TRUE(calls) << calls.error().Text();
    std::vector<std::string> out;
    if (calls) {
      for (const auto& c : *calls) out.push_back(c.fn + " " + c.args);
    }
    EXPECT_TRUE(s_->pg()->ClearCalls());
    return out;
  }
  // The items argument of a recorded write as (shk_id, location_id, location_type_id) texts.
  static std::vector<std::string> Written(const std::string& call) {
    auto args = json::parse(call.substr(call.find(' ') + 1), nullptr, false);
    std::vector<std::string> out;
    if (args.is_discarded() || args.size() < 3) return out;
    for (const auto& it : args[2]) {
      out.push_back(it["shk_id"].dump() + " " + it["location_id"].dump() + "/" + it["location_type_id"].dump());
    }
    return out;
  }
  std::unique_ptr<frame::goods_testing::Started> s_;
};

TEST_F(StorageMoveOnline, CustomerScanReadsTheCustomersItemsAndWritesThemToThePlace) {
  ASSERT_TRUE(s_->pg()->ClearCalls());
  EXPECT_EQ(Get(*s_, "/api/storage/move?shk=QXU700001&currentPlaceId=20"),
            Scan(R"({"msg":null,)" + kNoPlace + R"(,"result":0,"qxCellId":null})"));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
  // No location types means none offered: the list [6, 3] goes as it is.
  EXPECT_EQ(calls[0], R"(ulvo.sio_get_all [7001, "700001", [6, 3], null])");
  EXPECT_TRUE(calls[1].starts_with("ulvo.sio_set [7001, 1001, [")) << calls[1];
  // The stand-in answers the whole office; only Анна's shelf and cell items are written.
  EXPECT_EQ(Written(calls[1]), (std::vector<std::string>{"2001 20/3", "2002 20/3"}));
}

TEST_F(StorageMoveOnline, ItemScanSearchesTheOfficeWithAbsentTypes) {
  ASSERT_TRUE(s_->pg()->ClearCalls());
  const std::string barcode = frame::goods_testing::GoodsOffice().Item(2004).barcode;
  EXPECT_EQ(Get(*s_, "/api/storage/move?shk=" + barcode + "&currentQxCellId=7"),
            Scan(R"({"msg":null,)" + kNoPlace + R"(,"result":5,"qxCellId":null})"));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "ulvo.sio_get_all [7001, null, null, \"" + barcode + "\"]");
  EXPECT_EQ(Written(calls[1]), (std::vector<std::string>{"2004 7/6"}));
}

TEST_F(StorageMoveOnline, StoreFailureIsAnErrorReply) {
  ASSERT_TRUE(s_->pg()->Fail("ulvo.sio_set", "sio_set refused"));
  const std::string body = Get(*s_, "/api/storage/move?shk=QXU700001&currentPlaceId=20");
  EXPECT_NE(ErrorDebug(body).find("sio_set refused"), std::string::npos) << body;
}

TEST_F(StorageMoveOnline, DirectRoutesCallTheLocationReadAndTheWrite) {
  const frame::goods_testing::Office_t& o = frame::goods_testing::GoodsOffice();
  ASSERT_TRUE(s_->PgExec(frame::goods_testing::StandinSql("sio_get_by_location_rows", {o.Item(2002)}) +
                         frame::goods_testing::StandinSql("sio_set_v1_rows", {o.Item(2002)})));
  ASSERT_TRUE(s_->pg()->ClearCalls());
  EXPECT_EQ(Get(*s_, "/api/storage/move-cell-to-place?cell_id=3&place_id=40"), DirectMoved(40, o.Item(2002)));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "ulvo.sio_get_by_location [7001, 3, 6]");
  EXPECT_TRUE(calls[1].starts_with("ulvo.sio_set_v1 [7001, 1001, [")) << calls[1];
  EXPECT_EQ(Written(calls[1]), (std::vector<std::string>{"2002 40/3"}));

  // The stand-in finds the rows at any cell, so the target looks taken: two reads, no write.
  EXPECT_EQ(Get(*s_, "/api/storage/move-cell-to-cell?oldCellId=3&newCellId=9"), DirectRefused("ячейка занята"));
  calls = Calls();
  EXPECT_EQ(calls, (std::vector<std::string>{"ulvo.sio_get_by_location [7001, 3, 6]",
                                             "ulvo.sio_get_by_location [7001, 9, 6]"}));

  // The text goes to the search undecoded.
  EXPECT_EQ(Get(*s_, "/api/storage/move-shk-to-place?shk_id=%23QN2003%3Ba1&place_id=41"),
            DirectMoved(41, o.Item(2002)));
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], R"(ulvo.sio_get_all [7001, null, null, "#QN2003;a1"])");

  // Refused ids reach no store.
  EXPECT_EQ(Get(*s_, "/api/storage/move-cell-to-cell?oldCellId=0&newCellId=9"), DirectRefused("Невалидные данные"));
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace frame::goods_testing
