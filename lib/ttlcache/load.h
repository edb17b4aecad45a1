#pragma once
// The single-flight load over a locked cache: the first caller of a missing key loads it,
// every concurrent caller of that key waits for that load and shares its data and its error.
//
// The cached value is only a shared pointer to a load record (Load_t): copies of the value
// share the record, the record is made under the cache's lock, and its data and error are
// written once by the loader, outside the lock but before the record's latch opens; readers
// wait for the latch first. So no thread ever writes a stored cache value outside the lock.
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/error.h"
#include "lib/ttlcache/sync_ttl_fix.h"

namespace ttlcache {

// The error the waiters get when the loader ended by an exception instead of a result.
inline constexpr std::string_view kLoadAborted = "load aborted";

// One load of one key: a latch, the loaded data and the loader's error. Any thread may wait
// and read; Finish is for the loader alone.
template <class T>
class Load_t {
 public:
  Load_t() = default;
  Load_t(const Load_t&) = delete;
  Load_t& operator=(const Load_t&) = delete;

  // Blocks until the loader has finished (at once when it has).
  void Wait() const { done_.wait(false, std::memory_order_acquire); }
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // The loaded data and the loader's error; both wait for the latch first and never change
  // afterwards.
  const T& Data() const {
    Wait();
    return data_;
  }
  const std::optional<base::Error>& Err() const {
    Wait();
    return err_;
  }

  // Stores the result and opens the latch. Only the first call counts (false for later ones),
  // so the latch opens exactly once.
  bool Finish(T data, std::optional<base::Error> err) {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) return false;
    data_ = std::move(data);
    err_ = std::move(err);
    done_.store(true, std::memory_order_release);
    done_.notify_all();
    return true;
  }

 private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> done_{false};
  T data_{};
  std::optional<base::Error> err_;
};

// The value type of a cache that loads through LoadOnce.
template <class T>
using LoadRef_t = std::shared_ptr<Load_t<T>>;

// What a loader answers: the data (kept even when the load failed), the error for every caller
// of the key, and whether the entry must go so that the next caller loads again.
template <class T>
struct LoadResult_t {
  T data{};
  std::optional<base::Error> err;
  bool failed = false;
};

// Looks the key up with Create at now. The caller that makes the entry runs loader() (outside
// the cache's lock) and fills the record; a failed load removes the key (at the same now).
// Every other caller waits outside the lock for that record. Answers the finished record.
// If loader throws, the waiters get kLoadAborted, the key is removed and the exception goes on.
// The entry's life counts from the Create that made it; reading never extends it.
template <class K, class T, class Hash, class Eq, class Loader>
std::shared_ptr<const Load_t<T>> LoadOnce(SyncCache_t<K, LoadRef_t<T>, Hash, Eq>& cache, Time now,
                                          const std::type_identity_t<K>& key, Loader&& loader) {
  bool loads = false;
  auto make = [&](LoadRef_t<T>& v) {
    v = std::make_shared<Load_t<T>>();
    loads = true;
  };
  // An entry put without a record (not by LoadOnce) gets one, and this caller loads it.
  auto keep = [&](LoadRef_t<T>& v) {
    if (!v) make(v);
  };
  LoadRef_t<T> rec = cache.Create(now, key, make, keep).first;
  if (!loads) {
    rec->Wait();
    return rec;
  }
  LoadResult_t<T> got;
  try {
    got = loader();
  } catch (...) {
    cache.Remove(now, key);
    rec->Finish(T{}, base::Error(std::string(kLoadAborted)));
    throw;
  }
  if (got.failed) cache.Remove(now, key);
  rec->Finish(std::move(got.data), std::move(got.err));
  return rec;
}

}  // namespace ttlcache
