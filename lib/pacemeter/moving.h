#pragma once
// Two sliding-window statistics over a signed 64-bit number type (the request statistics use
// them with durations):
//  - Median_t keeps the last `limit` samples younger than `ttl` and answers their median,
//    integer mean, maximum and count;
//  - Average_t sums values into time buckets over a window and answers the mean and the count
//    of the values still in the window.
// Both expire lazily, on every call, against the time the caller passes in.
//
// Plain single-owner structures: they never lock; the owner serialises every call (the
// statistics store holds its mutex around them).
#include <algorithm>
#include <cstdint>

#include "lib/base/time.h"
#include "lib/cache/cache.h"

namespace pacemeter {

// Nanoseconds from the Unix epoch, saturated to the 64-bit range.
inline std::int64_t EpochNanos(const base::Time& t) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(t.UnixSec(), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, std::int64_t{t.Nanosecond()}, &ns)) {
    return t.UnixSec() < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

// a + b, saturated to the 64-bit range.
inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

// The answer of Median_t: median, mean, maximum and count of the live samples.
template <class T>
struct MedianValue_t {
  T median{};
  T mean{};
  T max{};
  std::int64_t count = 0;
};

// One sample of the median: the moment it expires (its arrival plus ttl) and its value.
template <class T>
struct MedianMapped_t {
  base::Time Ts;
  T Data{};
};

template <class T>
class Median_t {
 public:
  // A limit below 1 is taken as 1: the slot ring needs at least one slot.
  Median_t(base::Duration ttl, std::int64_t limit) : ttl_(ttl), limit_(std::max<std::int64_t>(limit, 1)) {
    median_ = cx_.End();
  }
  Median_t(const Median_t&) = delete;
  Median_t& operator=(const Median_t&) = delete;

  // Adds a sample and answers the statistics after it.
  MedianValue_t<T> Add(const base::Time& now, T value) {
    Evict(now);
    auto [e, taken] = cx_.Find(seq_);
    if (taken) {
      // All slots are full and slot seq holds the oldest sample: take it out of the order
      // (counts included) and put it back as the new sample, keeping the element.
      sum_ -= e->Value.Data;
      Detach(e, kKeep);
      Rebalance();
    } else {
      e = cx_.CreateBack(seq_, [](MedianMapped_t<T>&) {}, [](MedianMapped_t<T>&) {}).first;
      cache::CutList(e);  // linked again below, at its sorted place
    }
    e->Value.Ts = now.Add(ttl_);
    e->Value.Data = value;
    sum_ += value;
    seq_ = seq_ + 1 == limit_ ? 0 : seq_ + 1;
    Insert(e);
    Rebalance();
    return Answer();
  }

  // Drops the expired samples and answers how many remain.
  std::int64_t Evict(const base::Time& now) {
    std::int64_t slot = seq_ - cx_.Size();
    if (slot < 0) slot += limit_;
    for (;;) {
      auto [e, ok] = cx_.Find(slot);
      if (!ok || now < e->Value.Ts) break;
      sum_ -= e->Value.Data;
      Detach(e, kDrop);
      Rebalance();
      slot = slot + 1 == limit_ ? 0 : slot + 1;
    }
    return cx_.Size();
  }

  // Drops the expired samples and answers the statistics; all zero without samples.
  MedianValue_t<T> Value(const base::Time& now) {
    Evict(now);
    return Answer();
  }

  // The value of the current median element as it stands, nothing dropped (zero when empty):
  // the order of the slowest pages.
  T Peek() const { return median_->Value.Data; }

 private:
  using Elem = typename cache::Cache_t<std::int64_t, MedianMapped_t<T>>::Elem;

  MedianValue_t<T> Answer() const {
    const std::int64_t n = cx_.Size();
    MedianValue_t<T> r;
    r.median = median_->Value.Data;
    r.mean = n < 1 ? T{} : sum_ / n;  // no division by a zero count
    r.max = cx_.Back()->Value.Data;   // the sentinel reads as zero on an empty list
    r.count = n;
    return r;
  }

  static constexpr bool kDrop = true;  // the sample leaves: its slot is freed
  static constexpr bool kKeep = false;  // the element is reused for the new sample

  // Unlinks e from the order and keeps left and right exact. An element with the median's
  // value may stand on either side of it; swapping it into the median's place first makes
  // its side certain: it then is the median, and its successor takes over.
  void Detach(const Elem& e, bool drop) {
    const T d = median_->Value.Data;
    auto unlink = [&] {
      if (drop) {
        cx_.Remove(e->Key);
      } else {
        cache::CutList(e);
      }
    };
    if (e->Value.Data < d) {
      unlink();
      --left_;
    } else if (d < e->Value.Data) {
      unlink();
      --right_;
    } else {
      cache::Swap(e, median_);
      Elem next = e->Next();
      unlink();
      median_ = next;
      --right_;
    }
  }

  // Links the unlinked e at its sorted place, in front of all samples of the same value,
  // walking from the median toward it.
  void Insert(const Elem& e) {
    const Elem& end = cx_.End();
    const T value = e->Value.Data;
    if (median_ == end) {
      cache::SetPrev(e, end);
      median_ = e;
      left_ = 0;
      right_ = 0;
      return;
    }
    const T d = median_->Value.Data;
    if (d < value) {
      ++right_;
      Elem cur = median_->Next();
      while (cur != end && cur->Value.Data < value) cur = cur->Next();
      cache::SetPrev(e, cur);
    } else {
      ++left_;
      Elem cur = median_->Prev();
      while (cur != end && !(cur->Value.Data < value)) cur = cur->Prev();
      cache::SetNext(e, cur);
    }
  }

  // One step toward balance: the median moves by one element when one side has two more.
  void Rebalance() {
    if (right_ < left_ - 1) {
      median_ = median_->Prev();
      --left_;
      ++right_;
    } else if (left_ < right_ - 1) {
      median_ = median_->Next();
      ++left_;
      --right_;
    }
  }

  // Slot number -> sample; the ring order is the samples sorted by value, smallest first.
  cache::Cache_t<std::int64_t, MedianMapped_t<T>> cx_;
  Elem median_;  // the sentinel while empty
  T sum_{};
  base::Duration ttl_;
  std::int64_t limit_;
  std::int64_t seq_ = 0;  // the slot of the next sample
  // Samples before and after the median element; left + right + 1 = count.
  std::int64_t left_ = 0;
  std::int64_t right_ = -1;
};

// The answer of Average_t: the mean and the count of the values in the window.
template <class T>
struct AverageValue_t {
  T mean{};
  std::int64_t count = 0;
};

// One bucket of the average: the sum and the count of its values.
template <class T>
struct AverageMapped_t {
  T Data{};
  std::int64_t Count = 0;
};

template <class T>
class Average_t {
 public:
  // ttl: the window; truncate: the bucket width; buckets: the most buckets kept.
  Average_t(base::Duration ttl, base::Duration truncate, std::int64_t buckets)
      : ttl_(ttl), truncate_(truncate), buckets_(buckets) {}
  Average_t(const Average_t&) = delete;
  Average_t& operator=(const Average_t&) = delete;

  AverageValue_t<T> Add(const base::Time& now, T value) {
    Evict(now);
    // The bucket's key is the moment it leaves the window, rounded down to a whole bucket
    // width counted from the Unix epoch.
    std::int64_t key = SaturatingAdd(EpochNanos(now), ttl_.count());
    if (const std::int64_t w = truncate_.count(); w > 0) {
      const std::int64_t rem = key % w;
      key = SaturatingAdd(key - rem, rem < 0 ? -w : 0);
    }
    cx_.CreateBack(
        key, [&](AverageMapped_t<T>& b) { b = {value, 1}; },
        [&](AverageMapped_t<T>& b) {
          b.Data += value;
          ++b.Count;
        });
    total_sum_ += value;
    ++total_count_;
    return {total_sum_ / total_count_, total_count_};
  }

  // Drops the buckets beyond the bucket limit and those whose moment has come, oldest first;
  // answers the number of buckets left.
  std::int64_t Evict(const base::Time& now) {
    const std::int64_t at = EpochNanos(now);
    while (cx_.Size() > 0) {
      auto* front = cx_.PeekFront();
      if (cx_.Size() <= buckets_ && at < front->Key) break;
      total_sum_ -= front->Value.Data;
      total_count_ -= front->Value.Count;
      const std::int64_t key = front->Key;
      cx_.Remove(key);
    }
    return cx_.Size();
  }

  // Drops what expired; (0, count) when the count is not positive.
  AverageValue_t<T> Value(const base::Time& now) {
    Evict(now);
    if (total_count_ < 1) return {T{}, total_count_};
    return {total_sum_ / total_count_, total_count_};
  }

 private:
  // Bucket key (nanoseconds from the epoch) -> bucket; the oldest bucket at the front.
  cache::Cache_t<std::int64_t, AverageMapped_t<T>> cx_;
  base::Duration ttl_;
  base::Duration truncate_;
  std::int64_t buckets_;
  T total_sum_{};
  std::int64_t total_count_ = 0;
};

}  // namespace pacemeter
