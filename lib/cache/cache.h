#pragma once
// Cache_t is the ordered hash list: a hash map from key to element over a ring of the same
// elements closed by a sentinel. The map gives constant-time lookup by key; the ring keeps the
// order the caller chooses (new keys at either end, lookups that move to either end, hand
// re-linking, insertion sorts). No size limit, no expiry: the TTL caches, the frequent-items
// table, the moving median and average and the log rate limiter build their policies on it.
//
// Not synchronised: the owner serialises every call, callbacks and orders included, and a
// callback must not call into the list that called it.
//
// A walk goes Front, Next, ... until End (or Back, Prev, ... until End). A walker may remove
// only the element it stands on, by its key, and then step to that element's Next.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "lib/cache/value.h"

namespace cache {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class Cache_t {
 public:
  using Elem = Elem_t<K, V>;

  // An empty list: an empty map and the sentinel linked to itself.
  Cache_t() : root_(NewRoot()) {}
  Cache_t(const Cache_t&) = delete;
  Cache_t& operator=(const Cache_t&) = delete;
  // The moved-from list is left empty and usable.
  Cache_t(Cache_t&& o) : dict_(std::move(o.dict_)), root_(std::exchange(o.root_, NewRoot())) { o.dict_.clear(); }
  Cache_t& operator=(Cache_t&& o) {
    if (this != &o) {
      Release(std::move(dict_), std::move(root_));
      dict_ = std::move(o.dict_);
      o.dict_.clear();
      root_ = std::exchange(o.root_, NewRoot());
    }
    return *this;
  }
  ~Cache_t() { Release(std::move(dict_), std::move(root_)); }

  // Empties the list. Elements held elsewhere stay readable, but Clear ends every walk: the
  // old ring no longer leads back to the new End.
  void Clear() {
    Release(std::exchange(dict_, {}), std::exchange(root_, NewRoot()));
  }

  // The number of keys held.
  std::int64_t Size() const { return static_cast<std::int64_t>(dict_.size()); }

  // The sentinel: the element that ends every walk. Its Key and Value are the zero values.
  const Elem& End() const { return root_; }
  // The front element, or End when the list is empty.
  Elem Front() const { return root_->next_; }
  // The back element, or End when the list is empty.
  Elem Back() const { return root_->prev_.lock(); }

  // Borrowed views for hot paths under the owner's lock: no reference counting, and the
  // pointer is valid only until the list next changes. nullptr on a miss or an empty list.
  Value_t<K, V>* Peek(const K& key) const {
    auto it = dict_.find(key);
    return it == dict_.end() ? nullptr : it->second.get();
  }
  Value_t<K, V>* PeekFront() const { return dict_.empty() ? nullptr : root_->next_.get(); }

  // Each lookup answers (element, true) on a hit and (null, false) on a miss.
  std::pair<Elem, bool> Find(const K& key) const {
    auto it = dict_.find(key);
    if (it == dict_.end()) return {nullptr, false};
    return {it->second, true};
  }
  // As Find, and moves a found element to the back.
  std::pair<Elem, bool> FindBack(const K& key) {
    auto found = Find(key);
    if (found.second) MoveBack(found.first);
    return found;
  }
  // As Find, and moves a found element to the front.
  std::pair<Elem, bool> FindFront(const K& key) {
    auto found = Find(key);
    if (found.second) MoveFront(found.first);
    return found;
  }

  // The insertions answer (element, created). on_new(V&) runs only for a key that was absent,
  // on a new element that is not yet in the map or the ring; on_old(V&) runs only for a key
  // that was present. Exactly one of them runs. If on_new throws, the key stays absent.
  //
  // PushBack and PushFront move a present element to their end before on_old runs.
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> PushBack(const K& key, OnNew&& on_new, OnOld&& on_old) {
    return Insert(key, on_new, on_old, kMoveToEnd, [this](const Elem& e) { SetPrev(e, root_); });
  }
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> PushFront(const K& key, OnNew&& on_new, OnOld&& on_old) {
    return Insert(key, on_new, on_old, kMoveToEnd, [this](const Elem& e) { SetNext(e, root_); });
  }
  // CreateBack and CreateFront leave a present element where it stands.
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> CreateBack(const K& key, OnNew&& on_new, OnOld&& on_old) {
    return Insert(key, on_new, on_old, kKeepPlace, [this](const Elem& e) { SetPrev(e, root_); });
  }
  template <class OnNew, class OnOld>
  std::pair<Elem, bool> CreateFront(const K& key, OnNew&& on_new, OnOld&& on_old) {
    return Insert(key, on_new, on_old, kKeepPlace, [this](const Elem& e) { SetNext(e, root_); });
  }

  // Takes the key out of the map and unlinks its element, which keeps its own links so that a
  // walk standing on it can go on with its Next. (null, false) when the key is absent.
  std::pair<Elem, bool> Remove(const K& key) {
    auto it = dict_.find(key);
    if (it == dict_.end()) return {nullptr, false};
    Elem e = std::move(it->second);
    dict_.erase(it);
    CutList(e);
    return {std::move(e), true};
  }

  // Stable insertion sort so that no element is less than its successor: under a plain
  // less-than the greatest ends up at the front. On a sorted list less runs once per
  // neighbouring pair. less(const Value_t&, const Value_t&) must be strict.
  template <class Less>
  void InsertionSortBack(Less&& less) {
    Elem cur = root_->prev_.lock()->prev_.lock();
    while (cur != root_) {
      for (;;) {
        Elem succ = cur->next_;
        if (succ == root_ || !less(*cur, *succ)) break;
        CutList(cur);
        SetNext(cur, succ);
      }
      cur = cur->prev_.lock();
    }
  }
  // The mirror: no element is less than its predecessor; the least ends up at the front.
  template <class Less>
  void InsertionSortFront(Less&& less) {
    Elem cur = root_->next_->next_;
    while (cur != root_) {
      for (;;) {
        Elem pred = cur->prev_.lock();
        if (pred == root_ || !less(*cur, *pred)) break;
        CutList(cur);
        SetPrev(cur, pred);
      }
      cur = cur->next_;
    }
  }

 private:
  static constexpr bool kMoveToEnd = true;
  static constexpr bool kKeepPlace = false;

  static Elem NewRoot() {
    Elem root = std::make_shared<Value_t<K, V>>();
    root->next_ = root;
    root->prev_ = root;
    return root;
  }

  // The only owning cycle runs through the sentinel (back element -> sentinel -> front
  // element); cutting the sentinel's own link lets the old ring go once nothing else holds it.
  static void Release(std::unordered_map<K, Elem, Hash, Eq> dict, Elem root) {
    if (root) root->next_.reset();
    dict.clear();
  }

  void MoveBack(const Elem& e) {
    CutList(e);
    SetPrev(e, root_);
  }
  void MoveFront(const Elem& e) {
    CutList(e);
    SetNext(e, root_);
  }

  template <class OnNew, class OnOld, class Link>
  std::pair<Elem, bool> Insert(const K& key, OnNew& on_new, OnOld& on_old, bool move, Link link) {
    auto it = dict_.find(key);
    if (it != dict_.end()) {
      Elem e = it->second;
      if (move) {
        CutList(e);
        link(e);
      }
      on_old(e->Value);
      return {std::move(e), false};
    }
    Elem e = std::make_shared<Value_t<K, V>>(key);
    on_new(e->Value);
    dict_.emplace(key, e);
    link(e);
    return {std::move(e), true};
  }

  std::unordered_map<K, Elem, Hash, Eq> dict_;
  Elem root_;
};

// A new, empty list owned by the caller.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
Cache_t<K, V, Hash, Eq> New() {
  return Cache_t<K, V, Hash, Eq>();
}

}  // namespace cache
