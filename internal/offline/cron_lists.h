#pragma once
// The reference list and the directory list of the job table, with their delays, ready for
// start-up to hand each to CRON on a thread of its own. The jobs are bound to `h`, which must
// outlive the lists.
//
//   reference list (both editions): offline settings 60 s, defect reasons 300 s,
//                                   substitution reasons 300 s
//   directory list (online only):   franchise staff 300 s, brand staff 300 s, offices 300 s
//   update list (offline only):     program update 600 s
#include <vector>

#include "internal/offline/cron.h"
#include "internal/offline/offline.h"

namespace offline {

std::vector<CronFn_t> ReferenceList(frame::Frame_t& h);
// Empty in the offline edition, where one process serves one office and needs no directory.
std::vector<CronFn_t> DirectoryList(frame::Frame_t& h);
// The update job alone, since a download may hold its list for an hour. Empty online.
std::vector<CronFn_t> UpdateList(frame::Frame_t& h);

}  // namespace offline
