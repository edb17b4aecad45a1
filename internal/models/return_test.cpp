/*
 * Checks the return records and their builders against literal JSON and exact decimals. Each
 * record is read from a document and written back, which pins key names, key order and how nulls
 * are written. The first-generation tests then follow a return from sale item and product card,
 * through payment totals, to the refund service's create request. The later-generation tests turn
 * the refund service's goods and claims into screen items and check the mask's verdict. The tests
 * share only constants and small helpers, so they can run in any order.
 */
#include "internal/models/return.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/models/shk_in_office.h"
#include "lib/base/record.h"

namespace models {
namespace {

// A staff user with nothing set but the office country, which the screen builders pass on to the
// site link of a good or claim.
WebUser_t Office(std::string country = "RU") {
  WebUser_t u;
  u.OfficeCountry_ = {std::move(country), true};
  return u;
}

// Reads a document into a fresh T and writes it again. A failure comes back as text instead of an
// assertion, so the caller's string comparison fails and prints the reason.
template <class T>
std::string RoundTrip(const std::string& doc) {
  T v;
  if (auto st = base::FromJson(doc, v); !st) return "read: " + st.error().Text();
  auto out = base::ToJson(v);
  return out ? *out : "write: " + out.error().Text();
}

// A full third-generation good, shared by the round trip and the builder test. The embedded good's
// keys lie at the same level as "currency", not in an object of their own. Two contents, null
// colors, two photos and mask 1 are what the builder test relies on.
const std::string kReturnGoodDtoV2 =
    R"({"shk_id":1,"rid":2,"srid":"r.2","qxsticker_id":3,"barcode":"b","chrt_id":4,"chrt_info":"Куртка",)"
    R"("brand_name":"B","description":"d","contents":["хлопок","шерсть"],"colors":null,"nm_id":123456789,)"
    R"("photo_count":2,"tech_size":"48","price":100e0,"refundable_mask":1,"sale":{"dt":"2025-04-01T10:00:00+03:00"},)"
    R"("recent_sale":true,"currency":"RUB","pretension_info":{"user_comment":"брак","photo_images":["i1"],)"
    R"("video_paths":[],"images":1,"videos":0,"order_dt":"2025-03-01T00:00:00Z","availability_status":1,)"
    R"("status_id":2}})";

// The output must equal the input byte for byte, so every document lists its keys in the order of
// the record's field list and spells out nulls. A null list and an empty list are different values
// and must both survive. Decimals keep coefficient and exponent: 12345e-2 stays as it is and does
// not become 123.45.
TEST(ReturnRecords, RoundTripByteForByte) {
  // Each case holds its own instantiation of RoundTrip behind one function type, which lets a
  // single loop cover unrelated records.
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> trip;
    std::string doc;
  } cases[] = {
      {"ReturnGoodsInput", RoundTrip<ReturnGoodsInput>,
       R"({"qxUserId":"u1","dateFrom":"2025-04-01T00:00:00Z","dateTo":null})"},
      {"SaleDto", RoundTrip<SaleDto>,
       R"({"uid":"s1","storned_uid":null,"qxuser_id":7,"user_id":"u1","tran_dt":"2025-04-01T10:00:00+03:00",)"
       R"("currency":"643","office_id":100,"dtask_id":null,"courier_id":null,"dt":"2025-04-01T10:00:00Z",)"
       R"("employee_id":5,"source_doc_type_id":1,"wd_shift_id":2,"sale":[{"rid":4,"srid":"r.4","shk_id":2,)"
       R"("chrt_id":5,"nm_id":6,"price":12345e-2,"barcode":"b","qxsticker_id":3,"no_return_map":0,)"
       R"("tnved_cod":"t","bonus_size":0e0,"vat":20,"sale_id":1}],"payment":[{"payment_sum":12345e-2,)"
       R"("payment_id":9,"payment_type_id":1}],"service":[{"serv_type":"delivery","price":99.5,"serv_id":1,)"
       R"("qxsrv_id":2}]})"},
      {"ProductDto", RoundTrip<ProductDto>,
       R"({"chrt_id":5,"tnved_cod":"t","no_return_map":1,"photo_count":3,"subject_id":9,"brand_name":"B",)"
       R"("imt_name":"Куртка","tech_size":"48","nm_id":6,"imt_id":7,"root_subject_id":8,"imt_descr_name":"d",)"
       R"("article":"A1","contents":"c","color":"red"})"},
      {"ReturnGood full", RoundTrip<ReturnGood>,
       R"({"saleUid":"s1","dt":"2025-04-09T13:05:07Z","saleId":1,"shkId":2,"stickerId":3,"rid":4,"barcode":"b",)"
       R"("chrtId":5,"article":null,"size":"48","brandName":"B","name":"Куртка","color":"red","contents":"c",)"
       R"("description":"d","price":12345e-2,"bonusSize":0e0,"vat":20,"tnvedCode":"t","imgUrls":["u1"],)"
       R"("siteUrl":"s","canReturn":true,"noReturnMsg":null,"pretentionId":null,"reasonId":2,"comment":null,)"
       R"("noBarcode":false,"returnServicePrice":null,"claim":{"id":1,"rid":4,"dt":null,"status":2,)"
       R"("latest":true,"photos":["p"],"user_comment":"x","isApproved":true}})"},
      {"ReturnGood bare", RoundTrip<ReturnGood>,
       R"({"saleUid":null,"dt":null,"saleId":null,"shkId":null,"stickerId":null,"rid":null,"barcode":null,)"
       R"("chrtId":null,"article":null,"size":null,"brandName":null,"name":null,"color":null,"contents":null,)"
       R"("description":null,"price":null,"bonusSize":null,"vat":null,"tnvedCode":null,"siteUrl":null,)"
       R"("canReturn":null,"noReturnMsg":null,"pretentionId":null,"reasonId":null,"comment":null,)"
       R"("noBarcode":null,"returnServicePrice":null})"},
      {"CreateReturnModel", RoundTrip<CreateReturnModel>,
       R"({"qxUserId":"u1","returnRequests":[{"uid":"s1","dt":"2025-04-01","goods":[],"possiblePayments":null,)"
       R"("payments":[{"paymentTypeId":16,"paymentSum":5e0,"bankName":"Банк","bankAccount":"40817"}]}]})"},
      {"CreateReturnInput", RoundTrip<CreateReturnInput>,
       R"({"uid":"s1","shk":[{"shk":2,"chrt":5,"rid":4,"price":12345e-2,"vat":20,"tnvedCode":"t","reasonId":2,)"
       R"("comment":"Не подошел товар","pretensionId":null,"withoutBarcode":false}],"payment":[{"payment_sum":5e0,)"
       R"("payment_type":16,"context":{"account":"40817","bank_name":"Банк"}}]})"},
      {"CreateReturnResultDto", RoundTrip<CreateReturnResultDto>, R"({"requestID":77})"},
      {"CreateReturnError_t", RoundTrip<CreateReturnError_t>, R"({"error":"нет","code":4})"},
      {"ReturnCreateOut_t", RoundTrip<ReturnCreateOut_t>, R"({"requestShk":"2","requestId":77})"},
      {"ReturnGoodDtoV2", RoundTrip<ReturnGoodDtoV2>, kReturnGoodDtoV2},
      {"ReturnGoodV3", RoundTrip<ReturnGoodV3>,
       R"({"dt":"2025-04-01T10:00:00+03:00","shkId":1,"rid":2,"srid":"r.2","qxStickerId":3,"barcode":"b",)"
       R"("nmId":6,"name":"n","brandName":null,"description":null,"contents":"","colors":"a,b","siteUrl":"s",)"
       R"("imgUrls":[],"size":null,"price":1e0,"canReturn":false,"noReturnMsg":"Вещь уже возвращалась",)"
       R"("recent_sale":null,"currency":"RUB","pretensionInfo":{"userComment":"c","images":null,"videos":["v"],)"
       R"("orderDt":null,"availabilityStatus":1,"statusId":2}})"},
      {"ReturnClaimDto", RoundTrip<ReturnClaimDto>,
       R"({"shk_id":1,"rid":2,"srid":"r","qxsticker_id":3,"barcode":"b","chrt_id":4,"chrt_info":"n",)"
       R"("brand_name":"B","description":"d","contents":["c"],"colors":[],"nm_id":6,"photo_count":1,)"
       R"("tech_size":"48","price":5e0,"pretension_id":8,"order_dt":"2025-03-01T00:00:00Z","photo_images":["i"],)"
       R"("video_paths":null,"user_comment":"брак","status_id":1,"availability_status":2})"},
      {"ReturnClaim", RoundTrip<ReturnClaim>,
       R"({"dt":null,"shkId":1,"rid":2,"srid":"r","qxStickerId":3,"barcode":"b","name":"n","brandName":"B",)"
       R"("description":"d","contents":"c","colors":"","siteUrl":"s","imgUrls":["i"],"size":"48","price":5e0,)"
       R"("canReturn":true,"noReturnMsg":null,"pretentionId":8,"pretentionImages":null,"pretentionVideos":[],)"
       R"("userComment":"брак","statusId":1,"availabilityStatus":2})"},
      {"CreateReturnModelInV2", RoundTrip<CreateReturnModelInV2>,
       R"({"userId":"u1","rids":[{"rid":4,"srid":"r.4","pretentionId":null,"reason_id":2,"comment":"мал"}]})"},
      {"CreateReturnModelOutV2", RoundTrip<CreateReturnModelOutV2>,
       R"({"user_id":"u1","office_id":100,"need_to_place_goods":true,"orders":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.trip(c.doc), c.doc) << c.name;
}

// Item and card deliberately disagree on nm_id, 999 against 123456789, and the expected links
// carry the card's number. Neither document has a no_return_map, and the good comes out
// returnable. The article stays null although the card has one.
TEST(ReturnV1, GoodFromSaleAndCard) {
  SaleItemDto item;
  ASSERT_TRUE(base::FromJson(R"({"rid":4,"srid":"r.4","shk_id":2,"chrt_id":5,"nm_id":999,"price":12345e-2,)"
                             R"("barcode":"b","qxsticker_id":3,"tnved_cod":"t","bonus_size":10e0,"vat":20,"sale_id":1})",
                             item));
  ProductDto card;
  ASSERT_TRUE(base::FromJson(R"({"chrt_id":5,"photo_count":2,"brand_name":"B","imt_name":"Куртка","tech_size":"48",)"
                             R"("nm_id":123456789,"imt_descr_name":"d","article":"A1","contents":"c","color":"red"})",
                             card));
  const null::Time dt{base::Time::Date(2025, 4, 9, 13, 5, 7, 0), true};
  // The country differs from the Office default, so a link built without this argument would not
  // match.
  auto g = NewReturnGood({"s1", true}, dt, item, card, {"KZ", true});
  EXPECT_EQ(*base::ToJson(g),
            R"({"saleUid":"s1","dt":"2025-04-09T13:05:07Z","saleId":1,"shkId":2,"stickerId":3,"rid":4,"barcode":"b",)"
            R"("chrtId":5,"article":null,"size":"48","brandName":"B","name":"Куртка","color":"red","contents":"c",)"
            R"("description":"d","price":12345e-2,"bonusSize":10e0,"vat":20,"tnvedCode":"t","imgUrls":[")" +
                NewSiteProductImageURL(123456789, 1) + R"(",")" + NewSiteProductImageURL(123456789, 2) +
                R"("],"siteUrl":")" + NewSiteProductURL({"KZ", true}, {123456789, true}).Data +
                R"(","canReturn":true,"noReturnMsg":null,"pretentionId":null,"reasonId":null,"comment":null,)"
                R"("noBarcode":null,"returnServicePrice":null})");
  // The count is 2^40, about a trillion. The builder must cap the number of image links at
  // kMaxPhotoCount, or one bad card would exhaust memory.
  card.Photo_count = {std::int64_t{1} << 40, true};  // a card with a bad count
  EXPECT_EQ(NewReturnGood({"s1", true}, dt, item, card, {"KZ", true}).ImgUrls.size(),
            static_cast<std::size_t>(kMaxPhotoCount));
  // The mask 6 is binary 110: it shares nothing with bit 1 but does share bit 2. A bit of 0
  // overlaps no mask, so it always counts as returnable.
  EXPECT_TRUE(ReturnGood::IsReturnable(6, 1));
  EXPECT_FALSE(ReturnGood::IsReturnable(6, 2));
  EXPECT_TRUE(ReturnGood::IsReturnable(0, 0));
}

// A payment with its bank fields left null. The sum is passed as a whole decimal, so a test can
// also give a null one.
ReturnPayment Pay(std::int64_t type, null::Decimal64 sum) {
  ReturnPayment p;
  p.PaymentTypeId = {type, true};
  p.PaymentSum = sum;
  return p;
}

TEST(ReturnV1, PaymentSumIsExact) {
  // The sums are 100.50, 20 and 0.001. Aligned to the smallest exponent, -3, they are 100500,
  // 20000 and 1, which add up to 120501e-3 with no rounding.
  auto total = PaymentSum({Pay(1, {10050, -2, true}), Pay(1, {20, 0, true}), Pay(1, {1, -3, true})});
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, (null::Decimal64{120501, -3, true}));
  // No payments give a valid zero, not a null.
  EXPECT_EQ(*PaymentSum({}), (null::Decimal64{0, 0, true}));
  // A positive exponent is expanded: 5e2 comes back as 500e0.
  EXPECT_EQ(*PaymentSum({Pay(1, {5, 2, true})}), (null::Decimal64{500, 0, true}));

  // One null sum fails the whole total, even after a good one. The check is for a prefix only,
  // since rfind from position 0 matches nowhere else, and leaves the rest of the reader's message
  // open.
  auto null_sum = PaymentSum({Pay(1, {5, 0, true}), Pay(1, {})});
  ASSERT_FALSE(null_sum);
  EXPECT_EQ(null_sum.error().Text().rfind("\"null\" - ", 0), 0u) << null_sum.error().Text();

  // Three ways past 64 bits: adding 1 to the largest value; aligning 1 to exponent -19, which
  // needs 10^19 while the limit is about 9.2 * 10^18; and going one below the smallest value.
  for (const auto& overflow : std::vector<std::vector<ReturnPayment>>{
           {Pay(1, {INT64_MAX, 0, true}), Pay(1, {1, 0, true})},
           {Pay(1, {1, 0, true}), Pay(1, {1, -19, true})},
           {Pay(1, {INT64_MIN + 1, 0, true}), Pay(1, {-2, 0, true})},
       }) {
    auto r = PaymentSum(overflow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "decimal overflow");
  }
  // Zero aligns to any exponent.
  EXPECT_EQ(*PaymentSum({Pay(1, {0, 0, true}), Pay(1, {7, -30, true})}), (null::Decimal64{7, -30, true}));
}

// Type 1 already has 100.50 as a possible payment and gains 20; type 16 comes twice, as 0 and 5.
// Three additions to one existing entry must therefore leave two entries.
TEST(ReturnV1, AddPaymentsTotalsPerType) {
  ReturnRequest r;
  r.PossiblePayments = std::vector<ReturnPayment>{Pay(1, {10050, -2, true})};
  // Only this payment has a bank name, to show that the totalled entries do not carry bank details
  // over.
  ReturnPayment bank = Pay(16, {5, 0, true});
  bank.BankName = {"Банк", true};
  ASSERT_TRUE(r.AddPayments({Pay(16, {0, 0, true}), Pay(1, {20, 0, true}), bank}));
  ASSERT_EQ(r.PossiblePayments->size(), 2u);
  // Keyed by type, so the totals are checked without depending on the order of the entries.
  std::map<std::int64_t, null::Decimal64> by_type;
  for (const auto& p : *r.PossiblePayments) {
    by_type[p.PaymentTypeId.Data] = p.PaymentSum;
    EXPECT_FALSE(p.BankName.Valid);
    EXPECT_FALSE(p.BankAccount.Valid);
  }
  EXPECT_EQ(by_type[1], (null::Decimal64{12050, -2, true}));  // 120.50
  EXPECT_EQ(by_type[16], (null::Decimal64{5, 0, true}));

  // The null sum of type 2 stops the totalling. Type 1 was finished before it and stays; type 3
  // comes after it and is left out. The request starts with no possible payments at all, so the
  // call also has to create the list.
  ReturnRequest bad;
  auto st = bad.AddPayments({Pay(1, {5, 0, true}), Pay(2, {}), Pay(3, {1, 0, true})});
  ASSERT_FALSE(st);
  ASSERT_EQ(bad.PossiblePayments->size(), 1u);
  EXPECT_EQ(bad.PossiblePayments->at(0).PaymentTypeId, (null::Int64{1, true}));
}

// The four goods cover the comment rule. With reason 2, a missing or an empty comment is replaced
// by the default text and a given one is kept; with reason 3 a missing comment stays null. Of the
// payments, only the chosen ones are sent, so type 99 must not appear, and type 1 loses the bank
// details it came with because only type 16 may pass them on.
TEST(ReturnV1, CreateRequestForTheRefundService) {
  // The request's date is a plain string here, so "x" reads without error.
  ReturnRequest r;
  ASSERT_TRUE(base::FromJson(
      R"({"uid":"s1","dt":"x","goods":[)"
      R"({"shkId":1,"chrtId":5,"rid":4,"price":12345e-2,"vat":20,"tnvedCode":"t","reasonId":2,"pretentionId":8,"noBarcode":true},)"
      R"({"shkId":2,"reasonId":2,"comment":"мал"},{"shkId":3,"reasonId":2,"comment":""},{"shkId":4,"reasonId":3}],)"
      R"("possiblePayments":[{"paymentTypeId":99,"paymentSum":1e0}],)"
      R"("payments":[{"paymentTypeId":16,"paymentSum":5e0,"bankName":"Банк","bankAccount":"40817"},)"
      R"({"paymentTypeId":1,"paymentSum":1e0,"bankName":"Банк","bankAccount":"40817"}]})",
      r));
  auto in = NewCreateReturnInput(r);
  EXPECT_EQ(*base::ToJson(in),
            R"({"uid":"s1","shk":[)"
            R"({"shk":1,"chrt":5,"rid":4,"price":12345e-2,"vat":20,"tnvedCode":"t","reasonId":2,)"
            R"("comment":"Не подошел товар","pretensionId":8,"withoutBarcode":true},)"
            R"({"shk":2,"chrt":null,"rid":null,"price":null,"vat":null,"tnvedCode":null,"reasonId":2,)"
            R"("comment":"мал","pretensionId":null,"withoutBarcode":null},)"
            R"({"shk":3,"chrt":null,"rid":null,"price":null,"vat":null,"tnvedCode":null,"reasonId":2,)"
            R"("comment":"Не подошел товар","pretensionId":null,"withoutBarcode":null},)"
            R"({"shk":4,"chrt":null,"rid":null,"price":null,"vat":null,"tnvedCode":null,"reasonId":3,)"
            R"("comment":null,"pretensionId":null,"withoutBarcode":null}],)"
            R"("payment":[{"payment_sum":5e0,"payment_type":16,"context":{"account":"40817","bank_name":"Банк"}},)"
            R"({"payment_sum":1e0,"payment_type":1,"context":{"account":null,"bank_name":null}}]})");
  // Missing goods and payments become empty lists, not nulls, because the outgoing record holds
  // plain vectors.
  EXPECT_EQ(*base::ToJson(NewCreateReturnInput(ReturnRequest{})), R"({"uid":null,"shk":[],"payment":[]})");
}

// The same claim is reused, so each call must overwrite what the last one set. Status 3 gives a
// valid false, while a null status makes the approval null as well, which keeps "refused" apart
// from "unknown".
TEST(ReturnV1, ClaimStatus) {
  Claim c;
  c.SetStatus({2, true});
  EXPECT_EQ(c.Status__, (null::Int64{2, true}));
  EXPECT_EQ(c.IsApproved, (null::Bool{true, true}));
  c.SetStatus({3, true});
  EXPECT_EQ(c.IsApproved, (null::Bool{false, true}));
  c.SetStatus({});
  EXPECT_FALSE(c.Status__.Valid);
  EXPECT_FALSE(c.IsApproved.Valid);
}

// Only a mask of exactly 1 is returnable: 33 has bit 1 set too, yet is refused with the message of
// bit 32. When several bits are set one message wins: 6 gives that of bit 4 over bit 2, and 24
// that of bit 8 over bit 16. A mask of 0, a null one and the unlisted bit 64 are refused without a
// message.
TEST(ReturnV2, RefundableMask) {
  struct Case {
    null::Int64 mask;
    bool can;
    null::String msg;
  } cases[] = {
      {{1, true}, true, {}},
      {{6, true}, false, {"Товар не подлежит возврату", true}},
      {{0, true}, false, {}},
      {{}, false, {}},
      {{2, true}, false, {"Вещь уже возвращалась", true}},
      {{24, true}, false, {"Возврат поставщику", true}},
      {{16, true}, false, {"Истекла дата возврата", true}},
      {{33, true}, false, {"Документ продажи не найден", true}},
      {{64, true}, false, {}},
  };
  for (const auto& c : cases) {
    ReturnGoodDto d;
    d.RefundableMask = c.mask;
    auto g = NewReturnGoodV2(Office(), d);
    // The verdict must be valid even for a null mask, so the screen gets true or false and never
    // null.
    EXPECT_EQ(g.CanReturn, (null::Bool{c.can, true})) << c.mask.String();
    EXPECT_EQ(g.NoReturnMsg, c.msg) << c.mask.String();
  }
}

// One document feeds both builders, and the shared expected text shows where they differ: the
// second generation leaves nmId and recent_sale null, the third fills them. Contents are joined
// with a comma and no space, and null colors become an empty string, not null.
TEST(ReturnV2, GoodsOfBothGenerations) {
  ReturnGoodDtoV2 dto;
  ASSERT_TRUE(base::FromJson(kReturnGoodDtoV2, dto));
  auto v2 = NewReturnGoodV2(Office("KZ"), dto.ReturnGoodDto);
  auto v3 = NewReturnGoodV3(Office("KZ"), dto);
  const std::string common =
      R"({"dt":"2025-04-01T10:00:00+03:00","shkId":1,"rid":2,"srid":"r.2","qxStickerId":3,"barcode":"b",)"
      R"("nmId":%NM%,"name":"Куртка","brandName":"B","description":"d","contents":"хлопок,шерсть","colors":"",)"
      R"("siteUrl":")" +
      NewSiteProductURL({"KZ", true}, {123456789, true}).Data + R"(","imgUrls":[")" +
      NewSiteProductImageURL(123456789, 1) + R"(",")" + NewSiteProductImageURL(123456789, 2) +
      R"("],"size":"48","price":100e0,"canReturn":true,"noReturnMsg":null,"recent_sale":%RS%)";
  // Fills the two placeholders in a copy of the shared text. Both are four characters long, which
  // is the length replace is given. The closing brace is left to the caller, since the third
  // generation has more keys to add.
  auto with = [&](std::string nm, std::string rs) {
    std::string s = common;
    s.replace(s.find("%NM%"), 4, nm);
    s.replace(s.find("%RS%"), 4, rs);
    return s;
  };
  EXPECT_EQ(*base::ToJson(v2), with("null", "null") + "}");
  EXPECT_EQ(*base::ToJson(v3),
            with("123456789", "true") +
                R"(,"currency":"RUB","pretensionInfo":{"userComment":"брак","images":["i1"],"videos":[],)"
                R"("orderDt":"2025-03-01T00:00:00Z","availabilityStatus":1,"statusId":2}})");

  // Now a good with neither a claim nor a sale date.
  dto.PretensionInfo.reset();
  dto.ReturnGoodDto.Sale.Dt = {};
  // The builder reads the clock itself, so its date can only be bounded by readings taken just
  // before and after the call.
  const auto before = base::Time::Now();
  auto bare = NewReturnGoodV3(Office(), dto);
  const auto after = base::Time::Now();
  EXPECT_FALSE(bare.PretensionInfo.has_value());
  ASSERT_TRUE(bare.ReturnGoodV2.Dt.Valid);  // no sale date: the current time
  EXPECT_GE(bare.ReturnGoodV2.Dt.Data, before);
  EXPECT_LE(bare.ReturnGoodV2.Dt.Data, after);
  // A missing claim is still written, as null; the key is not dropped.
  EXPECT_NE(base::ToJson(bare)->find(R"("pretensionInfo":null)"), std::string::npos);
}

// The document has no order_dt, and the claim's date stays null, whereas a good without a sale
// date gets the current time. Image and video lists pass through unchanged, so null videos remain
// null while null colors become an empty string.
TEST(ReturnV2, ClaimOnTheScreen) {
  ReturnClaimDto d;
  ASSERT_TRUE(base::FromJson(
      R"({"shk_id":1,"rid":2,"srid":"r","qxsticker_id":3,"barcode":"b","chrt_id":4,"chrt_info":"n","brand_name":"B",)"
      R"("description":"d","contents":["c1","c2"],"colors":null,"nm_id":6,"photo_count":1,"tech_size":"48",)"
      R"("price":5e0,"pretension_id":8,"photo_images":["i"],"video_paths":null,"user_comment":"брак",)"
      R"("status_id":1,"availability_status":2})",
      d));
  auto c = NewReturnClaim(Office(), d);
  EXPECT_EQ(*base::ToJson(c),
            R"({"dt":null,"shkId":1,"rid":2,"srid":"r","qxStickerId":3,"barcode":"b","name":"n","brandName":"B",)"
            R"("description":"d","contents":"c1,c2","colors":"","siteUrl":")" +
                NewSiteProductURL({"RU", true}, {6, true}).Data + R"(","imgUrls":[")" + NewSiteProductImageURL(6, 1) +
                R"("],"size":"48","price":5e0,"canReturn":true,"noReturnMsg":null,"pretentionId":8,)"
                R"("pretentionImages":["i"],"pretentionVideos":null,"userComment":"брак","statusId":1,)"
                R"("availabilityStatus":2})");
}

}  // namespace
}  // namespace models
