#pragma once
// Cache_t is the bounded cache in which every entry expires one fixed span (the cache's TTL)
// after it was last written. Expiry is lazy: no timer runs; every operation but TTL and Limit
// takes the caller's now and first drops, from the front, the entries that have expired and
// those beyond the limit, handing each to evict. Entries stand in order of expiry as long as
// the callers' now does not go backwards: each write gives now + TTL and moves to the back.
//
// Not synchronised: SyncCache_t (sync_ttl_fix.h) owns one behind its lock. Callbacks run
// inside the operation on the caller's thread and must not call into the same cache.
//
// Elements returned are shared: they stay readable after their entry has left the cache.
#include <cstdint>
#include <utility>

#include "lib/ttlcache/cache_lazy.h"

namespace ttlcache {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class Cache_t : public detail::Lazy_t<K, V, FixValue_t, Hash, Eq> {
  using Base = detail::Lazy_t<K, V, FixValue_t, Hash, Eq>;

 public:
  using typename Base::Elem;

  // A negative limit or ttl means no bound; zero stays zero.
  Cache_t(std::int64_t limit, Span ttl, Evict<K, V> evict)
      : Base(limit, std::move(evict)), ttl_(ttl < Span::zero() ? kNoExpiry : ttl) {}

  Span TTL() const { return ttl_; }

  // Live key: moved to the back, expiry := now + TTL. (null, false) otherwise.
  std::pair<Elem, bool> Refresh(Time now, const K& key) {
    return Update(now, key, [](V&) {});
  }
  // As Refresh, then f(V&) on the value.
  template <class F>
  std::pair<Elem, bool> Update(Time now, const K& key, F&& f) {
    this->flush(now, this->limit_);
    auto found = this->cx_.FindBack(key);
    if (found.second) {
      found.first->Value.ts = AddSpan(now, ttl_);
      f(found.first->Value.Value);
    }
    return found;
  }
  // Absent key: a new entry at the back, expiry now + TTL, on_new(V&) on its value before it
  // enters the cache; (element, true). Live key: moved to the back, expiry := now + TTL, then
  // on_old(V&); (element, false).
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> Push(Time now, const K& key, OnNew&& on_new, OnOld&& on_old) {
    this->flush(now, this->limit_);
    return this->cx_.PushBack(
        key,
        [&](FixValue_t<V>& w) {
          w.ts = AddSpan(now, ttl_);
          on_new(w.Value);
        },
        [&](FixValue_t<V>& w) {
          w.ts = AddSpan(now, ttl_);
          on_old(w.Value);
        });
  }
  // As Push for an absent key. Live key: only on_old(V&); its place and expiry stay, so
  // Create never lengthens an entry's life.
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> Create(Time now, const K& key, OnNew&& on_new, OnOld&& on_old) {
    this->flush(now, this->limit_);
    return this->cx_.CreateBack(
        key,
        [&](FixValue_t<V>& w) {
          w.ts = AddSpan(now, ttl_);
          on_new(w.Value);
        },
        [&](FixValue_t<V>& w) { on_old(w.Value); });
  }

 private:
  const Span ttl_;
};

// A new, empty cache: the limit, the time to live and the evict callback (Drop in the system).
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
Cache_t<K, V, Hash, Eq> New(std::int64_t limit, Span ttl, Evict<K, V> evict) {
  return Cache_t<K, V, Hash, Eq>(limit, ttl, std::move(evict));
}

}  // namespace ttlcache
