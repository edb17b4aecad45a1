/*
 * Builds the lists of repeating jobs with their periods, chosen by edition: the reference jobs run
 * in both, the directory jobs only online and the update check only offline.
 */
#include "internal/handlers/cron_lists.h"

#include <chrono>

#include "internal/handlers/cron_common.h"

namespace handlers {

using std::chrono::seconds;

std::vector<CronFn_t> ReferenceList(Handlers_t& h) {
  return {
      Every<&Handlers_t::CRON_http_offline_settings>(h, seconds(60)),
      Every<&Handlers_t::CRON_defect_reason>(h, seconds(300)),
      Every<&Handlers_t::CRON_substitution_reason>(h, seconds(300)),
  };
}

std::vector<CronFn_t> DirectoryList(Handlers_t& h) {
  // An empty list, not an error, means this edition has no such jobs.
  if (h.cfg.Offline) return {};
  return {
      Every<&Handlers_t::CRON_http_franchise_employee>(h, seconds(300)),
      Every<&Handlers_t::CRON_http_brand_employee>(h, seconds(300)),
      Every<&Handlers_t::CRON_http_office_get_all>(h, seconds(300)),
  };
}

std::vector<CronFn_t> UpdateList(Handlers_t& h) {
  if (!h.cfg.Offline) return {};
  return {Every<&Handlers_t::CRON_offline_check_updates>(h, seconds(600))};
}

}  // namespace handlers
