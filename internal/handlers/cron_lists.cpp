#include "internal/handlers/cron_lists.h"

#include <chrono>

namespace handlers {
namespace {

using std::chrono::seconds;

template <CronOut_t (Handlers_t::*Job)(const base::Context&, const base::Time&)>
CronFn_t Every(Handlers_t& h, seconds idle) {
  CronFn_t fn;
  fn.Fn = [&h](const base::Context& ctx, const base::Time& now) { return (h.*Job)(ctx, now); };
  fn.IdleDelay = idle;
  return fn;
}

}  // namespace

std::vector<CronFn_t> ReferenceList(Handlers_t& h) {
  return {
      Every<&Handlers_t::CRON_http_offline_settings>(h, seconds(60)),
      Every<&Handlers_t::CRON_defect_reason>(h, seconds(300)),
      Every<&Handlers_t::CRON_substitution_reason>(h, seconds(300)),
  };
}

std::vector<CronFn_t> DirectoryList(Handlers_t& h) {
  if (h.cfg.Offline) return {};
  return {
      Every<&Handlers_t::CRON_http_franchise_employee>(h, seconds(300)),
      Every<&Handlers_t::CRON_http_brand_employee>(h, seconds(300)),
      Every<&Handlers_t::CRON_http_office_get_all>(h, seconds(300)),
  };
}

}  // namespace handlers
