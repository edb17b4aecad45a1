#pragma once
// List_t is a ring buffer of fixed capacity with pushes and pops at both ends: the store of
// the blocking queue behind the queued log writers and of the per-request log, which keeps
// a request's most recent messages and drops the oldest.
//
// The ring is allocated once, at its full capacity, and never grows; pushes and pops move one
// element and allocate nothing. It is not synchronised: its owner locks it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace circular {

template <class T>
class List_t {
 public:
  explicit List_t(std::size_t capacity) : root_(capacity) {}

  // Puts an element after the last one; false (and nothing changes) when the ring is full.
  bool PushBack(T v) {
    if (written_ == root_.size()) return false;
    if (back_ == root_.size()) back_ = 0;
    root_[back_++] = std::move(v);
    ++written_;
    return true;
  }
  // Puts an element before the first one; false (and nothing changes) when the ring is full.
  bool PushFront(T v) {
    if (written_ == root_.size()) return false;
    front_ = (front_ == 0 ? root_.size() : front_) - 1;
    root_[front_] = std::move(v);
    ++written_;
    return true;
  }
  // Takes the first element; an empty element and false when the ring is empty. The element
  // is moved out, so a popped message does not keep what it refers to alive in its slot.
  std::pair<T, bool> PopFront() {
    if (written_ == 0) return {T{}, false};
    if (front_ == root_.size()) front_ = 0;
    T v = std::move(root_[front_++]);
    --written_;
    return {std::move(v), true};
  }
  // Takes the last element; an empty element and false when the ring is empty.
  std::pair<T, bool> PopBack() {
    if (written_ == 0) return {T{}, false};
    back_ = (back_ == 0 ? root_.size() : back_) - 1;
    --written_;
    return {std::move(root_[back_]), true};
  }
  // The first and the last element, left in place; false when the ring is empty.
  std::pair<T, bool> Front() const {
    if (written_ == 0) return {T{}, false};
    return {root_[front_ == root_.size() ? 0 : front_], true};
  }
  std::pair<T, bool> Back() const {
    if (written_ == 0) return {T{}, false};
    return {root_[(back_ == 0 ? root_.size() : back_) - 1], true};
  }

  // Visits the elements from the first to the last (RangeFront) or from the last to the first
  // (RangeBack); stops after the first visit that returns false.
  template <class F>
  void RangeFront(F&& visit) const {
    std::size_t i = front_;
    for (std::size_t n = 0; n < written_; ++n, ++i) {
      if (i >= root_.size()) i = 0;
      if (!visit(root_[i])) return;
    }
  }
  template <class F>
  void RangeBack(F&& visit) const {
    std::size_t i = back_;
    for (std::size_t n = 0; n < written_; ++n) {
      i = (i == 0 ? root_.size() : i) - 1;
      if (!visit(root_[i])) return;
    }
  }

  std::int64_t Size() const { return static_cast<std::int64_t>(written_); }
  std::int64_t Capacity() const { return static_cast<std::int64_t>(root_.size()); }
  // Empties the ring at once; the slots keep their old content until pushes overwrite them.
  void Reset() { front_ = back_ = written_ = 0; }

  // The raw slots, for tests and diagnostics that need to see where an element was stored.
  std::span<const T> Slots() const { return root_; }

 private:
  std::vector<T> root_;
  // Either index may equal the capacity, standing for 0; the wrap is made by the next
  // operation that reads or writes there.
  std::size_t front_ = 0;
  std::size_t back_ = 0;
  std::size_t written_ = 0;
};

template <class T>
List_t<T> New(std::size_t capacity) {
  return List_t<T>(capacity);
}

}  // namespace circular
