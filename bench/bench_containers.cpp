// The ordered hash list and the locked TTL cache against std::unordered_map doing the same
// work: lookups, inserts, and inserts that expire the oldest entry (the map keeps a FIFO of
// expiries beside it, as a hand-made TTL map would). The locked cache is measured against a
// map behind a std::mutex, single-threaded and with several threads reading at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "lib/cache/cache.h"
#include "lib/ttlcache/sync_ttl_fix.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kBaseSec = 1'700'000'000;
ttlcache::Time Tick(std::int64_t i) { return ttlcache::Time::FromUnix(kBaseSec + i); }

// Keys to look up: a fixed random sequence over 0..n-1, so both sides probe the same keys.
std::vector<std::int64_t> Probes(std::int64_t n) {
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> keys(4096);
  for (auto& k : keys) k = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n));
  return keys;
}

struct Payload {
  std::int64_t a = 0;
  std::int64_t b = 0;
};

// ---- lookups ----

void BM_ListFind(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  cache::Cache_t<std::int64_t, Payload> c;
  for (std::int64_t k = 0; k < n; ++k) c.PushBack(k, [k](Payload& p) { p.a = k; }, [](Payload&) {});
  auto probes = Probes(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto [e, ok] = c.Find(probes[i++ & 4095]);
    benchmark::DoNotOptimize(e->Value.a);
  }
}
BENCHMARK(BM_ListFind)->Range(1 << 10, 1 << 18);

void BM_MapFind(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::unordered_map<std::int64_t, Payload> m;
  for (std::int64_t k = 0; k < n; ++k) m.emplace(k, Payload{k, 0});
  auto probes = Probes(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = m.find(probes[i++ & 4095]);
    benchmark::DoNotOptimize(it->second.a);
  }
}
BENCHMARK(BM_MapFind)->Range(1 << 10, 1 << 18);

// A lookup that also moves the element to the back (the LRU-style use): the map has no order
// to keep, so this is the price of the order.
void BM_ListFindBack(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  cache::Cache_t<std::int64_t, Payload> c;
  for (std::int64_t k = 0; k < n; ++k) c.PushBack(k, [](Payload&) {}, [](Payload&) {});
  auto probes = Probes(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto [e, ok] = c.FindBack(probes[i++ & 4095]);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ListFindBack)->Range(1 << 10, 1 << 18);

// ---- inserts: fill an empty container with n new keys ----

void BM_ListInsert(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    cache::Cache_t<std::int64_t, Payload> c;
    for (std::int64_t k = 0; k < n; ++k) c.PushBack(k, [k](Payload& p) { p.a = k; }, [](Payload&) {});
    benchmark::DoNotOptimize(c.Size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ListInsert)->Range(1 << 10, 1 << 16);

void BM_MapInsert(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    std::unordered_map<std::int64_t, Payload> m;
    for (std::int64_t k = 0; k < n; ++k) m.emplace(k, Payload{k, 0});
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MapInsert)->Range(1 << 10, 1 << 16);

// ---- the locked TTL cache against a map behind a mutex ----

struct LockedMap {
  struct Entry {
    ttlcache::Time ts;
    Payload value;
  };
  std::mutex mx;
  std::unordered_map<std::int64_t, Entry> m;
  std::deque<std::pair<ttlcache::Time, std::int64_t>> order;  // expiry FIFO, oldest first
  ttlcache::Span ttl;

  explicit LockedMap(ttlcache::Span t) : ttl(t) {}
  void expire(ttlcache::Time now) {
    while (!order.empty() && !(now < order.front().first)) {
      auto it = m.find(order.front().second);
      if (it != m.end() && it->second.ts == order.front().first) m.erase(it);
      order.pop_front();
    }
  }
  std::pair<Payload, bool> Find(ttlcache::Time now, std::int64_t k) {
    std::lock_guard lock(mx);
    expire(now);
    auto it = m.find(k);
    if (it == m.end()) return {Payload{}, false};
    return {it->second.value, true};
  }
  std::pair<Payload, bool> Push(ttlcache::Time now, std::int64_t k, Payload v) {
    std::lock_guard lock(mx);
    expire(now);
    ttlcache::Time ts = ttlcache::AddSpan(now, ttl);
    auto [it, created] = m.insert_or_assign(k, Entry{ts, v});
    order.emplace_back(ts, k);
    return {it->second.value, created};
  }
};

using Sync = ttlcache::SyncCache_t<std::int64_t, Payload>;

void BM_SyncFind(benchmark::State& state) {
  static std::shared_ptr<Sync> c;
  const std::int64_t n = state.range(0);
  if (state.thread_index() == 0) {
    c = ttlcache::NewSync<std::int64_t, Payload>(1 << 20, 1h, ttlcache::Drop);
    for (std::int64_t k = 0; k < n; ++k) c->Push(Tick(0), k, [k](Payload& p) { p.a = k; }, [](Payload&) {});
  }
  auto probes = Probes(n);
  std::size_t i = state.thread_index();
  for (auto _ : state) {
    auto [v, ok] = c->Find(Tick(1), probes[i++ & 4095]);
    benchmark::DoNotOptimize(v.a);
  }
}
BENCHMARK(BM_SyncFind)->Range(1 << 10, 1 << 18)->Threads(1)->Threads(4);

void BM_LockedMapFind(benchmark::State& state) {
  static std::unique_ptr<LockedMap> m;
  const std::int64_t n = state.range(0);
  if (state.thread_index() == 0) {
    m = std::make_unique<LockedMap>(1h);
    for (std::int64_t k = 0; k < n; ++k) m->Push(Tick(0), k, Payload{k, 0});
  }
  auto probes = Probes(n);
  std::size_t i = state.thread_index();
  for (auto _ : state) {
    auto [v, ok] = m->Find(Tick(1), probes[i++ & 4095]);
    benchmark::DoNotOptimize(v.a);
  }
}
BENCHMARK(BM_LockedMapFind)->Range(1 << 10, 1 << 18)->Threads(1)->Threads(4);

// Writes of present keys (new expiry, moved to the back) at a steady size.
void BM_SyncPushPresent(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto c = ttlcache::NewSync<std::int64_t, Payload>(1 << 20, 1h, ttlcache::Drop);
  for (std::int64_t k = 0; k < n; ++k) c->Push(Tick(0), k, [](Payload&) {}, [](Payload&) {});
  auto probes = Probes(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto [v, created] = c->Push(Tick(1), probes[i++ & 4095], [](Payload&) {}, [](Payload& p) { ++p.b; });
    benchmark::DoNotOptimize(v.b);
  }
}
BENCHMARK(BM_SyncPushPresent)->Range(1 << 10, 1 << 18);

void BM_LockedMapPushPresent(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  LockedMap m(1h);
  for (std::int64_t k = 0; k < n; ++k) m.Push(Tick(0), k, Payload{});
  auto probes = Probes(n);
  std::size_t i = 0;
  std::int64_t t = 1;
  for (auto _ : state) {
    // The FIFO grows with every write of a present key; drain it now and then as the cache's
    // walk would, so the baseline does not just pile up memory.
    auto [v, created] = m.Push(Tick(t), probes[i++ & 4095], Payload{0, 1});
    benchmark::DoNotOptimize(v.b);
    if ((i & 0xFFFF) == 0) {
      std::lock_guard lock(m.mx);
      std::erase_if(m.order, [&](const auto& o) {
        auto it = m.m.find(o.second);
        return it == m.m.end() || !(it->second.ts == o.first);
      });
    }
  }
}
BENCHMARK(BM_LockedMapPushPresent)->Range(1 << 10, 1 << 18);

// New keys at a clock that advances one second per write with a TTL of n seconds: at steady
// state every write expires exactly one entry.
void BM_SyncExpiry(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto c = ttlcache::NewSync<std::int64_t, Payload>(1 << 20, std::chrono::seconds(n), ttlcache::Drop);
  std::int64_t t = 0;
  for (; t < n; ++t) c->Push(Tick(t), t, [](Payload&) {}, [](Payload&) {});
  for (auto _ : state) {
    auto [v, created] = c->Push(Tick(t), t, [t](Payload& p) { p.a = t; }, [](Payload&) {});
    benchmark::DoNotOptimize(created);
    ++t;
  }
  state.counters["size"] = static_cast<double>(c->Size(Tick(t)));
}
BENCHMARK(BM_SyncExpiry)->Range(1 << 10, 1 << 18);

void BM_LockedMapExpiry(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  LockedMap m{std::chrono::seconds(n)};
  std::int64_t t = 0;
  for (; t < n; ++t) m.Push(Tick(t), t, Payload{});
  for (auto _ : state) {
    auto [v, created] = m.Push(Tick(t), t, Payload{t, 0});
    benchmark::DoNotOptimize(created);
    ++t;
  }
  state.counters["size"] = static_cast<double>(m.m.size());
}
BENCHMARK(BM_LockedMapExpiry)->Range(1 << 10, 1 << 18);

}  // namespace
