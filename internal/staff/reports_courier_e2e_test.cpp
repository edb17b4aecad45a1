// The courier counters of the office report and the delivery shortcuts over the started
// program, offline and online, against the fake courier service: the tasks counted by state,
// refusals of the service and of the caller, and the one cached lookup the task screens share
// with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using frame::goods_testing::Started;

constexpr const char* kService = "COURIERDELIVERY";
constexpr const char* kTasksPath = "/api/v1/delivery/tasks-by-office";
constexpr const char* kLitePath = "/api/v1/delivery/tasks-by-office-lite";

// The shortcut reply without deliveries: only the two delivery counters are present.
constexpr const char* kNoDeliveries =
    "{\"clientsOnFittingCount\":null,\"unacceptedCount\":null,\"rejectCount\":null,\"toUtilizeCount\":null,"
    "\"wavebreakerCellCount\":null,\"newDeliveriesCount\":0,\"deliveriesCount\":0}\n";

class CourierCounters : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto s = GetParam() ? Started::Online() : Started::Offline();
    if (!s) {
      if (Started::SkipReason(s.error())) GTEST_SKIP() << s.error().Text();
      FAIL() << s.error().Text();
    }
    s_ = std::move(*s);
  }

  e2e::Reply_t Call(const std::string& path) {
    auto r = s_->Call(path);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }
  frame::ErrorModel_t Error(const std::string& path) {
    const e2e::Reply_t r = Call(path);
    frame::ErrorModel_t e;
    EXPECT_TRUE(base::FromJson(r.body, e)) << path << ": " << r.body;
    return e;
  }
  std::vector<fakeremote::Call_t> CallsTo(std::string_view path) {
    std::vector<fakeremote::Call_t> out;
    for (auto& c : s_->fake().Calls(kService)) {
      if (c.Path == path) out.push_back(std::move(c));
    }
    return out;
  }

  std::unique_ptr<Started> s_;
};

TEST_P(CourierCounters, CountTheTasksByStateFromTheSharedLookups) {
  // Neither an empty list nor a refusal is kept, so each step below asks the service afresh.
  s_->fake().Set(kService, kTasksPath, fakeremote::Json("[]"));
  EXPECT_EQ(Call("/api/report/courier").body, "{\"pending\":0,\"assigned\":0,\"inWork\":0}\n");

  // States 0 to 5, one the service may add later, a null state and none at all.
  s_->fake().Set(kService, kTasksPath,
                 fakeremote::Json(R"([{"uid":"T-0","task_status":0},{"uid":"T-1","task_status":1},)"
                                  R"({"uid":"T-2","task_status":2},{"uid":"T-3","task_status":3},)"
                                  R"({"uid":"T-4","task_status":4},{"uid":"T-5","task_status":5},)"
                                  R"({"uid":"T-4b","task_status":4},{"uid":"T-9","task_status":9},)"
                                  R"({"uid":"T-n","task_status":null},{"uid":"T-x"}])"));
  s_->fake().Set(kService, kLitePath,
                 fakeremote::Json(R"([{"task_uid":"T-1","task_status":1,"tp":1},{"task_uid":"T-2","task_status":2},)"
                                  R"({"task_uid":"T-4","task_status":4}])"));
  EXPECT_EQ(Call("/api/report/courier").body, "{\"pending\":1,\"assigned\":3,\"inWork\":2}\n");
  EXPECT_EQ(Call("/api/report/delivery_shortcuts").body,
            "{\"clientsOnFittingCount\":null,\"unacceptedCount\":null,\"rejectCount\":null,\"toUtilizeCount\":null,"
            "\"wavebreakerCellCount\":null,\"newDeliveriesCount\":0,\"deliveriesCount\":3}\n");

  // The list is now kept for the office: the report, the task screen and the shortcuts ask the
  // service no more, even once it is down.
  s_->fake().Set(kService, kTasksPath, fakeremote::Reply(500, "courier service down"));
  s_->fake().Set(kService, kLitePath, fakeremote::Reply(500, "courier service down"));
  EXPECT_EQ(Call("/api/report/courier").body, "{\"pending\":1,\"assigned\":3,\"inWork\":2}\n");
  EXPECT_NE(Call("/api/courier-delivery/tasks").body.find("\"taskUid\":\"T-4b\""), std::string::npos);
  EXPECT_NE(Call("/api/report/delivery_shortcuts").body.find("\"deliveriesCount\":3}"), std::string::npos);

  const auto tasks = CallsTo(kTasksPath);
  const auto lite = CallsTo(kLitePath);
  ASSERT_EQ(tasks.size(), 2u);
  ASSERT_EQ(lite.size(), 1u);
  for (const auto& c : {tasks[0], tasks[1], lite[0]}) {
    EXPECT_EQ(c.RawQuery, "id=7001") << c.Path;
    EXPECT_EQ(c.Header.Get("Authorization"), "Bearer " + s_->token()) << c.Path;
  }
}

TEST_P(CourierCounters, AFailingCourierServiceIsAnErrorOnlyForTheReport) {
  struct Case {
    std::string name;
    fakeremote::Answer_t answer;
    std::string debug_starts;  // the error's text: the status first
  };
  for (const Case& c : std::vector<Case>{
           {"refused", fakeremote::Reply(500, "courier service down"), "500"},
           {"refused with a list", fakeremote::Json(R"([{"uid":"T-0","task_status":0}])", 503), "503"},
           {"not a list", fakeremote::Json(R"({"tasks":[]})"), "-200"},
           {"no such path", fakeremote::Reply(404), "404"},
       }) {
    s_->fake().Set(kService, kTasksPath, c.answer);
    s_->fake().Set(kService, kLitePath, c.answer);
    const frame::ErrorModel_t e = Error("/api/report/courier");
    EXPECT_EQ(e.Error.Code, 400) << c.name;
    EXPECT_TRUE(e.Error.Debug.starts_with(c.debug_starts + " ")) << c.name << ": " << e.Error.Debug;
    const e2e::Reply_t shortcuts = Call("/api/report/delivery_shortcuts");
    EXPECT_EQ(shortcuts.status, 200) << c.name;
    EXPECT_EQ(shortcuts.body, kNoDeliveries) << c.name;
  }
  // Every failure was asked for anew: none of them was kept.
  EXPECT_EQ(CallsTo(kTasksPath).size(), 4u);
  EXPECT_EQ(CallsTo(kLitePath).size(), 4u);
}

TEST_P(CourierCounters, ACallerWhoIsNoStaffMemberIsRefusedBeforeAnyCall) {
  e2e::Staff_t nobody;
  nobody.employee_id = 0;
  http::Header h;
  h.Set("Authorization", "Bearer " + e2e::StaffToken(nobody));
  for (const char* path : {"/api/report/courier", "/api/report/delivery_shortcuts"}) {
    auto r = s_->program().Call("GET", path, "", h);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 401) << path;
    EXPECT_EQ(r->body, "Идентификатор сотрудника не найден\n") << path;
  }
  EXPECT_TRUE(s_->fake().Calls(kService).empty());
}

INSTANTIATE_TEST_SUITE_P(Editions, CourierCounters, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Online" : "Offline"; });

}  // namespace
}  // namespace staff
