// The office counters and a customer's fitting-room items on the started program online,
// through the server-function stand-ins, and the franchise report's token and parameter checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/models/views.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using frame::goods_testing::Started;

class ReportsOnline : public frame::goods_testing::OnlineSuite<ReportsOnline> {
 protected:
  e2e::Reply_t Call(std::string_view target) const { return frame::goods_testing::CallOk(s(), target); }
  // The assertion returns only from this helper: after a failed statement the test is marked
  // failed but carries on with its next line.
  void PgExec(const std::string& sql) const {
    auto st = s().PgExec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  // Sends the given token as the caller's and hands back the reply whatever its status, so
  // refusals can be compared. A call that fails outright is recorded and gives an empty reply.
  e2e::Reply_t CallWith(const std::string& token, std::string_view target) const {
    http::Header h;
    h.Set("Authorization", "Bearer " + token);
    auto r = started_->program().Call("GET", target, "", h);
    EXPECT_TRUE(r) << target << ": " << (r ? "" : r.error().Text());
    return r ? *r : e2e::Reply_t{};
  }
};

// A body that does not parse as an error comes back inside a marker text, so the failed comparison
// shows what was received.
std::string ErrorMessage(const e2e::Reply_t& r) {
  frame::ErrorModel_t e;
  if (!base::FromJson(r.body, e)) return "<not an error: " + r.body + ">";
  return e.Error.Message;
}

TEST_F(ReportsOnline, FittingRoomListsTheEntriesStillInTheOffice) {
  struct Case {
    std::string rows;  // fitting-room entries by item id
    std::string body;  // the reply, or the item ids it lists
  };
  // Without entries the handler answers a literal null before it looks up any items; entries that
  // match no item of the office give an empty list. In the last case 9999 drops out and 2002 stays
  // ahead of 2001.
  for (const Case& c : std::vector<Case>{{"", "null\n"}, {"(9998), (9999)", "[]\n"}, {"(2002), (9999), (2001)", ""}}) {
    // The insert is left out when there are no rows, since a values clause with nothing after it
    // is not valid SQL.
    PgExec("delete from standin.uio_get_by_user_rows;" +
           (c.rows.empty() ? std::string() : "insert into standin.uio_get_by_user_rows(shk_id) values " + c.rows));
    auto r = Call("/api/shk/get-dressings-by-user?userId=700001");
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.rows;
      continue;
    }
    std::vector<models::ShkInOfficeViewModel> views;
    ASSERT_TRUE(base::FromJson(r.body, views)) << r.body;
    ASSERT_EQ(views.size(), 2u) << r.body;
    EXPECT_EQ(views[0].ShkId.Data, 2002);  // in the order of the entries
    EXPECT_EQ(views[1].ShkId.Data, 2001);
  }
  for (const char* target : {"/api/shk/get-dressings-by-user", "/api/shk/get-dressings-by-user?userId="}) {
    EXPECT_EQ(ErrorMessage(Call(target)), "Невалидные данные") << target;
  }
}

TEST_F(ReportsOnline, OfficeCountersComeFromTheStore) {
  // The first seven values appear in the item report in this order; the last three, 3, 4 and 6,
  // show up only in the shortcuts. Of the three boxes only 701 has an acceptance time, hence one
  // accepted and two not.
  PgExec(
      "delete from standin.sio_get_all_agg_rows;"
      "insert into standin.sio_get_all_agg_rows values (12, 2, 5, 7, 1, 0, null, 3, 4, 6);"
      "delete from standin.tb_in_in_work_get_rows;"
      "insert into standin.tb_in_in_work_get_rows(transfer_box_id, accept_dt) values "
      "(700, null), (701, now()), (702, null);");
  EXPECT_EQ(Call("/api/report/shk").body,
            "{\"totalCount\":12,\"onTransferCount\":2,\"wavebreakerCellCount\":5,\"onPlaceAndWavebreakerCount\":7,"
            "\"rejectCount\":1,\"rejectOnTransferCount\":0,\"sortCount\":null}\n");
  EXPECT_EQ(Call("/api/report/shortcuts").body,
            "{\"clientsOnFittingCount\":3,\"unacceptedCount\":4,\"rejectCount\":1,\"toUtilizeCount\":6,"
            "\"wavebreakerCellCount\":5,\"newDeliveriesCount\":null,\"deliveriesCount\":0}\n");
  EXPECT_EQ(Call("/api/report/box").body, "{\"accepted\":1,\"notAccepted\":2}\n");

  // Without rows the item report falls back to an empty record, all nulls, while the box counters
  // start from zero. The shortcuts are not asked again: they read through a cache, the other two
  // query the store directly.
  PgExec("delete from standin.sio_get_all_agg_rows; delete from standin.tb_in_in_work_get_rows;");
  EXPECT_EQ(Call("/api/report/shk").body,
            "{\"totalCount\":null,\"onTransferCount\":null,\"wavebreakerCellCount\":null,"
            "\"onPlaceAndWavebreakerCount\":null,\"rejectCount\":null,\"rejectOnTransferCount\":null,"
            "\"sortCount\":null}\n");
  EXPECT_EQ(Call("/api/report/box").body, "{\"accepted\":0,\"notAccepted\":0}\n");

  PgExec("insert into standin.failures(fn, message) values ('ulvo.tb_in_in_work_get', 'boxes unreadable')");
  // The reply is held first so that the failure row can be removed before anything else calls the
  // same function.
  const std::string refused = Call("/api/report/box").body;
  PgExec("delete from standin.failures");
  EXPECT_NE(refused.find("boxes unreadable"), std::string::npos) << refused;
}

TEST_F(ReportsOnline, FranchiseReportChecksTheTokenAndTheOfficeList) {
  PgExec(
      "delete from standin.sio_get_all_agg_for_franchise_rows;"
      "insert into standin.sio_get_all_agg_for_franchise_rows values (5, 10, 2), (6, 1, 0);");
  const std::string srv = e2e::StaffToken({.extra_json = R"("type":"srv")"});
  struct Case {
    std::string token;
    std::string query;
    int status;
    std::string body;
  };
  const std::string rows =
      "[{\"officeId\":5,\"totalCount\":10,\"onTransferCount\":2},"
      "{\"officeId\":6,\"totalCount\":1,\"onTransferCount\":0}]\n";
  // The permission matches as a part of a longer text, but the type must match exactly, so SRV is
  // refused. %2B is an encoded plus sign, which an id may carry. A missing list, an empty one, a
  // doubled comma and a trailing comma all leave an empty piece, and one bad piece refuses the
  // whole request.
  for (const Case& c : std::vector<Case>{
           {srv, "office_ids=5,%2B6", 200, rows},
           {e2e::StaffToken({.extra_json = R"("permissions":"x_read_office_y")"}), "office_ids=5", 200, rows},
           {e2e::StaffToken({.extra_json = R"("type":"SRV")"}), "office_ids=5", 403, "WrongToken\n"},
           {e2e::StaffToken(), "office_ids=5", 403, "WrongToken\n"},
           {srv, "", 400, "invalid params\n"},
           {srv, "office_ids=", 400, "invalid params\n"},
           {srv, "office_ids=1,,2", 400, "invalid params\n"},
           {srv, "office_ids=0", 400, "invalid params\n"},
           {srv, "office_ids=-5", 400, "invalid params\n"},
           {srv, "office_ids=5a", 400, "invalid params\n"},
           {srv, "office_ids=5,", 400, "invalid params\n"},
       }) {
    auto r = CallWith(c.token, "/api/report/shk-franchise?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
}

}  // namespace
}  // namespace staff
