/*
 * Runs CRON on a real thread and checks how often each job ran and what was left in its CronFn_t.
 * Jobs built by Job log their name into a shared Calls, which the test thread polls with
 * WaitUntil. A test then sleeps long enough for an unwanted extra run to show, stops the Runner,
 * and only after that reads LastRun, LastErr or RunAgain, since until the join the list is in use
 * by the CRON thread.
 */
#include "internal/offline/cron.h"
#include "internal/offline/offline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace offline {
namespace {

using namespace std::chrono_literals;

// Runs CRON on its own thread until the test cancels it.
class Runner {
 public:
  // The list is used by reference, so it must outlive the Runner; the tests declare it first,
  // which makes it the later one to be destroyed.
  explicit Runner(std::vector<CronFn_t>& list) {
    auto [ctx, cancel] = base::Context::Background().WithCancel();
    ctx_ = ctx;
    cancel_ = cancel;
    // Started last, because the lambda reads ctx_ through `this`. The class can be neither copied
    // nor moved, so that pointer stays good.
    thread_ = std::thread([this, &list] { CRON(ctx_, list); });
  }
  // Covers a test that leaves early on a failed ASSERT: destroying a thread that is still joinable
  // would end the process.
  ~Runner() { Stop(); }
  // May run twice, once from the test and again from the destructor; joinable() is false the
  // second time.
  void Stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::thread thread_;
};

struct Calls {
  std::mutex mu;
  std::vector<std::string> names;
  void Add(std::string n) {
    std::lock_guard lock(mu);
    names.push_back(std::move(n));
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return names;
  }
  int Count(const std::string& n) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(names.begin(), names.end(), n));
  }
};

CronFn_t Make(std::function<CronOut_t(const base::Context&, const base::Time&)> fn, base::Duration idle,
              base::Duration again = std::chrono::seconds(0)) {
  CronFn_t job;
  job.Fn = std::move(fn);
  job.IdleDelay = idle;
  job.RunAgainDelay = again;
  return job;
}

CronFn_t Job(Calls& calls, std::string name, base::Duration idle, base::Duration again = 0s,
             std::function<CronOut_t(int)> answer = nullptr) {
  // Copies of the std::function share this counter, so the run number goes on from 0 even though
  // the job is copied into the list.
  auto runs = std::make_shared<int>(0);
  return Make(
      [&calls, name, answer, runs](const base::Context&, const base::Time&) {
        // Logged before the answer is asked for, so a job that throws still counts as run.
        calls.Add(name);
        return answer ? answer((*runs)++) : CronOut_t{};
      },
      idle, again);
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

TEST(Cron, EveryJobRunsOnceRightAfterStartInListOrder) {
  Calls calls;
  std::vector<CronFn_t> list{Job(calls, "a", 60s), Job(calls, "b", 300s), Job(calls, "c", 300s)};
  Runner runner(list);
  ASSERT_TRUE(WaitUntil([&] { return calls.Get().size() >= 3; }));
  std::this_thread::sleep_for(1500ms);  // more turns pass; nothing is due again
  runner.Stop();
  EXPECT_EQ(calls.Get(), (std::vector<std::string>{"a", "b", "c"}));
  for (const CronFn_t& job : list) {
    EXPECT_FALSE(job.LastRun.IsZero());
    EXPECT_FALSE(job.LastErr.has_value());
  }
}

TEST(Cron, RunAgainShortensTheWaitUntilTheJobIsDrained) {
  Calls calls;
  // Asks to run again three times, then has nothing left.
  std::vector<CronFn_t> list{Job(calls, "drain", 60s, 300ms, [](int run) { return CronOut_t{run < 3, {}}; })};
  Runner runner(list);
  // Runs 0, 1 and 2 answer true to run < 3 and run 3 answers false, so the fourth run is the last
  // one before the 60 s delay applies.
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("drain") >= 4; }));
  std::this_thread::sleep_for(1500ms);
  runner.Stop();
  EXPECT_EQ(calls.Count("drain"), 4);
  EXPECT_FALSE(list[0].RunAgain);
}

TEST(Cron, AFailureOrAnEscapingExceptionIsOnlyRecorded) {
  Calls calls;
  std::vector<CronFn_t> list{
      Job(calls, "fails", 60s, 0s,
          [](int) {
            return CronOut_t{false, base::Fail("remote down")};
          }),
      Job(calls, "throws", 60s, 0s, [](int) -> CronOut_t { throw std::runtime_error("bad alloc"); }),
      Job(calls, "after", 60s)};
  Runner runner(list);
  // This job is last in the list, so its run shows that neither the error nor the exception before
  // it ended the turn.
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("after") == 1; }));
  std::this_thread::sleep_for(1200ms);
  runner.Stop();
  ASSERT_TRUE(list[0].LastErr.has_value());
  EXPECT_EQ(list[0].LastErr->Text(), "remote down");
  ASSERT_TRUE(list[1].LastErr.has_value());
  EXPECT_EQ(list[1].LastErr->Text(), "PANIC: bad alloc");
  EXPECT_FALSE(list[2].LastErr.has_value());
  // The failed jobs keep their idle delay: no second run within the turn after.
  EXPECT_EQ(calls.Count("fails"), 1);
  EXPECT_EQ(calls.Count("throws"), 1);
}

TEST(Cron, CancellationFinishesTheTurnWithACancelledContextThenReturns) {
  std::atomic<bool> second_saw_cancel{false};
  std::atomic<int> runs{0};
  std::vector<CronFn_t> list{Make(
                                 [&](const base::Context& ctx, const base::Time&) {
                                   ++runs;
                                   while (!ctx.Done()) std::this_thread::sleep_for(1ms);
                                   return CronOut_t{};
                                 },
                                 60s),
                             Make(
                                 [&](const base::Context& ctx, const base::Time&) {
                                   second_saw_cancel = ctx.Done();
                                   return CronOut_t{};
                                 },
                                 60s)};
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::thread t([&, c = ctx] { CRON(c, list); });
  // The first job is now inside its loop, so the cancel falls in the middle of a turn.
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  cancel();
  t.join();  // returns at the wait that follows the turn
  EXPECT_TRUE(second_saw_cancel);
  EXPECT_FALSE(list[1].LastRun.IsZero());
}

}  // namespace
}  // namespace offline
