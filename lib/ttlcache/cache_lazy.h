#pragma once
// The part the fixed-TTL and the per-entry TTL caches have in common: an ordered hash list
// kept in order of expiry, the lazy flush walk that every operation starts with, and the
// operations that do not write an expiry. Not for use on its own; see cache_ttl_fix.h and
// cache_ttl_var.h.
#include <cstdint>
#include <utility>

#include "lib/cache/cache.h"
#include "lib/ttlcache/cache_value.h"

namespace ttlcache::detail {

template <class K, class V, template <class> class Wrap, class Hash, class Eq>
class Lazy_t {
 public:
  using Stored = Wrap<V>;
  using Elem = cache::Elem_t<K, Stored>;

  // Largest number of entries a flush walk leaves.
  std::int64_t Limit() const { return limit_; }

  // The number of entries left after the walk.
  std::int64_t Size(Time now) {
    flush(now, limit_);
    return cx_.Size();
  }
  // The walk with the cache's own limit.
  void Flush(Time now) { flush(now, limit_); }
  // The walk with the given limit; 0 or less drops every entry.
  void FlushLimit(Time now, std::int64_t limit) { flush(now, limit); }

  // (element, true) for a live key, (null, false) otherwise. Nothing moves.
  std::pair<Elem, bool> Find(Time now, const K& key) {
    flush(now, limit_);
    return cx_.Find(key);
  }
  // The live value of key, or nullptr, without handing out the element: valid only until
  // the cache next changes (the locked cache copies it at once).
  const V* Peek(Time now, const K& key) {
    flush(now, limit_);
    auto* e = cx_.Peek(key);
    return e ? &e->Value.Value : nullptr;
  }
  // Takes the entry out without calling evict; the element stays readable by the caller.
  std::pair<Elem, bool> Remove(Time now, const K& key) {
    flush(now, limit_);
    return cx_.Remove(key);
  }
  // Runs f(V&) on a live entry's value; its place and expiry stay.
  template <class F>
  std::pair<Elem, bool> Replace(Time now, const K& key, F&& f) {
    flush(now, limit_);
    auto found = cx_.Find(key);
    if (found.second) f(found.first->Value.Value);
    return found;
  }
  // The expiry of the front entry, which is strictly later than now; the zero Time and
  // false for an empty cache.
  std::pair<Time, bool> LeastTs(Time now) {
    flush(now, limit_);
    if (cx_.Size() == 0) return {Time(), false};
    return {cx_.Front()->Value.ts, true};
  }
  // visit(const K&, const V&) -> bool from the front until it answers false.
  template <class F>
  void Range(Time now, F&& visit) {
    flush(now, limit_);
    for (Elem e = cx_.Front(); e != cx_.End(); e = e->Next()) {
      if (!visit(e->Key, e->Value.Value)) return;
    }
  }
  // visit(const K&, const V&, Time expiry) -> bool from the front until it answers false.
  template <class F>
  void RangeTs(Time now, F&& visit) {
    flush(now, limit_);
    for (Elem e = cx_.Front(); e != cx_.End(); e = e->Next()) {
      if (!visit(e->Key, e->Value.Value, e->Value.ts)) return;
    }
  }

 protected:
  Lazy_t(std::int64_t limit, Evict<K, V> evict) : limit_(limit < 0 ? kNoLimit : limit), evict_(std::move(evict)) {}

  // Drops entries from the front while the cache holds more than limit entries or the front
  // entry has expired (now is not strictly earlier than its expiry), and stops at the first
  // entry it keeps: the entries behind it are not looked at. The count is tested first, so an
  // entry over the limit goes whatever its expiry. Each dropped entry leaves the map and the
  // list before evict sees it.
  // Dropping the front makes the element that followed it the new front, so the walk reads
  // the front afresh each step (without taking a reference to an element it keeps).
  void flush(Time now, std::int64_t limit) {
    while (auto* front = cx_.PeekFront()) {
      if (cx_.Size() <= limit && now < front->Value.ts) return;
      Elem e = cx_.Remove(front->Key).first;
      evict_(e->Key, e->Value.Value);
    }
  }

  cache::Cache_t<K, Stored, Hash, Eq> cx_;
  const std::int64_t limit_;
  Evict<K, V> evict_;
};

}  // namespace ttlcache::detail
