/*
 * Exercises both queue kinds through NewOpen, first on one thread with the NoLock calls, then with
 * threads that meet inside blocking calls, and last under load. Each queue call runs under the
 * test's own mutex, which a blocking call gives up while it sleeps, so a second thread can enter.
 * The threaded handover and close tests first wait until Readers() or Writers() shows the other
 * thread inside its call, then act and join it before reading its result.
 */
#include "lib/queue/queue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace queue {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Spins (without timing anything) until the queue shows the wanted count of waiting threads.
template <class F>
void AwaitCount(std::mutex& mx, F count, std::int64_t want) {
  // The counters change only under mx, and a thread inside a call frees mx only by waiting, so a
  // count seen here means that thread is already asleep in the queue. The inner scope drops the
  // lock before the yield; otherwise that thread could not get in.
  for (;;) {
    {
      Lock l(mx);
      if (count() == want) return;
    }
    std::this_thread::yield();
  }
}

TEST(Queue, BufferedRefusesNonWaitingPushWhenFull) {
  std::mutex mx;
  auto q = NewOpen<std::string>(mx, 2);
  Lock l(mx);
  EXPECT_EQ(q->Limit(), 2);
  EXPECT_TRUE(q->PushBackNoLock("a"));
  EXPECT_TRUE(q->PushFrontNoLock("b"));
  // Here writers_ is 1 and readers_ is 0, so no reader is on its way to make room and the push
  // returns instead of sleeping.
  EXPECT_FALSE(q->PushBackNoLock("c"));
  EXPECT_FALSE(q->PushFrontNoLock("c"));
  EXPECT_EQ(q->Size(), 2);
  std::vector<std::string> seen;
  q->RangeFront([&](const std::string& s) { return seen.push_back(s), true; });
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(q->PopBackNoLock(), std::make_pair(std::string("a"), true));
  EXPECT_EQ(q->PopFrontNoLock(), std::make_pair(std::string("b"), true));
  EXPECT_EQ(q->PopFrontNoLock(), std::make_pair(std::string(), false));
  EXPECT_EQ(q->Readers(), 0);
  EXPECT_EQ(q->Writers(), 0);
}

TEST(Queue, RendezvousRefusesNonWaitingPushWithoutReader) {
  std::mutex mx;
  auto q = NewOpen<int>(mx, 0);
  Lock l(mx);
  EXPECT_EQ(q->Limit(), 0);
  EXPECT_FALSE(q->PushBackNoLock(1));
  EXPECT_FALSE(q->PushFrontNoLock(1));
  EXPECT_EQ(q->Size(), 0);
  EXPECT_FALSE(q->PopFrontNoLock().second);
}

TEST(Queue, RendezvousWaitingPushHandsOverToReader) {
  std::mutex mx;
  auto q = NewOpen<int>(mx, 0);
  bool pushed = false;
  std::thread writer([&] {
    Lock l(mx);
    pushed = q->PushBack(42);
  });
  AwaitCount(mx, [&] { return q->Writers(); }, 1);
  {
    Lock l(mx);
    EXPECT_EQ(q->Size(), 0);  // nothing is handed over before a reader arrives
    // Arriving as a reader wakes the writer, and the wait inside the pop frees mx so that it can
    // put 42.
    EXPECT_EQ(q->PopFront(), std::make_pair(42, true));
  }
  writer.join();
  EXPECT_TRUE(pushed);
}

TEST(Queue, RendezvousNonWaitingPushReachesWaitingReader) {
  std::mutex mx;
  auto q = NewOpen<int>(mx, 0);
  std::pair<int, bool> got;
  std::thread reader([&] {
    Lock l(mx);
    got = q->PopFront();
  });
  AwaitCount(mx, [&] { return q->Readers(); }, 1);
  {
    Lock l(mx);
    EXPECT_TRUE(q->PushBackNoLock(7));
    EXPECT_LE(q->Size(), 1);
  }
  reader.join();
  EXPECT_EQ(got, std::make_pair(7, true));
}

TEST(Queue, CloseWakesWaitingPop) {
  for (std::int64_t limit : {0, 3}) {
    std::mutex mx;
    auto q = NewOpen<int>(mx, limit);
    // Starts as the opposite of the expected result, so a pop that never assigned it would fail
    // the check.
    std::pair<int, bool> got{1, true};
    std::thread reader([&] {
      Lock l(mx);
      got = q->PopFront();
    });
    AwaitCount(mx, [&] { return q->Readers(); }, 1);
    {
      Lock l(mx);
      q->Close();
    }
    reader.join();
    EXPECT_EQ(got, std::make_pair(0, false)) << "limit " << limit;
  }
}

TEST(Queue, CloseWakesWaitingPush) {
  std::mutex mx;
  auto q = NewOpen<int>(mx, 1);
  bool pushed = true;
  {
    Lock l(mx);
    // Takes the only place, so the writer's push has to wait.
    ASSERT_TRUE(q->PushBack(1));
  }
  std::thread writer([&] {
    Lock l(mx);
    pushed = q->PushBack(2);
  });
  AwaitCount(mx, [&] { return q->Writers(); }, 1);
  {
    Lock l(mx);
    q->Close();
  }
  writer.join();
  EXPECT_FALSE(pushed);
}

TEST(Queue, ClosedQueueDrainsThenRefuses) {
  std::mutex mx;
  auto q = NewOpen<int>(mx, 5);
  Lock l(mx);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q->PushBack(i));
  q->Close();
  EXPECT_TRUE(q->Closed());
  // Refused because the queue is closed, although two of the five places are free.
  EXPECT_FALSE(q->PushBack(9));
  EXPECT_FALSE(q->PushFrontNoLock(9));
  EXPECT_EQ(q->PopFront(), std::make_pair(1, true));
  EXPECT_EQ(q->PopBack(), std::make_pair(3, true));
  EXPECT_EQ(q->PopFront(), std::make_pair(2, true));
  EXPECT_EQ(q->PopFront(), std::make_pair(0, false));
  EXPECT_EQ(q->PopBackNoLock(), std::make_pair(0, false));
}

// Many producers and consumers through a small buffer: every element arrives exactly once.
TEST(Queue, ConcurrentProducersAndConsumersLoseNothing) {
  for (std::int64_t limit : {0, 4}) {
    std::mutex mx;
    auto q = NewOpen<int>(mx, limit);
    constexpr int kProducers = 4, kConsumers = 3, kEach = 2000;
    std::vector<std::vector<int>> got(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
      // c is copied because the loop changes it; each consumer then fills only its own vector,
      // which is read after the join.
      threads.emplace_back([&, c] {
        for (;;) {
          Lock l(mx);
          auto [v, ok] = q->PopFront();
          if (!ok) return;
          got[c].push_back(v);
        }
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          Lock l(mx);
          // Values are unique across producers: p = 1, i = 5 gives 2005.
          ASSERT_TRUE(q->PushBack(p * kEach + i));
        }
      });
    }
    // Closing before the producers finish would make their pushes return false. Consumers still
    // drain what is queued after the close.
    for (auto& t : producers) t.join();
    {
      Lock l(mx);
      q->Close();
    }
    for (auto& t : threads) t.join();
    std::multiset<int> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kEach)) << "limit " << limit;
    int want = 0;
    // The multiset sorts and keeps duplicates, so 0, 1, 1 would fail at the third value, where 2
    // is wanted.
    for (int v : all) ASSERT_EQ(v, want++);
  }
}

}  // namespace
}  // namespace queue
