#include "internal/traces/traces.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "internal/traces/trace_service.grpc.pb.h"
#include "lib/http/httptest.h"

namespace traces {
namespace {

namespace otlp = opentelemetry::proto::collector::trace::v1;
using namespace std::chrono_literals;

// Longest a test waits for spans that should come.
constexpr auto kWaitLimit = 30s;

// A collector of the test's own on loopback: keeps every export call it receives.
class Collector final : public otlp::TraceService::Service {
 public:
  Collector() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterService(this);
    server_ = b.BuildAndStart();
  }
  ~Collector() override { server_->Shutdown(std::chrono::system_clock::now() + 5s); }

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

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The application behind the layer: "/fail" answers 500, "/child" opens a span of its own.
void App(http::ResponseWriter& w, http::Request& r) {
  if (r.path == "/fail") return w.WriteHeader(500);
  if (r.path == "/child") {
    auto [ctx, span] = Tracer_t{"store"}.Start(r.Context(), "query");
    span.End();
  }
  (void)w.Write(SpanFromContext(r.Context()) ? "in span" : "no span");
}

std::string Serve(const Traces_t& layer, const std::string& target) {
  auto r = http::httptest::NewRequest("GET", target);
  http::httptest::ResponseRecorder w;
  layer.ServeHTTP(w, r);
  return std::to_string(w.Status()) + " " + w.body;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Traces, EveryRequestIsOneSpanNamedAfterItsPath) {
  Collector collector;
  Traces_t layer = New(base::Context::Background(), "ulvo-api", collector.Endpoint(), true, App);
  EXPECT_EQ(Serve(layer, "/api/version?x=1"), "200 in span");
  EXPECT_EQ(Serve(layer, "/fail"), "500 ");
  EXPECT_EQ(Serve(layer, "/child"), "200 in span");
  Shutdown(kWaitLimit);  // sends what is queued

  auto spans = collector.Spans();
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(collector.ServiceName(), "ulvo-api");
  std::map<std::string, std::pair<std::string, otlp::Span>> by_name;
  for (auto& s : spans) by_name[s.second.name()] = s;
  ASSERT_EQ(by_name.size(), 4u);

  const auto& [scope, version] = by_name.at("/api/version");
  EXPECT_EQ(scope, "ulvo-api");
  EXPECT_EQ(version.kind(), otlp::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(version.trace_id().size(), 16u);
  EXPECT_EQ(version.span_id().size(), 8u);
  EXPECT_TRUE(version.parent_span_id().empty());
  EXPECT_LE(version.start_time_unix_nano(), version.end_time_unix_nano());
  EXPECT_GT(version.start_time_unix_nano(), 0u);
  std::map<std::string, std::string> attrs;
  for (const auto& a : version.attributes()) {
    attrs[a.key()] = a.value().has_string_value() ? a.value().string_value() : std::to_string(a.value().int_value());
  }
  EXPECT_EQ(attrs["http.request.method"], "GET");
  EXPECT_EQ(attrs["http.response.status_code"], "200");
  EXPECT_NE(version.status().code(), otlp::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(by_name.at("/fail").second.status().code(), otlp::Status::STATUS_CODE_ERROR);

  // A span started inside a request belongs to the request's trace.
  const auto& request = by_name.at("/child").second;
  const auto& [child_scope, child] = by_name.at("query");
  EXPECT_EQ(child_scope, "store");
  EXPECT_EQ(Hex(child.trace_id()), Hex(request.trace_id()));
  EXPECT_EQ(Hex(child.parent_span_id()), Hex(request.span_id()));
  EXPECT_NE(Hex(request.trace_id()), Hex(version.trace_id()));
}

TEST(Traces, WithoutTraceStartNothingIsSampledOrSent) {
  Collector collector;
  Traces_t layer = New(base::Context::Background(), "ulvo-api", collector.Endpoint(), false, App);
  ASSERT_NE(GetTracerProvider(), nullptr);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Serve(layer, "/child"), "200 no span");
  GetTracerProvider()->Flush();
  Shutdown(kWaitLimit);
  EXPECT_EQ(collector.Calls(), 0u);
}

TEST(Traces, AnEndpointThatIsNoAddressLeavesTracingWithoutEffect) {
  for (std::string endpoint : {"collector", "host:port", "https://collector:4317", "a b:1"}) {
    Traces_t layer = New(base::Context::Background(), "ulvo-api", endpoint, true, App);
    EXPECT_EQ(GetTracerProvider(), nullptr) << endpoint;
    EXPECT_EQ(Serve(layer, "/api/version"), "200 no span") << endpoint;
    EXPECT_EQ(layer.tracer.name, "ulvo-api");
  }
  for (std::string endpoint : {"", "127.0.0.1:4317", "http://localhost:4317", "[::1]:4317"}) {
    EXPECT_TRUE(NewOtlpExporter(endpoint, "x").has_value()) << endpoint;
  }
}

TEST(Provider, SendsABatchWhenItsTimeLimitPassesAndCountsFailedExports) {
  Collector collector;
  Provider_t::Options o;
  o.sample_all = true;
  o.batch_timeout = 100ms;  // the test's own limit, so it need not wait the real one
  {
    auto provider = std::make_shared<Provider_t>(*NewOtlpExporter(collector.Endpoint(), "svc"), o);
    SetTracerProvider(provider);
    Traces_t layer{App, Tracer_t{"ulvo-api"}};
    Serve(layer, "/api/version");
    EXPECT_TRUE(collector.WaitSpans(1));  // no flush, no shutdown: the time limit sends it
    Shutdown(kWaitLimit);
    EXPECT_EQ(provider->Dropped(), 0);
  }
  {
    auto provider = std::make_shared<Provider_t>(
        *NewOtlpExporter("127.0.0.1:" + std::to_string(ClosedPort()), "svc"), o);
    SetTracerProvider(provider);
    Traces_t layer{App, Tracer_t{"ulvo-api"}};
    for (int i = 0; i < 3; ++i) Serve(layer, "/api/version");
    Shutdown(kWaitLimit);
    EXPECT_EQ(provider->Dropped(), 3);
  }
}

}  // namespace
}  // namespace traces
