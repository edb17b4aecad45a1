#pragma once
// The admission limiter of the log shippers: at most `rps_limit` batches within a sliding
// window of message time, counted in buckets.
//
// It counts batches, not messages, and goes by the messages' own time stamps, not the clock.
// An admission at t is counted in the bucket that ends at t + window, rounded down to a whole
// multiple of the bucket width (counted from the zero time), and stops counting when a later
// call's time reaches that end. Buckets stay in the order they were made, so a batch older
// than an earlier one lands behind newer buckets and leaves when the walk from the oldest
// reaches it. At most `buckets` buckets are kept, so the state stays bounded.
//
// Threads: every call takes the limiter's own lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/base/time.h"
#include "lib/cache/cache.h"
#include "lib/logship/shipper.h"

namespace logship {

class Rps_t final : public Rps {
 public:
  Rps_t(base::Duration window, base::Duration bucket_width, std::int64_t buckets, std::int64_t limit);

  // Drops the buckets that ended by t (and surplus ones), then admits unless the window holds
  // `limit` admissions already.
  bool Add(const base::Time& t) override;
  // The buckets left after dropping those that ended by t.
  std::int64_t Size(const base::Time& t);
  // The admissions in the window.
  std::int64_t Count();

 private:
  // Bucket ends are instants: the same moment in another UTC offset is the same bucket.
  struct InstantHash {
    std::size_t operator()(const base::Time& t) const {
      return std::hash<std::int64_t>()(t.UnixSec()) ^ (std::hash<std::int32_t>()(t.Nanosecond()) << 1);
    }
  };

  void Flush(const base::Time& t);

  std::mutex mx_;
  cache::Cache_t<base::Time, std::int64_t, InstantHash> c_;  // bucket end -> admissions
  base::Duration ttl_;
  base::Duration truncate_;
  std::int64_t count_ = 0;
  std::int64_t buckets_;
  std::int64_t rps_limit_;
};
std::shared_ptr<Rps_t> NewRps(base::Duration window, base::Duration bucket_width, std::int64_t buckets,
                              std::int64_t limit);

}  // namespace logship
