/*
 * Pins down the sale models through exact results: the JSON they read and write, the bag prices
 * and limits, the view built from stored items, and the answers of card payment checks. A typical
 * test fills a record by hand, passes it through one function and compares fields or the literal
 * JSON, so key order, spelled-out nulls and number notation all count as behaviour. Nullable
 * values carry a value and a validity flag, and many cases exist to tell null from zero, empty
 * text or an empty list. Item view tests depend on process-wide model settings, which their
 * fixture installs before and resets after each test. Bag functions take the moment as an
 * argument, so their results do not depend on the clock.
 */
#include "internal/models/sale.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "lib/base/record.h"

namespace models {
namespace {

// The country is marked as present even when the text is empty, so UserIn("") gives a non-null
// empty country, not a null one. The CanReturn table relies on this for its row with an empty
// country.
WebUser_t UserIn(std::string country, bool hide_names = false) {
  WebUser_t u;
  u.OfficeCountry_ = {std::move(country), true};
  u.HideNames_ = hide_names;
  return u;
}

// Reads the text into a fresh T and writes it back. A failure comes back as text starting with
// "read: " or "write: ", which cannot equal a JSON document, so the caller's single comparison
// fails and prints the reason.
template <class T>
std::string RoundTrip(const std::string& doc) {
  T v;
  auto st = base::FromJson(doc, v);
  if (!st) return "read: " + st.error().Text();
  auto out = base::ToJson(v);
  if (!out) return "write: " + out.error().Text();
  return *out;
}

// The record type is hidden behind the function, so one array can hold cases for unrelated types.
// The name identifies the failing row.
struct RoundTripCase {
  const char* name;
  std::function<std::string(const std::string&)> trip;
  std::string doc;
};

// The comparison is on bytes, so a document must list its keys in the writer's order and write
// nulls out. Decimals must keep their form: 12345e-2 may not turn into 123.45, nor 0e-2 into 0,
// while the bag price is a plain 0.17. Null and [] must also survive as different values, as with
// shks and bags in the "SaleResp_t empty" row.
TEST(SaleRecords, RoundTripByteForByte) {
  const RoundTripCase cases[] = {
      {"ShkForSaleDto", RoundTrip<ShkForSaleDto>,
       R"({"is_courier":false,"payment_type":"CSH","payment_type_id":1,"rid":null,"srid":"r.1","shk_id":101,)"
       R"("barcode":"2000","place_name":"Полка 1","chrtId":7,"nm_id":123456789,"price":12345e-2,"imt_name":"Куртка",)"
       R"("imt_descr_name":"Куртка зимняя","tech_size":"48","photo_count":2,"brand_name":"B","contents":"хлопок",)"
       R"("no_return_map":1,"has_returned":null,"qxsticker_id":55,"is_full_prepayed":true,"already_sold":false,)"
       R"("excise_short":null,"excise_act_id":null,"has_excise":null,"currency_code":"643","entry":"QXX",)"
       R"("order_shard":"s1","order_id":"o1","location_id":12,"location_type_id":3,"bag_id":4,"sm_id":30,)"
       R"("subject_id":9,"sale_conditions":1,"qx_item":null,"sfpack_id":null,"discount":150,)"
       R"("discount_conditions_bitmask":0,"defect_reasons":[1,2],"substitution_reasons":null,"is_adult":false,)"
       R"("is_paid":true,"need_payment_for_giveout":false,"use_cashback":false,"payment_type_from_qxx_oof":3,)"
       R"("pay_mode_from_qxx_oof":4})"},
      {"SaleViewModel", RoundTrip<SaleViewModel>,
       R"({"isCourier":false,"unrefusable":true,"currencyCode":"643","entry":"QXX","orderShard":null,"userId":"u1",)"
       R"("shksOnPlace":[{"locationName":"Полка 1","locationTypeId":3,"locationId":1,"items":[{"paymentType":"CSH",)"
       R"("paymentTypeId":1,"isPrepayed":true,"shkId":101,"stickerId":null,"rid":null,"srid":"r.1","chrtId":7,)"
       R"("barcode":"2000","name":"Куртка","size":"48","brandName":null,"contents":null,"description":null,)"
       R"("price":12345e-2,"price_cent":12345,"canReturn":true,"isReturn":false,"imgUrls":["a","b"],"siteUrl":"s",)"
       R"("returnReasonId":2,"disableReturn":null,"isAdult":false,"unrefusable":false,"qxItem":null,)"
       R"("safePackId":null,"discount":0e-2,"discount_orig":null,"discountConditionsBitmask":null,"subject_id":9,)"
       R"("bagId":null,"defect_reasons":null,"substitution_reasons":[]}]}]})"},
      {"BagCount_t", RoundTrip<BagCount_t>, R"({"nmId":157080896,"count":3,"force":true})"},
      {"Bag_t", RoundTrip<Bag_t>,
       R"({"nm_id":1,"chrt_id":2,"name":"Пакет","barcode":"20","price":0.17,"currency_iso":"933"})"},
      {"SaleResp_t", RoundTrip<SaleResp_t>,
       R"({"success":false,"msg":"x","isSuccess":false,"errorMsg":"x","errorCode":3,"shks":[{"shkId":1,)"
       R"("isSold":true,"isCancel":false,"isPayed":null,"errorMsg":null}],"bags":[{"rid":"u","chrt_id":2,"nm_id":1,)"
       R"("payment_type_id":22,"payment_type":"CSP","price":5,"currency_iso":"643","force":null}]})"},
      {"SaleResp_t empty", RoundTrip<SaleResp_t>,
       R"({"success":null,"msg":null,"isSuccess":null,"errorMsg":null,"errorCode":null,"shks":null,"bags":[]})"},
      {"MpmPayReq_t", RoundTrip<MpmPayReq_t>,
       R"({"rid":"r","sum":12345,"currency":"RUB","user_id":"u","card_id":"c","callback_url":"http://x/cb",)"
       R"("bypass_balance":false,"force_balance":true,"pay_type":"p","notify_on_fail":true,"payment_method":2,)"
       R"("payment_source":"s","discount":10,"discount_conditions_bitmask":1,"use_cashback":false})"},
      {"MpmPayError_t", RoundTrip<MpmPayError_t>, R"({"error":"no money","request_id":"q"})"},
      {"MpmCheckReq_t", RoundTrip<MpmCheckReq_t>, R"({"user_id":"u","rids":["a","b"]})"},
      {"MpmCheckResp_t", RoundTrip<MpmCheckResp_t>,
       R"({"rid":"r","transaction_id":"t","status":"succeeded","error_reason":null,)"
       R"("error_reason_description":"","3ds_link":null,"payment_system":"visa","discount":0,"refunded":false,)"
       R"("sum":100,"lend_out":true})"},
      {"AntifraudRatingDto", RoundTrip<AntifraudRatingDto>, R"({"UserId":"42","rating":0.5})"},
      {"User_hash_code_t", RoundTrip<User_hash_code_t>, R"({"code_v1":["ab","cd"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.trip(c.doc), c.doc) << c.name;
}

// A request may name an item and give reasons for its return, but it must not set price or payment
// data. The document supplies valid values for those keys, so their fields staying null shows that
// the keys are ignored rather than merely absent.
TEST(SaleRecords, RequestTakesOnlyItsOwnKeysOfAnItem) {
  CreateSaleModel m;
  ASSERT_TRUE(base::FromJson(
      R"({"userId":"u1","uuid":"t1","code":"12345","saleItems":[{"shkId":5,"price":0.01,"paymentTypeId":1,)"
      R"("paymentType":"CSH","isFullPrepayed":true,"returnReasonId":2,"returnComment":"мал",)"
      R"("defectReasonId":7,"substitutionReasonId":8}],"bags":[{"nmId":1,"count":2}],"shkLost":[9]})",
      m));
  // The size is asserted, not expected, because the next line indexes the vector and would be out
  // of range if the list were empty.
  ASSERT_EQ(m.SaleItems.size(), 1u);
  const SaleItem& i = m.SaleItems[0];
  EXPECT_EQ(i.ShkId, (null::Int64{5, true}));
  EXPECT_FALSE(i.Price.Valid);
  EXPECT_FALSE(i.PaymentTypeId.Valid);
  EXPECT_FALSE(i.PaymentType.Valid);
  EXPECT_FALSE(i.IsFullPrepayed.Valid);
  EXPECT_EQ(i.ReturnReasonId, (null::Int64{2, true}));
  EXPECT_EQ(i.ReturnComment, (null::String{"мал", true}));
  EXPECT_EQ(i.DefectReasonId, (null::Int64{7, true}));
  EXPECT_EQ(i.SubstitutionReasonId, (null::Int64{8, true}));
  ASSERT_TRUE(m.Bagsss.has_value());
  EXPECT_EQ(m.Bagsss->at(0).Count, (null::Int64{2, true}));
  EXPECT_EQ(m.ShkLost, (std::vector<std::int64_t>{9}));
  // Writing obeys the same restriction as reading: the price and payment keys are left out
  // altogether, not written as null.
  EXPECT_EQ(*base::ToJson(i),
            R"({"shkId":5,"returnReasonId":2,"returnComment":"мал","defectReasonId":7,"substitutionReasonId":8})");
}

// Value produces the text handed to the database, with other key names than the request JSON. The
// two identifiers are easy to mix up: Rid is written as wh_rid, while Srid takes the key rid.
TEST(SaleRecords, ItemsGoToTheTransactionUnderItsKeys) {
  SaleItem i;
  i.Rid = {77, true};
  i.Srid = {"r.1", true};
  i.ShkId = {5, true};
  // A decimal is a coefficient, an exponent and a validity flag: 12345 with exponent -2 is 123.45,
  // and it is written unnormalised as 12345e-2.
  i.Price = {12345, -2, true};
  i.PaymentTypeId = {1, true};
  // This field and Error are filled in only to show that they do not reach the transaction text.
  // Unset fields that do belong there are written as null.
  i.Use_cashback = {true, true};
  i.Error = {"x", true};
  auto v = Value(SaleItemPtrList_t{i});
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<std::string>(*v),
            R"([{"wh_rid":77,"rid":"r.1","shk_id":5,"entry":null,"chrt_id":null,"price":12345e-2,)"
            R"("currency_code":null,"payment_type_id":1,"payment_type":null,"cancel_reason_id":null,)"
            R"("cancel_comment":null,"defect_reason_id":null,"substitution_reason_id":null}])");
  // An empty list must become an empty JSON array, not null.
  auto empty = Value(SaleItemPtrList_t{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<std::string>(*empty), "[]");
}

// One item is enough to make the whole set unrefusable. Here a and c have no sale condition, so
// the answer depends on b alone: condition 2 leaves it false and condition 3 makes it true.
TEST(SaleRecords, UnrefusableAndUniqueShk) {
  SaleItem a, b, c, d;
  a.ShkId = {1, true};
  b.ShkId = {2, true};
  b.Sale_conditions = {2, true};
  c.ShkId = {1, true};
  c.ReturnReasonId = {2, true};
  d.ShkId = {1, false};  // a null id is not the id 1
  EXPECT_FALSE(Unrefusable({a, b, c}));
  b.Sale_conditions = {3, true};
  EXPECT_TRUE(Unrefusable({a, b, c}));
  // Duplicates are found by the nullable id, and the input order is kept. From ids 1, 2, 1 and
  // null, c is dropped as the second 1, while d stays because its validity flag differs although
  // its stored number is also 1.
  auto u = UniqueShk({a, b, c, d});
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].ShkId, a.ShkId);
  EXPECT_FALSE(u[0].ReturnReasonId.Valid);  // the first of shk 1 is kept
  EXPECT_EQ(u[1].ShkId, b.ShkId);
  EXPECT_FALSE(u[2].ShkId.Valid);
}

TEST(Bags, PriceSwitchAndCountries) {
  // The two moments are one second apart and straddle the price change. The shirt bag costs 5 at
  // the first and 0 at the second, so midnight itself already belongs to the new price.
  const auto before = base::Time::Date(2024, 12, 9, 23, 59, 59, 0);
  const auto after = base::Time::Date(2024, 12, 10, 0, 0, 0, 0);
  // The table is keyed by a nullable id, so a lookup needs the validity flag as well as the
  // number.
  const null::Int64 shirt{157080896, true};

  auto ru_before = BAGS(before, {"RU", true});
  ASSERT_EQ(ru_before.size(), 4u);
  EXPECT_EQ(ru_before.at(shirt).Price, (null::Float64{5, true}));
  EXPECT_EQ(ru_before.at(shirt).Currency, (null::String{"643", true}));
  EXPECT_EQ(ru_before.at(shirt).Chrt_id, (null::Int64{261853846, true}));
  EXPECT_EQ(BAGS(after, {"RU", true}).at(shirt).Price, (null::Float64{0, true}));
  // Price and currency depend on the country as well as on the moment: the same bag at the same
  // moment is 5 in currency 643 for RU and 0.17 in currency 933 for BY.
  EXPECT_EQ(BAGS(before, {"BY", true}).at(shirt).Price, (null::Float64{0.17, true}));
  EXPECT_EQ(BAGS(before, {"BY", true}).at(shirt).Currency, (null::String{"933", true}));
  // A bag is shown with the offset of the caller's clock; the window is an instant.
  EXPECT_EQ(BAGS(after.In(3 * 3600), {"RU", true}).at(shirt).Price, (null::Float64{0, true}));

  // A country without bags, a lower-case code and a null country all give an empty table instead
  // of an error. The match is case-sensitive here, unlike in CanReturn, which treats "ru" as RU.
  EXPECT_TRUE(BAGS(before, {"PL", true}).empty());
  EXPECT_TRUE(BAGS(before, {"ru", true}).empty());
  EXPECT_TRUE(BAGS(before, {}).empty());

  auto json = base::ToJson(BAGS(after, {"KZ", true}).at({144377946, true}));
  EXPECT_EQ(*json, R"({"nm_id":144377946,"chrt_id":243570118,"name":"Пакет 22x32","barcode":"2037409359888",)"
                   R"("price":0,"currency_iso":"398"})");
}

TEST(Bags, UnitsForARequest) {
  const auto t = base::Time::Date(2025, 4, 9, 13, 5, 7, 0);
  const auto ru = UserIn("RU");

  // No requested bags is a success with a present but empty list, written as []. A
  // default-constructed list is a different state and is written as null, so the two must not be
  // swapped.
  auto none = BagsListToDb({}, ru, t);
  ASSERT_TRUE(none);
  EXPECT_EQ(*base::ToJson(*none), "[]");
  EXPECT_EQ(std::get<std::string>(*Value(*none)), "[]");
  EXPECT_EQ(std::get<std::string>(*Value(BagSaleDbList_t{})), "null");

  // Counts of 3, 0, null and -4 together make three units. An entry whose count is zero, null or
  // negative adds nothing and does not fail the request.
  BagCount_t three{{144377946, true}, {3, true}, {true, true}};
  BagCount_t zero{{144376875, true}, {0, true}, {}};
  BagCount_t unset{{144377664, true}, {}, {}};
  BagCount_t negative{{144377664, true}, {-4, true}, {}};
  auto units = BagsListToDb({zero, three, unset, negative}, ru, t);
  ASSERT_TRUE(units) << units.error().Text();
  // The result has one row per unit sold, not one per request entry.
  ASSERT_EQ((*units)->size(), 3u);
  // Collecting the identifiers in a set exposes duplicates: three units must leave three different
  // strings, even though they come from one entry.
  std::set<std::string> rids;
  for (const auto& u : **units) {
    rids.insert(u.Srid.Data);
    EXPECT_EQ(u.Srid.Data.size(), 36u);
    EXPECT_EQ(u.Nm_id, three.Nm_id);
    EXPECT_EQ(u.Chrt_id, (null::Int64{243570118, true}));
    EXPECT_EQ(u.Payment_type_id, (null::Int64{22, true}));
    EXPECT_EQ(u.Payment_type, (null::String{"CSP", true}));
    // The chosen moment is later than the price change, so the unit takes the new price of 0.
    // Price, currency and Chrt_id come from the bag table for the user's country, while Force is
    // carried over from the request entry.
    EXPECT_EQ(u.Price, (null::Float64{0, true}));
    EXPECT_EQ(u.Currency, (null::String{"643", true}));
    EXPECT_EQ(u.Force, (null::Bool{true, true}));
  }
  EXPECT_EQ(rids.size(), 3u);

  // Each row is a request with one entry that must fail with this exact text. A null id appears in
  // the message as the word null. The last row has both an unknown id and a count of 2^62 and
  // still reports the limit, so the count is compared before the id is looked up.
  struct Bad {
    std::string country;
    BagCount_t bag;
    std::string error;
  } bad[] = {
      {"PL", three, "Неверный идентификатор пакета 144377946 для страны PL"},
      {"RU", {{999, true}, {1, true}, {}}, "Неверный идентификатор пакета 999 для страны RU"},
      {"RU", {{}, {1, true}, {}}, "Неверный идентификатор пакета null для страны RU"},
      {"RU", {{144377946, true}, {kMaxBagUnits + 1, true}, {}}, "Превышен лимит продажи пакетов (1 шт для одного типа)."},
      {"RU", {{999, true}, {std::int64_t{1} << 62, true}, {}}, "Превышен лимит продажи пакетов (1 шт для одного типа)."},
  };
  for (const auto& b : bad) {
    auto r = BagsListToDb({b.bag}, UserIn(b.country), t);
    ASSERT_FALSE(r) << b.error;
    EXPECT_EQ(r.error().Text(), b.error);
  }
  // The limit is checked for every request entry before any unit is made.
  auto late = BagsListToDb({{{999, true}, {1, true}, {}}, {three.Nm_id, {kMaxBagUnits + 1, true}, {}}}, ru, t);
  // On its own the first entry would give the message about an unknown id, as in the table above.
  // Here the second entry's count decides the answer.
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "Превышен лимит продажи пакетов (1 шт для одного типа).");
  // The limit is inclusive: kMaxBagUnits units of a type are accepted, and one more is refused.
  auto at_limit = BagsListToDb({{three.Nm_id, {kMaxBagUnits, true}, {}}}, ru, t);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ((*at_limit)->size(), static_cast<std::size_t>(kMaxBagUnits));
}

// Each listed country owns one bit, and a set bit forbids the return there: RU 1, BY 2, KZ 4, KG
// 8, AM 16, PL 32. For PL, 31 is 1+2+4+8+16 and lacks 32, so the return is allowed. UZ owns no
// bit, so even 63 allows it. Letter case is ignored, but the whole code must match: "RUS" is not
// RU.
TEST(SaleView, CanReturnByCountry) {
  struct Case {
    std::string country;
    std::int64_t bits;
    bool can;
  } cases[] = {
      {"RU", 1, false}, {"ru", 1, false}, {"BY", 1, true},  {"BY", 2, false}, {"KZ", 4, false},
      {"KG", 8, false}, {"AM", 16, false}, {"PL", 32, false}, {"PL", 31, true}, {"UZ", 63, true},
      {"RUS", 1, true}, {"", 1, true},     {"RU", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanReturn(UserIn(c.country), c.bits), (null::Bool{c.can, true})) << c.country << " " << c.bits;
  }
}

// The price is multiplied by 100 and rounded to a whole number. For example, 295 with exponent -3
// is 0.295, or 29.5 hundredths, which gives 30, while 0.294 gives 29. A result outside 64 bits
// becomes null: 1 with exponent 30 would need 10^32. The smallest 64-bit coefficient is included
// because it has no positive counterpart, so rounding through its absolute value would overflow.
TEST(SaleView, PriceInCentsRounds) {
  struct Case {
    null::Decimal64 price;
    null::Int64 cents;
  } cases[] = {
      {{29, -2, true}, {29, true}},
      {{12345, -2, true}, {12345, true}},
      {{5, 0, true}, {500, true}},
      {{2899999, -7, true}, {29, true}},  // 0.2899999
      {{295, -3, true}, {30, true}},      // half away from zero
      {{-295, -3, true}, {-30, true}},
      {{294, -3, true}, {29, true}},
      {{1, -40, true}, {0, true}},
      {{}, {0, true}},  // a null price counts as 0
      {{1, 30, true}, {}},  // does not fit
      {{INT64_MIN, -3, true}, {-922337203685477581, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(PriceInCents(c.price), c.cents) << c.price.String();
}

// NewShkForSale is not given the list of adult subjects as an argument; it follows the shared
// model settings. Tests that build item views therefore belong in this fixture.
class ShkForSaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelSettings_t s;
    s.AdultSubjects = {5000};
    SetModelSettings(std::move(s));
  }
  // Default settings are put back so that subject 5000 does not count as adult in tests that run
  // later in the same process.
  void TearDown() override { SetModelSettings({}); }

  // Gives an ordinary item that triggers no special rule: its subject 9 is not in the adult list,
  // and flags such as AlreadySold stay null. Each test then changes just the fields it is about.
  static ShkForSaleDto Item() {
    ShkForSaleDto d;
    d.ShkId = {101, true};
    d.NmId = {123456789, true};
    d.PhotoCount = {2, true};
    d.ImtName = {"Куртка", true};
    d.ImtDescription = {"Куртка зимняя", true};
    d.Size = {"48", true};
    d.BrandName = {"B", true};
    d.Contents = {"хлопок", true};
    d.Price = {29, -2, true};
    d.PaymentType = {"CSH", true};
    d.Subject_id = {9, true};
    d.Discount = {150, true};
    return d;
  }
};

// The count decides how many image links are built, so an unbounded value would exhaust memory.
// 2^40 also has zero in its low 32 bits: narrowing it to 32 bits before the cap would give no
// images instead of kMaxPhotoCount.
TEST_F(ShkForSaleTest, PhotoCountFromOutsideIsBounded) {
  auto d = Item();
  d.PhotoCount = {std::int64_t{1} << 40, true};
  EXPECT_EQ(NewShkForSale(UserIn("RU"), d).ImgUrls.size(), static_cast<std::size_t>(kMaxPhotoCount));
}

// Follows one item through the view twice: first with its fields present, then with the name and
// discount missing and the item already sold and returned.
TEST_F(ShkForSaleTest, PlainItem) {
  auto d = Item();
  // Bit 1 belongs to RU, so the same item cannot be returned there but can be returned in BY.
  d.NoReturnMap = {1, true};
  d.Sale_conditions = {1, true};
  d.DefectReasons = std::vector<std::int64_t>{3};
  auto s = NewShkForSale(UserIn("RU"), d);
  EXPECT_EQ(s.Name, d.ImtName);
  EXPECT_EQ(s.Size, d.Size);
  EXPECT_EQ(s.Description, d.ImtDescription);
  // Image numbers start at 1, so two photos give links 1 and 2.
  EXPECT_EQ(s.ImgUrls, (std::vector<std::string>{NewSiteProductImageURL(123456789, 1),
                                                  NewSiteProductImageURL(123456789, 2)}));
  EXPECT_EQ(s.SiteUrl, NewSiteProductURL({"RU", true}, d.NmId));
  EXPECT_EQ(s.Price, d.Price);
  EXPECT_EQ(s.PriceCent, (null::Int64{29, true}));
  EXPECT_EQ(s.CanReturn, (null::Bool{false, true}));
  EXPECT_EQ(NewShkForSale(UserIn("BY"), d).CanReturn, (null::Bool{true, true}));
  EXPECT_EQ(s.IsReturn, (null::Bool{false, true}));
  // The item sets no return reason, so 2 is the value the view starts with.
  EXPECT_EQ(s.ReturnReasonId, (null::Int64{2, true}));
  // Sm_id is null here, which leaves the flag null rather than false.
  EXPECT_FALSE(s.DisableReturn.Valid);
  EXPECT_FALSE(s.Adult);
  EXPECT_EQ(s.Unrefusable, (null::Bool{true, true}));
  // The stored discount is a whole number of hundredths: 150 becomes the decimal 150e-2, that is
  // 1.50. The untouched number stays available in Discount_orig.
  EXPECT_EQ(*base::ToJson(s.Discount), "150e-2");
  EXPECT_EQ(s.Discount_orig, d.Discount);
  EXPECT_EQ(s.DefectReasons, d.DefectReasons);
  EXPECT_FALSE(s.SubstitutionReasons.has_value());

  // A missing name falls back to the UnknownItem message, and a missing discount becomes a zero
  // decimal, not null. An item already sold loses its Price, but PriceCent is still computed from
  // the stored price.
  d.ImtName = {};
  d.AlreadySold = {true, true};
  d.Discount = {};
  d.HasReturned = {true, true};
  s = NewShkForSale(UserIn("RU"), d);
  EXPECT_EQ(s.Name, (null::String{messages::Get("UnknownItem"), true}));
  EXPECT_FALSE(s.Price.Valid);
  EXPECT_EQ(s.PriceCent, (null::Int64{29, true}));  // still shown in hundredths
  EXPECT_EQ(*base::ToJson(s.Discount), "0e-2");
  EXPECT_EQ(s.IsReturn, (null::Bool{true, true}));
}

TEST_F(ShkForSaleTest, AdultItemsAreMasked) {
  // Either sign is enough on its own: the item's own flag, or a subject from the settings. The
  // loop sets just one of them at a time, so neither can hide a failure of the other.
  for (bool by_flag : {true, false}) {
    auto d = Item();
    if (by_flag) d.IsAdult = {true, true};
    else d.Subject_id = {5000, true};
    auto s = NewShkForSale(UserIn("KZ"), d);
    EXPECT_TRUE(s.Adult);
    EXPECT_EQ(s.Name, (null::String{"Товар 18+", true}));
    EXPECT_FALSE(s.Size.Valid);
    EXPECT_FALSE(s.BrandName.Valid);
    EXPECT_FALSE(s.Contents.Valid);
    EXPECT_FALSE(s.Description.Valid);
    // The two photos give way to one fixed image and the link points to product 1, so neither
    // leads back to the real item. The price is not masked.
    EXPECT_EQ(s.ImgUrls, std::vector<std::string>{NewSiteProductImageURL(92646957, 1)});
    EXPECT_EQ(s.SiteUrl, NewSiteProductURL({"KZ", true}, {1, true}));
    EXPECT_EQ(s.Price, d.Price);
  }
}

// The flag is true for Sm_id 30 with CSH and for 83 with no payment type, so a null payment does
// not lift the ban. Payment SRG with 83 and SRT with 30 turn it to false, as does Sm_id 5. A null
// Sm_id gives null, which the last row tells apart from a valid false.
TEST_F(ShkForSaleTest, SupplierReturnDisablesTheReturn) {
  struct Case {
    null::Int64 sm_id;
    null::String payment;
    null::Bool disable;
  } cases[] = {
      {{30, true}, {"CSH", true}, {true, true}},
      {{83, true}, {}, {true, true}},
      {{83, true}, {"SRG", true}, {false, true}},
      {{30, true}, {"SRT", true}, {false, true}},
      {{5, true}, {"CSH", true}, {false, true}},
      {{}, {"CSH", true}, {false, false}},
  };
  for (const auto& c : cases) {
    auto d = Item();
    d.Sm_id = c.sm_id;
    d.PaymentType = c.payment;
    EXPECT_EQ(NewShkForSale(UserIn("RU"), d).DisableReturn, c.disable) << c.sm_id.String() << c.payment.ToString();
  }
}

// Groups appear in the order in which their places are first met, and items keep their order
// inside a group. Item 11 joins item 10 although another place comes between them. Item 12 shares
// the name and type of the first place but has location id 9, so it forms a third group.
TEST_F(ShkForSaleTest, GroupsByPlaceKeepingTheOrder) {
  auto place = [](const char* name, std::int64_t type, std::int64_t id, std::int64_t shk) {
    auto d = Item();
    d.LocationName = {name, true};
    d.LocationTypeId = {type, true};
    d.Location_id = {id, true};
    d.ShkId = {shk, true};
    return d;
  };
  ShkForSaleDtoList items = {place("Полка 1", 3, 1, 10), place("Ячейка 2", 6, 2, 20), place("Полка 1", 3, 1, 11),
                             place("Полка 1", 3, 9, 12), place("Ячейка 2", 6, 2, 21)};
  // The first two flags get opposite values, so a mix-up between IsCourier and Unrefusable would
  // show in the checks below.
  SaleGroupBy_t key{{true, true}, {false, true}, {"643", true}, {"QXX", true}, {}};
  auto vm = NewSaleViewModel({"u1", true}, items, UserIn("RU"), key);
  EXPECT_EQ(vm.IsCourier, key.IsCourier);
  EXPECT_EQ(vm.Unrefusable, key.Unrefusable);
  EXPECT_EQ(vm.CurrencyCode, key.CurrencyCode);
  EXPECT_EQ(vm.Entry, key.Entry);
  EXPECT_FALSE(vm.OrderShard.Valid);
  EXPECT_EQ(vm.UserId, (null::String{"u1", true}));
  // Asserted because the checks below index three groups.
  ASSERT_EQ(vm.ShksOnPlace.size(), 3u);
  auto shks = [](const ShksOnPlace& p) {
    std::vector<std::int64_t> out;
    for (const auto& i : p.Items) out.push_back(i.ShkId.Data);
    return out;
  };
  EXPECT_EQ(vm.ShksOnPlace[0].LocationName, (null::String{"Полка 1", true}));
  EXPECT_EQ(vm.ShksOnPlace[0].Location_id, (null::Int64{1, true}));
  EXPECT_EQ(shks(vm.ShksOnPlace[0]), (std::vector<std::int64_t>{10, 11}));
  EXPECT_EQ(vm.ShksOnPlace[1].LocationTypeId, (null::Int64{6, true}));
  EXPECT_EQ(shks(vm.ShksOnPlace[1]), (std::vector<std::int64_t>{20, 21}));
  EXPECT_EQ(shks(vm.ShksOnPlace[2]), (std::vector<std::int64_t>{12}));
  // With no items the view is still complete: the list of places is [], and the header fields are
  // null like the key they come from.
  EXPECT_EQ(*base::ToJson(NewSaleViewModel({}, {}, UserIn("RU"), {})),
            R"({"isCourier":null,"unrefusable":null,"currencyCode":null,"entry":null,"orderShard":null,)"
            R"("userId":null,"shksOnPlace":[]})");
}

// An error is final: a second error does not replace the first text, and a later SetSuccess(true)
// does not bring success back. Outcome and text are each written under two keys, success with
// isSuccess and msg with errorMsg, and every setter must keep the pairs equal.
TEST(SaleAnswer, FirstErrorWins) {
  SaleResp_t r;
  r.SetSuccess(true);
  EXPECT_EQ(r.Success_, (null::Bool{true, true}));
  EXPECT_EQ(r.IsSuccess_, (null::Bool{true, true}));
  r.SetError("первая");
  r.SetError("вторая");
  r.SetSuccess(true);
  EXPECT_EQ(*base::ToJson(r), R"({"success":false,"msg":"первая","isSuccess":false,"errorMsg":"первая",)"
                              R"("errorCode":null,"shks":[],"bags":null})");
  // Item results gathered before the error must survive it. In the case above, where there were
  // none, shks is written as an empty list while bags stays null.
  SaleResp_t with_items;
  with_items.Shks = std::vector<SaleItemResp_t>{SaleItemResp_t{{1, true}, {}, {}, {}, {}}};
  with_items.SetError("x");
  EXPECT_EQ(with_items.Shks->size(), 1u);
}

// GetError picks the most specific text available: the description, then the reason, then the
// status. Empty strings are skipped like nulls, so a failed check with two empty texts still
// reports "failed". With nothing set the result is null.
TEST(CardPayment, StatusAndError) {
  MpmCheckResp_t a;
  a.Status = {"failed", true};
  EXPECT_EQ(a.GetError(), a.Status);
  a.ErrorReason = {"", true};
  a.ErrorReasonDescription = {"", true};
  EXPECT_EQ(a.GetError(), a.Status);
  a.ErrorReason = {"no_funds", true};
  EXPECT_EQ(a.GetError(), a.ErrorReason);
  a.ErrorReasonDescription = {"Недостаточно средств", true};
  EXPECT_EQ(a.GetError(), a.ErrorReasonDescription);
  EXPECT_FALSE(MpmCheckResp_t{}.GetError().Valid);

  MpmCheckResp_t ok;
  ok.Status = {"succeeded", true};
  MpmCheckResp_t upper = ok;
  upper.Status = {"Succeeded", true};
  // No checks at all means no success, although a plain "all of them" test over an empty list
  // would be true. Otherwise every status must be exactly "succeeded": one failed, null or
  // differently capitalised status makes the whole answer false.
  EXPECT_FALSE(Succeeded({}));
  EXPECT_TRUE(Succeeded({ok, ok}));
  EXPECT_FALSE(Succeeded({ok, a}));
  EXPECT_FALSE(Succeeded({ok, upper}));
  EXPECT_FALSE(Succeeded({MpmCheckResp_t{}}));
}

// Codes are compared as text, not as numbers. "51" and "051" both give AM, but "0051" and " 933"
// with a leading space match nothing and end up as RU. Empty and null codes also give RU, so the
// function has an answer for any input.
TEST(CountryOfCurrency, ByTheExactText) {
  const std::vector<std::pair<null::String, std::string>> cases = {
      {{"51", true}, "AM"},   {{"051", true}, "AM"}, {{"112", true}, "BY"},  {{"933", true}, "BY"},
      {{"985", true}, "PL"},  {{"398", true}, "KZ"}, {{"417", true}, "KG"},  {{"643", true}, "RU"},
      {{"810", true}, "RU"},  {{"860", true}, "RU"}, {{"0051", true}, "RU"}, {{" 933", true}, "RU"},
      {{"", true}, "RU"},     {{}, "RU"},
  };
  for (const auto& [code, country] : cases) EXPECT_EQ(CountryOfCurrency(code), country) << code.Data;
}

// The view renames the key: the record itself is read and written with UserId, as in the round
// trip above, while the view uses user_id.
TEST(Antifraud, View) {
  AntifraudRatingDto d{"42", 0.75};
  EXPECT_EQ(*base::ToJson(d.ToView()), R"({"user_id":"42","rating":0.75})");
}

// The steps share one object on purpose, because what Scan leaves behind from the previous call is
// part of what is checked.
TEST(StoredCodes, Scan) {
  User_hash_code_t c;
  ASSERT_TRUE(c.Scan(base::SqlValue(nullptr)));
  EXPECT_FALSE(c.Code_v1.has_value());
  ASSERT_TRUE(c.Scan(base::SqlValue(std::string(R"({"code_v1":["a1","b2"]})"))));
  EXPECT_EQ(c.Code_v1, (std::vector<std::string>{"a1", "b2"}));
  ASSERT_TRUE(c.Scan(base::SqlValue(nullptr)));  // NULL keeps what was there
  EXPECT_EQ(c.Code_v1->size(), 2u);
  // A binary column value is parsed like text, and a successful read replaces the old codes
  // instead of adding to them.
  ASSERT_TRUE(c.Scan(base::SqlValue(base::SqlBlob{R"({"code_v1":["c3"]})"})));
  EXPECT_EQ(c.Code_v1, (std::vector<std::string>{"c3"}));

  // A value that is neither NULL, text nor a blob is refused, and the message names its type and
  // content.
  auto bad = c.Scan(base::SqlValue(std::int64_t{7}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "not supported: int64 7");
  EXPECT_FALSE(c.Scan(base::SqlValue(std::string("{"))));
  // The first element is valid and the second is not, so a reader that filled the object as it
  // went would already have replaced the codes with "x".
  EXPECT_FALSE(c.Scan(base::SqlValue(std::string(R"({"code_v1":["x",1]})"))));
  EXPECT_EQ(c.Code_v1, (std::vector<std::string>{"c3"}));  // a failed read changes nothing
}

}  // namespace
}  // namespace models
