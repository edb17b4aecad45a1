/*
 * Records a span for each sampled HTTP request and sends finished spans in batches from a
 * background thread. ServeHTTP has the tracer start a span, runs the next handler under a context
 * that carries the span's ids, and ends it. Ending hands the span to its provider's queue, from
 * which the thread takes batches, groups them by tracer and passes them to the exporter. One
 * provider is installed for the whole process, and New, SetTracerProvider and Shutdown swap it
 * atomically. A running span keeps the provider it started with, so a swap does not redirect it.
 */
#include "internal/traces/traces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "lib/log/log.h"

namespace traces {
namespace {

const base::ContextKey<SpanContext_t> kSpanKey{"traces.span"};

// A failing collector is reported once a minute, not once a batch.
constexpr std::chrono::seconds kFailureLogInterval{60};

// Each draw gives 64 bits, written out as eight bytes with the lowest first: a 16-byte trace id
// takes two draws, an 8-byte span id one. The generator is per thread, so concurrent requests need
// no lock.
template <std::size_t N>
std::array<std::uint8_t, N> RandomId() {
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::array<std::uint8_t, N> id{};
  // An id of all zeros means "no span" in the protocol.
  while (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) {
    for (std::size_t i = 0; i < N; i += 8) {
      std::uint64_t v = gen();
      for (std::size_t j = 0; j < 8 && i + j < N; ++j) id[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
  }
  return id;
}

// Request threads load the pointer while New or Shutdown may be replacing it, hence the atomic.
// The local static is built on first use, whatever the order of static initialisation elsewhere.
std::atomic<std::shared_ptr<Provider_t>>& Installed() {
  static std::atomic<std::shared_ptr<Provider_t>> provider;
  return provider;
}

// The root context's end asks the installed provider to send at once.
std::mutex root_mu;
base::DoneRegistration root_done;

}  // namespace

// Shared by the provider and its thread. mu guards the queue, the flags and stop_deadline;
// last_failure_log is touched by the thread alone, and dropped is atomic because Send adds to it
// without the lock.
struct Provider_t::State {
  std::shared_ptr<Exporter> exporter;
  Options options;

  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  std::vector<std::pair<std::string, SpanData_t>> queue;  // tracer name, span
  bool stop = false;
  bool flush = false;
  // Lets Shutdown wait for the thread with a time limit, which join cannot do.
  bool finished = false;
  bool shutdown_called = false;
  std::chrono::steady_clock::time_point stop_deadline;
  std::chrono::steady_clock::time_point last_failure_log;
  std::atomic<std::int64_t> dropped{0};
  std::thread thread;

  // Runs without mu. Export takes one tracer name at a time, so a batch with tracers a, b, a goes
  // out as two calls, first both spans of a in their queue order, then b. All groups share the one
  // deadline.
  void Send(std::vector<std::pair<std::string, SpanData_t>>& batch, std::chrono::system_clock::time_point deadline) {
    std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t i = 0;
    while (i < batch.size()) {
      std::size_t j = i;
      std::vector<SpanData_t> spans;
      while (j < batch.size() && batch[j].first == batch[i].first) spans.push_back(std::move(batch[j++].second));
      if (auto st = exporter->Export(spans, batch[i].first, deadline); !st) {
        // A failed group is counted and given up, not queued again.
        dropped += static_cast<std::int64_t>(spans.size());
        auto now = std::chrono::steady_clock::now();
        // The zero value means nothing was logged yet, so the first failure is reported at once.
        // Failures at 0, 30 and 61 seconds log at 0 and 61.
        if (last_failure_log == std::chrono::steady_clock::time_point{} || now - last_failure_log >= kFailureLogInterval) {
          last_failure_log = now;
          logger::Warn("TRACE EXPORT: %v", st.error());
        }
      }
      i = j;
    }
  }

  // The thread's loop holds mu except while it waits or exports. It ends when stop is set and the
  // queue is empty.
  void Run() {
    std::unique_lock lk(mu);
    auto next = std::chrono::steady_clock::now() + options.batch_timeout;
    for (;;) {
      wake.wait_until(lk, next, [&] { return stop || flush || queue.size() >= options.max_batch; });
      const auto now = std::chrono::steady_clock::now();
      // Once the grace is used up the remaining spans are counted as dropped, which empties the
      // queue and lets the loop end.
      if (stop && now >= stop_deadline) {
        dropped += static_cast<std::int64_t>(queue.size());
        queue.clear();
      }
      const bool due = stop || flush || now >= next || queue.size() >= options.max_batch;
      if (due && !queue.empty()) {
        // With max_batch 512 and 1200 spans queued, a flush or stop sends 512, 512 and 176 in a
        // row. Without either, the last 176 wait for the timer or for a full batch.
        const std::size_t n = std::min(queue.size(), options.max_batch);
        std::vector<std::pair<std::string, SpanData_t>> batch(std::make_move_iterator(queue.begin()),
                                                                std::make_move_iterator(queue.begin() + n));
        queue.erase(queue.begin(), queue.begin() + n);
        auto deadline = std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(options.export_timeout);
        if (stop) {
          // stop_deadline is on the steady clock but the exporter takes system time, so the time
          // left is carried over: with 2 seconds of grace left, a 30 second export timeout shrinks
          // to 2.
          deadline = std::min(deadline, std::chrono::system_clock::now() +
                                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                stop_deadline - std::chrono::steady_clock::now()));
        }
        // Released during the export, so requests that end meanwhile can queue their spans without
        // waiting for the network.
        lk.unlock();
        Send(batch, deadline);
        lk.lock();
        if (!queue.empty() && (stop || flush || queue.size() >= options.max_batch)) continue;
      }
      flush = false;
      if (stop && queue.empty()) break;
      // The timer moves on only after it has run out, so a batch sent early for its size does not
      // put off the spans left behind.
      if (std::chrono::steady_clock::now() >= next) next = std::chrono::steady_clock::now() + options.batch_timeout;
    }
    finished = true;
    finished_cv.notify_all();
  }
};

// The thread starts last, because Run reads the options at once. It holds the state and not the
// provider, so it does not keep the provider alive.
Provider_t::Provider_t(std::shared_ptr<Exporter> exporter, Options options)
    : options_(options), state_(std::make_shared<State>()) {
  state_->exporter = std::move(exporter);
  state_->options = options;
  state_->thread = std::thread([st = state_] { st->Run(); });
}

Provider_t::~Provider_t() { Shutdown(kBatchTimeout); }

// Called from request threads, so it does not wait for room: when the queue is full or the
// provider is stopping, the new span is counted as dropped. The thread is woken just for a full
// batch; smaller ones go with the timer.
void Provider_t::OnEnd(std::string_view scope, SpanData_t span) {
  std::lock_guard lk(state_->mu);
  if (state_->stop || state_->queue.size() >= options_.max_queue) {
    ++state_->dropped;
    return;
  }
  state_->queue.emplace_back(std::string(scope), std::move(span));
  if (state_->queue.size() >= options_.max_batch) state_->wake.notify_one();
}

// Only asks for a send and returns before it happens.
void Provider_t::Flush() {
  std::lock_guard lk(state_->mu);
  state_->flush = true;
  state_->wake.notify_one();
}

// Gives the thread up to grace to drain the queue, then cancels the export that holds it up so
// that the join can return. Calls after the first return at once.
void Provider_t::Shutdown(std::chrono::nanoseconds grace) {
  {
    std::unique_lock lk(state_->mu);
    if (state_->shutdown_called) return;
    state_->shutdown_called = true;
    state_->stop = true;
    state_->stop_deadline = std::chrono::steady_clock::now() + grace;
    state_->wake.notify_one();
    if (!state_->finished_cv.wait_until(lk, state_->stop_deadline, [&] { return state_->finished; })) {
      // The thread needs mu again when its export ends, so the lock is not kept across Cancel.
      lk.unlock();
      state_->exporter->Cancel();
    }
  }
  if (state_->thread.joinable()) state_->thread.join();
}

std::int64_t Provider_t::Dropped() const { return state_->dropped.load(); }

// Does not call Shutdown on the provider it replaces; that one stops when its last reference goes
// and its destructor runs.
void SetTracerProvider(std::shared_ptr<Provider_t> provider) { Installed().store(std::move(provider)); }

std::shared_ptr<Provider_t> GetTracerProvider() { return Installed().load(); }

void Shutdown(std::chrono::nanoseconds grace) {
  {
    std::lock_guard lk(root_mu);
    root_done = {};
  }
  // The exchange hands the provider to one caller, and spans started afterwards do not record.
  if (auto p = Installed().exchange(nullptr)) p->Shutdown(grace);
}

const SpanContext_t* SpanFromContext(const base::Context& ctx) { return ctx.Value(kSpanKey); }

// Ends the span held so far, which would otherwise be overwritten unsent. The moved-from span has
// no provider left, so ending it does nothing.
Span_t& Span_t::operator=(Span_t&& other) noexcept {
  if (this != &other) {
    End();
    provider_ = std::move(other.provider_);
    scope_ = std::move(other.scope_);
    data_ = std::move(other.data_);
  }
  return *this;
}

void Span_t::SetAttribute(std::string key, AttributeValue value) {
  if (provider_) data_.attributes.emplace_back(std::move(key), std::move(value));
}

void Span_t::SetError() {
  if (provider_) data_.error = true;
}

// provider_ is emptied before the hand-over, so a second call returns at once and later attributes
// are ignored. The local pointer keeps the provider alive during OnEnd.
void Span_t::End() {
  if (!provider_) return;
  data_.end = std::chrono::system_clock::now();
  auto provider = std::move(provider_);
  provider_ = nullptr;
  provider->OnEnd(scope_, std::move(data_));
}

// A child takes its parent's trace id and records the parent's span id; without a parent it gets a
// new trace id and an all-zero parent id. When nothing is sampled the caller's context comes back
// unchanged with a span that does not record.
std::pair<base::Context, Span_t> Tracer_t::Start(const base::Context& ctx, std::string span_name) const {
  Span_t span;
  auto provider = GetTracerProvider();
  if (!provider || !provider->Sampling()) return {ctx, std::move(span)};
  const SpanContext_t* parent = SpanFromContext(ctx);
  span.data_.trace_id = parent ? parent->trace_id : RandomId<16>();
  if (parent) span.data_.parent_span_id = parent->span_id;
  span.data_.span_id = RandomId<8>();
  span.data_.name = std::move(span_name);
  span.data_.start = std::chrono::system_clock::now();
  span.scope_ = name;
  span.provider_ = std::move(provider);
  base::Context child = ctx.WithValue(kSpanKey, SpanContext_t{span.data_.trace_id, span.data_.span_id});
  return {std::move(child), std::move(span)};
}

void Traces_t::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  auto [ctx, span] = tracer.Start(r.Context(), r.path);
  if (!span.Recording()) return next(w, r);
  span.SetAttribute("http.request.method", r.method);
  // The wrapper remembers the status the handler wrote, needed below: 500 and above mark the span
  // as an error, while a 404 does not.
  http::WrappedWriter seen(w);
  {
    http::ContextScope scope(r, std::move(ctx));
    next(seen, r);
  }
  span.SetAttribute("http.response.status_code", static_cast<std::int64_t>(seen.Status()));
  if (seen.Status() >= 500) span.SetError();
  span.End();
}

// The tracer's name also serves as the exporter's service name. If no exporter can be made, the
// layer still passes requests on and a provider installed earlier stays in place.
Traces_t New(const base::Context& ctx, std::string tracer_name, std::string_view endpoint, bool start,
             http::Handler next) {
  Traces_t layer{std::move(next), Tracer_t{tracer_name}};
  // A provider that samples nothing never sends, so without sampling no exporter is made: its
  // channel would start gRPC's threads and timers and cost the idle process megabytes.
  if (!start) {
    if (auto old = Installed().exchange(nullptr)) old->Shutdown(kBatchTimeout);
    return layer;
  }
  auto exporter = NewOtlpExporter(endpoint, tracer_name);
  if (!exporter) {
    logger::Warn("TRACE EXPORT: %v", exporter.error());
    return layer;
  }
  Provider_t::Options options;
  options.sample_all = start;
  auto provider = std::make_shared<Provider_t>(std::move(*exporter), options);
  {
    std::lock_guard lk(root_mu);
    // A weak pointer, so that the registration does not keep a replaced provider alive; if it is
    // gone by then, the callback does nothing.
    root_done = ctx.OnDone([weak = std::weak_ptr<Provider_t>(provider)] {
      if (auto p = weak.lock()) p->Flush();
    });
  }
  // The new provider goes in before the old one is shut down, so requests starting during that
  // wait already use the new one.
  if (auto old = Installed().exchange(std::move(provider))) old->Shutdown(kBatchTimeout);
  return layer;
}

// New runs each time the middleware wraps a handler, so wrapping a second one replaces the
// installed provider. Copies of the returned handler share one layer.
http::Middleware Middleware(const base::Context& ctx, std::string tracer_name, std::string endpoint, bool start) {
  return [ctx, tracer_name = std::move(tracer_name), endpoint = std::move(endpoint), start](http::Handler next) {
    auto layer = std::make_shared<const Traces_t>(New(ctx, tracer_name, endpoint, start, std::move(next)));
    return http::Handler([layer](http::ResponseWriter& w, http::Request& r) { layer->ServeHTTP(w, r); });
  };
}

}  // namespace traces
