// Messages per second through the logger into a log file: queued (the logging thread only
// queues; a writer thread formats and writes) and direct (the logging thread formats and
// writes under the writer's lock). The queued figure includes writing out the queue.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lib/log/file.h"
#include "lib/log/log.h"
#include "lib/log/writers.h"

namespace {

namespace fs = std::filesystem;

// Messages logged per queued run: the queue holds them all, so none is dropped.
constexpr std::int64_t kBurst = 10000;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "bench_log.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File() const { return (path_ / "bench.log").string(); }

 private:
  fs::path path_;
};

logger::Prefixes_t Prefixes() {
  return {logger::NewDt("2006-01-02 15:04:05.000"), std::make_shared<const logger::FileLine_t>(),
          std::make_shared<const logger::GetLogContext_t>()};
}

// Rotation every 64 MiB keeps the disk use of a long run bounded.
constexpr std::int64_t kRotateBytes = 64 << 20;

void BM_QueuedFile(benchmark::State& state) {
  TempDir dir;
  std::int64_t overflow = 0;
  for (auto _ : state) {
    auto w = logger::NewWriterFileBytesQueue(kBurst, 1, base::Time::Now(), dir.File(), kRotateBytes, 0, Prefixes(), 0);
    if (!w) {
      state.SkipWithError(w.error().Text().c_str());
      return;
    }
    logger::Level_map_t m;
    m.AddOutputs(dir.File(), *w, logger::WhatLevel(0));
    auto l = logger::New(m);
    for (std::int64_t i = 0; i < kBurst; ++i) l->Info("box %v accepted by %v in office %v", i, "employee", 10042);
    (void)(*w)->Close();
    overflow += (*w)->Size().QueueOverflow;
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["dropped"] = static_cast<double>(overflow);
}
BENCHMARK(BM_QueuedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The logging thread's own cost with a queued writer: queueing only, the writing overlaps.
void BM_QueuedFileLoggingThread(benchmark::State& state) {
  TempDir dir;
  auto w = logger::NewWriterFileBytesQueue(1 << 16, 1, base::Time::Now(), dir.File(), kRotateBytes, 0, Prefixes(), 0);
  if (!w) {
    state.SkipWithError(w.error().Text().c_str());
    return;
  }
  logger::Level_map_t m;
  m.AddOutputs(dir.File(), *w, logger::WhatLevel(0));
  auto l = logger::New(m);
  std::int64_t i = 0;
  for (auto _ : state) l->Info("box %v accepted by %v in office %v", ++i, "employee", 10042);
  (void)(*w)->Close();
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>((*w)->Size().QueueOverflow);
}
BENCHMARK(BM_QueuedFileLoggingThread);

void BM_DirectFile(benchmark::State& state) {
  static TempDir* dir = nullptr;
  static std::shared_ptr<logger::Logger> l;
  if (state.thread_index() == 0) {
    dir = new TempDir();
    auto w = logger::NewWriterFileBytes(base::Time::Now(), dir->File(), kRotateBytes, 0, Prefixes(), 0);
    logger::Level_map_t m;
    if (w) m.AddOutputs(dir->File(), *w, logger::WhatLevel(0));
    l = logger::New(m);
  }
  std::int64_t i = 0;
  for (auto _ : state) l->Info("box %v accepted by %v in office %v", ++i, "employee", 10042);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    l.reset();
    delete dir;
  }
}
BENCHMARK(BM_DirectFile)->Threads(1)->Threads(4);

// The logging path alone: a level without writers costs one map look-up.
void BM_NoWriters(benchmark::State& state) {
  auto l = logger::New(logger::Level_map_t());
  for (auto _ : state) l->Info("box %v accepted", 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoWriters);

}  // namespace
