/*
 * Drives the tracing layer from request to collector: Serve passes a request through Traces_t into
 * App, finished spans queue in the provider, and a local Collector holds what was exported for the
 * checks. The provider is process-wide, so tests that install one end it with Shutdown; that call
 * also pushes queued spans out, so it has to come before spans, calls or drops are counted.
 */
#include "internal/traces/traces.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/traces/collector_testing.h"
#include "lib/http/httptest.h"

namespace traces {
namespace {

using testing::Collector;
using testing::Hex;
using testing::kWaitLimit;
namespace otlp = testing::otlp;
using namespace std::chrono_literals;

// Yields a loopback port where nothing listens: binding with port 0 lets the kernel choose a free
// one, getsockname reads it back, and closing the socket gives it up without ever calling listen.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname reads this as the buffer size before overwriting it, so it must be set first.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The application behind the layer: "/fail" answers 500, "/child" opens a span of its own.
void App(http::ResponseWriter& w, http::Request& r) {
  if (r.path == "/fail") return w.WriteHeader(500);
  if (r.path == "/child") {
    // Starting from the request's context makes "query" a child of the request's span. The new
    // context is not put into the request, so the Write below still looks at the request's own
    // span.
    auto [ctx, span] = Tracer_t{"store"}.Start(r.Context(), "query");
    span.End();
  }
  (void)w.Write(SpanFromContext(r.Context()) ? "in span" : "no span");
}

// Joins status and body, so "/fail", which writes no body, gives "500 " with the trailing space.
std::string Serve(const Traces_t& layer, const std::string& target) {
  auto r = http::httptest::NewRequest("GET", target);
  http::httptest::ResponseRecorder w;
  layer.ServeHTTP(w, r);
  return std::to_string(w.Status()) + " " + w.body;
}

TEST(Traces, EveryRequestIsOneSpanNamedAfterItsPath) {
  Collector collector;
  Traces_t layer = New(base::Context::Background(), "ulvo-api", collector.Endpoint(), true, App);
  EXPECT_EQ(Serve(layer, "/api/version?x=1"), "200 in span");
  EXPECT_EQ(Serve(layer, "/fail"), "500 ");
  EXPECT_EQ(Serve(layer, "/child"), "200 in span");
  Shutdown(kWaitLimit);  // sends what is queued

  auto spans = collector.Spans();
  // Three requests plus the "query" span that "/child" opens itself.
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(collector.ServiceName(), "ulvo-api");
  std::map<std::string, std::pair<std::string, otlp::Span>> by_name;
  for (auto& s : spans) by_name[s.second.name()] = s;
  // The map would merge spans of equal name, so four keys prove four different names.
  ASSERT_EQ(by_name.size(), 4u);

  const auto& [scope, version] = by_name.at("/api/version");
  EXPECT_EQ(scope, "ulvo-api");
  EXPECT_EQ(version.kind(), otlp::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(version.trace_id().size(), 16u);
  EXPECT_EQ(version.span_id().size(), 8u);
  // No span was in the request's context, so this one is the root of its trace.
  EXPECT_TRUE(version.parent_span_id().empty());
  EXPECT_LE(version.start_time_unix_nano(), version.end_time_unix_nano());
  EXPECT_GT(version.start_time_unix_nano(), 0u);
  std::map<std::string, std::string> attrs;
  for (const auto& a : version.attributes()) {
    // Values without text are read as integers, so a numeric status code 200 compares as "200".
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
  // A provider left from an earlier start with sampling is replaced too.
  New(base::Context::Background(), "ulvo-api", collector.Endpoint(), true, App);
  ASSERT_NE(GetTracerProvider(), nullptr);
  Traces_t layer = New(base::Context::Background(), "ulvo-api", collector.Endpoint(), false, App);
  // Nothing would ever be sent, so no exporter (and no channel of it) is made.
  EXPECT_EQ(GetTracerProvider(), nullptr);
  // "/child" makes both the layer and App try to start a span, so this covers both without a
  // provider.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Serve(layer, "/child"), "200 no span");
  Shutdown(kWaitLimit);
  EXPECT_EQ(collector.Calls(), 0u);
}

TEST(Traces, AnEndpointThatIsNoAddressLeavesTracingWithoutEffect) {
  // In turn: no port, a port that is not a number, a scheme asking for transport security, and a
  // space in the host.
  for (std::string endpoint : {"collector", "host:port", "https://collector:4317", "a b:1"}) {
    Traces_t layer = New(base::Context::Background(), "ulvo-api", endpoint, true, App);
    EXPECT_EQ(GetTracerProvider(), nullptr) << endpoint;
    EXPECT_EQ(Serve(layer, "/api/version"), "200 no span") << endpoint;
    EXPECT_EQ(layer.tracer.name, "ulvo-api");
  }
  // Making an exporter opens no connection, so these forms pass with no collector listening.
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
    // Built by hand because New would install a provider with its own options instead of the short
    // time limit.
    Traces_t layer{App, Tracer_t{"ulvo-api"}};
    Serve(layer, "/api/version");
    EXPECT_TRUE(collector.WaitSpans(1));  // no flush, no shutdown: the time limit sends it
    Shutdown(kWaitLimit);
    EXPECT_EQ(provider->Dropped(), 0);
  }
  {
    // The test keeps its own reference, since Shutdown uninstalls the provider and Dropped is read
    // afterwards.
    auto provider =
        std::make_shared<Provider_t>(*NewOtlpExporter("127.0.0.1:" + std::to_string(ClosedPort()), "svc"), o);
    SetTracerProvider(provider);
    Traces_t layer{App, Tracer_t{"ulvo-api"}};
    for (int i = 0; i < 3; ++i) Serve(layer, "/api/version");
    Shutdown(kWaitLimit);
    // Drops count spans, not export calls: three are expected whether they went in one batch or
    // several.
    EXPECT_EQ(provider->Dropped(), 3);
  }
}

}  // namespace
}  // namespace traces
