// The directory jobs of the online edition: the franchise and brand staff of every office and
// the list of all offices, each read from its service as a stream and put into its cache one
// element at a time.
#include <string>
#include <string_view>
#include <vector>

#include "internal/handlers/cron_common.h"
#include "internal/handlers/handlers.h"
#include "lib/log/log.h"

namespace handlers {
namespace {

// One group of the franchise list: every employee of it belongs to every office of it.
struct FranchiseEmployee_t {
  std::vector<null::Int64> OfficeIds;
  std::vector<null::Int64> EmployeeIds;

  ULVO_RECORD(FranchiseEmployee_t,
              ULVO_FIELD(OfficeIds, "office_ids"),
              ULVO_FIELD(EmployeeIds, "employee_ids"));
};

// One office of the office list.
struct OfficeGetAll_t {
  null::Int64 Office_id;
  null::String Office_name;
  null::String Office_shk;
  null::Int64 Type_point;
  null::String Country;

  ULVO_RECORD(OfficeGetAll_t,
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(Office_shk, "office_shk"),
              ULVO_FIELD(Type_point, "type_point"),
              ULVO_FIELD(Country, "country"));
};

void Nothing(Empty_t&) {}

// The common frame of a directory run: the service token, the call, and the outcome logged
// under the job's tag. An unsuccessful or unreadable reply is also the run's error, so the
// job's record shows it; what the reply put before it stays in the cache.
template <class Size>
CronOut_t DirectoryRun(Handlers_t& h, const base::Context& ctx, const base::Time& now, std::string_view tag,
                       const remote::Config_t& service, std::string_view path, const remote::Decode_t& decode,
                       Size&& size) {
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(tag, token.error());
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path, decode, service, {},
                                 ServiceAuth(*token));
  if (!err) return JobFail(tag, err.error());
  if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
    return JobFail(tag, base::Error(st.StringFull()));
  }
  logger::Debug(tag, size());
  return {};
}

}  // namespace

CronOut_t Handlers_t::CRON_http_franchise_employee(const base::Context& ctx, const base::Time& now) {
  auto put = [&](FranchiseEmployee_t& g) -> base::Status {
    for (const null::Int64& office : g.OfficeIds) {
      for (const null::Int64& employee : g.EmployeeIds) {
        franchise_employee_cache.Push(now, models::EmployeeOffice_t{employee, office}, Nothing, Nothing);
      }
    }
    return {};
  };
  return DirectoryRun(*this, ctx, now, "CRON franchise_employee: %v", FRANCHISE, "/api/v1/bff/franchise/short/all",
                      DecodeEach<FranchiseEmployee_t>(put), [&] { return franchise_employee_cache.Size(now); });
}

CronOut_t Handlers_t::CRON_http_brand_employee(const base::Context& ctx, const base::Time& now) {
  auto put = [&](models::EmployeeOffice_t& e) -> base::Status {
    brand_employee_cache.Push(now, e, Nothing, Nothing);
    // The employee also counts as brand staff without naming an office.
    brand_employee_cache.Push(now, models::EmployeeOffice_t{e.EmployeeId, {}}, Nothing, Nothing);
    return {};
  };
  auto array_only = [](char first) -> base::Status {
    if (first != '[') return base::Fail("NOT ARRAY");
    return {};
  };
  // The service answers at the entry's own address.
  return DirectoryRun(*this, ctx, now, "CRON brand_employee: %v", MANAGER_OFFICES, "",
                      DecodeEach<models::EmployeeOffice_t>(put, array_only),
                      [&] { return brand_employee_cache.Size(now); });
}

CronOut_t Handlers_t::CRON_http_office_get_all(const base::Context& ctx, const base::Time& now) {
  auto put = [&](OfficeGetAll_t& e) -> base::Status {
    auto set = [&](models::Office& o) {
      o.OfficeId = e.Office_id;
      o.OfficeName = e.Office_name;
      o.OfficeShk = e.Office_shk;
      o.TypePoint = e.Type_point;
      o.Country = e.Country;
    };
    office_shk_cache.Push(now, e.Office_shk.Data, set, set);  // a null barcode is the empty text
    return {};
  };
  return DirectoryRun(*this, ctx, now, "CRON office_get_all: %v", EXPRESS_API, "/api/v1/velmar/office_get_all",
                      DecodeEach<OfficeGetAll_t>(put), [&] { return office_shk_cache.Size(now); });
}

}  // namespace handlers
