/*
 * Calls the motivation page handlers directly, with no router between, and checks both sides: what
 * the fake MOTIVATOR service was asked and what the caller got back. A Staff object signs in
 * employee 12 of office 2815 and holds the fake services. A reply has to be set on the fake before
 * the page runs, and the recorded calls are read after it. Calls pile up within one Staff, so a
 * test that makes a second request and then reads call 0 clears them first.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/models/shk_in_office.h"
#include "internal/models/staff_pay.h"
#include "internal/staff/pay_testing.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using fakeremote::Json;
using fakeremote::Reply;
using staff::pay_testing::ErrorOf;
using staff::pay_testing::Staff;

TEST(PayPages, BuildTheServicePathFromTheQueryAndCopyTheReply) {
  struct Case {
    Staff::Page page;
    std::string target;
    std::string path;
    std::string raw_query;
  };
  // A missing from, to or tx_id goes out as the literal null, a missing type_id as an empty value.
  // The payslip pages send employee_id=7 on but leave out 0, -4 and x, while ManagerSalaryV2 drops
  // even 7. The saldo page passes the whole query on, encoded again: keys are sorted and the
  // values of one key keep their order, so b=2&a=1&a=0 becomes a=1&a=0&b=2, and %20 becomes +.
  const Case cases[] = {
      {&MotivationPayslip, "/api/motivation/register", "/api/v1/motivator/payslip", "from=null&to=null"},
      {&MotivationPayslip, "/api/motivation/register?from=2024-01-01&to=2024-01-31&employee_id=7",
       "/api/v1/motivator/payslip", "from=2024-01-01&to=2024-01-31&employee_id=7"},
      {&MotivationPayslipV2, "/api/motivation/v2/register?from=a&to=b&employee_id=0", "/api/v3/motivator/payslip",
       "from=a&to=b"},
      {&MotivationPayslipV3, "/api/motivation/v3/register?employee_id=-4", "/api/v1/motivator/mobile/payslip",
       "from=null&to=null"},
      {&MotivationPayslipCourier, "/api/motivation/courier/register?employee_id=x", "/api/v2/motivator/courier/payslip",
       "from=null&to=null"},
      // A value of the caller's query stays one value, whatever it holds.
      {&MotivationPayslip, "/api/motivation/register?from=2024-01-01%26employee_id%3D5", "/api/v1/motivator/payslip",
       "from=2024-01-01%26employee_id%3D5&to=null"},
      {&ManagerSalaryV2, "/api/motivation/v2/salary?from=2024-02-01&employee_id=7",
       "/api/v5/motivator/performance/employee/salary", "from=2024-02-01&to=null"},
      {&MotivationWithdrawalReqDetails, "/api/motivation/withdrawal-requests/details",
       "/api/v1/motivator/balance/withdrawal-request/details", "tx_id=null&type_id="},
      {&MotivationWithdrawalReqDetails, "/api/motivation/withdrawal-requests/details?tx_id=..&type_id=2",
       "/api/v1/motivator/balance/withdrawal-request/details", "tx_id=..&type_id=2"},
      {&MotivationWithdrawalSbpBankList, "/api/motivation/withdrawal-requests/sbp/banks",
       "/api/v1/motivator/balance/withdrawal-request/sbp/banks", ""},
      {&MotivationSaldo, "/api/motivation/saldo?b=2&a=1&a=0", "/api/v1/motivator/employees/saldo", "a=1&a=0&b=2"},
      {&MotivationSaldo, "/api/motivation/saldo?x=%20y", "/api/v1/motivator/employees/saldo", "x=+y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A fresh Staff for each case keeps the count of one call below free of the earlier cases.
    Staff f;
    // An unusual status and a body that is not JSON show that the page copies both instead of
    // decoding the reply or writing its own.
    fakeremote::Answer_t teapot = Reply(418, "as the service said");
    teapot.Header.Set("X-Service", "mine");
    f.fake.Set("MOTIVATOR", c.path, teapot);
    auto w = f.Get(c.page, c.target);
    EXPECT_EQ(w.Status(), 418);
    EXPECT_EQ(w.body, "as the service said");
    // Status and body are copied, but the service's own headers stay behind.
    EXPECT_TRUE(w.header.Get("X-Service").empty());
    const auto calls = f.fake.Calls("MOTIVATOR");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Path, c.path);
    // The raw text is compared, so parameter order and escaping count. If %26 were sent unescaped,
    // the from value would split and add a second parameter, employee_id=5.
    EXPECT_EQ(calls[0].RawQuery, c.raw_query);
    EXPECT_EQ(calls[0].Header.Get("Authorization"), "Bearer raw-bearer");
  }
}

TEST(PayPages, TheCallersMethodAndBodyGoOn) {
  Staff f;
  f.fake.Set("MOTIVATOR", "/api/v1/motivator/employees/enforcement-orders", Reply(200, "ok"));
  auto w = f.Call(&MotivationEnforcementOrders, "DELETE", "/api/motivation/enforcement-orders", R"({"id":3})");
  EXPECT_EQ(w.body, "ok");
  const auto calls = f.fake.Calls("MOTIVATOR");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "DELETE");
  EXPECT_EQ(calls[0].Body, R"({"id":3})");
}

// Both pages stop before calling the service when there is no bearer token to forward, but they
// report it differently. MotivationPayslip answers HTTP 400 in plain text; ManagerSalary answers
// HTTP 200 with the code 400 inside the error object, so a client of the latter must read the
// body.
TEST(PayPages, ACallerWithoutBearerGetsTheRoutesTransportFailure) {
  Staff f;
  auto text = f.GetWithoutBearer(&MotivationPayslip, "/api/motivation/register");
  EXPECT_EQ(text.Status(), 400);
  EXPECT_NE(text.header.Get("Content-Type").find("text/plain"), std::string::npos);
  auto error = f.GetWithoutBearer(&ManagerSalary, "/api/motivation/salary");
  EXPECT_EQ(error.Status(), 200);
  EXPECT_EQ(ErrorOf(error.body).Code, 400) << error.body;
  EXPECT_TRUE(f.fake.Calls().empty());
}

TEST(ManagerSalary, AsksForTheChosenMonth) {
  Staff f;
  f.fake.Set("MOTIVATOR", "/api/v3/motivator/performance/employee/salary", Reply(200, "{}"));
  // prevMonth=true is relative to today, so the expected bounds are computed from the clock; fixed
  // dates would go stale.
  const auto [from, to] = models::SalaryPeriod(base::Time::Now(), true);
  EXPECT_EQ(f.Get(&ManagerSalary, "/api/motivation/salary?prevMonth=true").body, "{}");
  const auto calls = f.fake.Calls("MOTIVATOR");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].RawQuery, "from=" + from + "&to=" + to);
}

// Covers the three ways the rows and days are chosen: a given dt sets both ends of the period and
// wins over from, a query without dt and with an unreadable from asks for today, and a refusal by
// the service becomes an error object with its status.
TEST(MotivationSalesData, ConvertsTheRowsOfTheAskedDays) {
  Staff f;
  f.fake.Set("MOTIVATOR", "/api/v1/motivator/pays",
             Json(R"([{"date":"2024-05-01T00:00:00+03:00","office_id":2815,"office_rating":4.5,"source_type":1,)"
                  R"("by_office":{"sale_sum":10.5,"sale_count":2,"on_place_count":7,"sale_nm_157080896_cnt":1}},)"
                  R"({"source_type":2},{"source_type":null}])"));
  auto w = f.Get(&MotivationSalesData, "/api/motivation/salesData?dt=2024-05-01&from=2024-01-01");
  EXPECT_TRUE(w.header.Get("Content-Type").empty());
  // A find from the back limited to position 0 is a starts-with check, so this pins the order of
  // the first fields as well as their values.
  EXPECT_EQ(w.body.rfind(R"([{"dt":"2024-05-01T00:00:00+03:00","officeId":2815,"saleSum":10.5,)", 0), 0u) << w.body;
  // The capital C in onPlaceСount is a Cyrillic letter. Retyped as a Latin one it looks the same,
  // but the search fails. Source type 1 maps to the first label, 2 to the second, and null stays
  // null.
  EXPECT_NE(w.body.find(R"("sourceType":"ПВЗ","onPlaceСount":7,"officeRating":4.5,)"), std::string::npos);
  EXPECT_NE(w.body.find(R"("sourceType":"Курьеры")"), std::string::npos);
  EXPECT_NE(w.body.find(R"("sourceType":null)"), std::string::npos);
  EXPECT_EQ(w.body.back(), '\n');
  // The query names no office; 2815 comes from the office token that Staff puts into the request.
  EXPECT_EQ(f.fake.Calls("MOTIVATOR").at(0).RawQuery, "office_id=2815&from=2024-05-01&to=2024-05-01");

  // Without this, call 0 below would still be the request for 2024-05-01.
  f.fake.ClearCalls();
  f.fake.Set("MOTIVATOR", "/api/v1/motivator/pays", Json("[]"));
  EXPECT_EQ(f.Get(&MotivationSalesData, "/api/motivation/salesData?from=nonsense").body, "[]\n");
  const std::string today = models::FormatDate(base::Time::Now());
  EXPECT_EQ(f.fake.Calls("MOTIVATOR").at(0).RawQuery, "office_id=2815&from=" + today + "&to=" + today);

  f.fake.Set("MOTIVATOR", "/api/v1/motivator/pays", Reply(500, "down"));
  EXPECT_EQ(ErrorOf(f.Get(&MotivationSalesData, "/api/motivation/salesData").body).Code, 500);
}

// The list is decoded and written anew, not copied: the space in dt turns into T with a closing Z,
// the unknown field extra disappears, and known fields absent from the reply appear as null.
TEST(MotivationWithdrawalReqs, WritesTheListAgainOrNull) {
  Staff f;
  f.fake.Set("MOTIVATOR", "/api/v1/motivator/balance/withdrawal-request",
             Json(R"([{"dt":"2024-05-01 10:00:00","price_ru":1500.5,"state_id":1,"transaction_id":"t1","extra":1}])"));
  auto w = f.Get(&MotivationWithdrawalReqs, "/api/motivation/withdrawal-requests?employee_id=7");
  EXPECT_EQ(w.body, R"([{"dt":"2024-05-01T10:00:00Z","price_ru":1500.5,"state_id":1,"state_name":null,)"
                    R"("transaction_id":"t1","bank_account":null,"phone":null,"bic":null,"bank_name":null,)"
                    R"("type_id":null}])"
                    "\n");
  EXPECT_EQ(f.fake.Calls("MOTIVATOR").at(0).RawQuery, "employee_id=7");

  f.fake.ClearCalls();
  // A 204 has no list to decode, and the page writes null rather than an empty array. The same
  // request shows that employee_id=0 leaves the query empty.
  f.fake.Set("MOTIVATOR", "/api/v1/motivator/balance/withdrawal-request", Reply(204));
  EXPECT_EQ(f.Get(&MotivationWithdrawalReqs, "/api/motivation/withdrawal-requests?employee_id=0").body, "null\n");
  EXPECT_EQ(f.fake.Calls("MOTIVATOR").at(0).RawQuery, "");

  f.fake.Set("MOTIVATOR", "/api/v1/motivator/balance/withdrawal-request", Reply(401, "expired"));
  // A 401 reaches the caller as the HTTP status itself, not as a code inside an error object.
  EXPECT_EQ(f.Get(&MotivationWithdrawalReqs, "/api/motivation/withdrawal-requests").Status(), 401);
}

}  // namespace
}  // namespace staff
