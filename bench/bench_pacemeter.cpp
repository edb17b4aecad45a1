// The request statistics on the path of every request and SQL call: a hit's begin and end in
// one store (one thread, and several threads on distinct and on shared pages), the moving
// median against a sorted vector doing the same work, and the metrics page's exposition of a
// full store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/pacemeter/moving.h"
#include "lib/pacemeter/storage.h"
#include "lib/pacemeter/views.h"

namespace {

using namespace std::chrono_literals;

const base::Time kT0 = base::Time::FromUnix(1'700'000'000);

std::vector<std::string> PageNames(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/api/page/" + std::to_string(i));
  return out;
}

void BM_HitBeginEnd(benchmark::State& state) {
  static std::shared_ptr<pacemeter::Storage_t> storage;
  if (state.thread_index() == 0) {
    storage = pacemeter::NewStorage(pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit);
  }
  const bool shared = state.range(0) == 1;
  const auto names = PageNames(64);
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string& name = shared ? names[0] : names[(i + state.thread_index() * 7) % names.size()];
    const base::Time now = kT0.Add(std::chrono::microseconds(i * 10));
    auto hit = storage->HitBegin("", name, now);
    storage->HitEnd(hit.counter, now, now.Add(3ms), 1, "200", "");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HitBeginEnd)->Arg(0)->Arg(1)->Threads(1)->Threads(4);

void BM_MedianAdd(benchmark::State& state) {
  pacemeter::Median_t<base::Duration> m(pacemeter::kMedianTtl, pacemeter::kMedianLimit);
  std::uint64_t x = 88172645463325252ULL;
  std::int64_t i = 0;
  for (auto _ : state) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    benchmark::DoNotOptimize(m.Add(kT0.Add(std::chrono::microseconds(i++)), std::chrono::microseconds(x % 100000)));
  }
}
BENCHMARK(BM_MedianAdd);

// The naive form: a ring of the last samples and a sorted copy kept by insertion.
void BM_MedianSortedVector(benchmark::State& state) {
  std::vector<std::int64_t> ring(pacemeter::kMedianLimit, 0);
  std::vector<std::int64_t> sorted;
  std::size_t seq = 0;
  std::uint64_t x = 88172645463325252ULL;
  for (auto _ : state) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const auto v = static_cast<std::int64_t>(x % 100000);
    if (sorted.size() == ring.size()) sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), ring[seq]));
    ring[seq] = v;
    seq = (seq + 1) % ring.size();
    sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), v), v);
    benchmark::DoNotOptimize(sorted[sorted.size() / 2]);
  }
}
BENCHMARK(BM_MedianSortedVector);

void BM_ExpositionOfAFullStore(benchmark::State& state) {
  pacemeter::Registry_t registry;
  auto views = *pacemeter::NewPrometheusViews("http_page_", registry);
  pacemeter::Storage_t storage(pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit);
  for (const auto& name : PageNames(static_cast<int>(pacemeter::kPageLimit))) {
    auto hit = storage.HitBegin("", name, kT0);
    storage.HitEnd(hit.counter, kT0, kT0.Add(5ms), 1, "200", "");
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    (void)storage.HitCurrent(kT0.Add(1s), *views);
    std::string text = registry.Text();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ExpositionOfAFullStore)->Unit(benchmark::kMillisecond);

}  // namespace
