// The exporter module: the only code of the program that sees gRPC and the generated protocol
// code. It is built as ulvo-otlp.so and loaded by the program when it traces (otlp_module.h).
#include "internal/traces/otlp_module.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "internal/traces/trace_service.grpc.pb.h"

namespace traces {
namespace {

namespace otlp = opentelemetry::proto::collector::trace::v1;

// Times before 1970 become 0, because a negative count cast to unsigned would turn into a date far
// in the future.
std::uint64_t UnixNanos(std::chrono::system_clock::time_point t) {
  auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// The protocol carries ids as raw bytes, not hex. Passing N keeps zero bytes inside the id, where
// a plain C string would stop at the first one.
template <std::size_t N>
std::string Bytes(const std::array<std::uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

void SetValue(otlp::AnyValue* out, const AttributeValue& v) {
  std::visit(
      [out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out->set_string_value(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out->set_int_value(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out->set_bool_value(x);
        } else {
          // This branch takes double, the one alternative left. A numeric type added to
          // AttributeValue would land here too and be sent as a double, so give it a branch of its
          // own.
          out->set_double_value(x);
        }
      },
      v);
}

// The mutex guards just running_ and cancelled_ and is not held during the network call, so Cancel
// can get in while an Export is blocked.
class OtlpSink_t final : public otlp_module::Sink {
 public:
  OtlpSink_t(const std::string& target, std::string service_name)
      : channel_(grpc::CreateChannel(target, grpc::InsecureChannelCredentials())),
        stub_(otlp::TraceService::NewStub(channel_)),
        service_name_(std::move(service_name)) {}

  std::string Export(const std::vector<SpanData_t>& spans, std::string_view scope,
                     std::chrono::system_clock::time_point deadline) override {
    // Standard exceptions, such as a failed allocation while the request is built, become error
    // text here and do not cross the module's boundary.
    try {
      return Send(spans, scope, deadline);
    } catch (const std::exception& e) {
      return std::string("otlp export: ") + e.what();
    }
  }

  // The flag is not reset, so a cancelled sink stays cancelled. running_ points to a local of
  // Send; holding the lock keeps that object alive while TryCancel uses it.
  void Cancel() override {
    std::lock_guard lk(mu_);
    cancelled_ = true;
    if (running_) running_->TryCancel();
  }

 private:
  // Builds one resource with one scope that holds the whole batch, then blocks until the collector
  // answers, the deadline passes or Cancel ends the call.
  std::string Send(const std::vector<SpanData_t>& spans, std::string_view scope,
                   std::chrono::system_clock::time_point deadline) {
    otlp::ExportTraceServiceRequest req;
    auto* rs = req.add_resource_spans();
    auto* attr = rs->mutable_resource()->add_attributes();
    attr->set_key("service.name");
    attr->mutable_value()->set_string_value(service_name_);
    auto* ss = rs->add_scope_spans();
    ss->mutable_scope()->set_name(std::string(scope));
    for (const auto& s : spans) {
      auto* out = ss->add_spans();
      out->set_trace_id(Bytes(s.trace_id));
      out->set_span_id(Bytes(s.span_id));
      // A root span has an all-zero parent id, and its parent field is left unset.
      if (std::any_of(s.parent_span_id.begin(), s.parent_span_id.end(), [](std::uint8_t b) { return b != 0; })) {
        out->set_parent_span_id(Bytes(s.parent_span_id));
      }
      out->set_name(s.name);
      out->set_kind(otlp::Span::SPAN_KIND_SERVER);
      out->set_start_time_unix_nano(UnixNanos(s.start));
      out->set_end_time_unix_nano(UnixNanos(s.end));
      for (const auto& [key, value] : s.attributes) {
        auto* kv = out->add_attributes();
        kv->set_key(key);
        SetValue(kv->mutable_value(), value);
      }
      if (s.error) out->mutable_status()->set_code(otlp::Status::STATUS_CODE_ERROR);
    }

    grpc::ClientContext call;
    call.set_deadline(deadline);
    {
      // Checking the flag and publishing the call under one lock leaves no gap: Cancel either
      // comes first and is seen here, or finds running_ set.
      std::lock_guard lk(mu_);
      if (cancelled_) return "export cancelled";
      running_ = &call;
    }
    otlp::ExportTraceServiceResponse resp;
    grpc::Status st = stub_->Export(&call, req, &resp);
    {
      // The pointer must be cleared before the call object goes out of scope, or a later Cancel
      // would use a dead one.
      std::lock_guard lk(mu_);
      running_ = nullptr;
    }
    if (!st.ok()) {
      return "otlp export: code " + std::to_string(static_cast<int>(st.error_code())) + ": " + st.error_message();
    }
    // A collector can answer OK and still refuse some spans. With 3 rejected the text starts "otlp
    // export: 3 spans rejected: "; with 0 the batch counts as taken.
    if (resp.has_partial_success() && resp.partial_success().rejected_spans() > 0) {
      return "otlp export: " + std::to_string(resp.partial_success().rejected_spans()) +
             " spans rejected: " + resp.partial_success().error_message();
    }
    return {};
  }

  // Declared before stub_ because members are initialised in this order and the stub is made from
  // the channel.
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<otlp::TraceService::Stub> stub_;
  std::string service_name_;
  std::mutex mu_;
  grpc::ClientContext* running_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace
}  // namespace traces

// C linkage keeps the name unmangled, so dlsym finds it. It must stay equal to kNewSinkSymbol, and
// the signature must match NewSinkFn, as the cast on the loading side checks neither.
extern "C" traces::otlp_module::Sink* ulvo_otlp_new_sink(const std::string& target, const std::string& service_name) {
  try {
    return new traces::OtlpSink_t(target, service_name);
  } catch (const std::exception&) {
    return nullptr;
  }
}
