/*
 * Checks the notification records and the pay rows: that their JSON survives reading and writing
 * unchanged, and that the conversions give the rows the screens expect. Conversions that depend on
 * time get the fixed kNow, so the results do not change with the day the tests run. Expected JSON
 * is compared as whole text, which pins key names, key order and nulls as well as values.
 */
#include "internal/models/notification.h"

#include <gtest/gtest.h>

#include "internal/models/pay.h"

namespace models {
namespace {

// Noon at UTC+3; the offset is given in seconds and shows up as "+03:00" in the expected JSON.
const base::Time kNow = base::Time::Date(2025, 4, 9, 12, 0, 0, 0, 3 * 3600);

TEST(Notifications, RoundTrip) {
  // The two times use different offsets, "Z" and "+03:00", and each must be written back with its
  // own.
  const std::string resp =
      R"({"list":[{"title":"T","created_at":"2025-04-08T10:00:00Z","sent_at":"2025-04-09T13:05:07+03:00",)"
      R"("msg_id":5,"msg_type_id":1,"msg_subtype_id":13}],"total":1})";
  MsgHeaderRespV2_t r;
  ASSERT_TRUE(base::FromJson(resp, r));
  EXPECT_EQ(*base::ToJson(r), resp);

  // A null list and an empty one must each be written back as they came. The second read goes into
  // the same record, so it also has to turn the missing list into a present, empty one.
  MsgHeaderRespV2_t empty;
  ASSERT_TRUE(base::FromJson(R"({"list":null,"total":0})", empty));
  EXPECT_FALSE(empty.List.has_value());
  EXPECT_EQ(*base::ToJson(empty), R"({"list":null,"total":0})");
  ASSERT_TRUE(base::FromJson(R"({"list":[],"total":0})", empty));
  EXPECT_EQ(*base::ToJson(empty), R"({"list":[],"total":0})");

  // The nested payload must come back as the same JSON, not as a quoted string.
  const std::string body = R"({"msg_id":5,"payload_json":{"a":[1,2]},"payload_text":"текст"})";
  MsgBodyV2_t b;
  ASSERT_TRUE(base::FromJson(body, b));
  EXPECT_EQ(*base::ToJson(b), body);
}

// Each number is tried against both tables: 9 and 25 are known only as subtypes, 13 and -1 in
// neither, so these come back in decimal where no name exists.
TEST(Notifications, TypeNames) {
  struct Case {
    null::Int64 n;
    null::String type, subtype;
  };
  const Case cases[] = {
      {{1, true}, {"Инструкция", true}, {"Настройка сканера", true}},
      {{6, true}, {"Инструкция", true}, {"Отчеты", true}},
      {{2, true}, {"Оповещение", true}, {"Способы оплаты", true}},
      {{3, true}, {"Обновление ПО", true}, {"Курьеры", true}},
      {{9, true}, {"9", true}, {"Прием товара", true}},
      {{13, true}, {"13", true}, {"13", true}},
      {{25, true}, {"25", true}, {"Работа с возвратами", true}},
      {{-1, true}, {"-1", true}, {"-1", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageType(c.n), c.type) << c.n.Data;
    EXPECT_EQ(MessageSubType(c.n), c.subtype) << c.n.Data;
  }
  EXPECT_FALSE(MessageType(null::Int64{}).Valid);
  EXPECT_FALSE(MessageSubType(null::Int64{}).Valid);
}

TEST(Notifications, HeadersAndNewness) {
  // Gives a send time the stated duration before kNow; a negative duration lies in the future.
  auto sent = [](base::Duration before) { return null::Time{kNow.Add(-before), true}; };
  // The fifth header is left without a send time, the case that must not count as new.
  std::vector<MsgHeaderV2_t> headers(5);
  headers[0].Sent_at = sent(std::chrono::hours(71));
  headers[1].Sent_at = sent(std::chrono::hours(73));
  headers[2].Sent_at = sent(-std::chrono::hours(24));  // dated tomorrow
  headers[3].Sent_at = sent(std::chrono::hours(72));
  headers[0].Msg_id = {5, true};
  headers[0].Title = {"T", true};
  headers[0].Msg_type_id = {2, true};
  headers[0].Msg_subtype_id = {13, true};

  auto out = NotificationHeaderV2ToV1(headers, kNow);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 5u);
  // In order: 71 hours old, 73 hours old, dated tomorrow, exactly 72 hours old, no send time.
  const bool want_new[] = {true, false, true, true, false};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*out)[i].IsNew, (null::Bool{want_new[i], true})) << i;
  }
  // The dt is kNow less 71 hours: three days back is 6 April 12:00, and one hour later is 13:00.
  // Subtype 13 has no name and appears as "13".
  EXPECT_EQ(*base::ToJson((*out)[0]),
            R"({"id":5,"title":"T","dt":"2025-04-06T13:00:00+03:00","messageType":"Оповещение",)"
            R"("instructionType":"13","rv":null,"isNew":true,"isDeleted":null,"body":null})");
  EXPECT_FALSE(NotificationHeaderV2ToV1({}, kNow).has_value());
  EXPECT_EQ(*base::ToJson(NotificationHeaderV2ToV1({}, kNow)), "null");
}

// The given id 77 must win over the header's 1, the payload text becomes the body, and the payload
// JSON appears nowhere. The subtype is left unset and must be written as null, not as a number.
TEST(Notifications, Body) {
  MsgHeaderV2_t h;
  h.Msg_id = {1, true};
  h.Title = {"T", true};
  h.Sent_at = {kNow, true};
  h.Msg_type_id = {3, true};
  const NotificationHeader1 n = NotificationBodyV2ToV1({77, true}, base::RawJson{R"({"x":1})"}, {"текст", true}, h, kNow);
  EXPECT_EQ(*base::ToJson(n),
            R"({"id":77,"title":"T","dt":"2025-04-09T12:00:00+03:00","messageType":"Обновление ПО",)"
            R"("instructionType":null,"rv":null,"isNew":true,"isDeleted":null,"body":"текст"})");
}

// One count in the row is null and must reach the screen row as null, not 0.
TEST(Pay, RoundTripAndScreenRows) {
  const std::string row =
      R"({"date":"2025-04-09T00:00:00+03:00","office_id":7,"office_rating":4.75,"source_type":1,"by_office":{)"
      R"("sale_sum":1500.5,"sale_count":3,"cancel_count":1,"cancel_sum":10,"return_count":2,"return_sum":20.25,)"
      R"("return_count_by_sold_office":1,"return_sum_by_sold_office":5,"on_place_count":9,)"
      R"("sale_nm_144377946_cnt":1,"sale_nm_144376875_cnt":2,"sale_nm_144377664_cnt":null,"sale_nm_157080896_cnt":4}})";
  PaysByOffice_t p;
  ASSERT_TRUE(base::FromJson(row, p));
  EXPECT_EQ(*base::ToJson(p), row);

  PaysByOffice_t couriers;
  couriers.Source_type = {2, true};
  const PaysByOffice_t unknown;
  const auto out = PaysByOfficeUlvo({p, couriers, unknown});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(*base::ToJson(out[0]),
            R"({"dt":"2025-04-09T00:00:00+03:00","officeId":7,"saleSum":1500.5,"returnSum":20.25,"cancelSum":10,)"
            R"("returnSumBySoldOffice":5,"saleCount":3,"returnCount":2,"cancelCount":1,"returnCountBySoldOffice":1,)"
            R"("sourceType":"ПВЗ","onPlaceСount":9,"officeRating":4.75,"saleNm144377946Cnt":1,"saleNm144376875Cnt":2,)"
            R"("saleNm144377664Cnt":null,"saleNm157080896Cnt":4})");
  EXPECT_EQ(out[1].SourceType, (null::String{"Курьеры", true}));
  // A missing source type takes the courier text but stays null.
  EXPECT_EQ(out[2].SourceType, (null::String{"Курьеры", false}));
  EXPECT_EQ(*base::ToJson(PaysByOfficeUlvo({})), "[]");
}

}  // namespace
}  // namespace models
