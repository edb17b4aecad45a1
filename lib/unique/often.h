#pragma once
// Often_t is a table of a bounded number of keys that keeps the keys that come often and lets
// the seldom ones fall out. Each value carries an admission counter: Add counts the key's
// counter up by one; when the table then holds more than its limit, one walk from the front
// (the oldest admissions) counts entries down by one until the first of them falls below 1,
// and drops that entry, at most one per Add and possibly the one just added. A counter below
// 1 in the value Add returns means this very call dropped its entry.
//
// Values are references to objects carrying the counter (the page statistics pass shared
// pointers to their counter records), so every holder sees the counts and a value that Add
// returns stays usable after its entry was dropped.
//
// Not synchronised: the owner holds its mutex around every call. Callbacks, the counter
// calls and the sort order run inside the call; a callback must not call into the same table,
// except that a visit function of Range may Del the key it was given.
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "lib/cache/cache.h"

namespace unique {

// What the table needs of its value: a pointer-like reference to an object whose admission
// counter CounterAdd(n) changes and CounterGet() reads.
template <class V>
concept Counter = std::default_initializable<V> && requires(V v, std::int64_t n) {
  v->CounterAdd(n);
  { v->CounterGet() } -> std::convertible_to<std::int64_t>;
};

// Called for the entry that Add drops, with its key and value.
template <class K, class V>
using Evict_t = std::function<void(const K& key, const V& value)>;

template <class K, Counter V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class Often_t {
 public:
  using Elem = cache::Elem_t<K, V>;

  // A negative limit means no bound.
  Often_t(std::int64_t limit, Evict_t<K, V> evict)
      : evict_(std::move(evict)), limit_(limit < 0 ? std::numeric_limits<std::int64_t>::max() : limit) {}

  // (value, created). make(V&) fills the value of a key that is not held (it starts as the
  // empty reference); a held key keeps its value and place. Then the value's counter goes up
  // by one and, above the limit, the admission walk runs. The value is answered also when
  // this call dropped its entry.
  template <class Make>
  std::pair<V, bool> Add(const K& key, Make&& make) {
    auto [e, created] = cc_.CreateBack(key, make, [](V&) {});
    e->Value->CounterAdd(1);
    if (cc_.Size() > limit_) {
      for (Elem cur = cc_.Front(); cur != cc_.End(); cur = cur->Next()) {
        cur->Value->CounterAdd(-1);
        if (cur->Value->CounterGet() >= 1) continue;
        cc_.Remove(cur->Key);
        evict_(cur->Key, cur->Value);
        break;
      }
    }
    return {e->Value, created};
  }

  // (value, true) for a held key, (V{}, false) otherwise; counts nothing, moves nothing.
  std::pair<V, bool> Get(const K& key) const {
    auto [e, ok] = cc_.Find(key);
    if (!ok) return {V{}, false};
    return {e->Value, true};
  }
  // Takes the key out without calling evict; false when it was not held.
  bool Del(const K& key) { return cc_.Remove(key).second; }
  std::int64_t Size() const { return cc_.Size(); }
  // Lets every entry go at once, without evict.
  void Clear() { cc_.Clear(); }

  // visit(const K&, const V&) -> bool from the front until it answers false. The next entry
  // is taken after visit returns, so visit may Del the key it was given.
  template <class F>
  void Range(F&& visit) {
    for (Elem cur = cc_.Front(); cur != cc_.End(); cur = cur->Next()) {
      if (!visit(cur->Key, cur->Value)) return;
    }
  }
  // Sorts the table so that no entry is less than the one behind it (less takes two
  // cache::Value_t<K, V> elements and must be strict), then Range. The order stays, and later
  // admission walks start at its front.
  template <class Less, class F>
  void RangeSort(Less&& less, F&& visit) {
    cc_.InsertionSortBack(less);
    Range(visit);
  }

 private:
  cache::Cache_t<K, V, Hash, Eq> cc_;
  Evict_t<K, V> evict_;
  const std::int64_t limit_;
};

// A new, empty table with the limit and the evict callback.
template <class K, Counter V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
Often_t<K, V, Hash, Eq> NewOften(std::int64_t limit, Evict_t<K, V> evict) {
  return Often_t<K, V, Hash, Eq>(limit, std::move(evict));
}

}  // namespace unique
