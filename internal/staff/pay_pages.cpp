// The pay pages: salary, payslips, withdrawal requests, balances and enforcement orders, and
// the office's sales figures. The motivation service holds all of it and answers for the
// forwarded bearer token; these handlers only build its path from the caller's query, and
// either pass its reply through unread or decode it and write it again. Every value taken from
// the caller's query goes into the path through the URL builder, so no value can add keys or
// segments of its own.
#include <optional>
#include <string>
#include <vector>

#include "internal/frame/reply.h"
#include "internal/models/pay.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/staff_pay.h"
#include "internal/staff/pay_remote.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using staff::FetchAnswered;

// How a relayed route answers a call that got no answer.
enum class OnFail { kText, kError };

// GET (or the caller's method) on the motivation service with the reply copied to the caller:
// the service's status and body, none of its headers.
void Relay(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view method,
           const std::string& path, std::string_view body, OnFail on_fail) {
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, method, path, remote::Copy(w), h.MOTIVATOR, body,
                                 frame::Bearer(ctx, "Authorization"));
  if (err) return;
  if (on_fail == OnFail::kText) {
    frame::WriteText(w, err.error().Text(), 400);
  } else {
    frame::WriteError(w, r, err.error(), 400);
  }
}

// `prefix` with "from" and "to" of the query ("null" when missing) and, for a positive number,
// "employee_id".
std::string PayslipPath(std::string_view prefix, const http::Request& r, bool with_employee) {
  const auto& query = r.Query();
  null::String from, to;
  (void)null::ScanQuery(from, "from", query);
  (void)null::ScanQuery(to, "to", query);
  remote::Path_t path(prefix);
  path.Query("from", from.ToString()).Query("to", to.ToString());
  if (with_employee) {
    null::Int64 employee;
    (void)null::ScanQuery(employee, "employee_id", query);
    if (employee.Valid && employee.Data > 0) path.Query("employee_id", std::to_string(employee.Data));
  }
  return path.String();
}

// The caller's query encoded again: keys in sorted order, every pair form-encoded.
std::string EncodeQuery(const http::Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const std::string& v : list) {
      if (!out.empty()) out += '&';
      out += http::QueryEscape(key);
      out += '=';
      out += http::QueryEscape(v);
    }
  }
  return out;
}

// A nullable time of the query; a text that fits no layout counts as missing.
null::Time QueryTime(const http::Request& r, const std::string& key) {
  null::Time t;
  if (!null::ScanQuery(t, key, r.Query())) return {};
  return t;
}

// GET at the motivation service with a decoded reply; false once the failure is answered.
template <class T>
bool Fetch(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, const std::string& path, T& target) {
  return FetchAnswered(h, w, r, h.MOTIVATOR, path, target);
}

}  // namespace

void MotivationPayslip(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, "GET", PayslipPath("/api/v1/motivator/payslip", r, true), "", OnFail::kText);
}

void MotivationPayslipV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, "GET", PayslipPath("/api/v3/motivator/payslip", r, true), "", OnFail::kText);
}

void MotivationPayslipV3(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, "GET", PayslipPath("/api/v1/motivator/mobile/payslip", r, true), "", OnFail::kText);
}

void MotivationPayslipCourier(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, "GET", PayslipPath("/api/v2/motivator/courier/payslip", r, true), "", OnFail::kText);
}

void ManagerSalary(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  null::Bool prev;
  (void)null::ScanQuery(prev, "prevMonth", r.Query());
  const auto [from, to] = models::SalaryPeriod(base::Time::Now(), prev.Valid && prev.Data);
  const std::string path =
      remote::Path_t("/api/v3/motivator/performance/employee/salary").Query("from", from).Query("to", to).String();
  Relay(h, w, r, "GET", path, "", OnFail::kError);
}

void ManagerSalaryV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, "GET", PayslipPath("/api/v5/motivator/performance/employee/salary", r, false), "", OnFail::kError);
}

void MotivationSalesData(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Time from = QueryTime(r, "from");
  null::Time to = QueryTime(r, "to");
  if (const null::Time dt = QueryTime(r, "dt"); dt.Valid) {
    from = dt;
    to = dt;
  }
  const base::Time now = base::Time::Now();
  const std::string path = remote::Path_t("/api/v1/motivator/pays")
                               .Query("office_id", frame::IdText(user->OfficeId()))
                               .Query("from", models::FormatDate(from.Valid ? from.Data : now))
                               .Query("to", models::FormatDate(to.Valid ? to.Data : now))
                               .String();
  std::vector<models::PaysByOffice_t> rows;
  if (!Fetch(h, w, r, path, rows)) return;
  frame::WriteJsonDirect(w, models::PaysByOfficeUlvo(rows));
}

void MotivationWithdrawalReqs(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 employee;
  (void)null::ScanQuery(employee, "employee_id", r.Query());
  remote::Path_t path("/api/v1/motivator/balance/withdrawal-request");
  if (employee.Valid && employee.Data > 0) path.Query("employee_id", std::to_string(employee.Data));
  std::optional<std::vector<models::BalanceWithdrawalRequestGet_t>> list;
  if (!Fetch(h, w, r, path.String(), list)) return;
  frame::WriteJsonDirect(w, list);
}

void MotivationWithdrawalReqDetails(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  null::String tx_id;
  (void)null::ScanQuery(tx_id, "tx_id", r.Query());
  null::Int64 type_id;
  (void)null::ScanQuery(type_id, "type_id", r.Query());
  const std::string path = remote::Path_t("/api/v1/motivator/balance/withdrawal-request/details")
                               .Query("tx_id", tx_id.ToString())
                               .Query("type_id", type_id.Valid ? std::to_string(type_id.Data) : "")
                               .String();
  Relay(h, w, r, "GET", path, "", OnFail::kText);
}

void MotivationWithdrawalSbpBankList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, "GET", "/api/v1/motivator/balance/withdrawal-request/sbp/banks", "", OnFail::kText);
}

void MotivationSaldo(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, r.method, "/api/v1/motivator/employees/saldo?" + EncodeQuery(r.Query()), r.body, OnFail::kText);
}

void MotivationEnforcementOrders(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Relay(h, w, r, r.method, "/api/v1/motivator/employees/enforcement-orders", r.body, OnFail::kText);
}

}  // namespace staff
