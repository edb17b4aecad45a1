/*
 * Pairs each job with its idle delay through Every, which takes the job as a template argument and
 * `h` as a value. The edition flag is read when a list is built, so an excluded list comes back
 * empty and its jobs get no entry.
 */
#include "internal/offline/cron_lists.h"

#include <chrono>

#include "internal/offline/cron_common.h"

namespace offline {

using std::chrono::seconds;

std::vector<CronFn_t> ReferenceList(frame::Frame_t& h) {
  return {
      Every<&CRON_http_offline_settings>(h, seconds(60)),
      Every<&CRON_defect_reason>(h, seconds(300)),
      Every<&CRON_substitution_reason>(h, seconds(300)),
  };
}

std::vector<CronFn_t> DirectoryList(frame::Frame_t& h) {
  if (h.cfg.Offline) return {};
  return {
      Every<&CRON_http_franchise_employee>(h, seconds(300)),
      Every<&CRON_http_brand_employee>(h, seconds(300)),
      Every<&CRON_http_office_get_all>(h, seconds(300)),
  };
}

std::vector<CronFn_t> UpdateList(frame::Frame_t& h) {
  if (!h.cfg.Offline) return {};
  return {Every<&CRON_offline_check_updates>(h, seconds(600))};
}

}  // namespace offline
