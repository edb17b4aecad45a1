/*
 * Checks how a courier task's JSON is read, written back and turned into the staff screens' cards,
 * items and views. Most tests parse one shared constant document with five positions, p1 to p5,
 * then compare counts, fields or whole JSON strings with values worked out by hand from it. Each
 * test parses its own copy, so a test may change records without touching the others. The
 * positions are also picked by index, so adding, moving or editing one in the shared document
 * shifts the expected numbers in several tests at once.
 */
#include "internal/models/courier.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/record.h"

namespace models {
namespace {

// The office has a fixed country, which the site links are built from; only the hiding of names
// varies, so a test can build the same card or view with the courier's name open and masked.
WebUser_t Office(bool hide_names) {
  WebUser_t u;
  u.OfficeCountry_ = {"RU", true};
  u.HideNames_ = hide_names;
  return u;
}

// Keys stand in the order of the record's field table and absent values are written out as null,
// because the round-trip test compares the text byte for byte. Only the shk id differs between
// items. The two contents entries, the photo count of 2 and the nm_id come back in the item test
// as a joined string, two image links and a site link.
std::string Info(std::int64_t shk) {
  return R"({"shk":)" + std::to_string(shk) +
         R"(,"qxsticker_id":11,"barcode":"b1","chrt_info":"Куртка","sf_package_id":null,"nm_id":123456789,)"
         R"("photo_count":2,"brand_name":"B","contents":["хлопок","шерсть"],"tech_size":"48","colors":null,)"
         R"("description":null,"is_adult":false})";
}

// Must stay above the task document, which is built from it: constants of one source file are
// initialized in the order they are defined. The type here is a bare 4, while p1 spells out its
// own location with a quoted "4", so both spellings go through the same counters.
const std::string kAtCourier = R"({"id":77,"type":4,"location_name":"Курьер 77"})";

// Two customers: a failed delivery (reason 201, type quoted), a taken return without item
// info, a postponed delivery without location, a postponed delivery and a failed delivery.
const std::string kTask =
    R"({"id":123,"uid":"T-1","task_status":3,"shipping_method":1,"deliveries":[)"
    R"({"recipient_id":"u1","customer_name":"Иван","address_id":5,"address_type":1,"address_name":"ул. 1",)"
    R"("positions":[)"
    R"({"id":"r.1","uid":"p1","type":0,"status":{"is_success":false,"unsuccess_reason":201},"info":)" +
    Info(1001) + R"(,"location":{"id":77,"type":"4","location_name":"Курьер 77"},)"
    R"("inventory_info":[{"inventory_status_id":1}]},)"
    R"({"id":5,"uid":"p2","type":1,"status":{"is_success":true,"unsuccess_reason":null},"info":null,)"
    R"("location":)" + kAtCourier + R"(,"inventory_info":[{"inventory_status_id":2}]},)"
    R"({"id":"r.3","uid":"p3","type":0,"status":{"is_success":false,"unsuccess_reason":13},"info":)" +
    Info(1003) + R"(,"location":null,"inventory_info":null}],"sm_id":7,"receive_dt":"2025-04-09T10:00:00Z"},)"
    R"({"recipient_id":"u2","customer_name":"Анна","address_id":6,"address_type":2,"address_name":"ул. 2",)"
    R"("positions":[)"
    R"({"id":"r.4","uid":"p4","type":0,"status":{"is_success":false,"unsuccess_reason":13},"info":)" +
    Info(1004) + R"(,"location":)" + kAtCourier + R"(,"inventory_info":[]},)"
    R"({"id":"r.5","uid":"p5","type":0,"status":{"is_success":false,"unsuccess_reason":5},"info":)" +
    Info(1005) + R"(,"location":)" + kAtCourier + R"(,"inventory_info":[{"inventory_status_id":1},)"
    R"({"inventory_status_id":2}]}],"sm_id":8,"receive_dt":"2025-04-09T11:00:00Z"}],)"
    R"("courier":{"courier_id":"c-9","courier_name":"Пётр","company":"X","phone":"79161234567"},)"
    R"("src_office":{"id":100,"address_name":"Офис"},"code":"K1","foreign_info":{"Yandex":)"
    R"({"foreign_task_status":"s","pickup_code":"PC1","refresh_dt":null}},"create_dt":"2025-04-09T12:00:00Z"})";

// A failed parse is reported with EXPECT because ASSERT cannot be used in a function that returns
// a value. The test then goes on with whatever was read, so look at the parse error first when
// later checks fail too.
CourierTaskDto ReadTask(const std::string& doc = kTask) {
  CourierTaskDto t;
  auto st = base::FromJson(doc, t);
  EXPECT_TRUE(st) << st.error().Text();
  return t;
}

// Flattens the customers in document order, giving p1 to p5 at indexes 0 to 4. The task must have
// deliveries, and each delivery its positions, since both optionals are dereferenced unchecked.
CourierDeliveryPositionDtoList AllPositions(const CourierTaskDto& t) {
  CourierDeliveryPositionDtoList out;
  for (const auto& d : *t.Deliveries) out.insert(out.end(), d.Positions->begin(), d.Positions->end());
  return out;
}

template <class T>
std::string RoundTrip(const std::string& doc) {
  T v;
  // The error text is returned in place of the document, so the caller's comparison fails and
  // prints why the parse failed.
  if (auto st = base::FromJson(doc, v); !st) return st.error().Text();
  return *base::ToJson(v);
}

TEST(CourierRecords, RoundTripByteForByte) {
  EXPECT_EQ(RoundTrip<CourierTaskDto>(kTask), kTask);
  // An absent list or object is written as null, while the office, which is not optional, is still
  // written as an object with null fields. The string id keeps its quotes because ids are held as
  // raw JSON.
  const std::string bare =
      R"({"id":"A-1","uid":null,"task_status":null,"shipping_method":null,"deliveries":null,"courier":null,)"
      R"("src_office":{"id":null,"address_name":null},"code":null,"foreign_info":{"Yandex":null},"create_dt":null})";
  EXPECT_EQ(RoundTrip<CourierTaskDto>(bare), bare);
  const std::string lite = R"({"task_uid":"T-1","task_status":5,"tp":2})";
  EXPECT_EQ(RoundTrip<CourierDeliveryTaskLiteDto>(lite), lite);
  const std::string details =
      R"({"task":{"courierInfo":{"courierId":42,"company":null,"name":"Пётр","phone":null},"taskId":"1",)"
      R"("taskStatus":"Закрыто","taskStatusId":5,"deliveriesCount":1,"deliveryShkCount":2,"returnShkCount":0,)"
      R"("shippingMethodId":null,"taskUid":"T","courierReceiveDt":null},"deliveries":[{"UserId":"u1",)"
      R"("UserName":"Иван","AddressId":5,"Address":"ул. 1","IsPostamat":false,"ReturnPositionsCount":1,)"
      R"("DeliveryPositionsCount":2,"ShksOnPlace":[{"locationType":4,"locationName":"Курьер 77","items":[]}]}],)"
      R"("shksOnPlace":[]})";
  EXPECT_EQ(RoundTrip<CourierTaskDetails>(details), details);
  // A default-made record has to give null for both lists, while the filled document above has
  // "shksOnPlace":[] and must keep it. Null and an empty list are thus different values that both
  // survive a round trip.
  const std::string unfilled = *base::ToJson(CourierTaskDetails{});
  EXPECT_NE(unfilled.find(R"("deliveries":null,"shksOnPlace":null)"), std::string::npos) << unfilled;
  EXPECT_EQ(RoundTrip<CourierTaskDetails>(unfilled), unfilled);
}

TEST(CourierRecords, LooselyTypedIds) {
  struct Case {
    std::string raw;
    std::optional<std::string> task_id;
    std::string courier_id;
  } cases[] = {
      {"123", "123", "123"},
      {R"("A-1")", "A-1", "A-1"},
      {"1.5", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"{}", std::nullopt, ""},
  };
  // The same raw text goes through both id accessors, which differ when nothing can be read: the
  // task id is absent, the courier id is an empty string. 1.5 is a JSON number but not an integer,
  // so it gives no id.
  for (const auto& c : cases) {
    CourierTaskDto t;
    t.TaskId.text = c.raw;
    EXPECT_EQ(t.TaskIdStr(), c.task_id) << c.raw;
    CourierInfoDto ci;
    ci.CourierId.text = c.raw;
    EXPECT_EQ(ci.CourierIdStr(), c.courier_id) << c.raw;
  }
  CourierDeliveryPositionDto p;
  p.Id.text = "7";
  EXPECT_EQ(p.IdAny(), (std::pair<std::optional<std::int64_t>, std::optional<std::string>>{7, std::nullopt}));
  p.Id.text = R"("r.7")";
  EXPECT_EQ(p.IdAny(), (std::pair<std::optional<std::int64_t>, std::optional<std::string>>{std::nullopt, "r.7"}));

  CourierDeliveryPositionLocationDto loc;
  // All outer quotes are stripped before the number is read, so a doubly quoted 4 still gives 4. A
  // lone pair of quotes leaves nothing to read and x is no integer, so both are absent, not 0.
  for (auto [raw, want] : std::initializer_list<std::pair<std::string, std::optional<std::int64_t>>>{
           {"4", 4}, {R"("4")", 4}, {R"(""4"")", 4}, {R"("x")", std::nullopt}, {"", std::nullopt},
           {R"("")", std::nullopt}}) {
    loc.LocationTypeId.text = raw;
    EXPECT_EQ(loc.LocationTypeIdInt(), want) << raw;
  }
}

TEST(CourierViews, ItemStatus) {
  // Type 0 is a real value, a delivery, so a missing type must not be taken for 0: a successful
  // position without a type is pending, not delivered.
  const null::Int64 none, delivery{0, true}, ret{1, true}, other{2, true};
  const null::Bool unknown, yes{true, true}, no{false, true};
  // The outcome is decisive: a delivery with reason 13 but no outcome stays pending. A failed
  // delivery comes back unless its reason is 13, 201 or 202, and that includes one without a
  // reason. A return works the other way round: success means the item was taken and comes back,
  // failure leaves it pending.
  struct Case {
    null::Int64 type;
    null::Bool success;
    null::Int64 reason;
    null::Int64 status;
  } cases[] = {
      {delivery, unknown, {13, true}, CourierItemPending},
      {delivery, yes, {}, CourierItemDelivered},
      {delivery, no, {13, true}, CourierItemPostponed},
      {delivery, no, {201, true}, CourierItemPostponed},
      {delivery, no, {202, true}, CourierItemPostponed},
      {delivery, no, {5, true}, CourierItemReturning},
      {delivery, no, {}, CourierItemReturning},
      {ret, yes, {}, CourierItemReturning},
      {ret, no, {}, CourierItemPending},
      {ret, unknown, {}, CourierItemPending},
      {other, yes, {}, CourierItemPending},
      {none, yes, {}, CourierItemPending},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CourierShk::GetStatus(c.type, c.success, c.reason), c.status)
        << c.type.String() << " " << c.success.String() << " " << c.reason.String();
  }
}

TEST(CourierViews, CountersSkipPositionsWithoutLocation) {
  const auto positions = AllPositions(ReadTask());
  // p1 counts although its location type is quoted, and although reason 201 makes its item status
  // postponed: the counters treat only reason 13 as put off. The two rules are separate, so a
  // change to one does not carry over to the other.
  EXPECT_EQ(ReturnShksCount(positions), 3);  // p1, p2, p5; p3 has no location
  EXPECT_EQ(PostponeShksCount(positions), 1);  // p4
  EXPECT_EQ(ReturnShksCount({}), 0);
}

TEST(CourierViews, TaskCard) {
  const auto task = ReadTask();
  // Items are counted by position type whatever their outcome: four deliveries and one return. The
  // shipping method id is the first customer's sm_id, 7, not the task's own shipping_method, 1.
  // The receive time is the second customer's 11:00, both the last and the latest.
  EXPECT_EQ(*base::ToJson(NewCourierTask(Office(false), task)),
            R"({"courierInfo":{"courierId":"c-9","company":"X","name":"Пётр","phone":"79161234567"},)"
            R"("taskId":"123","taskStatus":"Курьер назначен","taskStatusId":3,"deliveriesCount":2,)"
            R"("deliveryShkCount":4,"returnShkCount":1,"shippingMethodId":7,"taskUid":"T-1",)"
            R"("courierReceiveDt":"2025-04-09T11:00:00Z"})");
  // The mask keeps the first digit and the last four of the eleven-digit phone, with six asterisks
  // between them.
  EXPECT_EQ(NewCourierTask(Office(true), task).CourierInfo.Name, (null::String{"7******4567", true}));

  // Without deliveries the counts are 0, not null, while values that would come from a delivery or
  // the courier are null.
  auto bare = ReadTask(R"({"id":"A-1","task_status":7})");
  EXPECT_EQ(*base::ToJson(NewCourierTask(Office(false), bare)),
            R"({"courierInfo":{"courierId":null,"company":null,"name":null,"phone":null},"taskId":"A-1",)"
            R"("taskStatus":"Неизвестно","taskStatusId":7,"deliveriesCount":0,"deliveryShkCount":0,)"
            R"("returnShkCount":0,"shippingMethodId":null,"taskUid":null,"courierReceiveDt":null})");

  // The index in this array is the status number, so the order matters. The checks after the loop
  // cover both sides of the range, -1 and 6, and a missing status, which is named like 0.
  const char* names[] = {"Создано", "На сборке", "Подготовлено", "Курьер назначен", "В работе", "Закрыто"};
  for (std::int64_t s = 0; s < 6; ++s) EXPECT_EQ(CourierTaskStatusName({s, true}), names[s]);
  EXPECT_EQ(CourierTaskStatusName({}), "Создано");
  EXPECT_EQ(CourierTaskStatusName({-1, true}), "Неизвестно");
  EXPECT_EQ(CourierTaskStatusName({6, true}), "Неизвестно");
}

TEST(CourierViews, ItemsOfPositions) {
  const auto task = ReadTask();
  const auto positions = AllPositions(task);
  const null::Int64 office{100, true};
  const null::String country{"RU", true};

  // Expected links come from the same URL builders, so this checks which product and photo numbers
  // are passed, not the form of a link. Photos are numbered from 1, and status 3 follows from
  // reason 201.
  auto p1 = NewCourierShk4(office, {"u1", true}, {"Иван", true}, positions[0], country);
  EXPECT_EQ(*base::ToJson(p1),
            R"({"officeId":100,"shkType":0,"srid":"r.1","statusId":3,"shkId":1001,"safePackId":null,)"
            R"("stickerId":11,"barcode":"b1","name":"Куртка","size":"48","brandName":"B",)"
            R"("contents":"хлопок,шерсть","imgUrls":[")" +
                NewSiteProductImageURL(123456789, 1) + R"(",")" + NewSiteProductImageURL(123456789, 2) +
                R"("],"siteUrl":")" + NewSiteProductURL(country, {123456789, true}).Data +
                R"(","userId":"u1","userName":"Иван","locationType":4,"locationName":"Курьер 77"})");

  auto many = positions[0];
  // 2^40 is over a trillion, so without the cap the item would try to build that many links.
  many.Info->PhotoCount = {std::int64_t{1} << 40, true};  // a card with a bad count
  EXPECT_EQ(NewCourierShk4(office, {"u1", true}, {"Иван", true}, many, country).ImgUrls.size(),
            static_cast<std::size_t>(kMaxPhotoCount));

  // A return's place is named after the customer, even though the position itself has a location
  // name. With no item info the site link is still built, from a missing product id.
  auto p2 = NewCourierShk4(office, {"u1", true}, {"Иван", true}, positions[1], country);
  EXPECT_FALSE(p2.Srid.Valid);  // a numeric id is no order position id
  EXPECT_EQ(p2.StatusId, CourierItemReturning);
  EXPECT_FALSE(p2.ShkId.Valid);
  EXPECT_FALSE(p2.Contents.Valid);
  EXPECT_TRUE(p2.ImgUrls.empty());
  EXPECT_EQ(p2.SiteUrl, NewSiteProductURL(country, {}));
  EXPECT_EQ(p2.LocationName, (null::String{"Возврат клиента Иван", true}));

  auto p3 = NewCourierShk4(office, {"u1", true}, {"Иван", true}, positions[2], country);
  EXPECT_FALSE(p3.LocationType.Valid);
  EXPECT_FALSE(p3.LocationName.Valid);
  EXPECT_EQ(p3.StatusId, CourierItemPostponed);

  // A type that is neither delivery nor return gets no place name, although the copied position
  // has one, and stays pending. An empty contents list gives an absent value, not an empty string.
  CourierDeliveryPositionDto odd = positions[0];
  odd.PositionType = {2, true};
  odd.Info->Contents = std::vector<std::string>{};
  auto p_odd = NewCourierShk4(office, {}, {}, odd, country);
  EXPECT_FALSE(p_odd.LocationName.Valid);
  EXPECT_FALSE(p_odd.Contents.Valid);
  EXPECT_EQ(p_odd.StatusId, CourierItemPending);

  // Only delivered and returning items leave the office's stock.
  EXPECT_FALSE(p1.ToShkInOffice().Office_id_to_delete.Valid);
  EXPECT_EQ(p2.ToShkInOffice().Office_id_to_delete, office);
  // Only the status differs from p1, which shows that the status alone decides whether the office
  // is named as giving the item up.
  CourierShk delivered = p1;
  delivered.StatusId = CourierItemDelivered;
  auto s = delivered.ToShkInOffice();
  EXPECT_EQ(s.Office_id_to_delete, office);
  EXPECT_EQ(s.ShkId, p1.ShkId);
  EXPECT_EQ(s.StickerId, p1.StickerId);
  EXPECT_EQ(s.Barcode, p1.Barcode);
  EXPECT_EQ(s.UserId, p1.UserId);
  EXPECT_FALSE(s.SafePackId.Valid);
  CourierShk pending = p1;
  pending.StatusId = CourierItemPending;
  EXPECT_FALSE(pending.ToShkInOffice().Office_id_to_delete.Valid);
}

TEST(CourierViews, ShortView) {
  const auto task = ReadTask();
  // Created at 12:00 is shown as 09:00. All five positions are counted, including p3 and p4, which
  // have no inventory entries.
  EXPECT_EQ(*base::ToJson(task.ToCourierTaskShortView(Office(false))),
            R"({"uid":"T-1","code":"K1","pickup_code":"PC1","create_dt":"2025-04-09T09:00:00Z",)"
            R"("courier_name":"Пётр","positions":null,"status_id":3,"cnt_shk":5,"cnt_shk_found":2})");
  EXPECT_EQ(task.ToCourierTaskShortView(Office(true)).CourierName, (null::String{"7******4567", true}));

  // An empty foreign_info has no partner part, so the pickup code is null. Hidden names without a
  // courier give null, not a mask, and a missing creation time stays missing.
  auto bare = ReadTask(R"({"id":1,"foreign_info":{}})");
  EXPECT_EQ(*base::ToJson(bare.ToCourierTaskShortView(Office(true))),
            R"({"uid":null,"code":null,"pickup_code":null,"create_dt":null,"courier_name":null,)"
            R"("positions":null,"status_id":null,"cnt_shk":0,"cnt_shk_found":0})");
}

TEST(CourierViews, DetailedView) {
  const auto task = ReadTask();
  // The three listed positions take different paths: p1 gets the stock's name for 1001, p2 has no
  // info and so no shk id to look up, and p5 finds an empty name and falls back to the courier
  // service's place.
  const std::map<std::int64_t, null::String> names = {{1001, {"Полка 3", true}}, {1005, {"", true}}};
  auto v = task.ToCourierTaskDetailedView(names, Office(false));
  EXPECT_EQ(v.CreateDt.Data, base::Time::Date(2025, 4, 9, 12, 0, 0, 0));
  EXPECT_EQ(v.CntShk, (null::Int64{5, true}));
  // Found is 2 although three positions are listed below, so the count and the list follow
  // different conditions. Having inventory entries is enough for the list, not for the count.
  EXPECT_EQ(v.CntShkFound, (null::Int64{2, true}));
  ASSERT_TRUE(v.Positions.has_value());
  ASSERT_EQ(v.Positions->size(), 3u);  // p3 has no inventory entries, p4 an empty list
  const auto& ps = *v.Positions;
  EXPECT_EQ(ps[0].Uid, (null::String{"p1", true}));
  EXPECT_EQ(ps[0].LocationName, (null::String{"Полка 3", true}));
  EXPECT_EQ(ps[0].InventoryStatus, (null::Int64{1, true}));
  EXPECT_EQ(ps[0].Info->ShkId, (null::Int64{1001, true}));
  EXPECT_EQ(ps[1].Uid, (null::String{"p2", true}));
  EXPECT_FALSE(ps[1].Info.has_value());
  EXPECT_EQ(ps[1].LocationName, (null::String{"Курьер 77", true}));
  EXPECT_EQ(ps[2].Uid, (null::String{"p5", true}));
  EXPECT_EQ(ps[2].LocationName, (null::String{"Курьер 77", true}));  // an empty stock name does not count
  EXPECT_EQ(*base::ToJson(ps[1]), R"({"info":null,"inventory_status":2,"location_name":"Курьер 77","uid":"p2"})");

  // A found position without location or info: no crash, its place stays absent.
  auto odd = ReadTask(R"({"create_dt":"2025-04-09T12:00:00+03:00","deliveries":[{"positions":[)"
                      R"({"uid":"q","type":1,"inventory_info":[{"inventory_status_id":1}]}]}]})");
  auto ov = odd.ToCourierTaskDetailedView(names, Office(false));
  ASSERT_EQ(ov.Positions->size(), 1u);
  EXPECT_FALSE((*ov.Positions)[0].LocationName.Valid);
  EXPECT_FALSE((*ov.Positions)[0].Info.has_value());
  EXPECT_EQ(ov.CntShkFound, (null::Int64{1, true}));
  EXPECT_EQ(*base::ToJson(ov.CreateDt), R"("2025-04-09T12:00:00+03:00")");
  // Three hours are taken off the clock time and the +03:00 offset is kept, so this is a real
  // shift and not a change of zone. The detailed view above leaves the time as it came.
  EXPECT_EQ(*base::ToJson(odd.ToCourierTaskShortView(Office(false)).CreateDt), R"("2025-04-09T09:00:00+03:00")");
  EXPECT_EQ(*base::ToJson(ReadTask("{}").ToCourierTaskDetailedView({}, Office(false)).Positions), "null");
}

}  // namespace
}  // namespace models
