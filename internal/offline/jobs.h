#pragma once
// The job lists of the program and their start: which lists run in which edition, with which
// jobs and delays. Start-up calls StartJobs once, after the frame is built and
// before the routes are registered, unless `NoCron` is set.
#include <thread>
#include <vector>

#include "internal/offline/cron.h"
#include "internal/offline/offline.h"
#include "internal/shards/shards.h"
#include "lib/base/context.h"

namespace offline {

// The folder of downloaded program versions, in the program's folder.
inline constexpr std::string_view kUpdateFolder = "update";

// Starts every list of the job table that this edition runs, each on a thread of its own, plus
// the extra tasks of the table (online, the shard-table refresher). Every thread ends when
// `jobs_ctx` ends; the caller joins them. A list with no job yet starts no thread.
std::vector<std::thread> StartJobs(const base::Context& jobs_ctx, frame::Frame_t& h, shards::Shards_t& table);

}  // namespace offline
