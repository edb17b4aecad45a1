#pragma once
// The element of the ordered hash list (Value_t) and the free functions that re-link single
// elements. An element is handed out as a shared pointer and stays valid, with its key, value
// and links, for as long as anyone holds it, also after it has left its list: a walker that
// removes the element it stands on can still step to its Next.
//
// Ownership keeps the ring free of leaks: `next` links own, `prev` links are weak, and the
// list breaks the one owning cycle (through its sentinel) when it is cleared or destroyed.
//
// Not synchronised: an element is read and re-linked under the lock of whoever owns its list.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace cache {

template <class K, class V>
class Value_t;

template <class K, class V>
using Elem_t = std::shared_ptr<Value_t<K, V>>;

template <class K, class V>
void CutList(const Elem_t<K, V>& e);
template <class K, class V>
void SetPrev(const Elem_t<K, V>& e, const Elem_t<K, V>& at);
template <class K, class V>
void SetNext(const Elem_t<K, V>& e, const Elem_t<K, V>& at);
template <class K, class V>
void Swap(const Elem_t<K, V>& a, const Elem_t<K, V>& b);

template <class K, class V>
class Value_t {
 public:
  // Written once when the element is made; the list never changes it.
  const K Key{};
  // The payload, read and changed in place by the element's holders.
  V Value{};

  Value_t() = default;
  explicit Value_t(const K& key) : Key(key) {}
  Value_t(const Value_t&) = delete;
  Value_t& operator=(const Value_t&) = delete;

  // Releasing a long chain of elements one destructor inside the other would overflow the
  // stack (a cleared cache of a million entries can free its whole ring at once), so the
  // successors that only this element holds are released here one after the other.
  ~Value_t() {
    std::shared_ptr<Value_t> n = std::move(next_);
    while (n && n.use_count() == 1) {
      std::shared_ptr<Value_t> after = std::move(n->next_);
      n = std::move(after);
    }
  }

  // The neighbour toward the back; the sentinel after the back element, the front element
  // on the sentinel. A removed element keeps the successor it had when it was removed.
  std::shared_ptr<Value_t> Next() const { return next_; }
  // The neighbour toward the front; the sentinel before the front element, the back element
  // on the sentinel. Null only for a removed element whose old predecessor is gone.
  std::shared_ptr<Value_t> Prev() const { return prev_.lock(); }

 private:
  template <class, class, class, class>
  friend class Cache_t;
  template <class K2, class V2>
  friend void CutList(const Elem_t<K2, V2>& e);
  template <class K2, class V2>
  friend void SetPrev(const Elem_t<K2, V2>& e, const Elem_t<K2, V2>& at);
  template <class K2, class V2>
  friend void SetNext(const Elem_t<K2, V2>& e, const Elem_t<K2, V2>& at);
  template <class K2, class V2>
  friend void Swap(const Elem_t<K2, V2>& a, const Elem_t<K2, V2>& b);

  std::shared_ptr<Value_t> next_;
  std::weak_ptr<Value_t> prev_;
};

// An order over elements for the insertion sorts: true when a is less than b. It must be
// strict: false for equal elements and never true both ways.
template <class K, class V>
using Less_t = std::function<bool(const Value_t<K, V>& a, const Value_t<K, V>& b)>;

// The re-linking functions check nothing; their rules are the caller's to keep:
// CutList and Swap only on linked elements of one list, SetPrev and SetNext only on an
// element that is not linked, and a cut element linked in again at once or removed by key.

// Links e's two neighbours to each other. e's own links stay as they were.
template <class K, class V>
void CutList(const Elem_t<K, V>& e) {
  Elem_t<K, V> p = e->prev_.lock();
  p->next_ = e->next_;
  e->next_->prev_ = p;
}

// Links e directly in front of at; with the sentinel as at, e goes to the back.
template <class K, class V>
void SetPrev(const Elem_t<K, V>& e, const Elem_t<K, V>& at) {
  Elem_t<K, V> p = at->prev_.lock();
  e->prev_ = p;
  at->prev_ = e;
  e->next_ = std::move(p->next_);  // p's hold on at passes to e
  p->next_ = e;
}

// Links e directly behind at; with the sentinel as at, e goes to the front.
template <class K, class V>
void SetNext(const Elem_t<K, V>& e, const Elem_t<K, V>& at) {
  e->next_ = std::move(at->next_);  // at's hold on its successor passes to e
  e->prev_ = at;
  e->next_->prev_ = e;
  at->next_ = e;
}

// Exchanges the places of two elements of one list; right for neighbours in either order,
// nothing for an element with itself.
template <class K, class V>
void Swap(const Elem_t<K, V>& a, const Elem_t<K, V>& b) {
  if (a == b) return;
  std::swap(a->next_, b->next_);
  a->next_->prev_ = a;
  b->next_->prev_ = b;
  std::swap(a->prev_, b->prev_);
  a->prev_.lock()->next_ = a;
  b->prev_.lock()->next_ = b;
}

}  // namespace cache
