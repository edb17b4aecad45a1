#pragma once
// Request tracing: one span per API request, named after its URL path, sent in batches to an
// OpenTelemetry collector over OTLP/gRPC. The gRPC side is a module of its own
// (otlp_module.h), loaded only when a start-up turns sampling on.
//
// Start-up calls New once, before the servers start: it makes the exporter and installs the
// process-wide tracer provider, which samples every span or none (the `TraceStart` setting).
// With sampling off no span is recorded and nothing is ever sent; without a provider (the
// exporter could not be made) the layer only passes requests on. Shutdown sends what is still
// queued, bounded in time, at the orderly end of the process.
//
// Threads: the provider and the layer serve any number of request threads at once; a Span_t
// belongs to the thread that started it. Export runs on the provider's own thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/traces/span.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace traces {

// The batch time limit: a span waits at most this long in the queue before it is sent.
inline constexpr std::chrono::seconds kBatchTimeout{5};
// Spans sent in one call; a full batch is sent at once.
inline constexpr std::size_t kMaxBatch = 512;
// Spans waiting to be sent; beyond that new spans are dropped, so a collector that does not
// answer costs bounded memory.
inline constexpr std::size_t kMaxQueue = 2048;
// One export call's time limit.
inline constexpr std::chrono::seconds kExportTimeout{10};
// The collector of an empty endpoint setting: the protocol's usual local port.
inline constexpr std::string_view kDefaultEndpoint = "localhost:4317";

// Sends one batch of spans of one tracer (its name is the instrumentation scope). Export is
// called from one thread at a time; Cancel from any thread ends a running Export early.
class Exporter {
 public:
  virtual ~Exporter() = default;
  virtual base::Status Export(const std::vector<SpanData_t>& spans, std::string_view scope,
                              std::chrono::system_clock::time_point deadline) = 0;
  virtual void Cancel() = 0;
};

// An OTLP/gRPC exporter without transport security to "host:port" ("http://" in front is
// accepted; empty means kDefaultEndpoint). Fails for an endpoint of another form, and when the
// exporter module (otlp_module.h) is found neither beside the program nor where it was built;
// no connection is made here.
base::Result<std::shared_ptr<Exporter>> NewOtlpExporter(std::string_view endpoint, std::string service_name);

// Queues finished spans and sends them in batches from its own thread.
class Provider_t {
 public:
  struct Options {
    bool sample_all = false;
    std::chrono::nanoseconds batch_timeout = kBatchTimeout;
    std::size_t max_batch = kMaxBatch;
    std::size_t max_queue = kMaxQueue;
    std::chrono::nanoseconds export_timeout = kExportTimeout;
  };
  Provider_t(std::shared_ptr<Exporter> exporter, Options options);
  ~Provider_t();  // Shutdown with kBatchTimeout
  Provider_t(const Provider_t&) = delete;
  Provider_t& operator=(const Provider_t&) = delete;

  bool Sampling() const { return options_.sample_all; }
  // Queues a finished span of the tracer `scope`; dropped when the queue is full or after
  // Shutdown.
  void OnEnd(std::string_view scope, SpanData_t span);
  // Sends what is queued and stops the thread, giving up (and cancelling a running export)
  // after `grace`. Later calls do nothing.
  void Shutdown(std::chrono::nanoseconds grace);
  // Sends what is queued now instead of at the batch time limit; does not wait.
  void Flush();
  // Spans dropped so far (queue full, export failed, after Shutdown).
  std::int64_t Dropped() const;

  struct State;

 private:
  Options options_;
  std::shared_ptr<State> state_;
};

// The process-wide provider: installed once by New (or a test), read by every span start.
void SetTracerProvider(std::shared_ptr<Provider_t> provider);
std::shared_ptr<Provider_t> GetTracerProvider();
// Shuts the installed provider down (see Provider_t::Shutdown) and uninstalls it.
void Shutdown(std::chrono::nanoseconds grace = kBatchTimeout);

// The identity of the span a context runs in.
struct SpanContext_t {
  TraceId trace_id{};
  SpanId span_id{};
};
// The context's span, or null.
const SpanContext_t* SpanFromContext(const base::Context& ctx);

// A started span; End (or the destructor) hands it to the provider. A span that is not
// recording (no provider, or not sampled) does nothing.
class Span_t {
 public:
  Span_t() = default;
  Span_t(Span_t&&) noexcept = default;
  Span_t& operator=(Span_t&&) noexcept;
  Span_t(const Span_t&) = delete;
  Span_t& operator=(const Span_t&) = delete;
  ~Span_t() { End(); }

  bool Recording() const { return provider_ != nullptr; }
  void SetAttribute(std::string key, AttributeValue value);
  void SetError();
  void End();

 private:
  friend struct Tracer_t;
  std::shared_ptr<Provider_t> provider_;
  std::string scope_;
  SpanData_t data_;
};

// Starts spans under one name (the instrumentation scope) with the installed provider.
struct Tracer_t {
  std::string name;

  // A span named `span_name`, child of the context's span when it has one, and the context
  // that carries it (the given context unchanged when the span is not recording).
  std::pair<base::Context, Span_t> Start(const base::Context& ctx, std::string span_name) const;
};

// The tracing layer of the request chain.
struct Traces_t {
  http::Handler next;
  Tracer_t tracer;

  // Runs next inside a span named after the URL path, with the span in the request's context.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};

// Makes the tracer `tracer_name` and an OTLP/gRPC exporter to `endpoint`; when the exporter can
// be made, installs a provider that samples every span when `start` is true and none otherwise.
// When it cannot, the layer keeps the tracer and nothing is installed. `ctx` is the process's
// root context: when it ends, the provider sends what is queued at once, without waiting for
// its batch time limit.
Traces_t New(const base::Context& ctx, std::string tracer_name, std::string_view endpoint, bool start,
             http::Handler next);

// The layer as a middleware for http::Chain (New over the next handler).
http::Middleware Middleware(const base::Context& ctx, std::string tracer_name, std::string endpoint, bool start);

}  // namespace traces
