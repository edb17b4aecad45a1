#include "internal/offline/cron.h"

#include <exception>
#include <string>

namespace offline {
namespace {

base::Duration DelayOf(const CronFn_t& job) { return job.RunAgain ? job.RunAgainDelay : job.IdleDelay; }

CronOut_t RunGuarded(const CronFn_t& job, const base::Context& ctx, const base::Time& now) {
  // A job is the only code on its thread: whatever escapes it must not end the list, let
  // alone the process, so it becomes the run's error like any other failure.
  try {
    return job.Fn(ctx, now);
  } catch (const std::exception& e) {
    return CronOut_t{false, base::Fail(std::string("PANIC: ") + e.what())};
  } catch (...) {
    return CronOut_t{false, base::Fail("PANIC: unknown exception")};
  }
}

}  // namespace

void CRON(const base::Context& ctx, std::vector<CronFn_t>& list) {
  for (;;) {
    base::Duration wait = kCronTurn;
    for (CronFn_t& job : list) {
      const base::Time now = base::Time::Now();
      if (now.Sub(job.LastRun) <= DelayOf(job)) continue;
      job.LastRun = now;
      CronOut_t out = RunGuarded(job, ctx, now);
      job.RunAgain = out.RunAgain;
      if (out.Err) {
        job.LastErr.reset();
      } else {
        job.LastErr = std::move(out.Err.error());
      }
      wait = std::min(wait, DelayOf(job));
    }
    if (ctx.WaitFor(wait)) return;
  }
}

}  // namespace offline
