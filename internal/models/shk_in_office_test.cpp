/*
 * Tests the item record and its helpers by table: most tests list inputs beside the exact text,
 * count or flag expected and loop over them. Tests of the fixture share process-wide state, the
 * message table and the model settings, which SetUp fills before the test body runs. Several tests
 * then replace that state with an empty one halfway through to see what the same call gives
 * without configuration. The plain TEST cases install neither messages nor settings. Values of the
 * null types are written as {value, valid}, so {} stands for null.
 */
#include "internal/models/shk_in_office.h"

#include <gtest/gtest.h>

#include <limits>

#include "internal/messages/messages.h"
#include "internal/models/staff.h"

namespace models {
namespace {

// A record holding subject ids, as the reason records of the stores do.
struct Holder {
  Subject_ids_t Subject_ids;
  // Makes Holder readable by FromJson and ToJson, so the id list is exercised as a member under a
  // key, where null and [] have to stay different.
  ULVO_RECORD(Holder, ULVO_FIELD(Subject_ids, "subject_ids"));
};

// SetUp fills the messages anew for each test, which is why LocationNames may empty them without
// harming the tests after it. Only the settings are reset in TearDown.
class ShkInOfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages::Set({{"IncomingBox", "Приходная коробка"},
                   {"ReturnBox", "Возвратная коробка"},
                   {"CourierItem", "У курьера"},
                   {"InPostamat", "В постамате"},
                   {"WavebreakerCell", "Ячейка волнореза"},
                   {"Unknown", "Неизвестно"}});
    ModelSettings_t s;
    // Gives h1 to h26 in order. The photo tests expect a host by its position in this list, so the
    // order matters as much as the content.
    for (int i = 1; i <= 26; ++i) s.ContentHosts.push_back("https://h" + std::to_string(i) + ".example");
    // There is deliberately no entry for "by": ProductPages uses it as a site without a base. The
    // "pl" base carries a path, which must survive in front of /catalog.
    s.ProductSites = {{"ru", "https://site.ru"}, {"kz", "https://site.kz"}, {"pl", "https://eu.site/pl"}};
    s.AdultSubjects = {53, 7755};
    s.StockCellUsers = {"123456789"};
    SetModelSettings(std::move(s));
  }
  void TearDown() override { SetModelSettings({}); }
};

// Every key in its place, with a time in its zone, a decimal and a float.
const std::string kFullItem =
    R"({"shk_id":1001,"location_id":12,"location_type_id":3,"location_name":"Полка 12 пакет 4","user_id":"123",)"
    R"("barcode":"2000000000015","rid":"r.1","user_name":"Анна","chrt_id":55,"nm_id":123456789,"price":150e-2,)"
    R"("photo_count":3,"brand_name":"B","contents":"C","imt_name":"Платье","tech_size":"42",)"
    R"("cancel_dt":"2025-04-09T13:05:07+03:00","sfpack_id":null,"user_phone":79161234567,"need_return":false,)"
    R"("qxsticker_id":77,"need_return_exists":true,"is_courier":false,"address":"ул. 1","srid_for_shipping":"s",)"
    R"("sm_id":5,"payment_type":"SRG","qx_item":"#QN1;x","sale_conditions":4,"needUtilization":false,"bag_id":4,)"
    R"("lat":55.75,"long":37.62,"subject_id":53,"is_adult":false,"dt":"2025-04-09T10:00:00Z","is_final_status":false,)"
    R"("is_household":false,"employee_id":9,"isSupplierReturn":null,"return_dt":null,"cancel_type":2,)"
    R"("goods_sticker":"","is_deleted":false,"office_id_to_delete":null})";

TEST_F(ShkInOfficeTest, RoundTrip) {
  ShkInOffice item;
  ASSERT_TRUE(base::FromJson(kFullItem, item));
  // Compares byte by byte, so key order, the exponent form 150e-2, the +03:00 zone and explicit
  // nulls must all survive. Normalising the price to 1.5 would already fail here.
  EXPECT_EQ(*base::ToJson(item), kFullItem);
  // The zone is kept as an offset in seconds: +03:00 is 3 * 3600 = 10800.
  EXPECT_EQ(item.CancelDt.Data.OffsetSec(), 3 * 3600);

  ShkInOffice only;
  ASSERT_TRUE(base::FromJson(R"({"shk_id":5})", only));
  // Keys absent from the input are written as null rather than dropped, so a record read from one
  // key still writes the full set.
  const std::string out = *base::ToJson(only);
  EXPECT_TRUE(out.starts_with(R"({"shk_id":5,"location_id":null,"location_type_id":null,)")) << out;
  EXPECT_TRUE(out.ends_with(R"("is_deleted":null,"office_id_to_delete":null})")) << out;

  // Value turns the whole list into one JSON text for the database. An empty list must become "[]"
  // and not null or an empty text.
  auto v = Value(ShkInOfficeList{only});
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<std::string>(*v), "[" + out + "]");
  EXPECT_EQ(std::get<std::string>(*Value(ShkInOfficeList{})), "[]");
}

// Checks how the type picks the wording and which numbers follow it. Type 3 adds the bag when
// there is one, while type 6 ignores it even when set. A null id is printed as "null" for type 3,
// and an unlisted or missing type gives the Unknown text with no id at all.
TEST_F(ShkInOfficeTest, LocationNames) {
  struct Case {
    null::Int64 type, id, bag;
    std::string want;
  };
  const Case cases[] = {
      {{3, true}, {12, true}, {4, true}, "Полка 12 пакет 4"},
      {{3, true}, {12, true}, {}, "Полка 12"},
      {{3, true}, {}, {}, "Полка null"},
      {{1, true}, {5, true}, {}, "Приходная коробка 5"},
      {{2, true}, {5, true}, {}, "Возвратная коробка 5"},
      {{4, true}, {5, true}, {}, "У курьера 5"},
      {{5, true}, {5, true}, {}, "В постамате 5"},
      {{6, true}, {7, true}, {4, true}, "Ячейка волнореза 7"},
      {{10, true}, {8, true}, {}, "Складская полка 8"},
      {{11, true}, {8, true}, {}, "Складская полка резерв 8"},
      {{9, true}, {8, true}, {}, "Неизвестно"},
      {{}, {8, true}, {}, "Неизвестно"},
  };
  for (const Case& c : cases) {
    ShkInOffice item;
    item.LocationTypeId = c.type;
    item.Location_id = c.id;
    item.BagId = c.bag;
    item.SetLocationName();
    // The inner parentheses are needed: the preprocessor does not group by braces, so the comma in
    // {c.want, true} would otherwise split the macro's arguments.
    EXPECT_EQ(item.LocationName, (null::String{c.want, true})) << c.want;
  }
  // With no messages loaded, the key itself comes back behind "UNDEFINED_", and the id is still
  // appended: "UNDEFINED_WavebreakerCell" and 7.
  messages::Set({});
  ShkInOffice item;
  item.LocationTypeId = LocWavebreakerCell;
  item.Location_id = {7, true};
  item.SetLocationName();
  EXPECT_EQ(item.LocationName.Data, "UNDEFINED_WavebreakerCell 7");
}

// SetFlags fills in derived fields from Sm_id. The first item has 83 and nothing else, and gets a
// photo count of 1 and a true supplier return flag.
TEST_F(ShkInOfficeTest, SetFlags) {
  ShkInOffice item;
  item.Sm_id = {83, true};
  item.SetFlags();
  EXPECT_EQ(item.PhotoCount, (null::Int64{1, true}));
  EXPECT_EQ(item.IsSupplierReturn, (null::Bool{true, true}));
  // SetFlags also sets the location name, even though this item has no location type.
  EXPECT_TRUE(item.LocationName.Valid);

  // A count of 0 and a flag of false are real values when valid, and must not be mistaken for
  // missing ones and filled in.
  ShkInOffice courier;
  courier.Sm_id = {5, true};
  courier.PhotoCount = {0, true};
  courier.IsSupplierReturn = {false, true};
  courier.SetFlags();
  EXPECT_EQ(courier.PhotoCount, (null::Int64{0, true}));
  EXPECT_EQ(courier.IsSupplierReturn, (null::Bool{false, true}));
  // Without Sm_id the flag stays null, which is different from a known false.
  ShkInOffice none;
  none.SetFlags();
  EXPECT_FALSE(none.IsSupplierReturn.Valid);
}

TEST_F(ShkInOfficeTest, GoodsSticker) {
  ShkInOffice item;
  item.Goods_sticker_ro = {"old", true};
  // Spaces, tabs, vertical tabs and line ends are cut from both ends only; the space between x and
  // y stays.
  item.SetGoodsSticker({" \t\v#QN1;x y\r\n", true});
  EXPECT_EQ(item.Goods_sticker_ro, (null::String{"#QN1;x y", true}));
  // A text of nothing but white space becomes a valid empty string. Only a null input, as in the
  // next step, makes the field null, and it replaces the earlier value too.
  item.SetGoodsSticker({" \n ", true});
  EXPECT_EQ(item.Goods_sticker_ro, (null::String{"", true}));
  item.SetGoodsSticker({});
  EXPECT_FALSE(item.Goods_sticker_ro.Valid);
}

TEST_F(ShkInOfficeTest, NameSearch) {
  WebUser_t user;
  ShkInOffice item;
  // The two spaces are intended: the name is matched word by word, so a search typed with one
  // space still succeeds where comparing the whole name would not.
  item.UserName = {"Иванова  Анна", true};
  EXPECT_TRUE(item.NameForSearchEach("ан", user));
  EXPECT_TRUE(item.NameForSearchEach("ИВАНОВА АННА", user));  // the word is a prefix of the text
  EXPECT_FALSE(item.NameForSearchEach("Пётр", user));
  EXPECT_TRUE(item.NameForSearchEach("", user));  // an empty text begins every word
  // The same search matched above. With names hidden for the user it must fail, or the search
  // would reveal what the screen hides.
  user.HideNames_ = true;
  EXPECT_FALSE(item.NameForSearchEach("ан", user));
}

TEST_F(ShkInOfficeTest, CountsAndPlaceName) {
  // Nine items but eight types: the last item keeps a null type and must be counted under Other.
  ShkInOfficeList items(9);
  const std::int64_t types[] = {6, 6, 1, 2, 3, 10, 11, 9};
  for (std::size_t i = 0; i < 8; ++i) items[i].LocationTypeId = {types[i], true};
  items[5].LocationName = {"Складская полка 1", true};
  items[4].LocationName = {"Полка 3", true};
  items[4].UserName = {"Анна", true};
  const CountMX_t c = CountMX(items);
  // The expected counts add up to the list size, 2 + 1 + 1 + 1 + 1 + 1 + 2 = 9, so each item falls
  // into exactly one group.
  EXPECT_EQ(c.OnWavebreaker, 2);
  EXPECT_EQ(c.OnTransfer, 1);
  EXPECT_EQ(c.OnReturn, 1);
  EXPECT_EQ(c.OnPlace, 1);
  EXPECT_EQ(c.OnStock, 1);
  EXPECT_EQ(c.OnReserv, 1);
  EXPECT_EQ(c.Other, 2);  // type 9 and the item without type

  // Two items carry a place name. The pair must come from the one at index 4, with place and user
  // taken from the same item, although index 5 was filled first.
  const auto [place, name] = PlaceName(items);
  EXPECT_EQ(place, (null::String{"Полка 3", true}));
  EXPECT_EQ(name, (null::String{"Анна", true}));
  EXPECT_FALSE(PlaceName({}).first.Valid);
}

// Membership needs a valid value as well as a matching one: 17 marked invalid is no courier kind.
// Payment types are compared with case, and a user id must match whole, so "123" does not match
// "123456789".
TEST_F(ShkInOfficeTest, Sets) {
  EXPECT_TRUE(IsCourierShipmentKind({17, true}));
  EXPECT_FALSE(IsCourierShipmentKind({17, false}));
  EXPECT_TRUE(IsSupplierReturnShipmentKind({30, true}));
  EXPECT_TRUE(IsSupplierReturnPaymentType({"SRT", true}));
  EXPECT_FALSE(IsSupplierReturnPaymentType({"srt", true}));
  EXPECT_TRUE(IsStockCellUser({"123456789", true}));
  EXPECT_FALSE(IsStockCellUser({"123", true}));

  ShkInOffice item;
  EXPECT_FALSE(IsAdultItem(item));
  item.SubjectId = {7755, true};
  EXPECT_TRUE(IsAdultItem(item));
  // Subject 54 is not in the configured list, so here the item's own flag alone makes it adult.
  // Before this the subject alone did, with the flag null.
  item.SubjectId = {54, true};
  item.IsAdult = {true, true};
  EXPECT_TRUE(IsAdultItem(item));

  // The settings are looked up at the time of the call: the same user id that matched above no
  // longer does.
  SetModelSettings({});
  EXPECT_FALSE(IsStockCellUser({"123456789", true}));
  EXPECT_FALSE(IsAdultSubject({53, true}));
}

// Keeps the first byte and the last four, and stars what lies between. "79161234567" has 11 bytes,
// so bytes 1 to 6 become six stars. "123456" loses only byte 1, and five bytes or fewer come back
// unchanged. A multibyte character gets one star, not one per byte.
TEST(Helpers, HidePhone) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"79161234567", "7******4567"},
      {"12345", "12345"},
      {"123456", "1*3456"},
      {"null", "null"},
      {"", ""},
      {"Анна12", "А**а12"},  // 10 bytes: the characters at bytes 2 and 4 lie within 1..5
  };
  for (const Case& c : cases) EXPECT_EQ(HidePhone(c.in), c.want) << c.in;
}

// Either text may begin the other, ignoring case, so swapping "Анна" and "ан" changes nothing. The
// empty text is the exception: as the second argument it matches, as the first it matches only
// another empty text.
TEST(Helpers, HasPrefixIgnoreCase) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Анна", "ан", true},   {"ан", "Анна", true},   {"", "x", false},      {"", "", true},
      {"x", "", true},        {"Анна", "АННА", true}, {"Анна", "Анн", true}, {"Анна", "Ано", false},
      {"abc", "ABD", false},  {"Straße", "STRA", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasPrefixIgnoreCase(c.a, c.b), c.want) << c.a << " / " << c.b;
  // EqualFold ignores case as well but needs equal length; a prefix is not enough.
  EXPECT_TRUE(EqualFold("SIODELETE", "siodelete"));
  EXPECT_FALSE(EqualFold("siodelete", "siodelet"));
}

// The folders are the id divided by 100000 and by 1000: 123456789 gives vol1234 and part123456.
// The vol number then chooses the host, and the cases sit on its borders: 143 is still h1 and 144
// is h2, 4565 is h25 and 4566 is h26. For -5 both divisions truncate to 0, and a negative id gets
// no host.
TEST_F(ShkInOfficeTest, PhotoAddresses) {
  struct Case {
    std::int64_t nm_id, n;
    std::string want;
  };
  const Case cases[] = {
      {123456789, 3, "https://h9.example/vol1234/part123456/123456789/images/big/3.webp"},
      {14399999, 1, "https://h1.example/vol143/part14399/14399999/images/big/1.webp"},
      {14400000, 1, "https://h2.example/vol144/part14400/14400000/images/big/1.webp"},
      {456600000, 2, "https://h26.example/vol4566/part456600/456600000/images/big/2.webp"},
      {456599999, 2, "https://h25.example/vol4565/part456599/456599999/images/big/2.webp"},
      {0, 1, "https://h1.example/vol0/part0/0/images/big/1.webp"},
      {-5, 1, "/vol0/part0/-5/images/big/1.webp"},
  };
  for (const Case& c : cases) EXPECT_EQ(NewSiteProductImageURL(c.nm_id, c.n), c.want) << c.nm_id;
  // Without hosts the address shrinks to its path instead of failing.
  SetModelSettings({});
  EXPECT_EQ(NewSiteProductImageURL(123456789, 3), "/vol1234/part123456/123456789/images/big/3.webp");
}

// The count comes from data, so it is clamped to 0..kMaxPhotoCount. Without the upper bound the
// largest 64-bit count would ask for an impossible amount of memory.
TEST_F(ShkInOfficeTest, PhotoListsAreBounded) {
  struct Case {
    std::int64_t count;
    std::size_t want;
  };
  const Case cases[] = {
      {-1, 0}, {0, 0}, {1, 1}, {3, 3}, {kMaxPhotoCount, kMaxPhotoCount}, {kMaxPhotoCount + 1, kMaxPhotoCount},
      {std::numeric_limits<std::int64_t>::max(), kMaxPhotoCount}, {std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const Case& c : cases) {
    const auto urls = NewSiteProductImageURLs(123456789, c.count);
    ASSERT_EQ(urls.size(), c.want) << c.count;
    // front and back are undefined on an empty vector. Photo numbers start at 1, so a count of 3
    // ends with photo 3.
    if (!urls.empty()) {
      EXPECT_EQ(urls.front(), NewSiteProductImageURL(123456789, 1));
      EXPECT_EQ(urls.back(), NewSiteProductImageURL(123456789, static_cast<std::int64_t>(c.want)));
    }
  }
}

// The country is matched without case. An unknown or null one falls back to the "ru" site, but
// "by" does not: it is recognised, has no base, and yields a bare path. A null id is written as
// "null" in the path.
TEST_F(ShkInOfficeTest, ProductPages) {
  struct Case {
    null::String country;
    null::Int64 nm_id;
    std::string want;
  };
  const Case cases[] = {
      {{"KZ", true}, {5, true}, "https://site.kz/catalog/5/detail.aspx"},
      {{"de", true}, {5, true}, "https://site.ru/catalog/5/detail.aspx"},
      {{"PL", true}, {5, true}, "https://eu.site/pl/catalog/5/detail.aspx"},
      {{}, {}, "https://site.ru/catalog/null/detail.aspx"},
      {{"by", true}, {5, true}, "/catalog/5/detail.aspx"},  // a site without a configured base
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewSiteProductURL(c.country, c.nm_id), (null::String{c.want, true})) << c.country.Data;
  }
}

// FloatNoDot drops the decimal point and nothing else, so 0.5 keeps its leading zero as "05" and
// 2.25 gives "225". Large values are written out in digits, never with an exponent.
TEST(Helpers, Texts) {
  EXPECT_EQ(FloatNoDot(1.5), "15");
  EXPECT_EQ(FloatNoDot(0.5), "05");
  EXPECT_EQ(FloatNoDot(2.25), "225");
  EXPECT_EQ(FloatNoDot(37), "37");
  EXPECT_EQ(FloatNoDot(-55.751244), "-55751244");
  EXPECT_EQ(FloatNoDot(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatDate(base::Time::Date(2025, 4, 9, 23, 30, 0, 0, 3 * 3600)), "2025-04-09");

  // An empty text has no digits and counts as not numeric.
  EXPECT_TRUE(IsDigitsOnly("79161234567"));
  EXPECT_FALSE(IsDigitsOnly("7916 123"));
  EXPECT_FALSE(IsDigitsOnly(""));
  EXPECT_TRUE(IsEmail("a@b"));
  EXPECT_FALSE(IsEmail("@b"));
  EXPECT_TRUE(IsAndroidAgent("okhttp/4.9"));
  EXPECT_TRUE(IsAndroidAgent("Mozilla (Linux; ANDROID 12)"));
  EXPECT_TRUE(IsIosAgent("App (iPhone; IOS 17)"));
  EXPECT_FALSE(IsIosAgent("App/ios"));
}

// Accepts a JSON number or a string holding one. In strings the prefix sets the base: "0x10" is
// 16, and "017" is octal, 1 * 8 + 7 = 15. null succeeds with 0, while an empty message, a fraction
// and a number beyond 64 bits fail.
TEST(Helpers, RawMessageToInt64) {
  struct Case {
    std::string raw;
    std::int64_t want;
    bool ok;
  };
  const Case cases[] = {
      {"15", 15, true},         {R"("0x10")", 16, true},  {R"("017")", 15, true}, {R"("-5")", -5, true},
      {"null", 0, true},        {"1.5", 0, false},        {R"("abc")", 0, false}, {"true", 0, false},
      {"", 0, false},           {"99999999999999999999", 0, false},
  };
  for (const Case& c : cases) {
    auto r = RawMessageToInt64(c.raw);
    // Must be an ASSERT: the value is read below, and a result without one may not be
    // dereferenced.
    ASSERT_EQ(r.has_value(), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.raw;
    }
  }
  // The full wording is checked, and it is that of Go's strconv and encoding/json, so rephrasing
  // either message breaks the test.
  EXPECT_EQ(RawMessageToInt64(R"("abc")").error().Text(), R"(strconv.ParseInt: parsing "abc": invalid syntax)");
  EXPECT_EQ(RawMessageToInt64("1.5").error().Text(), "json: cannot unmarshal number into Go value of type string");
}

// The steps reuse one object on purpose, since what a read leaves behind is part of the check.
// Text may be a JSON array or a braced list, and "{}" means an empty list, although a JSON object
// with keys is refused.
TEST(SubjectIds, ScanAndJson) {
  Subject_ids_t ids;
  ASSERT_TRUE(ids.Scan(base::SqlValue(std::string("[1,2,3]"))));
  EXPECT_EQ(ids.Ids, (std::vector<std::int64_t>{1, 2, 3}));
  ASSERT_TRUE(ids.Scan(base::SqlValue(nullptr)));  // NULL leaves it as it was
  EXPECT_EQ(ids.Ids->size(), 3u);
  ASSERT_TRUE(ids.Scan(base::SqlValue(std::string("{1,2}"))));  // an online integer array
  EXPECT_EQ(ids.Ids, (std::vector<std::int64_t>{1, 2}));
  ASSERT_TRUE(ids.Scan(base::SqlValue(std::string("{}"))));
  EXPECT_EQ(ids.Ids, std::vector<std::int64_t>{});
  // Bytes are read the same way as text.
  ASSERT_TRUE(ids.Scan(base::SqlValue(base::SqlBlob{"[]"})));
  EXPECT_EQ(ids.Ids, std::vector<std::int64_t>{});

  struct Bad {
    base::SqlValue v;
    std::string error;
  };
  // Value kinds that cannot hold a list are refused with the kind's name in the error.
  const Bad bad[] = {
      {base::SqlValue(std::int64_t{5}), "UNSUPPORTED: int64"},
      {base::SqlValue(2.5), "UNSUPPORTED: float64"},
      {base::SqlValue(true), "UNSUPPORTED: bool"},
      {base::SqlValue(base::Time()), "UNSUPPORTED: time.Time"},
  };
  for (const Bad& b : bad) {
    auto s = ids.Scan(b.v);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), b.error);
  }
  EXPECT_FALSE(ids.Scan(base::SqlValue(std::string("[1,"))));
  EXPECT_FALSE(ids.Scan(base::SqlValue(std::string(R"(["a"])"))));
  EXPECT_FALSE(ids.Scan(base::SqlValue(std::string(R"({"a":1})"))));
  EXPECT_EQ(ids.Ids, std::vector<std::int64_t>{});  // failed reads changed nothing

  // All three forms must come back as they were read; above all, null must not turn into [] or the
  // reverse.
  for (const std::string doc : {R"({"subject_ids":[53,54]})", R"({"subject_ids":[]})", R"({"subject_ids":null})"}) {
    Holder h;
    ASSERT_TRUE(base::FromJson(doc, h)) << doc;
    EXPECT_EQ(*base::ToJson(h), doc);
  }
}

}  // namespace
}  // namespace models
