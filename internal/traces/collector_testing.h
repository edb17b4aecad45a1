#pragma once
// Test aids: a span collector of the tests' own, for the tests of the layer and of the started
// program. Only test binaries include this; they link the exporter module (ulvo_otlp), which
// holds the protocol code, so the module a program loads and the collector share one copy.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/traces/trace_service.grpc.pb.h"

namespace traces::testing {

namespace otlp = opentelemetry::proto::collector::trace::v1;

// Longest a test waits for spans that should come.
inline constexpr std::chrono::seconds kWaitLimit{30};

// A collector on loopback: keeps every export call it receives.
class Collector final : public otlp::TraceService::Service {
 public:
  Collector() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterService(this);
    server_ = b.BuildAndStart();
  }
  ~Collector() override { server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }

  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  grpc::Status Export(grpc::ServerContext*, const otlp::ExportTraceServiceRequest* req,
                      otlp::ExportTraceServiceResponse*) override {
    std::lock_guard lk(mu_);
    calls_.push_back(*req);
    cv_.notify_all();
    return grpc::Status::OK;
  }

  // Every span received so far, with its tracer name.
  std::vector<std::pair<std::string, otlp::Span>> Spans() {
    std::lock_guard lk(mu_);
    return SpansLocked();
  }
  bool WaitSpans(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kWaitLimit, [&] { return SpansLocked().size() >= n; });
  }
  std::size_t Calls() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }
  std::string ServiceName() {
    std::lock_guard lk(mu_);
    if (calls_.empty() || calls_[0].resource_spans().empty()) return {};
    for (const auto& a : calls_[0].resource_spans(0).resource().attributes()) {
      if (a.key() == "service.name") return a.value().string_value();
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string, otlp::Span>> SpansLocked() {
    std::vector<std::pair<std::string, otlp::Span>> out;
    for (const auto& call : calls_) {
      for (const auto& rs : call.resource_spans()) {
        for (const auto& ss : rs.scope_spans()) {
          for (const auto& s : ss.spans()) out.emplace_back(ss.scope().name(), s);
        }
      }
    }
    return out;
  }

  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<otlp::ExportTraceServiceRequest> calls_;
};

// Bytes as lower-case hexadecimal digits.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace traces::testing
