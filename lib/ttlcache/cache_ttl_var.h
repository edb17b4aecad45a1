#pragma once
// CacheVar_t is the sibling of the fixed-TTL cache in which every write brings its own span
// of life, so entries of very different lifetimes share one cache (the in-process ban table
// keeps request counters and bans in it). Each write places its entry by expiry, so the list
// stays sorted, front first, whatever now the callers pass, and the lazy flush walk from the
// front finds every expired entry.
//
// Not synchronised: the owner holds a mutex around every call. Callbacks run inside the
// operation on the caller's thread and must not call into the same cache.
#include <cstdint>
#include <utility>

#include "lib/ttlcache/cache_lazy.h"

namespace ttlcache {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class CacheVar_t : public detail::Lazy_t<K, V, VarValue_t, Hash, Eq> {
  using Base = detail::Lazy_t<K, V, VarValue_t, Hash, Eq>;

 public:
  using typename Base::Elem;

  // A negative limit means no bound; zero stays zero.
  CacheVar_t(std::int64_t limit, Evict<K, V> evict) : Base(limit, std::move(evict)) {}

  // Live key: expiry := now + span, placed by expiry. (null, false) otherwise.
  std::pair<Elem, bool> Refresh(Time now, Span span, const K& key) {
    return Update(now, span, key, [](V&) {});
  }
  // As Refresh, with f(V&) on the value before it is placed.
  template <class F>
  std::pair<Elem, bool> Update(Time now, Span span, const K& key, F&& f) {
    this->flush(now, this->limit_);
    auto found = this->cx_.FindBack(key);
    if (found.second) {
      found.first->Value.ts = AddSpan(now, span);
      f(found.first->Value.Value);
      find_place();
    }
    return found;
  }
  // Absent key: a new entry with expiry now + span, on_new(V&) before it enters the cache;
  // (element, true). Live key: expiry := now + span, then on_old(V&); (element, false).
  // Either way the entry is then placed by its expiry. A span of 0 or less gives an entry
  // that the next operation drops.
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> Push(Time now, Span span, const K& key, OnNew&& on_new, OnOld&& on_old) {
    this->flush(now, this->limit_);
    auto got = this->cx_.PushBack(
        key,
        [&](VarValue_t<V>& w) {
          w.ts = AddSpan(now, span);
          on_new(w.Value);
        },
        [&](VarValue_t<V>& w) {
          w.ts = AddSpan(now, span);
          on_old(w.Value);
        });
    find_place();
    return got;
  }
  // As Push for an absent key. Live key: only on_old(V&); its expiry and place stay.
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> Create(Time now, Span span, const K& key, OnNew&& on_new, OnOld&& on_old) {
    this->flush(now, this->limit_);
    auto got = this->cx_.CreateBack(
        key,
        [&](VarValue_t<V>& w) {
          w.ts = AddSpan(now, span);
          on_new(w.Value);
        },
        [&](VarValue_t<V>& w) { on_old(w.Value); });
    if (got.second) find_place();
    return got;
  }

 private:
  // Moves the back entry, which a write has just put there, forward past every entry that
  // expires strictly later; among equal expiries it stays behind, so they keep write order.
  void find_place() {
    const Elem& end = this->cx_.End();
    Elem back = this->cx_.Back();
    Elem at = end;
    for (Elem cur = back->Prev(); cur != end && back->Value.ts < cur->Value.ts; cur = cur->Prev()) at = cur;
    if (at == end) return;
    cache::CutList(back);
    cache::SetPrev(back, at);
  }
};

// A new, empty cache with the limit and the evict callback.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
CacheVar_t<K, V, Hash, Eq> NewVar(std::int64_t limit, Evict<K, V> evict) {
  return CacheVar_t<K, V, Hash, Eq>(limit, std::move(evict));
}

}  // namespace ttlcache
