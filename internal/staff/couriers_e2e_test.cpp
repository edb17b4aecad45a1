// The courier routes over the started offline program against the fake courier service: the
// task lists and details in both versions, the couriers with their counters, the relayed task,
// the items a courier carries, accepting items onto shelf 1 with their sync messages, and the
// status changes with their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/models/courier.h"
#include "internal/models/couriers_replies.h"
#include "internal/models/shk_in_office.h"
#include "internal/staff/staff.h"
#include "lib/base/record.h"

namespace staff {
namespace {

using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

constexpr const char* kService = "COURIERDELIVERY";
constexpr const char* kTasksPath = "/api/v1/delivery/tasks-by-office";

// Tasks of the bound office 7001, in the service's order:
//   T-A  id 11, in work, courier 57 (a number) of "Бегом", one delivery of shipping method 5:
//        p1 failed delivery (reason 5), p2 collected return (id "R-2", type quoted), p3 not yet
//        delivered on shelf 2, p4 delivered, p5 put off (reason 13), p6 of type 2, p7 not yet
//        delivered without a place.
//   T-B  id "B-2", closed, courier "57" (a string) under another name; its first delivery
//        names no shipping method, the second 100; places (4,A), (3,B), (3,A); q2 is item
//        2002, which the office keeps on wavebreaker cell 3.
//   T-C  id 13, courier 58, owned by office 7002, shipping method 100: one undelivered item.
//   T-D  id 14, no courier, no deliveries.
constexpr const char* kTaskA =
    R"({"id":11,"uid":"T-A","task_status":4,"code":"KA","create_dt":"2025-04-09T12:00:00Z",)"
    R"("courier":{"courier_id":57,"courier_name":"Пётр","company":"Бегом","phone":"79001234567"},)"
    R"("src_office":{"id":7001},"deliveries":[{"recipient_id":"700001","customer_name":"Анна","sm_id":5,)"
    R"("receive_dt":"2025-04-09T10:00:00Z","positions":[)"
    R"({"id":1,"uid":"p1","type":0,"status":{"is_success":false,"unsuccess_reason":5},)"
    R"("info":{"shk":3001,"qxsticker_id":33001,"barcode":"b3001","chrt_info":"Платье","sf_package_id":71,)"
    R"("tech_size":"M","brand_name":"Бренд","contents":["хлопок","лён"]},)"
    R"("location":{"id":77,"type":4,"location_name":"Курьер 57"},"inventory_info":[{"inventory_status_id":1}]},)"
    R"({"id":"R-2","uid":"p2","type":1,"status":{"is_success":true},"info":{"shk":3002,"qxsticker_id":33002},)"
    R"("location":{"type":"4","location_name":"Курьер 57"}},)"
    R"({"id":3,"uid":"p3","type":0,"status":{},"info":{"shk":3003,"qxsticker_id":33003},)"
    R"("location":{"type":3,"location_name":"Полка 2"}},)"
    R"({"id":4,"uid":"p4","type":0,"status":{"is_success":true},"info":{"shk":3004},)"
    R"("location":{"type":4,"location_name":"Курьер 57"}},)"
    R"({"id":5,"uid":"p5","type":0,"status":{"is_success":false,"unsuccess_reason":13},"info":{"shk":3005},)"
    R"("location":{"type":4,"location_name":"Курьер 57"}},)"
    R"({"id":6,"uid":"p6","type":2,"info":{"shk":3006},"location":{"type":4,"location_name":"Курьер 57"}},)"
    R"({"id":7,"uid":"p7","type":0,"info":{"shk":3007}}]}]})";
constexpr const char* kTaskB =
    R"({"id":"B-2","uid":"T-B","task_status":5,"code":"KB","create_dt":"2025-04-09T12:00:00Z",)"
    R"("foreign_info":{"Yandex":{"pickup_code":"PC9"}},)"
    R"("courier":{"courier_id":"57","courier_name":"Пётр Б","company":"Бегом"},"src_office":{"id":7001},)"
    R"("deliveries":[{"recipient_id":"700002","customer_name":"Борис","positions":[)"
    R"({"uid":"q1","type":0,"info":{"shk":3101},"location":{"type":4,"location_name":"A"},)"
    R"("inventory_info":[{"inventory_status_id":1}]}]},)"
    R"({"recipient_id":"700001","customer_name":"Анна","sm_id":100,"positions":[)"
    R"({"uid":"q2","type":1,"info":{"shk":2002},"location":{"type":3,"location_name":"B"},)"
    R"("inventory_info":[{"inventory_status_id":2}]},)"
    R"({"uid":"q3","type":0,"info":{"shk":3103},"location":{"type":3,"location_name":"A"}}]}]})";
constexpr const char* kTaskC =
    R"({"id":13,"uid":"T-C","task_status":3,"courier":{"courier_id":58,"courier_name":"Олег"},)"
    R"("src_office":{"id":7002},"deliveries":[{"recipient_id":"700003","customer_name":"Вера","sm_id":100,)"
    R"("positions":[{"uid":"r1","type":0,"info":{"shk":3201,"qxsticker_id":33201},)"
    R"("location":{"type":4,"location_name":"Курьер 58"},"inventory_info":[{"inventory_status_id":1}]}]}]})";
constexpr const char* kTaskD = R"({"id":14,"uid":"T-D","task_status":0})";

std::string AllTasks() { return std::string("[") + kTaskA + "," + kTaskB + "," + kTaskC + "," + kTaskD + "]"; }

// The bound office with the fake answering its task list and each task by uid.
std::unique_ptr<Started> StartOffice() {
  auto office = Started::Offline();
  EXPECT_TRUE(office) << office.error().Text();
  if (!office) return nullptr;
  auto& fake = (*office)->fake();
  fake.Set(kService, kTasksPath, fakeremote::Json(AllTasks()));
  fake.Set(kService, "/api/v1/delivery/task/T-A", fakeremote::Json(kTaskA));
  fake.Set(kService, "/api/v1/delivery/task/T-B", fakeremote::Json(kTaskB));
  fake.Set(kService, "/api/v1/delivery/task/T-C", fakeremote::Json(kTaskC));
  return std::move(*office);
}

e2e::Reply_t Call(const Started& s, const std::string& path, std::string_view method = "GET",
                  std::string_view body = {}) {
  auto r = s.Call(path, method, body);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

template <class T>
T Read(const e2e::Reply_t& reply) {
  T v;
  EXPECT_TRUE(base::FromJson(reply.body, v)) << reply.body;
  return v;
}

frame::ErrorModel_t Error(const e2e::Reply_t& reply) { return Read<frame::ErrorModel_t>(reply); }

std::size_t CallsTo(Started& s, std::string_view path, std::string_view method = "GET") {
  std::size_t n = 0;
  for (const auto& c : s.fake().Calls(kService)) n += (c.Path == path && c.Method == method) ? 1 : 0;
  return n;
}

std::vector<std::int64_t> ShkIds(const std::vector<models::CourierShk>& items) {
  std::vector<std::int64_t> out;
  for (const auto& i : items) out.push_back(i.ShkId.Data);
  return out;
}

TEST(CourierTasksOffline, ListsDetailsAndCouriers) {
  auto s = StartOffice();
  ASSERT_TRUE(s);

  // The first version leaves out T-C, whose first delivery has shipping method 100; T-B's
  // first delivery names none, so it is shown although its second has 100.
  auto tasks = Read<std::vector<models::CourierTask>>(Call(*s, "/api/courier-delivery/tasks"));
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].TaskId.Data, "11");
  EXPECT_EQ(tasks[1].TaskId.Data, "B-2");
  EXPECT_EQ(tasks[2].TaskId.Data, "14");
  EXPECT_EQ(*base::ToJson(tasks[0]),
            R"({"courierInfo":{"courierId":57,"company":"Бегом","name":"Пётр","phone":"79001234567"},)"
            R"("taskId":"11","taskStatus":"В работе","taskStatusId":4,"deliveriesCount":1,"deliveryShkCount":5,)"
            R"("returnShkCount":1,"shippingMethodId":5,"taskUid":"T-A","courierReceiveDt":"2025-04-09T10:00:00Z"})");
  EXPECT_EQ(tasks[1].TaskStatus.Data, "Закрыто");
  EXPECT_FALSE(tasks[1].ShippingMethodId.Valid);
  const auto asked = s->fake().Calls(kService);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].RawQuery, "id=7001");
  EXPECT_EQ(asked[0].Header.Get("Authorization"), "Bearer " + s->token());

  // Details by id or uid come from the cached list, T-C included; the groups in place order.
  auto b = Read<models::CourierTaskDetails>(Call(*s, "/api/courier-delivery/task-details?taskId=B-2"));
  EXPECT_EQ(b.Task.TaskUid.Data, "T-B");
  ASSERT_TRUE(b.ShksOnPlace);
  std::vector<std::string> places;
  for (const auto& g : *b.ShksOnPlace) places.push_back(std::to_string(g.LocationType.Data) + g.LocationName.Data);
  EXPECT_EQ(places, (std::vector<std::string>{"3A", "3B", "4A"}));
  auto c = Read<models::CourierTaskDetails>(Call(*s, "/api/courier-delivery/task-details?taskId=none&taskUid=T-C"));
  EXPECT_EQ(c.Task.TaskId.Data, "13");
  // T-A's items: the one without a place comes first, p6 (type 2) is in no group.
  auto a = Read<models::CourierTaskDetails>(Call(*s, "/api/courier-delivery/task-details?taskUid=T-A"));
  ASSERT_TRUE(a.ShksOnPlace);
  ASSERT_EQ(a.ShksOnPlace->size(), 3u);
  EXPECT_EQ(ShkIds((*a.ShksOnPlace)[0].Items), (std::vector<std::int64_t>{3007}));
  EXPECT_EQ(ShkIds((*a.ShksOnPlace)[2].Items), (std::vector<std::int64_t>{3001, 3002, 3004, 3005}));
  const auto& p1 = (*a.ShksOnPlace)[2].Items[0];
  EXPECT_EQ(p1.Contents.Data, "хлопок,лён");
  EXPECT_EQ(p1.StatusId, models::CourierItemReturning);
  EXPECT_EQ(p1.SafePackId.Data, 71);
  EXPECT_EQ((*a.ShksOnPlace)[2].Items[1].Srid.Data, "R-2");
  const auto none = Call(*s, "/api/courier-delivery/task-details?taskId=99");
  EXPECT_EQ(none.body, *base::ToJson(models::CourierTaskDetails{}) + "\n");
  EXPECT_NE(none.body.find(R"("taskId":null)"), std::string::npos) << none.body;
  EXPECT_EQ(Error(Call(*s, "/api/courier-delivery/task-details")).Error.Message, "Невалидные данные");
  EXPECT_EQ(CallsTo(*s, kTasksPath), 1u);  // every detail came from the one cached list

  // Couriers: 57 as a number and as a string is one courier with two tasks.
  auto couriers = Read<std::vector<models::CourierWithDeliveries>>(Call(*s, "/api/courier-delivery/active-couriers"));
  ASSERT_EQ(couriers.size(), 2u);
  EXPECT_EQ(*base::ToJson(couriers[0]),
            R"({"courierInfo":{"courierId":57,"company":"Бегом","name":"Пётр","phone":"79001234567"},)"
            R"("taskCount":2,"deliveriesCount":3,"shksCount":7,"soldShksCount":1,"returnShksCount":2,)"
            R"("postponeShksCount":1})");
  EXPECT_EQ(couriers[1].CourierInfo.Name.Data, "Олег");
  EXPECT_EQ(couriers[1].TaskCount, 1);

  // The second version: the tasks of shipping method 100, created three hours earlier.
  auto shortlist = Read<std::vector<models::CourierTaskView>>(Call(*s, "/api/courier-delivery/v2/tasks"));
  ASSERT_EQ(shortlist.size(), 2u);
  EXPECT_EQ(*base::ToJson(shortlist[0]),
            R"({"uid":"T-B","code":"KB","pickup_code":"PC9","create_dt":"2025-04-09T09:00:00Z",)"
            R"("courier_name":"Пётр Б","positions":null,"status_id":5,"cnt_shk":3,"cnt_shk_found":1})");
  EXPECT_EQ(shortlist[1].TaskUid.Data, "T-C");

  // Its detail: item 2002 is shown at the wavebreaker cell the office keeps it on.
  auto detailed = Read<models::CourierTaskView>(Call(*s, "/api/courier-delivery/v2/task-details?uid=T-B"));
  ASSERT_TRUE(detailed.Positions);
  ASSERT_EQ(detailed.Positions->size(), 2u);  // q3 has no inventory record
  EXPECT_EQ((*detailed.Positions)[0].LocationName.Data, "A");
  EXPECT_EQ((*detailed.Positions)[1].LocationName.Data, "Ячейка волнореза 3");
  EXPECT_EQ((*detailed.Positions)[1].InventoryStatus.Data, 2);
  EXPECT_EQ(detailed.CreateDt.Data, base::Time::Date(2025, 4, 9, 12, 0, 0, 0));
  struct Refused {
    std::string query;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {"uid=T-C", "Задание не найдено"},  // another office's task
      {"uid=T-A", "Задание не найдено"},  // shipping method 5
      {"", "Невалидные данные"},
  };
  for (const Refused& r : refused) {
    auto e = Error(Call(*s, "/api/courier-delivery/v2/task-details?" + r.query));
    EXPECT_EQ(e.Error.Message, r.message) << r.query;
    EXPECT_EQ(e.Error.Code, 400) << r.query;
  }
}

TEST(CourierTasksOffline, RelaysOneTaskAndAnswersEmptyOfficesAndRefusals) {
  auto s = StartOffice();
  ASSERT_TRUE(s);
  // The service's answer goes through unchanged, also a refusal; the uid is one path segment.
  auto relayed = Call(*s, "/api/courier-delivery/tasks-by-uid?uid=T-A");
  EXPECT_EQ(relayed.status, 200);
  EXPECT_EQ(relayed.body, kTaskA);
  auto refused = Call(*s, "/api/courier-delivery/tasks-by-uid?uid=a%2Fb");
  EXPECT_EQ(refused.status, 404);
  const auto calls = s->fake().Calls(kService);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].RawPath, "/api/v1/delivery/task/a%2Fb");

  // A refused task list: the couriers list is empty, the first-version list an error.
  s->fake().Set(kService, kTasksPath, fakeremote::Reply(500, "down"));
  EXPECT_EQ(Call(*s, "/api/courier-delivery/active-couriers").body, "[]\n");
  auto failed = Error(Call(*s, "/api/courier-delivery/tasks"));
  EXPECT_EQ(failed.Error.Code, 400);
  EXPECT_NE(failed.Error.Debug.find("500"), std::string::npos) << failed.Error.Debug;
  EXPECT_TRUE(Error(Call(*s, "/api/courier-delivery/v2/tasks")).Error.Code == 400);

  // An office without tasks: every list is an empty array.
  s->fake().Set(kService, kTasksPath, fakeremote::Json("[]"));
  for (const char* path :
       {"/api/courier-delivery/tasks", "/api/courier-delivery/active-couriers", "/api/courier-delivery/v2/tasks"}) {
    EXPECT_EQ(Call(*s, path).body, "[]\n") << path;
  }
}

TEST(CourierItemsOffline, ItemsOfACourierOrOfATask) {
  auto s = StartOffice();
  ASSERT_TRUE(s);
  // The courier's tasks in carried statuses give the items; the last task names the courier.
  auto items = Read<models::CourierWithItems>(Call(*s, "/api/courier-delivery/courier-items?courierId=57"));
  ASSERT_TRUE(items.Items);
  EXPECT_EQ(ShkIds(*items.Items), (std::vector<std::int64_t>{3001, 3002, 3003, 3004, 3005, 3007}));
  EXPECT_EQ(items.CourierInfo.Name.Data, "Пётр Б");
  EXPECT_EQ((*items.Items)[0].OfficeId.Data, 7001);
  EXPECT_EQ((*items.Items)[0].UserName.Data, "Анна");

  const std::string nobody = R"({"courierInfo":{"courierId":null,"company":null,"name":null,"phone":null},)"
                             R"("items":null})"
                             "\n";
  EXPECT_EQ(Call(*s, "/api/courier-delivery/courier-items?courierId=99").body, nobody);
  EXPECT_EQ(Call(*s, "/api/courier-delivery/courier-items?courierId=57&company=%D0%94%D1%80").body, nobody);
  EXPECT_EQ(Read<models::CourierWithItems>(
                Call(*s, "/api/courier-delivery/courier-items?courierId=57&company=%D0%91%D0%B5%D0%B3%D0%BE%D0%BC"))
                .Items->size(),
            6u);

  // By task: a closed task shows its courier and no items.
  auto closed = Call(*s, "/api/courier-delivery/courier-items?uid=T-B");
  EXPECT_NE(closed.body.find(R"("name":"Пётр Б")"), std::string::npos) << closed.body;
  EXPECT_NE(closed.body.find(R"("items":[])"), std::string::npos) << closed.body;
  EXPECT_EQ(Read<models::CourierWithItems>(Call(*s, "/api/courier-delivery/courier-items?uid=T-A")).Items->size(), 6u);
  // Another office's task is not shown.
  EXPECT_EQ(Error(Call(*s, "/api/courier-delivery/courier-items?uid=T-C")).Error.Message, "Задание не найдено");
  EXPECT_EQ(Error(Call(*s, "/api/courier-delivery/courier-items?uid=")).Error.Message, "Невалидные данные");
  EXPECT_EQ(Error(Call(*s, "/api/courier-delivery/courier-items")).Error.Message, "Невалидные данные");
}

TEST(CourierItemsOffline, AcceptedItemsLandOnShelfOne) {
  auto s = StartOffice();
  ASSERT_TRUE(s);
  const auto sent_before = s->Rows("select count(*) from queue_out where type = 'sio'");

  struct Case {
    std::string query;
    std::int64_t shk;
    bool office_to_delete, return_dt, cancel_dt;
  };
  const std::vector<Case> accepted = {
      {"courierId=57&shkId=3001", 3001, true, false, true},            // failed delivery
      {"courierId=57&shkId=33002", 3002, true, true, false},           // collected return, by sticker
      {"courierId=57&shkId=3004", 3004, true, false, false},           // delivered
      {"courierId=57&shkId=3003", 3003, false, false, false},          // not yet delivered, own office
      {"courierId=57&uid=T-A&shkId=3005", 3005, false, false, false},  // put off, by task
  };
  for (const Case& c : accepted) {
    auto reply = Call(*s, "/api/courier-delivery/accept-item?" + c.query);
    auto shk = Read<models::ShkInOffice>(reply);
    EXPECT_EQ(shk.ShkId.Data, c.shk) << c.query << " " << reply.body;
    EXPECT_EQ(shk.LocationTypeId, (null::Int64{3, true})) << c.query;
    EXPECT_EQ(shk.Location_id, (null::Int64{1, true})) << c.query;
    EXPECT_EQ(shk.LocationName.Data, "Полка 1") << c.query;
    EXPECT_EQ(shk.Office_id_to_delete.Valid, c.office_to_delete) << c.query;
    if (c.office_to_delete) {
      EXPECT_EQ(shk.Office_id_to_delete.Data, 7001) << c.query;
    }
    EXPECT_EQ(shk.ReturnDt.Valid, c.return_dt) << c.query;
    EXPECT_EQ(shk.CancelDt.Valid, c.cancel_dt) << c.query;
    EXPECT_EQ(shk.CancelType, (c.cancel_dt ? null::Int64{6, true} : null::Int64{})) << c.query;
  }
  EXPECT_EQ(
      Read<models::ShkInOffice>(Call(*s, "/api/courier-delivery/accept-item?courierId=57&shkId=3001")).Barcode.Data,
      "b3001");

  EXPECT_EQ(
      s->Rows("select shk_id, location_type_id, location_id from sio where shk_id between 3000 and 3999 "
              "order by shk_id"),
      (Rows_t{{"3001", "3", "1"}, {"3002", "3", "1"}, {"3003", "3", "1"}, {"3004", "3", "1"}, {"3005", "3", "1"}}));
  const auto sent = s->Rows("select count(*) from queue_out where type = 'sio'");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(std::stoll(sent[0][0]), std::stoll(sent_before.at(0).at(0)));
  const auto message = s->Rows("select data from queue_out where type = 'sio' and data like '%3002%'");
  EXPECT_FALSE(message.empty());

  // Refusals write nothing.
  struct Refusal {
    std::string query;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"courierId=58&shkId=3201", "Этот перенос необходимо сдать в офис 7002"},
      {"courierId=57&shkId=9999", "Товар не найден"},
      {"courierId=57&shkId=0", "Невалидные данные"},
      {"courierId=57&shkId=-3", "Невалидные данные"},
      {"shkId=3001", "Невалидные данные"},
      {"uid=T-A&shkId=3001", "Невалидные данные"},
      {"courierId=58&uid=T-C&shkId=3201", "Задание не найдено"},
  };
  for (const Refusal& r : refusals) {
    auto e = Error(Call(*s, "/api/courier-delivery/accept-courier-item?" + r.query));
    EXPECT_EQ(e.Error.Message, r.message) << r.query;
    EXPECT_EQ(e.Error.Code, 400) << r.query;
  }
  EXPECT_TRUE(s->Rows("select shk_id from sio where shk_id in (3201, 9999)").empty());
}

TEST(CourierStatusOffline, ChangesGoOnForTheOfficesOwnTasks) {
  auto s = StartOffice();
  ASSERT_TRUE(s);
  auto& fake = s->fake();
  fake.Set(kService, "/api/v1/delivery/task-change-status", fakeremote::Reply(200));
  fake.Set(kService, "/api/v1/delivery/inventory-status-set", fakeremote::Reply(204));

  auto done = Call(*s, "/api/courier-delivery/task-status", "POST", R"({"uid":"T-A","task_status":5,"extra":1})");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, "");
  auto posted = fake.Calls(kService);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].Path, "/api/v1/delivery/task/T-A");
  EXPECT_EQ(posted[1].Method, "POST");
  EXPECT_EQ(posted[1].Body, R"({"uid":"T-A","task_status":5})");
  EXPECT_EQ(posted[1].Header.Get("Authorization"), "Bearer " + s->token());

  done = Call(*s, "/api/courier-delivery/item-status", "POST", R"({"uid":"T-B","positions":["q1",null]})");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, "");
  posted = fake.Calls(kService);
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[3].Path, "/api/v1/delivery/inventory-status-set");
  EXPECT_EQ(posted[3].Body, R"({"uid":"T-B","positions":["q1",null],"inventory_status":null})");

  struct Refusal {
    std::string path;
    std::string body;
    std::int64_t code;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"task-status", R"({"uid":"T-C","task_status":5})", 400, "Задание не найдено"},
      {"item-status", R"({"uid":"T-C","positions":["r1"],"inventory_status":1})", 400, "Задание не найдено"},
      {"task-status", "not json", 405, ""},
      {"item-status", "", 405, "EOF"},
      {"task-status", R"({"uid":"T-X","task_status":5})", 404, "404"},  // the service knows no such task
  };
  for (const Refusal& r : refusals) {
    auto e = Error(Call(*s, "/api/courier-delivery/" + r.path, "POST", r.body));
    EXPECT_EQ(e.Error.Code, r.code) << r.path << " " << r.body;
    EXPECT_TRUE(e.Error.Message.starts_with(r.message)) << r.path << " " << r.body << ": " << e.Error.Message;
  }
  EXPECT_EQ(CallsTo(*s, "/api/v1/delivery/task-change-status", "POST"), 1u);
  EXPECT_EQ(CallsTo(*s, "/api/v1/delivery/inventory-status-set", "POST"), 1u);

  // The service refuses the change: its status and text reach the screen.
  fake.Set(kService, "/api/v1/delivery/task-change-status", fakeremote::Reply(409, "conflict"));
  auto e = Error(Call(*s, "/api/courier-delivery/task-status", "POST", R"({"uid":"T-A","task_status":5})"));
  EXPECT_EQ(e.Error.Code, 409);
  EXPECT_EQ(e.Error.Message, "409 conflict");
}

}  // namespace
}  // namespace staff
