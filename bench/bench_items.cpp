// Listing every item of a large office: "/api/storage/on-place" of the started program over
// loopback, for an office of 10,000 items all lying on wavebreaker cells (identity, store
// selection, the location query, records, item views, JSON, HTTP), against the same query
// file stepped straight through SQLite's C interface with every row written by our JSON writer.
// BM_Ratio prints both times per listing and the program's time as a multiple of the bare one.
//
// The program is the test build's form that reads its configuration file, started by the
// end-to-end harness: run bench/bench_items.sh, which builds both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/office_seed.h"
#include "internal/e2e/e2e.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/storage.h"
#include "lib/base/json.h"
#include "localdb/localdb.h"

namespace {

// Items in the benchmark office: a large pickup point's stock.
constexpr std::int64_t kItems = 10000;
// Customers the items belong to, and the wavebreaker cells they lie on.
constexpr std::int64_t kCustomers = 2500;
constexpr std::int64_t kCells = 400;

constexpr std::string_view kQueryFile = "queries/sio_get_by_location_v003";
constexpr std::string_view kRoute = "/api/storage/on-place";  // every item of type 6

class Office {
 public:
  Office() {
    e2e::ConfigArgs_t a;
    a.api_port = e2e::FreePort();
    a.services_url = "http://127.0.0.1:1";  // nothing is called with the jobs off
    a.log_level = "3";                      // as the built-in configuration writes its files
    e2e::Options_t o;
    o.config = e2e::OfflineConfig(a);
    o.api_port = a.api_port;
    program_ = std::make_unique<e2e::Program>(std::move(o));
    if (auto st = e2e::BindOffice(program_->folder(), e2e::TestOffice()); !st) {
      Fail(st.error().Text());
      return;
    }
    if (auto st = bench::SeedOffice(program_->folder(), kItems, kCustomers, kCells); !st) {
      Fail(st.error().Text());
      return;
    }
    if (auto st = program_->Start(); !st) {
      Fail(st.error().Text());
      return;
    }
    token_ = e2e::StaffToken();

    auto file = db_sqlite::Files_t(localdb::Files()).Load(kQueryFile);
    if (!file) {
      Fail(file.error().Text());
      return;
    }
    query_ = file->pieces.front();
    if (sqlite3_open_v2((program_->folder() + "/database.sqlite").c_str(), &raw_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      Fail("open raw");
      return;
    }
  }
  ~Office() {
    sqlite3_close(raw_);
    if (program_) program_->Stop();
  }

  const std::string& error() const { return error_; }

  // The program's listing: the reply's length.
  std::size_t Program() {
    auto r = program_->CallAs(token_, "GET", kRoute);
    if (!r) {
      error_ = r.error().Text();
      return 0;
    }
    if (r->status != 200 || r->body.size() < kItems) error_ = "bad reply: " + r->body.substr(0, 200);
    return r->body.size();
  }

  // The query stepped through SQLite, each row written as an object of its columns.
  std::size_t Bare() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw_, query_.c_str(), static_cast<int>(query_.size()), &stmt, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(raw_);
      return 0;
    }
    sqlite3_bind_null(stmt, 1);
    sqlite3_bind_int64(stmt, 2, 6);
    base::JsonWriter w;
    w.BeginArray();
    std::size_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      w.BeginObject();
      const int n = sqlite3_column_count(stmt);
      for (int i = 0; i < n; ++i) {
        w.Key(sqlite3_column_name(stmt, i));
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            w.Int(sqlite3_column_int64(stmt, i));
            break;
          case SQLITE_FLOAT:
            w.Float(sqlite3_column_double(stmt, i));
            break;
          case SQLITE_TEXT:
            w.String({reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))});
            break;
          default:
            w.Null();
            break;
        }
      }
      w.EndObject();
      ++rows;
    }
    sqlite3_finalize(stmt);
    w.EndArray();
    benchmark::DoNotOptimize(w.Text().size());
    if (rows != static_cast<std::size_t>(kItems)) error_ = "wrong row count";
    return rows;
  }

 private:
  void Fail(std::string text) { error_ = std::move(text); }

  std::unique_ptr<e2e::Program> program_;
  std::string token_;
  sqlite3* raw_ = nullptr;
  std::string query_;
  std::string error_;
};

Office& TheOffice() {
  static Office office;
  return office;
}

void BM_ProgramOnPlace(benchmark::State& state) {
  Office& office = TheOffice();
  for (auto _ : state) {
    office.Program();
    if (!office.error().empty()) return state.SkipWithError(office.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ProgramOnPlace)->Unit(benchmark::kMillisecond);

void BM_BareQueryAndJson(benchmark::State& state) {
  Office& office = TheOffice();
  for (auto _ : state) {
    office.Bare();
    if (!office.error().empty()) return state.SkipWithError(office.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BareQueryAndJson)->Unit(benchmark::kMillisecond);

// Both listings in turns; the counters give each one's time per listing in milliseconds and
// the program's time as a multiple of the bare one's.
void BM_Ratio(benchmark::State& state) {
  Office& office = TheOffice();
  using Clock = std::chrono::steady_clock;
  Clock::duration program{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    office.Program();
    const auto t1 = Clock::now();
    office.Bare();
    const auto t2 = Clock::now();
    if (!office.error().empty()) return state.SkipWithError(office.error().c_str());
    program += t1 - t0;
    bare += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double p = std::chrono::duration<double, std::milli>(program).count() / n;
  const double b = std::chrono::duration<double, std::milli>(bare).count() / n;
  state.counters["program_ms"] = p;
  state.counters["bare_ms"] = b;
  state.counters["ratio"] = b > 0 ? p / b : 0;
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
