// The directory jobs of the online edition: the franchise and brand staff of every office and
// the list of all offices, each read from its service as a stream and put into its cache one
// element at a time.
#include <string>
#include <string_view>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/models/employee_office.h"
#include "internal/models/office.h"
#include "internal/offline/cron_common.h"
#include "internal/offline/offline.h"
#include "lib/log/log.h"

namespace offline {
namespace {

// One group of the franchise list: every employee of it belongs to every office of it.
struct FranchiseEmployee_t {
  std::vector<null::Int64> OfficeIds;
  std::vector<null::Int64> EmployeeIds;

  ULVO_RECORD(FranchiseEmployee_t, ULVO_FIELD(OfficeIds, "office_ids"), ULVO_FIELD(EmployeeIds, "employee_ids"));
};

// One office of the office list.
struct OfficeGetAll_t {
  null::Int64 Office_id;
  null::String Office_name;
  null::String Office_shk;
  null::Int64 Type_point;
  null::String Country;

  ULVO_RECORD(OfficeGetAll_t, ULVO_FIELD(Office_id, "office_id"), ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(Office_shk, "office_shk"), ULVO_FIELD(Type_point, "type_point"),
              ULVO_FIELD(Country, "country"));
};

void Nothing(frame::Empty_t&) {}

// The common frame of a directory run: the service token, the call, and the outcome logged
// under the job's tag. An unsuccessful or unreadable reply is also the run's error, so the
// job's record shows it; what the reply put before it stays in the cache.
template <class Size>
CronOut_t DirectoryRun(frame::Frame_t& h, const base::Context& ctx, const base::Time& now, std::string_view tag,
                       const remote::Config_t& service, std::string_view path, const remote::Decode_t& decode,
                       Size&& size) {
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(tag, token.error());
  httpstatus::Status_t st;
  auto err =
      remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path, decode, service, {}, ServiceAuth(*token));
  if (!err) return JobFail(tag, err.error());
  if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
    return JobFail(tag, base::Error(st.StringFull()));
  }
  logger::Debug(tag, size());
  return {};
}

}  // namespace

CronOut_t CRON_http_franchise_employee(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto put = [&](FranchiseEmployee_t& g) -> base::Status {
    for (const null::Int64& office : g.OfficeIds) {
      for (const null::Int64& employee : g.EmployeeIds) {
        h.caches->franchise_employee_cache->Push(now, models::EmployeeOffice_t{employee, office}, Nothing, Nothing);
      }
    }
    return {};
  };
  return DirectoryRun(h, ctx, now, "CRON franchise_employee: %v", h.FRANCHISE, "/api/v1/bff/franchise/short/all",
                      DecodeEach<FranchiseEmployee_t>(put),
                      [&] { return h.caches->franchise_employee_cache->Size(now); });
}

CronOut_t CRON_http_brand_employee(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto put = [&](models::EmployeeOffice_t& e) -> base::Status {
    h.caches->brand_employee_cache->Push(now, e, Nothing, Nothing);
    // The employee also counts as brand staff without naming an office.
    h.caches->brand_employee_cache->Push(now, models::EmployeeOffice_t{e.EmployeeId, {}}, Nothing, Nothing);
    return {};
  };
  auto array_only = [](char first) -> base::Status {
    if (first != '[') return base::Fail("NOT ARRAY");
    return {};
  };
  // The service answers at the entry's own address.
  return DirectoryRun(h, ctx, now, "CRON brand_employee: %v", h.MANAGER_OFFICES, "",
                      DecodeEach<models::EmployeeOffice_t>(put, array_only),
                      [&] { return h.caches->brand_employee_cache->Size(now); });
}

CronOut_t CRON_http_office_get_all(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto put = [&](OfficeGetAll_t& e) -> base::Status {
    auto set = [&](models::Office& o) {
      o.OfficeId = e.Office_id;
      o.OfficeName = e.Office_name;
      o.OfficeShk = e.Office_shk;
      o.TypePoint = e.Type_point;
      o.Country = e.Country;
    };
    h.caches->office_shk_cache->Push(now, e.Office_shk.Data, set, set);  // a null barcode is the empty text
    return {};
  };
  return DirectoryRun(h, ctx, now, "CRON office_get_all: %v", h.EXPRESS_API, "/api/v1/velmar/office_get_all",
                      DecodeEach<OfficeGetAll_t>(put), [&] { return h.caches->office_shk_cache->Size(now); });
}

}  // namespace offline
