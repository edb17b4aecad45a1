#pragma once
// Context carries a request's or a job's values, its cancellation and its deadline across
// API boundaries, the way every store call, remote call and log line receives it.
// A Context is a cheap handle (two shared pointers); copies see the same cancellation.
// All members are safe to call from any thread at once.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace base {

// A key for one kind of context value. Keys compare by address: define each as a
// namespace-scope constant, e.g. `inline const ContextKey<Found_t> kFoundKey{"auth.found"};`.
template <class T>
struct ContextKey {
  std::string_view name;
};

namespace context_detail {
struct Node;
struct State;
}  // namespace context_detail

// Ends the context it was made with; the first call (or cause) wins, later calls do nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;
  void Cancel(Error cause) const;

 private:
  friend class Context;
  explicit CancelFunc(std::shared_ptr<context_detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<context_detail::State> state_;
};

// Keeps a callback registered with OnDone; destroying it unregisters the callback
// (it may still be running on another thread at that moment only if it already started).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();

 private:
  friend class Context;
  DoneRegistration(std::weak_ptr<context_detail::State> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
  std::weak_ptr<context_detail::State> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::system_clock;

  // The background context: no values, never ends.
  Context() = default;
  static Context Background() { return Context(); }

  template <class T>
  Context WithValue(const ContextKey<T>& key, T value) const {
    return WithErasedValue(&key, std::make_shared<const T>(std::move(value)));
  }
  // The nearest value stored under the key, or nullptr. The pointer lives as long as any
  // context made from the one that stored it.
  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindErasedValue(&key));
  }

  // A child that ends when its cancel function is called or when this context ends.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that also ends at the deadline; its Err() is then the ordinary deadline error
  // ("context deadline exceeded"), whatever the cause, so errors made from it read the same
  // everywhere. A non-empty `cause` is what Cause() tells instead (the per-route limit passes
  // "WRITE TIMEOUT"), as Go's WithDeadlineCause does.
  std::pair<Context, CancelFunc> WithDeadline(Clock::time_point deadline, std::string cause = {}) const;
  std::pair<Context, CancelFunc> WithTimeout(std::chrono::nanoseconds timeout, std::string cause = {}) const;
  // Keeps the values, drops the cancellation and the deadline: for work that must finish
  // even when the request that started it goes away.
  Context WithoutCancel() const;

  bool Done() const;
  // Why the context ended, or nullopt while it runs.
  std::optional<Error> Err() const;
  // The cause of the end: the deadline's cause text (of kind kDeadlineExceeded) when this
  // context or the parent it ended with was given one, else the same as Err().
  std::optional<Error> Cause() const;
  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> Deadline() const;
  // Calls f once when the context ends, on the thread that ends it; at once on this thread
  // when it has ended already. A context that can never end never calls f.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> f) const;
  // Blocks until the context ends or the timeout passes; true when the context ended.
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  Context(std::shared_ptr<const context_detail::Node> values, std::shared_ptr<context_detail::State> state)
      : values_(std::move(values)), state_(std::move(state)) {}
  Context WithErasedValue(const void* key, std::shared_ptr<const void> value) const;
  const void* FindErasedValue(const void* key) const;
  std::pair<Context, CancelFunc> Derive(std::optional<Clock::time_point> deadline, std::string cause) const;

  std::shared_ptr<const context_detail::Node> values_;
  std::shared_ptr<context_detail::State> state_;  // null: never ends
};

}  // namespace base
