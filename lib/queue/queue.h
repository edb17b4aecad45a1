#pragma once
// A blocking queue over a ring buffer, in two kinds chosen by its limit: Empty_t (limit 0), a
// rendezvous where a writer hands an element only to a reader already waiting, and Beffered_t
// (limit n >= 1), a bounded buffer of n elements.
//
// The queue owns no lock. It waits on two condition variables bound to a mutex that the caller
// owns, and the caller holds that mutex around every call; a wait releases it while it sleeps
// and holds it again on return. This lets the queued log writer keep its own counters under the
// same lock as the queue. Any number of threads may push and pop at once.
//
// The "NoLock" operations still run under the caller's mutex: the name means they do not wait
// for room (push) or for an element (pop) unless the other side is already on its way.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/circular/circular.h"

namespace queue {

template <class T>
class Queue {
 public:
  virtual ~Queue() = default;

  // Marks the queue closed and wakes every waiter. Queued elements stay and can still be popped.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // 0 for Empty_t, the capacity for Beffered_t.
  virtual std::int64_t Limit() const = 0;
  // Pops wait while nothing is queued and the queue is open; (element, true), or an empty
  // element and false once the queue is closed and empty. The NoLock pops wait only while a
  // writer is on its way, and give false at once when nothing is there.
  virtual std::pair<T, bool> PopBack() = 0;
  virtual std::pair<T, bool> PopBackNoLock() = 0;
  virtual std::pair<T, bool> PopFront() = 0;
  virtual std::pair<T, bool> PopFrontNoLock() = 0;
  // Pushes wait for room (Beffered_t) or for a reader (Empty_t); false when the queue is closed.
  // The NoLock pushes wait only while a reader is on its way to make room, and give false at
  // once when the element cannot be put otherwise.
  virtual bool PushBack(T v) = 0;
  virtual bool PushBackNoLock(T v) = 0;
  virtual bool PushFront(T v) = 0;
  virtual bool PushFrontNoLock(T v) = 0;
  // Visits the queued elements without removing them and without waiting.
  virtual void RangeBack(const std::function<bool(const T&)>& visit) const = 0;
  virtual void RangeFront(const std::function<bool(const T&)>& visit) const = 0;
  // Threads inside a pop and inside a push (waiting, or woken and not yet done).
  virtual std::int64_t Readers() const = 0;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Writers() const = 0;
};

namespace detail {

// Both kinds share every step but their wait conditions and the reader's arrival signal.
template <class T, bool kRendezvous>
class Impl final : public Queue<T> {
 public:
  Impl(std::mutex& mx, std::int64_t limit)
      : mx_(mx), buf_(kRendezvous ? 1 : static_cast<std::size_t>(limit)), limit_(kRendezvous ? 0 : limit) {}

  void Close() override {
    open_ = false;
    writer_.notify_all();
    reader_.notify_all();
  }
  bool Closed() const override { return !open_; }
  std::int64_t Limit() const override { return limit_; }

  std::pair<T, bool> PopBack() override { return Pop(true, false); }
  std::pair<T, bool> PopBackNoLock() override { return Pop(true, true); }
  std::pair<T, bool> PopFront() override { return Pop(false, false); }
  std::pair<T, bool> PopFrontNoLock() override { return Pop(false, true); }
  bool PushBack(T v) override { return Push(std::move(v), true, false); }
  bool PushBackNoLock(T v) override { return Push(std::move(v), true, true); }
  bool PushFront(T v) override { return Push(std::move(v), false, false); }
  bool PushFrontNoLock(T v) override { return Push(std::move(v), false, true); }

  void RangeBack(const std::function<bool(const T&)>& visit) const override { buf_.RangeBack(visit); }
  void RangeFront(const std::function<bool(const T&)>& visit) const override { buf_.RangeFront(visit); }
  std::int64_t Readers() const override { return readers_; }
  std::int64_t Size() const override { return buf_.Size(); }
  std::int64_t Writers() const override { return writers_; }

 private:
  bool Full() const { return buf_.Size() == buf_.Capacity(); }

  bool PushWaits(bool no_wait) const {
    if (kRendezvous) return no_wait ? Full() && readers_ >= writers_ : Full() || readers_ == 0;
    return no_wait ? Full() && readers_ >= writers_ : Full();
  }
  bool PopWaits(bool no_wait) const { return buf_.Size() == 0 && (!no_wait || writers_ >= readers_); }

  // Waits on cv with the caller's mutex, which the caller already holds.
  void Wait(std::condition_variable& cv) {
    std::unique_lock<std::mutex> lk(mx_, std::adopt_lock);
    cv.wait(lk);
    lk.release();
  }

  bool Push(T v, bool back, bool no_wait) {
    ++writers_;
    while (open_ && PushWaits(no_wait)) Wait(reader_);
    --writers_;
    if (!open_) return false;
    if (kRendezvous && no_wait && readers_ == 0) return false;
    if (!(back ? buf_.PushBack(std::move(v)) : buf_.PushFront(std::move(v)))) return false;
    writer_.notify_all();
    return true;
  }

  std::pair<T, bool> Pop(bool back, bool no_wait) {
    ++readers_;
    if (kRendezvous) reader_.notify_all();  // a writer may be waiting for a reader to arrive
    while (open_ && PopWaits(no_wait)) Wait(writer_);
    --readers_;
    auto got = back ? buf_.PopBack() : buf_.PopFront();
    if (got.second) reader_.notify_all();
    return got;
  }

  std::mutex& mx_;
  circular::List_t<T> buf_;
  std::condition_variable reader_;  // readers broadcast: arrived (rendezvous) or took an element
  std::condition_variable writer_;  // writers broadcast: put an element
  std::int64_t readers_ = 0;
  std::int64_t writers_ = 0;
  std::int64_t limit_;
  bool open_ = true;
};

}  // namespace detail

template <class T>
using Empty_t = detail::Impl<T, true>;
template <class T>
using Beffered_t = detail::Impl<T, false>;

// A new open queue bound to the caller's mutex `mx`, which must outlive it: limit 0 makes an
// Empty_t, a limit n > 0 a Beffered_t of n elements. A negative limit is taken as 0.
template <class T>
std::unique_ptr<Queue<T>> NewOpen(std::mutex& mx, std::int64_t limit) {
  if (limit <= 0) return std::make_unique<Empty_t<T>>(mx, 0);
  return std::make_unique<Beffered_t<T>>(mx, limit);
}

}  // namespace queue
