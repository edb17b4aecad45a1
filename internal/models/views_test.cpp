/*
 * Checks the builders that turn item, document, history, scan and report records into the answers
 * sent out, mostly by comparing whole JSON texts. Key order, null against an empty list or text,
 * and the mantissa-and-exponent form of prices are therefore part of what is pinned. The view
 * tests share a fixture that seeds the message texts and model settings the builders look up; the
 * report tests run without it. A typical test fills a record, calls its setter or builder and then
 * compares the text, so fields that feed a derived name or barcode are assigned before that call.
 */
#include "internal/models/views.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "internal/messages/messages.h"
#include "internal/models/shk_report.h"
#include "internal/models/staff.h"
#include "internal/models/views_json.h"

namespace models {
namespace {

// Seeds the texts and settings that the builders read through free functions rather than
// parameters, so expectations here depend on SetUp as much as on the arguments of a call.
class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the builders the words that the expected texts contain. Some expected words, such as
    // "Картон" and "Утилизация", have no entry here. TearDown leaves these messages in place and
    // resets only the model settings.
    messages::Set({{"IncomingBox", "Приходная коробка"},
                   {"ReturnBox", "Возвратная коробка"},
                   {"WavebreakerCell", "Ячейка волнореза"},
                   {"UnknownItem", "Неизвестный товар"},
                   {"Reject", "Отказ"},
                   {"Place", "Полка"},
                   {"Document", "Документ"},
                   {"ReturnRequest", "Заявка на возврат"},
                   {"Error", "Ошибка"},
                   {"Repeated", "Повтор"},
                   {"Surplus", "Излишек"},
                   {"CancelSite", "Отказ с сайта"},
                   {"CancelExpired", "Истек срок хранения"},
                   {"CancelSale", "Отказ при продаже"},
                   {"CancelSurplus", "Приемка излишком"}});
    ModelSettings_t s;
    for (int i = 1; i <= 26; ++i) s.ContentHosts.push_back("https://h" + std::to_string(i));
    // The keys are lower case while the user's country below is "KZ", so the expected site.kz
    // address also shows that letter case does not matter in the lookup.
    s.ProductSites = {{"ru", "https://site.ru"}, {"kz", "https://site.kz"}};
    // Subject 53 marks an item as adult; CourierCell relies on it for its masked item.
    s.AdultSubjects = {53};
    SetModelSettings(std::move(s));
    user_.OfficeCountry_ = {"KZ", true};
  }
  // Puts empty settings back so that hosts, sites and adult subjects do not leak into tests that
  // run later in the same process.
  void TearDown() override { SetModelSettings({}); }

  WebUser_t user_;
};

// A shelf item with a client, a bag and a price, but with LocationName, ImtName and the other
// texts left null. Tests change single fields of it, so a new value here shifts the expected texts
// of several tests. The price is mantissa 150 with exponent -2, that is 1.50.
ShkInOffice Item() {
  ShkInOffice item;
  item.ShkId = {1001, true};
  item.NmId = {123456789, true};
  item.PhotoCount = {3, true};
  item.LocationTypeId = LocShelf;
  item.Location_id = {12, true};
  item.BagId = {4, true};
  item.UserId = {"123", true};
  item.UserName = {"Анна", true};
  item.UserPhone = {79161234567, true};
  item.Price = {150, -2, true};
  return item;
}

// The image path is cut from the product number: 123456789 gives vol1234 (divided by 100000) and
// part123456 (divided by 1000), with one address for each of the 3 photos. A missing product name
// becomes the UnknownItem text. BagId 4 shows up only inside "Полка 12 пакет 4", while the view's
// bagId stays null.
TEST_F(ViewsTest, ItemView) {
  ShkInOffice item = Item();
  const ShkInOfficeViewModel v = NewShkInOfficeViewModel1(user_, item);
  EXPECT_EQ(*base::ToJson(v),
            R"({"price":150e-2,"imgUrls":["https://h9/vol1234/part123456/123456789/images/big/1.webp",)"
            R"("https://h9/vol1234/part123456/123456789/images/big/2.webp",)"
            R"("https://h9/vol1234/part123456/123456789/images/big/3.webp"],"name":"Неизвестный товар",)"
            R"("barcode":null,"size":null,"userId":"123","clientName":"Анна","locationName":"Полка 12 пакет 4",)"
            R"("rStatus":null,"siteUrl":"https://site.kz/catalog/123456789/detail.aspx","contents":null,)"
            R"("brandName":null,"locationTypeId":3,"shkId":1001,"stickerId":null,"QxItem":null,"docTypeId":null,)"
            R"("locationId":12,"bagId":null,"isCourier":null,"subject_id":null,"defect_reasons":null,)"
            R"("substitution_reasons":null})");
  EXPECT_FALSE(item.LocationName.Valid);  // the caller's item is left as it was
}

// The listings write the view straight from the item: the text must be the record's, whatever
// the item holds.
TEST_F(ViewsTest, ItemViewWrittenStraightIsTheRecordsText) {
  const null::Bool yes{true, true};
  struct Case {
    const char* name;
    // Receives the case's own item and user by reference, so a change never carries over into the
    // next case.
    std::function<void(ShkInOffice&, WebUser_t&)> change;
  };
  // Each entry starts from Item() and a copy of the fixture's user and changes only what it names.
  // When a field is added to the view, set it in "every field" as well, or the two ways of writing
  // it are compared only on null.
  const std::vector<Case> cases = {
      {"as seeded", [](ShkInOffice&, WebUser_t&) {}},
      {"nothing set", [](ShkInOffice& i, WebUser_t&) { i = ShkInOffice{}; }},
      {"names hidden", [](ShkInOffice&, WebUser_t& u) { u.HideNames_ = true; }},
      {"no name, no phone", [](ShkInOffice& i, WebUser_t&) { i.UserName = {}, i.UserPhone = {}; }},
      {"an empty name", [](ShkInOffice& i, WebUser_t&) { i.UserName = {"", true}; }},
      {"rejected", [&](ShkInOffice& i, WebUser_t&) { i.NeedReturn = yes; }},
      {"to be disposed of", [&](ShkInOffice& i, WebUser_t&) { i.NeedReturn = yes, i.NeedUtilization = yes; }},
      {"no photos", [](ShkInOffice& i, WebUser_t&) { i.PhotoCount = {0, true}; }},
      {"a negative product", [](ShkInOffice& i, WebUser_t&) { i.NmId = {-5, true}; }},
      {"a wavebreaker cell in a bag", [](ShkInOffice& i, WebUser_t&) { i.LocationTypeId = LocWavebreakerCell; }},
      {"an unknown place", [](ShkInOffice& i, WebUser_t&) { i.LocationTypeId = {42, true}; }},
      {"texts to escape",
       [](ShkInOffice& i, WebUser_t&) {
         // These three texts cover quotes, angle brackets, an ampersand, a line break, a control
         // byte and 0xff, which is not valid UTF-8. Both ways of writing must treat such bytes
         // alike.
         i.ImtName = {"<b>\"Платье\" & ко\n", true};
         i.Barcode = {"46\x01", true};
         i.QxItem = {"#QN1;\xff", true};
       }},
      {"every field",
       [](ShkInOffice& i, WebUser_t&) {
         i.StickerId = {32001, true}, i.Size = {"XL", true}, i.Contents = {"хлопок", true};
         // IsCourier is a valid false, which must stay distinct from null, and subject 53 makes
         // this item an adult one under the fixture's settings.
         i.BrandName = {"Бренд", true}, i.IsCourier = {false, true}, i.SubjectId = {53, true};
         // A negative mantissa with a positive exponent, -1 and 3, covers the price form that
         // Item() does not: there the mantissa is positive and the exponent negative.
         i.Price = {-1, 3, true}, i.SafePackId = {555, true}, i.CancelDt = {base::Time::FromUnix(1), true};
       }},
  };
  for (const Case& c : cases) {
    ShkInOffice item = Item();
    WebUser_t user = user_;
    c.change(item, user);
    base::JsonWriter w;
    WriteShkInOfficeViewModel1(w, user, item);
    // Stops the test at a writer that failed, since comparing its text would say nothing about the
    // view.
    ASSERT_FALSE(w.Failure()) << c.name;
    // The record's text is computed on the spot instead of being spelled out, so this test pins
    // only that the two agree. The literal text is pinned by ItemView.
    EXPECT_EQ(w.Text(), *base::ToJson(NewShkInOfficeViewModel1(user, item))) << c.name;
    // As a store hands it over, completed with its location's name.
    item.SetFlags();
    // A second writer is needed because the first already holds a whole value. This pass takes the
    // branch where the item brings its own location name; the first pass had to build the name.
    base::JsonWriter completed;
    WriteShkInOfficeViewModel1(completed, user, item);
    EXPECT_EQ(completed.Text(), *base::ToJson(NewShkInOfficeViewModel1(user, item))) << c.name;
  }
}

TEST_F(ViewsTest, ItemViewNamesAndStatus) {
  struct Case {
    bool hide;
    null::String name;
    null::Int64 phone;
    null::Bool utilize, reject;
    null::String client, status;
  };
  const null::Bool yes{true, true};
  // Row by row: hidden names replace the name with the phone, keeping its first digit and last
  // four, so 79161234567 becomes 7******4567. An empty but valid name counts as no name. With
  // neither name nor phone the client is null, and disposal wins over rejection when both are set.
  // A valid false sets no status, just as null does.
  const Case cases[] = {
      {true, {"Анна", true}, {79161234567, true}, {}, {}, {"7******4567", true}, {}},
      {false, {"", true}, {79161234567, true}, {}, yes, {"7******4567", true}, {"Отказ", true}},
      {false, {}, {}, yes, yes, {"null", false}, {"Утилизация", true}},
      {false, {"Анна", true}, {}, {false, true}, {false, true}, {"Анна", true}, {}},
  };
  for (const Case& c : cases) {
    ShkInOffice item = Item();
    // The fixture's user is changed in place, so every row must set the flag. The last row leaves
    // it false for the checks after the loop.
    user_.HideNames_ = c.hide;
    item.UserName = c.name;
    item.UserPhone = c.phone;
    item.NeedUtilization = c.utilize;
    item.NeedReturn = c.reject;
    const ShkInOfficeViewModel v = NewShkInOfficeViewModel1(user_, item);
    EXPECT_EQ(v.ClientName, c.client) << c.client.Data;
    EXPECT_EQ(v.RStatus, c.status) << c.status.Data;
  }
  ShkInOffice item = Item();
  item.ImtName = {"Платье", true};
  // Zero photos must give no list at all, which is written as null, and not an empty list.
  item.PhotoCount = {0, true};
  const ShkInOfficeViewModel v = NewShkInOfficeViewModel1(user_, item);
  EXPECT_EQ(v.Name, (null::String{"Платье", true}));
  EXPECT_FALSE(v.ImgUrls.has_value());

  // The shift is done on a 64-bit one because shifting a plain int by 40 is undefined. The count
  // must be cut to kMaxPhotoCount, otherwise a single bad row would ask for about 10^12 addresses.
  item.PhotoCount = {std::int64_t{1} << 40, true};  // a count from a bad row
  const ShkInOfficeViewModel many = NewShkInOfficeViewModel1(user_, item);
  ASSERT_TRUE(many.ImgUrls.has_value());
  EXPECT_EQ(many.ImgUrls->size(), static_cast<std::size_t>(kMaxPhotoCount));
}

TEST_F(ViewsTest, Documents) {
  struct Case {
    std::int64_t type;
    null::Int64 id;
    std::string name, barcode;
  };
  // The type picks both the name and the barcode prefix: 5 gives RRID, 1 and 2 give DOCT, and -11
  // gives a barcode that is empty yet valid. A null id is spelled out, hence DOCTnull.
  const Case cases[] = {
      {-11, {77, true}, "Картон", ""},
      {5, {77, true}, "Заявка на возврат", "RRID77"},
      {1, {77, true}, "Документ", "DOCT77"},
      {2, {}, "Документ", "DOCTnull"},
  };
  for (const Case& c : cases) {
    DocInOffice doc;
    doc.DocId = c.id;
    // The barcode is built from DocId during this call, so the id has to be assigned first.
    doc.SetDocType({c.type, true});
    EXPECT_EQ(doc.DocType__, (null::Int64{c.type, true}));
    EXPECT_EQ(doc.Name, (null::String{c.name, true})) << c.type;
    EXPECT_EQ(doc.Barcode, (null::String{c.barcode, true})) << c.type;
  }
  DocInOffice doc;
  doc.DocId = {77, true};
  doc.TransferBoxId = {900, true};
  doc.SetDocType({1, true});
  // A document is shown in the shape of an item: its DocId 77 goes out as shkId and the transfer
  // box 900 names the location. Unlike an item without photos, it writes imgUrls as an empty list.
  EXPECT_EQ(*base::ToJson(NewShkInOfficeViewModel2(doc)),
            R"({"price":null,"imgUrls":[],"name":"Документ","barcode":"DOCT77","size":null,"userId":null,)"
            R"("clientName":null,"locationName":"Возвратная коробка 900","rStatus":null,"siteUrl":null,)"
            R"("contents":null,"brandName":null,"locationTypeId":2,"shkId":77,"stickerId":null,"QxItem":null,)"
            R"("docTypeId":1,"locationId":null,"bagId":null,"isCourier":null,"subject_id":null,)"
            R"("defect_reasons":null,"substitution_reasons":null})");

  // Reading this text and writing it again must give the same bytes, including key order and the
  // +03:00 offset of the time.
  const std::string stored =
      R"({"employee_name":"Иван","location_name":"Возвратная коробка 900","name":"Документ","barcode":"DOCT77",)"
      R"("employeeId":9,"shk_id":77,"shk_type_id":2,"location_id":900,"location_type_id":2,"transfer_box_id":900,)"
      R"("dt":"2025-04-09T13:05:07+03:00"})";
  DocInOffice back;
  ASSERT_TRUE(base::FromJson(stored, back));
  EXPECT_EQ(*base::ToJson(back), stored);
}

// A fixed present moment, 18:00 on 9 April 2025 at UTC+3 (offset in seconds), passed to the
// builder so that deletion rules do not depend on the day the tests run.
const base::Time kNow = base::Time::Date(2025, 4, 9, 18, 0, 0, 0, 3 * 3600);

// Makes a row on the same day as kNow at five minutes and seven seconds past the given hour, so
// rows differ in time only by their hour.
ShkHistory Row(int hour, const char* context, bool scanned) {
  ShkHistory h;
  h.Dt = {base::Time::Date(2025, 4, 9, hour, 5, 7, 0, 3 * 3600), true};
  h.Context = {context, true};
  h.ScannedByBarcode = {scanned, true};
  return h;
}

TEST_F(ViewsTest, HistoryRows) {
  ShkHistory row = Row(13, "sioset", true);
  row.EmployeeId = {9, true};
  row.CancelType = {2, true};
  // The second argument decides whether the time carries its date. The month comes first: 9 April
  // is written 04.09.25.
  const ShkHistoryViewModel v = NewShkHistoryViewModel({row}, true, row, kNow);
  EXPECT_EQ(v.Time, (null::String{"04.09.25 13:05:07 +0300", true}));
  EXPECT_EQ(NewShkHistoryViewModel({row}, false, row, kNow).Time, (null::String{"13:05:07 +0300", true}));
  // With no employee name the id stands in for it. When the id is null too, the text is a valid
  // "null", as the empty row below shows.
  EXPECT_EQ(v.Employee, (null::String{"9", true}));
  EXPECT_EQ(v.CancelType, (null::String{"Истек срок хранения", true}));
  EXPECT_EQ(v.CancelTypeId, (null::Int64{2, true}));
  EXPECT_EQ(*base::ToJson(v),
            R"({"dt":"2025-04-09T13:05:07+03:00","time":"04.09.25 13:05:07 +0300","place":null,"shkId":null,)"
            R"("stickerId":null,"barcode":null,"context":"sioset","comment":null,"isSurplus":null,"employee":"9",)"
            R"("employeeId":9,"employeeName":null,"scannedByBarcode":true,"canDelete":true,"cancelTypeId":2,)"
            R"("cancelType":"Истек срок хранения","locationId":null,"locationTypeId":null,"bagId":null})");

  // A row with nothing set and no history must still give a view: time and cancel type are null,
  // while CanDelete is a valid false.
  ShkHistory none;
  const ShkHistoryViewModel empty = NewShkHistoryViewModel({}, true, none, kNow);
  EXPECT_FALSE(empty.Time.Valid);
  EXPECT_EQ(empty.Employee, (null::String{"null", true}));
  EXPECT_FALSE(empty.CancelType.Valid);
  EXPECT_EQ(empty.CanDelete, (null::Bool{false, true}));
  none.EmployeeName = {"Иван", true};
  // Code 5 has no cancel text, so the type's name stays null instead of failing, in contrast to
  // code 2 above.
  none.CancelType = {5, true};
  EXPECT_EQ(NewShkHistoryViewModel({}, true, none, kNow).Employee, (null::String{"Иван", true}));
  EXPECT_FALSE(NewShkHistoryViewModel({}, true, none, kNow).CancelType.Valid);
}

// A row may be deleted when it was scanned or is a surplus, is from kNow's day, and has no later
// SIODELETE row in the history. The mark counts in capitals as well.
TEST_F(ViewsTest, HistoryDeletion) {
  const ShkHistory scanned = Row(13, "sioset", true);
  ShkHistory surplus = Row(13, "sioset", false);
  surplus.IsSurplus = {true, true};
  const ShkHistory plain = Row(13, "sioset", false);
  ShkHistory yesterday = scanned;
  // Moves the row to 13:05:07 on 8 April, nearly 29 hours before kNow. It is still a scanned row,
  // so only its age can refuse the deletion.
  yesterday.Dt.Data = yesterday.Dt.Data.AddDate(0, 0, -1);
  const ShkHistory undo_later = Row(14, "SIODELETE", false);
  const ShkHistory undo_earlier = Row(12, "siodelete", false);

  struct Case {
    std::vector<ShkHistory> history;
    ShkHistory row;
    bool want;
  };
  // The two undo cases differ in time: the mark at 14:05:07 follows the 13:05:07 scan and blocks
  // it, while the one at 12:05:07 precedes it and does not.
  const Case cases[] = {
      {{scanned}, scanned, true},
      {{surplus}, surplus, true},
      {{plain}, plain, false},
      {{scanned, undo_later}, scanned, false},
      {{undo_earlier, scanned}, scanned, true},
      {{yesterday}, yesterday, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(NewShkHistoryViewModel(cases[i].history, true, cases[i].row, kNow).CanDelete,
              (null::Bool{cases[i].want, true}))
        << i;
  }
}

TEST_F(ViewsTest, TransferBoxAndFittingRoom) {
  ShkInOfficeList items(2);
  items[0].ShkId = {11, true};
  items[1].ShkId = {12, true};
  // Ids are joined by commas without spaces, in list order. A null box still gets a name, ending
  // in "null", and an empty list gives an empty text with count 0.
  const auto v = NewShksInTransferBoxViewModel({900, true}, items);
  EXPECT_EQ(*base::ToJson(v), R"({"boxId":900,"locationName":"Приходная коробка 900","shkIds":"11,12","shkCount":2})");
  EXPECT_EQ(*base::ToJson(NewShksInTransferBoxViewModel({}, {})),
            R"({"boxId":null,"locationName":"Приходная коробка null","shkIds":"","shkCount":0})");
  // An item without an id is kept in the joined text as "null". It stays in the list on purpose,
  // as the partner of the id-less dressing row below.
  items.emplace_back();
  EXPECT_EQ(NewShksInTransferBoxViewModel({1, true}, items).ShkIds.Data, "11,12,null");

  ShksOnDressing dressing;
  dressing.Shks.resize(4);
  dressing.Shks[0].ShkId = {12, true};
  dressing.Shks[1].ShkId = {99, true};
  dressing.Shks[2].ShkId = {11, true};
  dressing.Shks[3].ShkId = {0, false};  // matches only an item without id
  items[0].Barcode = {"first", true};
  // The result follows the order of the dressing rows, not of the office items: 12, 11, then the
  // one without id. Id 99 has no item and is dropped, so four rows give three items.
  const ShkInOfficeList in = dressing.InOffice(items);
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].ShkId.Data, 12);
  // The barcode was set only on the office item, which shows that the result carries the office's
  // record and not the dressing row.
  EXPECT_EQ(in[1].Barcode.Data, "first");
  EXPECT_FALSE(in[2].ShkId.Valid);
}

TEST_F(ViewsTest, PlacesAndCells) {
  StoragePlace p;
  p.SetPlaceId({5, true});
  EXPECT_EQ(*base::ToJson(p), R"({"placeName":"Полка 5","placeBarcode":"OPLC5","placeId":5})");
  // The same place is used again to show that a null id also clears the barcode left by the
  // earlier call, although the name becomes "Полка null".
  p.SetPlaceId({});
  EXPECT_EQ(*base::ToJson(p), R"({"placeName":"Полка null","placeBarcode":null,"placeId":null})");
  QxCell c;
  c.SetCellId({7, true});
  EXPECT_EQ(*base::ToJson(c), R"({"cellName":"Ячейка волнореза 7","cellBarcode":"WVBR7","cellId":7})");

  WavebreakerCellState s;
  s.ClientId = {"123", true};
  s.CellItemsCount = 2;
  // The barcode QXU123 comes from the client and not from the cell, so ClientId must be set before
  // this call. The client's id is also written as userId.
  s.SetCellId({7, true});
  EXPECT_EQ(*base::ToJson(s),
            R"({"clientId":"123","userId":"123","userName":null,"cellName":null,"placeName":null,"barcode":"QXU123",)"
            R"("cellId":7,"placeId":null,"cellItemsCount":2,"expectedCellCount":0,"placeItemsCount":0,"isCourier":null})");
  WavebreakerCellState anonymous;
  // Without a client the barcode is not valid, so it must not be taken for a usable code even
  // though its text reads QXUnull.
  anonymous.SetCellId({8, true});
  EXPECT_EQ(anonymous.Barcode, (null::String{"QXUnull", false}));
}

// A written item row as the store's item write returns it.
struct WrittenRow {
  null::Int64 Shk_id, Qxsticker_id;
  null::String Rid;
  null::Int64 Sm_id, Nm_id, Chrt_id;
};

TEST_F(ViewsTest, ScanAnswers) {
  struct Case {
    null::Int64 code;
    null::String msg;
  };
  // Only error, repeated and surplus carry a text here. Successful codes and a null code give a
  // null message.
  const Case cases[] = {
      {ScanError, {"Ошибка", true}}, {ScanRepeated, {"Повтор", true}}, {ScanSurplus, {"Излишек", true}},
      {ScanCellChosen, {}},          {ScanPutOnCell, {}},              {null::Int64{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(WavebreakerScanResult::GetMsg(c.code), c.msg) << c.code.Data;

  QxCellChoice_t choice;
  choice.UserId = {"123", true};
  choice.PlaceName = {"Полка 3", true};
  choice.CellId = {7, true};
  choice.CellType = LocWavebreakerCell;
  choice.AcceptedCount = 2;
  choice.ExpectedCount = 5;
  // The answer takes its ids from the first row: 1001 is written, and 1002 from the second appears
  // nowhere.
  const std::vector<WrittenRow> rows = {{{1001, true}, {77, true}, {"r.1", true}, {5, true}, {42, true}, {55, true}},
                                        {{1002, true}, {}, {}, {}, {}, {}}};
  const WavebreakerScanResult r = NewWavebreakerScanResult3(ScanRepeated, {12, true}, LocShelf, rows, choice);
  EXPECT_EQ(*base::ToJson(r),
            R"({"clientId":"123","userId":"123","msg":"Повтор","placeName":"Полка 3","clientName":null,)"
            R"("lastScannedBarcode":null,"cellId":7,"cellType":6,"result":2,"acceptedCount":2,"expectedCount":5,)"
            R"("prevLocation":{"locationId":12,"locationTypeId":3},"clientInOffice":null,"bagId":null,"shkId":1001,)"
            R"("qxsticker_id":77,"rid":"r.1","smId":5,"nmId":42,"chrt_id":55})");
  // Nothing written and nothing chosen is a normal input: the ids stay null and the result code is
  // still passed on. The vector's type is spelled out because a bare {} would not let the template
  // deduce it.
  const WavebreakerScanResult chosen =
      NewWavebreakerScanResult3(ScanCellChosen, {}, {}, std::vector<WrittenRow>{}, QxCellChoice_t{});
  EXPECT_FALSE(chosen.Msg.Valid);
  EXPECT_FALSE(chosen.Shk_id.Valid);
  EXPECT_EQ(chosen.Result, ScanCellChosen);
}

TEST_F(ViewsTest, ShortAnswers) {
  // The message here is the text itself and goes out unchanged, while NewStorageScanResult1 below
  // takes the key "Error" and looks up "Ошибка".
  EXPECT_EQ(*base::ToJson(NewWavebreakerScanResult2(ScanError, {"нет", true})),
            R"({"clientId":null,"userId":null,"msg":"нет","placeName":null,"clientName":null,)"
            R"("lastScannedBarcode":null,"cellId":null,"cellType":null,"result":1,"acceptedCount":0,"expectedCount":0,)"
            R"("prevLocation":{"locationId":null,"locationTypeId":null},"clientInOffice":null,"bagId":null,)"
            R"("shkId":null,"qxsticker_id":null,"rid":null,"smId":null,"nmId":null,"chrt_id":null})");
  EXPECT_EQ(*base::ToJson(NewStorageScanResult1(ScanError, "Error")),
            R"({"msg":"Ошибка","place":null,"result":1,"qxCellId":null})");
  StoragePlace p;
  p.SetPlaceId({5, true});
  EXPECT_EQ(*base::ToJson(NewStorageScanResult2(ScanMoved, p)),
            R"({"msg":null,"place":{"placeName":"Полка 5","placeBarcode":"OPLC5","placeId":5},"result":7,"qxCellId":null})");
  // The chosen cell goes into qxCellId and place stays null; an answer about a place, as above,
  // does the reverse.
  EXPECT_EQ(*base::ToJson(NewStorageScanResult3(ScanCellChosen, {7, true})),
            R"({"msg":null,"place":null,"result":4,"qxCellId":7})");
}

TEST_F(ViewsTest, CourierCell) {
  ShkInOfficeList items(2);
  items[0].UserId = {"123", true};
  items[0].UserName = {"Анна", true};
  items[0].CourierLat = {1.5, true};
  items[0].CourierLong = {2.25, true};
  items[0].LocationTypeId = LocWavebreakerCell;
  items[0].Location_id = {7, true};
  items[0].ImtName = {"Платье", true};
  items[0].NmId = {42, true};
  items[1].SubjectId = {53, true};  // adult: masked where a value is present
  items[1].ImtName = {"Товар", true};
  items[1].NmId = {43, true};
  items[1].ShkId = {1002, true};
  // The client, the cell and the barcode come from the first item. Coordinates lose their decimal
  // point: 1.5 and 2.25 give WA123_15_225. For the adult item the name goes out as "Товар 18+" and
  // product number 43 as 18, while its null fields stay null and shkId 1002 is kept.
  const CourierQxCell c = NewCourierQxCell(items);
  EXPECT_EQ(*base::ToJson(c),
            R"({"barcode":"WA123_15_225","cellId":"7","clientId":"123","userId":"123","userName":"Анна",)"
            R"("address":null,"items":[{"name":"Платье","brandName":null,"contents":null,"barcode":null,)"
            R"("price":null,"nmId":42,"shkId":null},{"name":"Товар 18+","brandName":null,"contents":null,)"
            R"("barcode":null,"price":null,"nmId":18,"shkId":1002}]})");

  // Outside a wavebreaker cell, cellId holds the location's name instead of its number. A missing
  // longitude is spelled "null" inside the barcode.
  items[0].LocationTypeId = LocShelf;
  items[0].LocationName = {"Полка 3", true};
  items[0].CourierLong = {};
  const CourierQxCell shelf = NewCourierQxCell(items);
  EXPECT_EQ(shelf.CellId, (null::String{"Полка 3", true}));
  EXPECT_EQ(shelf.Barcode.Data, "WA123_15_null");
  // With no items there is no first one to read, so every field is null, the item list included.
  EXPECT_EQ(*base::ToJson(NewCourierQxCell({})),
            R"({"barcode":null,"cellId":null,"clientId":null,"userId":null,"userName":null,"address":null,"items":null})");
}

TEST(Reports, OfficeCounters) {
  ShkInOfficeReport r;
  r.TotalCount = {10, true};
  r.IsForeignCount = {3, true};
  // Turns counters that are null into zeros before writing, all but sortCount, which stays null.
  // The foreign and unaccepted counts are kept in the record but are not part of the text.
  r.SetFlags();
  EXPECT_EQ(*base::ToJson(r),
            R"({"totalCount":10,"onTransferCount":0,"wavebreakerCellCount":0,"onPlaceAndWavebreakerCount":0,)"
            R"("rejectCount":0,"rejectOnTransferCount":0,"sortCount":null})");
  EXPECT_EQ(r.UnacceptedCount, (null::Int64{0, true}));
  ShkInFranchiseOfficeReport f;
  f.SetFlags();
  EXPECT_EQ(*base::ToJson(f), R"({"officeId":0,"totalCount":0,"onTransferCount":0})");
}

TEST(Reports, MobileList) {
  const std::string doc =
      R"([{"excise_short":null,"barcode":"b","user_name":"Анна","excise_act_id":null,"srid":"s","user_id":"123",)"
      R"("sf_pack_id":null,"chrt_id":1,"location_id":3,"location_type_id":3,"bag_id":null,"rid":5,"qxsticker_id":null,)"
      R"("nm_id":42,"sm_id":5,"shk_id":1001,"has_excise":false,"cancel_dt":null,"return_dt":"2025-04-09T13:05:07+03:00",)"
      R"("location_name":"Полка 3","user_phone":"79161234567","need_return":0,"is_foreign":false,"photo_count":1,)"
      R"("entry":"e","order_shard":"o","imt_name":"n","article":"a","tech_size":"42","price":12345e-2,)"
      R"("imt_descr_name":null,"contents":null,"need_return_exists":null,"is_final_status":false,"qx_item":null,)"
      R"("brand_name":null,"need_utilization":false}])";
  ShkInOfficePWAList list;
  ASSERT_TRUE(base::FromJson(doc, list));
  EXPECT_EQ(*base::ToJson(list), doc);
  list.emplace_back();
  // Changes the list in place, so it has to come after the comparison with the source text. The
  // phone is a text here, not a number as in an item, and a null one is left null.
  HidePhone(list);
  EXPECT_EQ(list[0].UserPhone, (null::String{"7******4567", true}));
  EXPECT_FALSE(list[1].UserPhone.Valid);

  EncodedShk_t e{"!abc", "*abd"};
  EXPECT_EQ(*base::ToJson(e), R"({"shk_v1":"!abc","shk_v2":"*abd"})");
}

TEST(ItemReport, Conversions) {
  ShkReportInfoResp_t info;
  const std::string info_doc =
      R"({"data":{"shk_id":1001,"gi_id":5,"creator_dt":"2025-04-09T13:05:07+03:00","brand_name":"B","imt_name":"N",)"
      R"("articul":"A","chrt_name":"42","nm_id":42,"chrt_id":55,"barcode":"b","nds":20,"finished_price":1990e-2,)"
      R"("finished_currency_price":null,"currency_name_shot":"RUB","supplier_id":3,"supplier_name":"S",)"
      R"("qxuser_id":"123","last_sale_client":"Анна","photo_count":2,"img_urls":["u1"],"contents":null,)"
      R"("color":null,"is_adult":false,"weight_brutto":300},"status":200})";
  ASSERT_TRUE(base::FromJson(info_doc, info));
  // The response must survive reading and writing unchanged before its conversion is checked, so a
  // wrong view below points to Convert and not to parsing.
  EXPECT_EQ(*base::ToJson(info), info_doc);
  // The view renames fields (nds becomes vat, last_sale_client becomes lastClientName) and drops
  // those it has no place for, such as supplier_id and weight_brutto.
  const auto view = info.Convert();
  ASSERT_TRUE(view);
  EXPECT_EQ(*base::ToJson(*view),
            R"({"giid":5,"createDt":"2025-04-09T13:05:07+03:00","shkId":1001,"stickerId":null,"name":"N",)"
            R"("article":"A","chrtName":"42","nmId":42,"barcode":"b","vat":20,"price":1990e-2,"currencyName":"RUB",)"
            R"("supplierName":"S","lastClientName":"Анна","brandName":"B"})");
  ShkReportInfoResp_t no_item;
  ASSERT_TRUE(base::FromJson(R"({"data":null,"status":404})", no_item));
  // Null data yields no view at all, which callers must check before using the result.
  EXPECT_FALSE(no_item.Convert().has_value());

  ShkReportReturnResp_t ret;
  ASSERT_TRUE(base::FromJson(R"({"data":{"type":"return","doc_id":9,"online_amount":100e0,"is_storno":true},"status":200})",
                             ret));
  // The source holds a single object, yet the result is a list of one. A response without data
  // also gives one entry, unlike shipping below, which gives none.
  const auto rets = ret.Convert();
  ASSERT_EQ(rets.size(), 1u);
  EXPECT_EQ(rets[0].ActType, (null::String{"return", true}));
  EXPECT_EQ(rets[0].DocId, (null::Int64{9, true}));
  EXPECT_EQ(rets[0].IsStorno, (null::Bool{true, true}));
  EXPECT_EQ(ShkReportReturnResp_t{}.Convert().size(), 1u);

  ShkReportStatusHistoryResp_t hist;
  ASSERT_TRUE(base::FromJson(
      R"({"data":[{"state_employee_name":"Иван","state_id":"S1","state_employee_id":9,"office_id":7},)"
      R"({"state_descr":"d","oper_type":2,"place_cod":4,"state_dt":"2025-04-09T10:00:00Z"}],"status":200})",
      hist));
  // Each row of the source gives one row of the view, in order, and keys absent from the source
  // come out as null.
  const auto rows = hist.Convert();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*base::ToJson(rows[0]),
            R"({"stateDt":null,"stateDescription":null,"stateId":"S1","placeName":null,"operationType":null,)"
            R"("employeeName":"Иван","dateId":null,"employeeId":9,"placeCod":null})");
  EXPECT_EQ(rows[1].StateDescription, (null::String{"d", true}));

  ShkReportShippingResp_t ship;
  ASSERT_TRUE(base::FromJson(R"({"data":[{"shipping_id":1,"box_type":"T","date_id":1744193107}],"status":200})", ship));
  const auto ships = ship.Convert();
  ASSERT_EQ(ships.size(), 1u);
  // The source's date_id is a count of Unix seconds and becomes a time: 1744193107 is 10:05:07 UTC
  // on 9 April 2025.
  EXPECT_EQ(ships[0].DateId.Data.UnixSec(), 1744193107);
  // The time is written in the machine's local zone, so the expected text is built at run time; a
  // fixed offset would pass only on some machines.
  const null::Time local{base::Time::FromUnix(1744193107).Local(), true};
  EXPECT_EQ(*base::ToJson(ships[0]),
            R"({"shippingId":1,"closeDt":null,"ttnId":null,"srcOffice":null,"dstOffice":null,"transferBoxId":null,)"
            R"("boxType":"T","orderId":null,"outfitId":null,"srcOfficeName":null,"dstOfficeName":null,)"
            R"("employeeName":null,"customerCode":null,"customerName":null,"dateId":)" +
                local.MarshalJSON() + "}");
  EXPECT_TRUE(ShkReportShippingResp_t{}.Convert().empty());

  VerticaReportSummary_t summary;
  // Sections that are not set are left out entirely instead of being written as null, so an empty
  // summary is "{}".
  EXPECT_EQ(*base::ToJson(summary), "{}");
  summary.ShkInfo = view;
  summary.ShippingInfo = ships;
  const std::string text = *base::ToJson(summary);
  EXPECT_TRUE(text.starts_with(R"({"shkInfo":{"giid":5,)")) << text;
  EXPECT_NE(text.find(R"(,"shippingInfo":[{"shippingId":1,)"), std::string::npos) << text;
  // Setting two sections must not bring the unset ones into the text, not even as null or empty
  // lists.
  EXPECT_EQ(text.find("returnInfo"), std::string::npos);
  EXPECT_EQ(text.find("shkHistory"), std::string::npos);
}

}  // namespace
}  // namespace models
