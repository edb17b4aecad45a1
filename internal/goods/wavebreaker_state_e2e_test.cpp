// The wavebreaker's state screens, cell sheets, courier sheets and label lists over the started
// program, on the fixture's office: which customer lies in which cell, what is still on its way,
// where else the customer's items lie; and the filters of the cell sheets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/views.h"
#include "internal/models/wavebreaker.h"
#include "lib/base/record.h"

namespace goods {
namespace {

using frame::goods_testing::Started;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// call the test goes on with an empty reply, and its own comparisons fail as well.
e2e::Reply_t Get(const Started& s, const std::string& path, std::string_view method = "GET",
                 std::string_view body = {}) {
  auto r = s.Call(path, method, body);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

// A body that is not an error reply gives an empty text, so a request that succeeded by mistake
// fails the comparison with the expected message.
std::string ErrorText(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return "";
  return e.Error.Message;
}

// One cell entry of the first version as its JSON object.
std::string Entry(std::string_view user, std::string_view name, std::string_view cell, std::string_view place,
                  int cell_items, int expected, int place_items, bool courier) {
  // The word null passed as cell or place is written without quotes, as JSON null, in both the
  // name and the number. Cell 3 gives "Ячейка3" without a space, shelf 12 gives "Полка 12" with
  // one.
  const std::string cell_name = cell == "null" ? "null" : "\"Ячейка" + std::string(cell) + "\"";
  const std::string place_name = place == "null" ? "null" : "\"Полка " + std::string(place) + "\"";
  // The customer number is used three times: as clientId, as userId and inside the barcode. The
  // fields stand in the order of the reply, since the result is compared as text.
  return base::Sprintf(
      R"({"clientId":"%v","userId":"%v","userName":"%v","cellName":%v,"placeName":%v,"barcode":"QXU%v",)"
      R"("cellId":%v,"placeId":%v,"cellItemsCount":%v,"expectedCellCount":%v,"placeItemsCount":%v,"isCourier":%v})",
      user, user, name, cell_name, place_name, user, cell, place, cell_items, expected, place_items,
      courier ? "true" : "false");
}

// A customer found only on a shelf: 700006 with item 2101 on shelf 20, whose order carries a
// phone but no name.
void AddShelfOnlyCustomer(const Started& s) {
  // The item and its order are joined by the rid R2101, and the phone comes from the order. A
  // failed ASSERT leaves only this helper; the calling test continues.
  ASSERT_TRUE(
      s.Exec("insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, sm_id, price) "
             "values (1, 'R2101', 7001, 1, '700006', '', 79161234567, 1, 100000);"
             "insert into sio(shk_id, location_id, location_type_id, user_id, rid, price) "
             "values (2101, 20, 3, '700006', 'R2101', 100000);"));
}

// Compares the whole body as text, so the field order, the nulls and the closing line break are
// held along with the values.
TEST(WavebreakerStateOffline, FirstVersionListsCellsThenShelfOnlyCustomers) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // Has to run before the request: the customer without a cell is the fifth entry, and shelf 20 is
  // the third of the counted shelves.
  AddShelfOnlyCustomer(s);

  // Анна's box item 2003 is still on its way to her cell 3; Борис's cells both show his shelf.
  const std::string want =
      R"({"cells":[)" + Entry("700002", "Борис", "1", "14", 1, 1, 1, false) + "," +
      Entry("700002", "Борис", "2", "14", 1, 1, 1, true) + "," + Entry("700001", "Анна", "3", "12", 1, 2, 1, false) +
      "," + Entry("700005", "Дина", "5", "null", 1, 1, 0, false) + "," +
      R"({"clientId":"700006","userId":"700006","userName":"","cellName":null,"placeName":"Полка 20",)"
      R"("barcode":"QXU700006","cellId":null,"placeId":20,"cellItemsCount":0,"expectedCellCount":0,)"
      R"("placeItemsCount":1,"isCourier":false}],"cellCount":4,"placeCount":3,"onPlaceAndWavebreakerCount":3})"
      "\n";
  auto v1 = Get(s, "/api/wavebreaker/state");
  EXPECT_EQ(v1.body, want);
  EXPECT_EQ(v1.header.Get("Content-Type"), "application/json");
}

// Checks the totals, then one row per location in the order of the reply, and last the exact JSON
// of one cell with its other places.
TEST(WavebreakerStateOffline, SecondVersionOneEntryPerLocation) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  AddShelfOnlyCustomer(s);
  // Анна's box item is still expected (no status yet): it counts at each of her locations.
  ASSERT_TRUE(s.Exec("update stb set status_id = null where shk_id = 2003"));

  models::WavebreakerStateV2 v2;
  auto reply = Get(s, "/api/v2/wavebreaker/state");
  ASSERT_TRUE(base::FromJson(reply.body, v2)) << reply.body;
  EXPECT_EQ(v2.CellCount, 4);
  EXPECT_EQ(v2.PlaceCount, 3);
  EXPECT_EQ(v2.StockCount, 1);
  EXPECT_EQ(v2.ReservCount, 1);
  // The sum of the four counts above, 4 + 3 + 1 + 1, and not the number of customers that have
  // both a cell and a shelf.
  EXPECT_EQ(v2.OnPlaceAndWavebreakerCount, 9);
  ASSERT_TRUE(v2.Cells) << reply.body;
  // By type (reserve, stock, cell, shelf), then by number.
  struct Want {
    // The type and number identify the location. The barcode carries the customer's number, so
    // cells 1 and 2 of Борис share QXU700002.
    std::int64_t type, id;
    std::string barcode, name;
    std::int64_t items, expected;
    std::size_t other_places;
  };
  // Анна expects one item, which raises both cell 3 and shelf 12 from 1 to 2. Other places are 1
  // for customers with a cell and a shelf, and 0 on all rows that are not cells. The last row
  // shows the masked phone, because that order has an empty name.
  const std::vector<Want> want = {
      {11, 5, "RESERV700004", "Глеб", 1, 1, 0},      {10, 1, "STOCK700004", "Глеб", 1, 1, 0},
      {6, 1, "QXU700002", "Борис", 1, 1, 1},         {6, 2, "QXU700002", "Борис", 1, 1, 1},
      {6, 3, "QXU700001", "Анна", 1, 2, 1},          {6, 5, "QXU700005", "Дина", 1, 1, 0},
      {3, 12, "OPLC700001", "Анна", 1, 2, 0},        {3, 14, "OPLC700002", "Борис", 1, 1, 0},
      {3, 20, "OPLC700006", "7******4567", 1, 1, 0},
  };
  // ASSERT, because the loop indexes the reply by the length of the expected list and would read
  // past the end of a shorter one.
  ASSERT_EQ(v2.Cells->size(), want.size()) << reply.body;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& got = (*v2.Cells)[i];
    // Adds the row's index to a failure message, which would otherwise not tell which location
    // differs.
    SCOPED_TRACE(i);
    EXPECT_EQ(got.Cell.LocationType, (null::Int64{want[i].type, true}));
    EXPECT_EQ(got.Cell.Location_id, (null::Int64{want[i].id, true}));
    EXPECT_EQ(got.Cell.Barcode, (null::String{want[i].barcode, true}));
    EXPECT_EQ(got.Cell.CellItemsCount, want[i].items);
    EXPECT_EQ(got.Cell.ExpectedCellCount, want[i].expected);
    // Stops the test before the first user is read from an empty list.
    ASSERT_EQ(got.Users.size(), 1u);
    EXPECT_EQ(got.Users[0].UserName, (null::String{want[i].name, true}));
    EXPECT_EQ(got.Users[0].OtherPlaces.size(), want[i].other_places);
  }
  // A customer at a cell sees the shelves holding more of their items.
  EXPECT_NE(reply.body.find(R"({"users":[{"userId":"700001","userName":"Анна","otherPlaces":[{"locationName":)"
                            R"("Полка 12","barcode":"OPLC700001","locationId":12,"locationType":3,)"
                            R"("cellItemsCount":1,"expectedCellCount":1}],"isCourier":false}],)"
                            R"("locationName":"Ячейка волнореза 3","barcode":"QXU700001","locationId":3,)"
                            R"("locationType":6,"cellItemsCount":1,"expectedCellCount":2})"),
            std::string::npos)
      << reply.body;
}

// Takes the filters one by one, then the cases where two of them meet, and last the refused
// bodies.
TEST(WavebreakerStateOffline, PrintDataFilters) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  AddShelfOnlyCustomer(s);
  // Shortens each entry to cell/place, so "5/null" is a cell without a shelf and "null/20" a
  // customer found only on a shelf. A null body is read as no entries.
  auto cells = [&](const std::string& body) {
    auto reply = Get(s, "/api/wavebreaker/print-data", "POST", body);
    std::optional<std::vector<models::WavebreakerCellState>> got;
    EXPECT_TRUE(base::FromJson(reply.body, got)) << body << ": " << reply.body;
    std::vector<std::string> ids;
    if (got) {
      for (const auto& e : *got) ids.push_back(e.CellId__.String() + "/" + e.PlaceId.String());
    }
    return ids;
  };
  using V = std::vector<std::string>;
  // The entries come in the order of the state, by cell number, whatever order the list names them
  // in.
  EXPECT_EQ(cells(R"({"cells":"3,5"})"), (V{"3/12", "5/null"}));
  // Hexadecimal and zero-led numbers are both read, as cells 3 and 1.
  EXPECT_EQ(cells(R"({"cells":"0x3,01"})"), (V{"1/14", "3/12"}));
  // A piece that does not read is cell 0: the shelf-only customer.
  EXPECT_EQ(cells(R"({"cells":"2, 5"})"), (V{"2/14", "null/20"}));
  // Both bounds would be included; here cells 2 and 3 exist within 2 to 4, and there is no cell 4.
  EXPECT_EQ(cells(R"({"cellFrom":2,"cellTo":4})"), (V{"2/14", "3/12"}));
  // A missing upper bound counts as 0, so no cell fits below it.
  EXPECT_EQ(cells(R"({"cellFrom":2})"), V{});
  // Cell 5 drops out because Дина has no shelf, and shelf 20 because its customer has no cell.
  EXPECT_EQ(cells(R"({"onlyCellAndPlace":true})"), (V{"1/14", "2/14", "3/12"}));
  // Ready: everything of the customer has arrived; Анна still waits for her box item.
  EXPECT_EQ(cells(R"({"onlyReady":true,"cells":"3"})"), (V{"1/14", "2/14", "5/null", "null/20"}));
  // Compared as raw text, because the helper above turns null and an empty list into the same
  // result.
  EXPECT_EQ(Get(s, "/api/wavebreaker/print-data", "POST", R"({"cellFrom":9,"cellTo":10})").body, "null\n");

  EXPECT_EQ(ErrorText(Get(s, "/api/wavebreaker/print-data", "POST", R"({"onlyReady":true,"onlyCellAndPlace":true})")),
            "Невалидные данные");
  // The code is looked for in the body of the reply, where the error is described. The empty body
  // in the next check has to give the same one.
  auto bad = Get(s, "/api/wavebreaker/print-data", "POST", "x");
  EXPECT_NE(bad.body.find("\"code\":405"), std::string::npos) << bad.body;
  EXPECT_NE(Get(s, "/api/wavebreaker/print-data", "POST", "").body.find("\"code\":405"), std::string::npos);
}

// Covers the courier sheets first with one item and then with none, and after that the limits of
// the two label lists.
TEST(WavebreakerStateOffline, CourierSheetsAndLabels) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;

  // Борис's courier item 2005 on cell 2 is the office's one courier sheet.
  std::vector<models::CourierQxCell> sheets;
  auto courier = Get(s, "/api/wavebreaker/print-data-courier");
  ASSERT_TRUE(base::FromJson(courier.body, sheets)) << courier.body;
  // The sheet and its items are indexed below, so the sizes are asserted first.
  ASSERT_EQ(sheets.size(), 1u) << courier.body;
  EXPECT_EQ(sheets[0].UserId, (null::String{"700002", true}));
  EXPECT_EQ(sheets[0].CellId, (null::String{"2", true}));
  ASSERT_TRUE(sheets[0].Items);
  ASSERT_EQ(sheets[0].Items->size(), 1u);
  EXPECT_EQ((*sheets[0].Items)[0].ShkId, (null::Int64{2005, true}));
  // The same sm_id is set on the item and on its order, both found through item 2005. The next
  // request then has to answer with an empty list, not null.
  ASSERT_TRUE(
      s.Exec("update sio set sm_id = 1 where shk_id = 2005; update position set sm_id = 1 where rid = 'R2005'"));
  EXPECT_EQ(Get(s, "/api/wavebreaker/print-data-courier").body, "[]\n");

  // Each number fills three fields: 2 gives the name "Ячейка волнореза 2", the barcode WVBR2 and
  // the cellId 2.
  EXPECT_EQ(Get(s, "/api/places/getqxcells?count=2").body,
            R"([{"cellName":"Ячейка волнореза 1","cellBarcode":"WVBR1","cellId":1},)"
            R"({"cellName":"Ячейка волнореза 2","cellBarcode":"WVBR2","cellId":2}])"
            "\n");
  EXPECT_EQ(Get(s, "/api/places/getplaces?count=1").body,
            R"([{"placeName":"Полка 1","placeBarcode":"OPLC1","placeId":1}])"
            "\n");
  std::vector<models::QxCell> many;
  // 1000 is the largest count accepted; 1001 is among the refused ones below.
  ASSERT_TRUE(base::FromJson(Get(s, "/api/places/getqxcells?count=1000").body, many));
  EXPECT_EQ(many.size(), 1000u);
  // Zero shelves are an empty list, while zero cells are refused below: the two requests differ on
  // purpose of the test.
  EXPECT_EQ(Get(s, "/api/places/getplaces?count=0").body, "[]\n");
  // A missing count and an unreadable one get the same text, and each list has its own text for
  // them; the text for too many is shared.
  const struct {
    std::string path, text;
  } refused[] = {
      {"/api/places/getplaces", "Укажите количесто полок для печати"},
      {"/api/places/getplaces?count=x", "Укажите количесто полок для печати"},
      {"/api/places/getplaces?count=1001", "Слишком много ячеек для печати"},
      {"/api/places/getqxcells", "Укажите количесто ячеек для печати"},
      {"/api/places/getqxcells?count=0", "Укажите количесто ячеек для печати"},
      {"/api/places/getqxcells?count=1001", "Слишком много ячеек для печати"},
  };
  for (const auto& c : refused) EXPECT_EQ(ErrorText(Get(s, c.path)), c.text) << c.path;
}

// Runs against the database functions with prepared rows, to check the grouping by courier address
// and the waiting counts that the second version gets from its own query.
TEST(WavebreakerStateOnline, AddressesSplitCellsAndExpectedItemsCount) {
  auto office = Started::Online();
  // Skips only for start errors that have a skip reason; the other errors fail at the next line.
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // Борис's two courier addresses share cell 2; one item of the second is still on its way.
  ASSERT_TRUE(s.PgExec(
      "update standin.sio_get_all_rows set address = 'ул. Ленина, 1' where shk_id = 2005;"
      "insert into standin.sio_get_all_rows(shk_id, location_id, location_type_id, user_id, user_name, is_courier, "
      "address) values (2105, 2, 6, '700002', 'Борис', true, 'ул. Мира, 2'), "
      "(2106, 700, 1, '700002', 'Борис', true, 'ул. Мира, 2');"
      "insert into standin.stb_get_shk_count_by_user_v1_rows values ('700002', true, 4), ('700001', false, 2)"));

  auto v1 = Get(s, "/api/wavebreaker/state");
  models::WavebreakerState state;
  ASSERT_TRUE(base::FromJson(v1.body, state)) << v1.body;
  std::vector<std::string> cell2;
  for (const auto& e : state.Cells) {
    // Keeps only lying/expected for cell 2, since the two entries differ in nothing else that
    // matters here.
    if (e.CellId__ == null::Int64{2, true})
      cell2.push_back(std::to_string(e.CellItemsCount) + "/" + std::to_string(e.ExpectedCellCount));
  }
  // Both entries have the same cell number, so their order depends on the order of the rows read;
  // sorting makes the comparison independent of it.
  std::sort(cell2.begin(), cell2.end());
  // The first address has item 2005 and nothing in a box, 1/1. The second has 2105 in the cell and
  // 2106 in a box, 1/2.
  EXPECT_EQ(cell2, (std::vector<std::string>{"1/1", "1/2"})) << v1.body;

  models::WavebreakerStateV2 v2;
  auto reply = Get(s, "/api/v2/wavebreaker/state");
  ASSERT_TRUE(base::FromJson(reply.body, v2)) << reply.body;
  ASSERT_TRUE(v2.Cells);
  for (const auto& d : *v2.Cells) {
    // Борис's courier cell: two items and his four expected courier items; Анна's cell: one
    // and two expected for pickup.
    if (d.Cell.Location_id == null::Int64{2, true}) {
      // The second version does not split by address, so both items fall under one customer. The 4
      // comes from the prepared count; box item 2106 adds nothing here.
      EXPECT_EQ(d.Cell.ExpectedCellCount, 2 + 4) << reply.body;
    }
    if (d.Cell.Location_id == null::Int64{3, true}) {
      EXPECT_EQ(d.Cell.ExpectedCellCount, 1 + 2) << reply.body;
    }
  }
  // Read after both requests, so the recorded calls cover the two versions together.
  auto calls = s.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  // One read of the expected items for all the office's customers.
  int asked = 0;
  for (const auto& c : *calls) {
    // Other database calls are passed over, among them the reads of the items themselves.
    if (c.fn != "ulvo.stb_get_shk_count_by_user_v1") continue;
    ++asked;
    // Both customers have to be in the arguments of the same call. One call per customer would
    // fail here and at the count below.
    EXPECT_NE(c.args.find("\"700001\""), std::string::npos) << c.args;
    EXPECT_NE(c.args.find("\"700002\""), std::string::npos) << c.args;
  }
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace goods
