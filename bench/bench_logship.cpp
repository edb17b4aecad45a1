// The shipper's own costs per batch: formatting a full bulk body (1024 documents, the bulk
// collector's batch) and a chat message, and one admission of the limiter. The posts
// themselves are network time and not measured here.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/log/collector.h"
#include "lib/logship/rps.h"

namespace {

using namespace std::chrono_literals;

// Messages per bulk post, as the bulk collector's shipper is set up.
constexpr int kBulkBatch = 1024;
// Most bytes of a shipped text, as the service frame sets it for both collectors.
constexpr std::int64_t kTextLimit = 4096;

std::vector<logger::Msg_t> Batch(int n, const std::string& format) {
  std::vector<logger::Msg_t> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    logger::Msg_t m;
    m.Info = logger::WARN;
    m.Info.Ts = base::Time::Now();
    m.Info.File = "/src/internal/handlers/boxes.cpp";
    m.Info.Line = 120 + i % 50;
    m.Format = format;
    m.Args = std::make_shared<const base::Args>(
        base::Args{base::Arg("RO_boxes_get_v2"), base::Arg(i), base::Arg("ERROR: relation \"boxes\" does not exist")});
    out.push_back(std::move(m));
  }
  return out;
}

void BM_BulkBody(benchmark::State& state) {
  logger::MessageKB_t kb;
  kb.Index.Index.Format = "logs-offline-ulvo-2006-01-02";
  kb.ApplicationName = "ulvo-offline";
  kb.Environment = "PROD-1.0.0";
  kb.Hostname = "pvz-host";
  kb.TextLimit = kTextLimit;
  const auto batch = Batch(kBulkBatch, state.range(0) != 0 ? "json" : "%v: office %v: %v");
  std::size_t bytes = 0;
  for (auto _ : state) {
    logger::StringOutput_t out;
    out.Str().reserve(bytes);
    auto w = kb.FormatMessage(out, batch);
    benchmark::DoNotOptimize(w);
    bytes = out.Str().size();
  }
  state.SetItemsProcessed(state.iterations() * kBulkBatch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BulkBody)->ArgName("json")->Arg(0)->Arg(1);

void BM_ChatBody(benchmark::State& state) {
  logger::MessageTG_t tg;
  tg.ChatId = -1001234567890;
  tg.Hostname = "pvz-host";
  tg.TextLimit = kTextLimit;
  const auto batch = Batch(1, "%v: office %v: %v");
  for (auto _ : state) {
    logger::StringOutput_t out;
    auto w = tg.FormatMessage(out, batch);
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatBody);

// The bulk shipper's limiter: 1 s window in 10 ms buckets, 1000 batches. Times advance by
// 1 ms per batch, so buckets keep being made and dropped as in steady shipping.
void BM_RpsAdd(benchmark::State& state) {
  logship::Rps_t r(1s, 10ms, 100, 1000);
  base::Time t = base::Time::Now();
  for (auto _ : state) {
    t = t.Add(1ms);
    benchmark::DoNotOptimize(r.Add(t));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpsAdd);

}  // namespace
