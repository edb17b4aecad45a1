/*
 * Keeps a context as two independent shared parts: a chain of values that is not changed once
 * built, and a State that records how the context ended and whom to tell. Derive links a new State
 * to its parent's by a callback, so an end travels from parent to child and not back. Cancel
 * functions, parents and deadlines all end a context through State::Finish, where the first one
 * wins. Deadlines wait in one ordered map served by a single thread, which holds the states only
 * weakly.
 */
#include "lib/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {
namespace context_detail {

// Nodes are const once made, so threads walk the chain without a lock, and contexts branching from
// one parent share its tail.
struct Node {
  std::shared_ptr<const Node> parent;
  const void* key;
  std::shared_ptr<const void> value;
};

class Timer;

struct State : std::enable_shared_from_this<State> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Error> cause;  // when it differs from err
  // Set in Derive before any other thread can reach the state and left alone afterwards, so Finish
  // and the destructor read it without mu.
  std::optional<Context::Clock::time_point> deadline;
  std::string deadline_cause;  // empty: none
  // Starts at 1, so the id 0 of an empty DoneRegistration matches no callback.
  std::uint64_t next_id = 1;
  // Ordered by id, so callbacks run in the order they were registered.
  std::map<std::uint64_t, std::function<void()>> callbacks;

  // The link to the parent, so the parent's end reaches us and our end unregisters us.
  std::shared_ptr<State> parent;
  std::uint64_t parent_registration = 0;
  // Guarded by the Timer's mutex, not by mu; timer_entry is a valid iterator only while this is
  // true.
  bool timer_armed = false;
  std::multimap<Context::Clock::time_point, std::pair<std::weak_ptr<State>, State*>>::iterator timer_entry;

  ~State();
  void Finish(Error err, std::optional<Error> cause = std::nullopt);
  // What the deadline ends the context with: the ordinary deadline error, and its cause.
  void FinishAtDeadline() {
    std::optional<Error> why;
    if (!deadline_cause.empty()) why = Error(deadline_cause, ErrorKind::kDeadlineExceeded);
    Finish(DeadlineExceeded(), std::move(why));
  }
  // Registers f; false when already done (f is not stored).
  bool Register(std::function<void()> f, std::uint64_t* id);
  void Unregister(std::uint64_t id);
};

// One thread for all deadlines of the process, started on first use. Entries are removed when
// their context ends first, so long deadlines of short requests do not pile up.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();  // never destroyed: contexts may end during static destruction
    return *t;
  }
  void Arm(const std::shared_ptr<State>& s) {
    std::lock_guard lock(mu_);
    s->timer_entry = entries_.emplace(*s->deadline, std::pair{std::weak_ptr<State>(s), s.get()});
    s->timer_armed = true;
    // The new entry may be the earliest, so the thread must wake and work out its wait again.
    cv_.notify_one();
  }
  void Disarm(State* s) {
    std::lock_guard lock(mu_);
    // False for a deadline taken over from the parent, one already fired, or one disarmed before;
    // erasing then would use an iterator that points at nothing. The thread needs no wake-up: at
    // worst it wakes at the old time and looks again.
    if (s->timer_armed) {
      entries_.erase(s->timer_entry);
      s->timer_armed = false;
    }
  }

 private:
  Timer() { std::thread([this] { Run(); }).detach(); }
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      const auto when = first->first;  // the entry may be erased while we wait
      if (Context::Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      // A state whose last owner is gone is still in memory here: its destructor waits
      // for this mutex in Disarm before it can finish.
      std::shared_ptr<State> s = first->second.first.lock();
      // Goes through the raw pointer because s may be null, and tells a later Disarm that the
      // entry is gone.
      first->second.second->timer_armed = false;
      entries_.erase(first);
      if (!s) continue;
      // Finish calls Disarm, which takes this same mutex, so holding it here would deadlock.
      lock.unlock();
      s->FinishAtDeadline();
      s.reset();  // the last owner's destructor takes this mutex: drop it before relocking
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::pair<std::weak_ptr<State>, State*>> entries_;
};

// The timer entry holds a raw pointer to this state, so it must go before the memory does. After a
// Finish both steps repeat harmlessly: the timer is no longer armed, and callback ids are not
// reused.
State::~State() {
  if (deadline) Timer::Get().Disarm(this);
  if (parent) parent->Unregister(parent_registration);
}

void State::Finish(Error e, std::optional<Error> why) {
  std::map<std::uint64_t, std::function<void()>> to_call;
  {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    err = std::move(e);
    cause = std::move(why);
    // Callbacks are taken out under the lock but run after it is released: a child's Finish calls
    // back into this state's Unregister, which locks mu again.
    to_call.swap(callbacks);
  }
  cv.notify_all();
  if (deadline) Timer::Get().Disarm(this);
  if (parent) {
    parent->Unregister(parent_registration);
  }
  for (auto& [id, f] : to_call) f();
}

bool State::Register(std::function<void()> f, std::uint64_t* id) {
  std::lock_guard lock(mu);
  if (done) return false;
  *id = next_id++;
  callbacks.emplace(*id, std::move(f));
  return true;
}

void State::Unregister(std::uint64_t id) {
  std::lock_guard lock(mu);
  callbacks.erase(id);
}

}  // namespace context_detail

using context_detail::State;

void CancelFunc::operator()() const {
  if (state_) state_->Finish(Canceled());
}
void CancelFunc::Cancel(Error cause) const {
  // The given error becomes Err() itself; with no separate cause stored, Cause() returns it too.
  if (state_) state_->Finish(std::move(cause));
}

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}
DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    if (auto s = state_.lock()) s->Unregister(id_);
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}
DoneRegistration::~DoneRegistration() {
  if (auto s = state_.lock()) s->Unregister(id_);
}

Context Context::WithErasedValue(const void* key, std::shared_ptr<const void> value) const {
  auto node = std::make_shared<const context_detail::Node>(context_detail::Node{values_, key, std::move(value)});
  return Context(std::move(node), state_);
}

const void* Context::FindErasedValue(const void* key) const {
  for (const context_detail::Node* n = values_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return n->value.get();
  }
  return nullptr;
}

std::pair<Context, CancelFunc> Context::Derive(std::optional<Clock::time_point> deadline, std::string cause) const {
  auto s = std::make_shared<State>();
  if (state_) {
    std::optional<Clock::time_point> parent_deadline;
    {
      std::lock_guard lock(state_->mu);
      parent_deadline = state_->deadline;
    }
    // A later deadline than the parent's can never fire first: keep the parent's.
    if (parent_deadline && (!deadline || *parent_deadline <= *deadline)) {
      deadline.reset();
      s->deadline = parent_deadline;
    }
  }
  if (deadline) {
    s->deadline = deadline;
    s->deadline_cause = std::move(cause);
  }
  if (state_) {
    std::weak_ptr<State> weak = s;
    std::shared_ptr<State> parent = state_;
    std::uint64_t id = 0;
    // The child is captured weakly so that a long-lived parent does not keep abandoned children
    // alive, and the parent as a raw pointer because a shared one, stored in its own callbacks,
    // would be a cycle.
    bool registered = parent->Register(
        [weak, parent_raw = parent.get()] {
          if (auto child = weak.lock()) {
            std::optional<Error> e;
            std::optional<Error> why;
            {
              std::lock_guard lock(parent_raw->mu);
              e = parent_raw->err;
              why = parent_raw->cause;
            }
            child->Finish(e ? *e : Canceled(), std::move(why));
          }
        },
        &id);
    // A refused registration means the parent has already ended, so the child takes over its error
    // and cause here and is returned already done.
    if (registered) {
      s->parent = std::move(parent);
      s->parent_registration = id;
    } else {
      std::optional<Error> e;
      std::optional<Error> why;
      {
        std::lock_guard lock(state_->mu);
        e = state_->err;
        why = state_->cause;
      }
      s->Finish(e ? *e : Canceled(), std::move(why));
    }
  }
  if (deadline && !s->done) {
    // A zero or negative timeout lands here: the child ends on this thread, without a trip through
    // the timer.
    if (Clock::now() >= *deadline) {
      s->FinishAtDeadline();
    } else {
      context_detail::Timer::Get().Arm(s);
    }
  }
  return {Context(values_, s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> Context::WithCancel() const { return Derive(std::nullopt, {}); }

std::pair<Context, CancelFunc> Context::WithDeadline(Clock::time_point deadline, std::string cause) const {
  return Derive(deadline, std::move(cause));
}

std::pair<Context, CancelFunc> Context::WithTimeout(std::chrono::nanoseconds timeout, std::string cause) const {
  return Derive(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout), std::move(cause));
}

Context Context::WithoutCancel() const { return Context(values_, nullptr); }

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Error> Context::Cause() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->cause ? state_->cause : state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

DoneRegistration Context::OnDone(std::function<void()> f) const {
  if (!state_) return {};
  std::uint64_t id = 0;
  // Register tests done and stores the callback under one lock, so an end cannot slip between the
  // two and leave f uncalled. It gets a copy, which keeps f usable here when it refuses.
  if (!state_->Register(f, &id)) {
    f();
    return {};
  }
  return DoneRegistration(state_, id);
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  // The predicate is tested before waiting, so a context that has already ended returns true at
  // once, and spurious wake-ups do not count as an end.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

}  // namespace base
