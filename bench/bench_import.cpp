// The import of incoming sync messages, ten per transaction as the import job runs it, against
// the floor of what SQLite can do: the same rows inserted with one prepared statement in one
// transaction. Both write into the migrated schema, history triggers included. The raw one also
// prints the import's rate as a share of its own (import_over_raw), and the same share of the
// processor time each took (import_over_raw_cpu), which the machine's disk does not sway: the
// import's wall time also holds the checkpoints' waits for the disk.
//
// Between the two, the import's own SQL run bare through SQLite's C interface: the pieces of
// its query file that the batch's message types call for, ten messages per transaction
// committed without waiting for the disk, each statement prepared once and stepped again, and
// the same look at whether messages still wait after each batch. It prints the import's time
// as a multiple of its own (import_time_over_bare_sql): what our layers add to the SQL itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/migration/migration.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/sync_queue/sync_queue.h"
#include "lib/log/log.h"

namespace {

// The size of a large backlog after a long time without a connection.
constexpr int kMessages = 100000;

// The import's rates of this run (by wall and by processor time), for the raw benchmark
// (registered after it) to print the ratios, and its wall time for the bare one.
double g_import_rate = 0;
double g_import_cpu_rate = 0;
double g_import_seconds = 0;

// The processor time of this thread; the import and the raw inserts run on it alone.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Store {
  std::filesystem::path dir;
  std::string file;
  std::shared_ptr<sql::DB> db;

  explicit Store(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / ("bench_import_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = (dir / "database.sqlite").string();
    db = *sql::DB::Open("sqlite3", "file:" + file + "?_journal_mode=WAL&_busy_timeout=5000&cache=shared");
    db->SetMaxOpenConns(2);
    db->SetMaxIdleConns(1);
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    if (!migration::Migrate("embed:///migrate", *db)) std::abort();
    db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>());
    if (!db->Exec({}, "insert into office (office_id, office_name, country, utc_time_zone) values (12, 'o', 'RU', 3);"
                      "insert into db_param (db_id) values (5);")) {
      std::abort();
    }
  }
  ~Store() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

// A one-letter prefix and a number ("U12"), built by appending: GCC 12 misreads the insert
// behind "U" + std::to_string(n) at -O3 as an overlapping copy.
std::string Numbered(char prefix, int n) {
  std::string s(1, prefix);
  s += std::to_string(n);
  return s;
}

std::string SioMessage(int i) {
  return R"({"rv":1,"office_id":12,"shk_id":)" + std::to_string(i) +
         R"(,"location_id":10,"location_type_id":3,"employee_id":42,"user_id":"U)" + std::to_string(i % 977) +
         R"(","rid":"R)" + std::to_string(i) + R"(","price":12345,"barcode":"b)" + std::to_string(i) + R"("})";
}

// Fills the store's incoming queue with the benchmark's messages.
void Queue(Store& store) {
  auto tx = *store.db->Begin({});
  for (int i = 1; i <= kMessages; ++i) {
    const base::SqlValue args[] = {std::string("sio"), SioMessage(i)};
    if (!tx->Exec({}, "insert into queue_in(type, data) values (?1, ?2)", args)) std::abort();
  }
  if (!tx->Commit()) std::abort();
}

void BM_ImportBatchesOfTen(benchmark::State& state) {
  logger::SetLogger(logger::New({}));
  double import_seconds = 0;
  double import_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store store("import");
    Queue(store);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadSeconds();
    for (;;) {
      auto r = sync_queue::RW_job_import({}, *store.db);
      if (!r) {
        state.SkipWithError(r.error().Text().c_str());
        break;
      }
      auto waiting = sync_queue::RO_queue_in_waiting({}, *store.db);
      if (!waiting || !*waiting) break;
    }
    import_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    import_cpu += ThreadSeconds() - cpu_start;
    state.PauseTiming();
    auto rows = store.db->Query({}, "select count(*) from sio");
    if (!rows || !rows->Next() || std::get<std::int64_t>(rows->Values()[0]) != kMessages) std::abort();
    rows->Close();
    state.ResumeTiming();
  }
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  if (import_seconds > 0) g_import_rate = kMessages * static_cast<double>(state.iterations()) / import_seconds;
  g_import_seconds = import_seconds / static_cast<double>(state.iterations());
  if (import_cpu > 0) g_import_cpu_rate = kMessages * static_cast<double>(state.iterations()) / import_cpu;
}
BENCHMARK(BM_ImportBatchesOfTen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The import's query file run bare: each statement of each piece prepared the first time it
// runs (the working tables it names exist only from the first piece on) and reset after.
class BareImport {
 public:
  BareImport(sqlite3* h, std::vector<std::string> pieces) : h_(h), pieces_(std::move(pieces)), stmts_(pieces_.size()) {}
  ~BareImport() {
    for (auto& piece : stmts_) {
      for (sqlite3_stmt* st : piece) sqlite3_finalize(st);
    }
  }

  // One batch in one transaction: the first piece, then those its message types call for.
  void Batch(std::int64_t n) {
    Exec("BEGIN IMMEDIATE");
    std::vector<std::string> types;
    RunPiece(0, n, &types);
    for (std::size_t i = 1; i < pieces_.size(); ++i) {
      const auto kinds = db_sqlite::PieceKinds(pieces_[i]);
      if (!kinds.empty() && std::none_of(kinds.begin(), kinds.end(), [&](std::string_view k) {
            return std::find(types.begin(), types.end(), k) != types.end();
          })) {
        continue;
      }
      RunPiece(i, n, nullptr);
    }
    Exec("COMMIT");
  }

  bool Waiting() {
    if (!waiting_) Prepare("select exists (select 1 from queue_in where err_cnt < 1)", &waiting_);
    if (sqlite3_step(waiting_) != SQLITE_ROW) std::abort();
    const bool waiting = sqlite3_column_int64(waiting_, 0) != 0;
    sqlite3_reset(waiting_);  // a statement left on its row keeps its snapshot, and the log grows
    return waiting;
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(h_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "bare import: %s: %s\n", sql, sqlite3_errmsg(h_));
      std::abort();
    }
  }
  void Prepare(std::string_view sql, sqlite3_stmt** st, const char** tail = nullptr) {
    if (sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), st, tail) != SQLITE_OK) {
      std::fprintf(stderr, "bare import: %s\n", sqlite3_errmsg(h_));
      std::abort();
    }
  }
  // Steps the statement through; with `types`, the first column of its rows (the first piece
  // ends by listing the batch's messages with their types) adds to the types of the batch.
  void Step(sqlite3_stmt* st, std::int64_t n, std::vector<std::string>* types) {
    if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_int64(st, 1, n);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (types && sqlite3_column_count(st) >= 1 && sqlite3_column_type(st, 0) == SQLITE_TEXT) {
        std::string type(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        if (std::find(types->begin(), types->end(), type) == types->end()) types->push_back(std::move(type));
      }
    }
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "bare import: %s\n", sqlite3_errmsg(h_));
      std::abort();
    }
    sqlite3_reset(st);
  }
  void RunPiece(std::size_t i, std::int64_t n, std::vector<std::string>* types) {
    if (stmts_[i].empty()) {
      const std::string& text = pieces_[i];
      const char* at = text.data();
      const char* end = text.data() + text.size();
      while (at < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        Prepare(std::string_view(at, static_cast<std::size_t>(end - at)), &st, &tail);
        at = tail;
        if (!st) continue;  // blanks and comments after the last statement
        stmts_[i].push_back(st);
        Step(st, n, types);
      }
      return;
    }
    for (sqlite3_stmt* st : stmts_[i]) Step(st, n, types);
  }

  sqlite3* h_;
  std::vector<std::string> pieces_;
  std::vector<std::vector<sqlite3_stmt*>> stmts_;
  sqlite3_stmt* waiting_ = nullptr;
};

void BM_ImportSqlBare(benchmark::State& state) {
  logger::SetLogger(logger::New({}));
  double bare_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store store("bare");
    Queue(store);
    auto file = db_sqlite::GetFiles()->Load("queries/job_import_v001");
    if (!file) {
      std::fprintf(stderr, "bare import: %s\n", file.error().Text().c_str());
      std::abort();
    }
    // The bare connection alone on the file, as the import's pool is alone on it: an idle
    // connection of the pool would keep its last snapshot and the checkpoints from restarting
    // the log.
    store.db.reset();
    sqlite3* h = nullptr;
    if (sqlite3_open(store.file.c_str(), &h) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(h, 5000);
    // As the import's transactions commit: written to the log, synced at the checkpoints.
    if (sqlite3_exec(h, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    {
      BareImport bare(h, file->pieces);
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      do {
        bare.Batch(sync_queue::kImportBatch);
      } while (bare.Waiting());
      bare_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
    }
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(h, "select count(*) from sio", -1, &count, nullptr) != SQLITE_OK ||
        sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int64(count, 0) != kMessages) {
      std::fprintf(stderr, "bare import: %lld items, not %d\n", static_cast<long long>(sqlite3_column_int64(count, 0)),
                   kMessages);
      std::abort();
    }
    sqlite3_finalize(count);
    sqlite3_close(h);
    state.ResumeTiming();
  }
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // The import's time as a multiple of this one's, when both ran.
  if (g_import_seconds > 0 && bare_seconds > 0) {
    state.counters["import_time_over_bare_sql"] = g_import_seconds / (bare_seconds / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_ImportSqlBare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawInsertOneTransaction(benchmark::State& state) {
  logger::SetLogger(logger::New({}));
  double raw_seconds = 0;
  double raw_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store store("raw");
    sqlite3* h = nullptr;
    if (sqlite3_open(store.file.c_str(), &h) != SQLITE_OK) std::abort();
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "insert into sio (rv, shk_id, location_id, location_type_id, employee_id, user_id, rid, price, barcode, "
        "context) values (1, ?1, 10, 3, 42, ?2, ?3, 12345, ?4, 'import')";
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadSeconds();
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 1; i <= kMessages; ++i) {
      const std::string user = Numbered('U', i % 977);
      const std::string rid = Numbered('R', i);
      const std::string barcode = Numbered('b', i);
      sqlite3_bind_int64(st, 1, i);
      sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, rid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, barcode.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
      sqlite3_reset(st);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    raw_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    raw_cpu += ThreadSeconds() - cpu_start;
    state.PauseTiming();
    sqlite3_finalize(st);
    sqlite3_close(h);
    state.ResumeTiming();
  }
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // The import's rate as a share of this one, when both ran.
  if (g_import_rate > 0 && raw_seconds > 0) {
    state.counters["import_over_raw"] = g_import_rate / (kMessages * static_cast<double>(state.iterations()) / raw_seconds);
  }
  if (g_import_cpu_rate > 0 && raw_cpu > 0) {
    state.counters["import_over_raw_cpu"] =
        g_import_cpu_rate / (kMessages * static_cast<double>(state.iterations()) / raw_cpu);
  }
}
BENCHMARK(BM_RawInsertOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
