/*
 * Admits or refuses batches by their own time: Flush first takes ended and surplus buckets out of
 * the running total, then Add compares that total with the limit.
 */
#include "lib/logship/rps.h"

namespace logship {

Rps_t::Rps_t(base::Duration window, base::Duration bucket_width, std::int64_t buckets, std::int64_t limit)
    : ttl_(window), truncate_(bucket_width), buckets_(buckets), rps_limit_(limit) {}

void Rps_t::Flush(const base::Time& t) {
  // The walk stops at the first bucket that is neither surplus nor over.
  while (c_.Size() > 0) {
    auto* front = c_.PeekFront();
    if (c_.Size() <= buckets_ && t < front->Key) break;
    count_ -= front->Value;
    // The key is copied because front->Key lives in the entry being removed.
    c_.Remove(base::Time(front->Key));
  }
}

bool Rps_t::Add(const base::Time& t) {
  std::lock_guard l(mx_);
  Flush(t);
  if (count_ == rps_limit_) return false;
  // With a 1 s window and 10 ms buckets, 12:00:00.005 becomes 12:00:01.005 and is rounded down to
  // 12:00:01.000.
  const base::Time end = t.Add(ttl_).Truncate(truncate_);
  c_.CreateBack(end, [](std::int64_t& n) { n = 1; }, [](std::int64_t& n) { ++n; });
  ++count_;
  return true;
}

std::int64_t Rps_t::Size(const base::Time& t) {
  std::lock_guard l(mx_);
  Flush(t);
  return c_.Size();
}

std::int64_t Rps_t::Count() {
  std::lock_guard l(mx_);
  return count_;
}

std::shared_ptr<Rps_t> NewRps(base::Duration window, base::Duration bucket_width, std::int64_t buckets,
                              std::int64_t limit) {
  return std::make_shared<Rps_t>(window, bucket_width, buckets, limit);
}

}  // namespace logship
