#pragma once
// What the program and the span exporter module share. The module, ulvo-otlp.so, holds all of
// gRPC's and protobuf's part of tracing; the program loads it only when it samples spans, so a
// program that does not trace maps none of those forty libraries, starts their threads never
// and keeps their megabytes out of its resident memory. Both sides compile this header, and
// it uses standard types only, so they agree on it without sharing any other code.
//
// Threads: as traces::Exporter: Export from one thread at a time, Cancel from any.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/traces/span.h"

namespace traces::otlp_module {

// One collector's exporter, made by the module.
class Sink {
 public:
  virtual ~Sink() = default;
  // Sends one batch of the tracer `scope`: empty when the collector took it, else what went
  // wrong. Never throws.
  virtual std::string Export(const std::vector<SpanData_t>& spans, std::string_view scope,
                             std::chrono::system_clock::time_point deadline) = 0;
  // Ends a running Export early; later ones fail at once.
  virtual void Cancel() = 0;
};

// The module's file, looked for beside the program.
inline constexpr std::string_view kFileName = "ulvo-otlp.so";

// The module's one entry: a sink to `target` ("host:port", already checked) that names its
// resource `service_name`, owned by the caller; null when it cannot be made.
inline constexpr const char* kNewSinkSymbol = "ulvo_otlp_new_sink";
using NewSinkFn = Sink* (*)(const std::string& target, const std::string& service_name);

}  // namespace traces::otlp_module
