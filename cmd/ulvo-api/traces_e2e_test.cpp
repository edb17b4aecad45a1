// Request tracing of the started program: with TraceStart its requests reach a collector as
// spans, through the exporter module beside it; without, the collector hears nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/e2e/e2e.h"
#include "internal/fakeremote/fakeremote.h"
#include "internal/traces/collector_testing.h"

namespace ulvo_api {
namespace {

std::unique_ptr<e2e::Program> Started(const fakeremote::Fake_t& fake, const std::string& trace_settings) {
  e2e::ConfigArgs_t a;
  a.api_port = e2e::FreePort();
  a.services_url = fake.Base();
  a.extra = trace_settings;
  e2e::Options_t o;
  o.config = e2e::OfflineConfig(a);
  o.api_port = a.api_port;
  auto p = std::make_unique<e2e::Program>(std::move(o));
  auto st = p->Start();
  EXPECT_TRUE(st) << p->Output();
  return p;
}

TEST(Tracing, TraceStartSendsEachRequestAsASpanAndItsAbsenceSendsNothing) {
  fakeremote::Fake_t fake;
  ASSERT_TRUE(fake.Start());
  traces::testing::Collector collector;
  const std::string endpoint = "TraceEndpoint: \"" + collector.Endpoint() + "\"\n";

  auto quiet = Started(fake, endpoint + "TraceStart: false");
  ASSERT_TRUE(quiet->Call("GET", "/api/version"));
  EXPECT_EQ(quiet->Stop(), 0);
  EXPECT_EQ(collector.Calls(), 0u);

  auto traced = Started(fake, endpoint + "TraceStart: true");
  auto v = traced->Call("GET", "/api/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  EXPECT_EQ(traced->Stop(), 0);  // the orderly end sends what is queued
  ASSERT_TRUE(collector.WaitSpans(1)) << traced->Output();
  bool version = false;
  for (const auto& [scope, span] : collector.Spans()) version = version || span.name() == "/api/version";
  EXPECT_TRUE(version);
}

}  // namespace
}  // namespace ulvo_api
