#pragma once
// The runner of the periodic background jobs. Start-up groups the jobs into lists and hands
// each list to CRON on a thread of its own: the jobs of one list run strictly one after another,
// the lists run side by side. The runner decides when a job is due, keeps what it answered,
// sleeps at most one second between turns and returns when the jobs' context ends.
//
// A list's records belong to the thread that runs it: nothing else may read or write them
// while CRON runs.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace offline {

// What a job answers: whether it wants to run again soon (more work is waiting), and its error.
struct CronOut_t {
  bool RunAgain = false;
  base::Status Err;
};

// One job of a list.
struct CronFn_t {
  // The job: (the jobs' context, the instant taken just before this run) -> its answer. Jobs
  // log their own failures under their own tags; the runner logs nothing.
  std::function<CronOut_t(const base::Context&, const base::Time&)> Fn;
  // Due when more than this has passed since the start of the last run...
  base::Duration IdleDelay{0};
  // ...or more than this, when the last run asked to run again.
  base::Duration RunAgainDelay{0};
  // Start of the last run; the zero time until the first, so every job runs in the first turn.
  base::Time LastRun{};
  // Error of the last run; empty after a run without error.
  std::optional<base::Error> LastErr;
  // What the last run answered; false until the first run.
  bool RunAgain = false;
};

// The longest sleep between two turns: a job that became due while the runner slept starts
// at most this late.
inline constexpr std::chrono::seconds kCronTurn{1};

// Runs turns over `list` until `ctx` ends, then returns. A turn starts every due job in list
// order (the turn in progress is finished even when `ctx` ends meanwhile), then waits for the
// smallest delay of the jobs it ran, at most kCronTurn, or until `ctx` ends. An error changes
// nothing in the timing; an exception that escapes a job becomes that run's error.
void CRON(const base::Context& ctx, std::vector<CronFn_t>& list);

}  // namespace offline
