#include "internal/offline/jobs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/config/config.h"
#include "internal/offline/cron_exchange.h"
#include "internal/offline/cron_lists.h"
#include "internal/shards/shards.h"
#include "lib/log/log.h"

namespace offline {
namespace {

// The update folder is where downloaded packages wait to be started: readable by everyone,
// writable by the program alone.
constexpr mode_t kUpdateFolderMode = 0755;

// Creates the update folder; false (logged) when it cannot be had for any reason but that it
// exists already.
bool MakeUpdateFolder() {
  auto folder = config::BinFolder();
  if (!folder) {
    logger::Error("CRON offline_check_updates: Mkdir: %v", folder.error());
    return false;
  }
  const std::string path = config::JoinPath(*folder, kUpdateFolder);
  if (::mkdir(path.c_str(), kUpdateFolderMode) != 0 && errno != EEXIST) {
    logger::Error("CRON offline_check_updates: Mkdir: %v", base::Errorf("mkdir %v: %v", path, std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::thread> StartJobs(const base::Context& jobs_ctx, frame::Frame_t& h, shards::Shards_t& table) {
  std::vector<std::thread> threads;
  auto start = [&](std::vector<CronFn_t> list) {
    if (list.empty()) return;
    threads.emplace_back([jobs_ctx, list = std::move(list)]() mutable { CRON(jobs_ctx, list); });
  };
  start(ReferenceList(h));
  if (h.cfg.Offline) {
    // The update list and the release notes need the folder; the exchange list runs without.
    if (MakeUpdateFolder()) {
      threads.emplace_back([jobs_ctx, &h] { (void)CRON_get_release_notes_once(h, jobs_ctx); });
      start(UpdateList(h));
    }
    start(ExchangeList(h));
  } else {
    start(DirectoryList(h));
    threads.emplace_back([jobs_ctx, &table] { shards::CRON_shards(jobs_ctx, table); });
  }
  return threads;
}

}  // namespace offline
