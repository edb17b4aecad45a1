/*
 * Exercises LoadOnce and its record from one thread and from many: who runs the loader, what the
 * waiters receive, and whether the entry stays in the cache. Loaders that must stay open spin on
 * an atomic flag or counter, so a test can look at the unfinished record without sleeping.
 * Instants are passed in, so an entry's age depends on no clock.
 */
#include "lib/ttlcache/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ttlcache {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const Time t0 = Time::FromUnix(1'700'000'000);

using Names = std::vector<std::string>;
using NameCache = SyncCache_t<std::int64_t, LoadRef_t<Names>>;

// With this large limit and a 24 h life, and with callers that stay at t0, entries here neither
// expire nor get pushed out. One that is gone was removed by LoadOnce.
std::shared_ptr<NameCache> NewNames() { return NewSync<std::int64_t, LoadRef_t<Names>>(1 << 20, 24h, Drop); }

TEST(LoadOnce, ManyCallersOneLoad) {
  constexpr int kThreads = 32;
  auto cache = NewNames();
  std::atomic<int> loads{0};
  // Each thread writes its own slot, and the slots are read after the joins, so the vector needs
  // no lock.
  std::vector<std::shared_ptr<const Load_t<Names>>> got(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds the threads back until all have started, so that their calls overlap as much as
      // possible.
      start.arrive_and_wait();
      got[i] = LoadOnce(*cache, t0, 42, [&] {
        ++loads;
        return LoadResult_t<Names>{{"Ivanova"}, std::nullopt, false};
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    // Compares the pointers, not the data: equal lists from two separate loads would not pass.
    ASSERT_EQ(got[i], got[0]) << i;  // one shared record
    EXPECT_THAT(got[i]->Data(), ElementsAre("Ivanova"));
    EXPECT_FALSE(got[i]->Err().has_value());
  }
  // The entry stays for later callers.
  EXPECT_EQ(LoadOnce(*cache, t0 , 42, [&] { return LoadResult_t<Names>{}; }), got[0]);
  EXPECT_EQ(loads.load(), 1);
}

TEST(LoadOnce, WaitersGetTheLoadersError) {
  constexpr int kWaiters = 8;
  auto cache = NewNames();
  std::atomic<int> arrived{0};
  std::atomic<int> loads{0};
  auto failing = [&] {
    ++loads;
    // Hold the load open until every waiter is on its way in, so most of them meet the
    // entry while it loads; a late one loads (and fails) itself, which changes nothing below.
    while (arrived.load() < kWaiters) std::this_thread::yield();
    return LoadResult_t<Names>{{}, base::Error("connection refused"), true};
  };
  std::vector<std::optional<base::Error>> errs(kWaiters + 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { errs[kWaiters] = LoadOnce(*cache, t0, 1, failing)->Err(); });
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      // Counted before the call, because this thread may itself become the loader. All eight
      // counts are reached without waiting for a load, so the spin in failing ends whoever runs
      // it.
      ++arrived;
      errs[i] = LoadOnce(*cache, t0, 1, failing)->Err();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errs) {
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Text(), "connection refused");
  }
  // The exact count depends on scheduling: a caller that arrives after the failed key was removed
  // makes a new entry and loads again.
  EXPECT_GE(loads.load(), 1);
  EXPECT_EQ(cache->Size(t0), 0);  // a failed load leaves no entry behind
}

TEST(LoadOnce, RecordLevelWaiterSeesDataAndError) {
  auto cache = NewNames();
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::thread loader([&] {
    LoadOnce(*cache, t0, 5, [&] {
      started = true;
      while (!release.load()) std::this_thread::yield();
      return LoadResult_t<Names>{{"partial"}, base::Error("store: timeout"), false};
    });
  });
  while (!started.load()) std::this_thread::yield();
  // The loader sets started from inside its run, which comes after Create stored the record, so
  // the lookup is sure to find it.
  auto [rec, ok] = cache->Find(t0, 5);
  ASSERT_TRUE(ok);
  // Done returns at once. Data or Err would block here for ever, since this same thread has yet to
  // set release.
  EXPECT_FALSE(rec->Done());
  std::optional<base::Error> err;
  Names data;
  std::thread waiter([&] {
    err = rec->Err();  // blocks until the latch opens
    data = rec->Data();
  });
  // Must come before the joins; the loader spins on this flag and the waiter blocks on the loader.
  release = true;
  loader.join();
  waiter.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "store: timeout");
  EXPECT_THAT(data, ElementsAre("partial"));
  EXPECT_TRUE(rec->Done());
}

TEST(LoadOnce, Outcomes) {
  struct Case {
    const char* name;
    LoadResult_t<Names> result;
    bool kept;
  };
  // The failed flag alone decides whether the entry goes. An error can come with a kept entry, and
  // a dropped entry can come without an error.
  const Case cases[] = {
      {"success keeps the entry", {{"a"}, std::nullopt, false}, true},
      {"failure with an error drops the entry", {{}, base::Error("x"), true}, false},
      {"a refused reply: no error, no data, entry dropped", {{}, std::nullopt, true}, false},
      {"an error whose data is kept", {{"b"}, base::Error("y"), false}, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto cache = NewNames();
    int loads = 0;
    auto loader = [&] {
      ++loads;
      return tc.result;
    };
    auto rec = LoadOnce(*cache, t0, 1, loader);
    EXPECT_EQ(rec->Data(), tc.result.data);
    EXPECT_EQ(rec->Err().has_value(), tc.result.err.has_value());
    EXPECT_EQ(cache->Size(t0), tc.kept ? 1 : 0);
    // The second call shows the effect: a kept entry answers from its record and the count stays
    // 1, a dropped one runs the loader again and makes it 2.
    LoadOnce(*cache, t0, 1, loader);
    EXPECT_EQ(loads, tc.kept ? 1 : 2);
  }
}

TEST(LoadOnce, ThrowingLoaderOpensTheLatch) {
  auto cache = NewNames();
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::shared_ptr<Load_t<Names>> rec;
  std::thread loader([&] {
    // The exception has to be caught inside the thread; one that left the thread function would
    // end the whole process.
    EXPECT_THROW(LoadOnce(*cache, t0, 3,
                          [&]() -> LoadResult_t<Names> {
                            started = true;
                            while (!release.load()) std::this_thread::yield();
                            throw std::runtime_error("decoder bug");
                          }),
                 std::runtime_error);
  });
  while (!started.load()) std::this_thread::yield();
  // This pointer keeps the record alive after LoadOnce has removed the key, so the error can still
  // be read below.
  rec = cache->Find(t0, 3).first;
  ASSERT_NE(rec, nullptr);
  release = true;
  loader.join();
  ASSERT_TRUE(rec->Err().has_value());
  EXPECT_EQ(rec->Err()->Text(), kLoadAborted);
  EXPECT_EQ(cache->Size(t0), 0);
}

TEST(LoadOnce, EntryLifeCountsFromItsCreation) {
  auto cache = NewSync<std::int64_t, LoadRef_t<int>>(10, 1h, Drop);
  int loads = 0;
  // The data is the number of the load, so each answer tells which load it came from.
  auto loader = [&] { return LoadResult_t<int>{++loads, std::nullopt, false}; };
  EXPECT_EQ(LoadOnce(*cache, t0, 1, loader)->Data(), 1);
  // If this read extended the life, the entry would last until t0 + 1 h 59 min and the next call
  // would still answer 1.
  EXPECT_EQ(LoadOnce(*cache, AddSpan(t0, 59min), 1, loader)->Data(), 1);
  EXPECT_EQ(LoadOnce(*cache, AddSpan(t0, 1h), 1, loader)->Data(), 2);
}

TEST(LoadRecord, FinishCountsOnce) {
  Load_t<int> rec;
  EXPECT_FALSE(rec.Done());
  EXPECT_TRUE(rec.Finish(1, std::nullopt));
  // The refused call stores neither its data nor its error, so readers keep seeing the first
  // result.
  EXPECT_FALSE(rec.Finish(2, base::Error("late")));
  EXPECT_EQ(rec.Data(), 1);
  EXPECT_FALSE(rec.Err().has_value());
}

}  // namespace
}  // namespace ttlcache
