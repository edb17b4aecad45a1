#pragma once
// SyncCache_t is the fixed-TTL cache made safe for concurrent use: one plain mutex per cache,
// held by every operation but TTL and Limit for the whole operation (flush walk, evict calls,
// lookup, callbacks, visit functions and the copy of the result). Results are copies of the
// stored value, taken under the lock; a missing key gives the empty value V{} and false.
// It is the cache form that request handlers and background jobs share.
//
// Any thread may call any operation. The lock is not reentrant: a callback or visit function
// must not call a locking operation of the same cache (TTL and Limit are fine). A callback may
// use another cache; nested use always takes the outer cache first and its inner one second.
// A callback that throws leaves the cache unlocked and consistent (a new entry whose callback
// failed is not in the cache).
//
// Values are copied under the lock and nothing may write a stored value outside it, so a value
// that several threads fill or read later must be held by pointer (see load.h), and an inner
// cache by shared pointer (a SyncCache_t cannot be copied).
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/ttlcache/cache_ttl_fix.h"

namespace ttlcache {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class SyncCache_t {
 public:
  // A negative limit or ttl means no bound; zero stays zero.
  SyncCache_t(std::int64_t limit, Span ttl, Evict<K, V> evict) : cx_(limit, ttl, std::move(evict)) {}
  SyncCache_t(const SyncCache_t&) = delete;
  SyncCache_t& operator=(const SyncCache_t&) = delete;

  void Flush(Time now) {
    std::lock_guard lock(mx_);
    cx_.Flush(now);
  }
  // (copy of the value, created). Absent key: a new entry, expiry now + TTL, on_new(V&) on it.
  // Present key: only on_old(V&); expiry and place stay. Among concurrent Creates of an absent
  // key exactly one is created; the others see what its on_new wrote.
  template <class OnNew, class OnOld>
  std::pair<V, bool> Create(Time now, const K& key, OnNew&& on_new, OnOld&& on_old) {
    std::lock_guard lock(mx_);
    auto [e, created] = cx_.Create(now, key, on_new, on_old);
    return {e->Value.Value, created};
  }
  // (copy of the value, created). As Create, but a present key is moved to the back with
  // expiry now + TTL before on_old(V&) runs.
  template <class OnNew, class OnOld>
  std::pair<V, bool> Push(Time now, const K& key, OnNew&& on_new, OnOld&& on_old) {
    std::lock_guard lock(mx_);
    auto [e, created] = cx_.Push(now, key, on_new, on_old);
    return {e->Value.Value, created};
  }
  // The operations below answer (copy of the value, true) for a live key, (V{}, false) else.
  template <class F>
  std::pair<V, bool> Update(Time now, const K& key, F&& f) {
    std::lock_guard lock(mx_);
    return Copy(cx_.Update(now, key, f));
  }
  std::pair<V, bool> Refresh(Time now, const K& key) {
    std::lock_guard lock(mx_);
    return Copy(cx_.Refresh(now, key));
  }
  template <class F>
  std::pair<V, bool> Replace(Time now, const K& key, F&& f) {
    std::lock_guard lock(mx_);
    return Copy(cx_.Replace(now, key, f));
  }
  std::pair<V, bool> Find(Time now, const K& key) {
    std::lock_guard lock(mx_);
    const V* v = cx_.Peek(now, key);
    if (!v) return {V{}, false};
    return {*v, true};
  }
  // Takes the entry out without calling evict.
  std::pair<V, bool> Remove(Time now, const K& key) {
    std::lock_guard lock(mx_);
    return Copy(cx_.Remove(now, key));
  }
  // The expiry of the front entry; the zero Time and false for an empty cache.
  std::pair<Time, bool> LeastTs(Time now) {
    std::lock_guard lock(mx_);
    return cx_.LeastTs(now);
  }
  // visit(const K&, const V&) -> bool, front to back, under the lock for the whole walk.
  template <class F>
  void Range(Time now, F&& visit) {
    std::lock_guard lock(mx_);
    cx_.Range(now, visit);
  }
  // visit(const K&, const V&, Time expiry) -> bool.
  template <class F>
  void RangeTs(Time now, F&& visit) {
    std::lock_guard lock(mx_);
    cx_.RangeTs(now, visit);
  }
  std::int64_t Size(Time now) {
    std::lock_guard lock(mx_);
    return cx_.Size(now);
  }
  // Fixed at construction: read without the lock, also from inside a callback.
  std::int64_t Limit() const { return cx_.Limit(); }
  Span TTL() const { return cx_.TTL(); }

 private:
  template <class E>
  static std::pair<V, bool> Copy(const std::pair<E, bool>& found) {
    if (!found.second) return {V{}, false};
    return {found.first->Value.Value, true};
  }

  std::mutex mx_;
  Cache_t<K, V, Hash, Eq> cx_;  // touched only under mx_, except by Limit and TTL
};

// A new locked cache, held by shared pointer so that it can also be the value of another cache.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
std::shared_ptr<SyncCache_t<K, V, Hash, Eq>> NewSync(std::int64_t limit, Span ttl, Evict<K, V> evict) {
  return std::make_shared<SyncCache_t<K, V, Hash, Eq>>(limit, ttl, std::move(evict));
}

}  // namespace ttlcache
