// Listing the office stock: the local store's read of sio_get_all over an office of 10,000
// items (query file, bound list argument, call description, scan into records with their
// flags), with each record handed over as it is read (RO_sio_get_all_each, as the listings of
// the API read) and gathered into the list RO_sio_get_all returns, against the same query text
// stepped straight through SQLite's C interface, reading every column and building nothing.
// BM_Ratio prints the times per listing and each store read as a multiple of the bare one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/migration/migration.h"
#include "internal/models/shk_in_office.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "lib/sql/sql.h"
#include "localdb/localdb.h"

namespace {

namespace fs = std::filesystem;

// Items in the benchmark office: a large pickup point's stock.
constexpr std::int64_t kItems = 10000;
// Customers the items belong to, and the shelves and cells they lie on.
constexpr std::int64_t kCustomers = 2500;
constexpr std::int64_t kPlaces = 400;

constexpr std::string_view kQueryFile = "queries/sio_get_all_v003";

// One migrated store file with the office, its positions and its stock, shared by the runs.
class Office {
 public:
  Office() {
    std::string tmpl = (fs::temp_directory_path() / "bench_stock.XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    path_ = (dir_ / "database.sqlite").string();
    auto db = sql::DB::Open("sqlite3", "file:" + path_ + "?_journal_mode=WAL&_busy_timeout=5000");
    if (!db) {
      fail(db.error().Text());
      return;
    }
    db_ = *db;
    db_->SetMaxOpenConns(2);
    db_->SetMaxIdleConns(1);
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    if (auto st = migration::Migrate("embed:///migrate", *db_); !st) {
      fail(st.error().Text());
      return;
    }
    db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>());
    const base::Context ctx;
    const char* seed =
        "insert into office(office_id, office_name, country, utc_time_zone, old_office_ids) "
        "values (100, 'Пункт', 'RU', 3, '[90]');"
        "insert into db_param(db_id) values (5);"
        "insert into status(status_id, status_name, is_final) values (1, 'в пути', 0), (16, 'продан', 1);"
        "insert into payment_type_from_cc(payment_type, payment_type_id, utilization_after_cancel) "
        "values ('CRD', 1, 0), ('SRD', 2, 0);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < ?1) "
        "insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, nm_id, chrt_id, "
        "price, photo_count, brand_name, contents, imt_name, tech_size, payment_type, subject_id, sale_conditions, "
        "sm_id, is_adult) "
        "select 1, 'R' || i, case when i % 50 = 0 then 200 else 100 end, case when i % 40 = 0 then 16 else 1 end, "
        "'U' || (i % ?2), 'Покупатель ' || (i % ?2), 79990000000 + i % ?2, 100000 + i, 200000 + i, 1000 + i, "
        "3, 'Бренд', 'Хлопок', 'Футболка', 'M', case when i % 7 = 0 then 'SRD' else 'CRD' end, 10, 0, "
        "case when i % 9 = 0 then 30 else 1 end, 0 from n;"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < ?1) "
        "insert into sio(shk_id, location_id, location_type_id, user_id, rid, barcode, qxsticker_id, cancel_dt, "
        "cancel_type) "
        "select 10000000000 + i, 1 + i % ?3, case i % 10 when 0 then 1 when 1 then 6 when 2 then 6 else 3 end, "
        "'U' || (i % ?2), 'R' || i, '20' || i, 500000 + i, "
        "case when i % 20 = 0 then '2025-04-09 10:00:00' end, case when i % 20 = 0 then 3 end from n;";
    const base::SqlValue args[] = {kItems, kCustomers, kPlaces};
    if (auto r = db_->Exec(ctx, seed, args); !r) {
      fail(r.error().Text());
      return;
    }
    auto file = db_sqlite::GetFiles()->Load(kQueryFile);
    if (!file) {
      fail(file.error().Text());
      return;
    }
    query_ = file->pieces.front();
    if (sqlite3_open_v2(path_.c_str(), &raw_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      fail("open raw");
      return;
    }
  }
  ~Office() {
    sqlite3_close(raw_);
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const std::string& error() const { return error_; }

  // The store's listing of the whole office stock, each record handed over in place.
  std::size_t Store() {
    db_sqlite::QXRBO_t store{db_qxrbo::DbEntry_t{db_, "localhost"}};
    std::size_t rows = 0;
    std::int64_t sink = 0;
    auto st = store.RO_sio_get_all_each(base::Context{}, {100, true}, {}, std::nullopt, {},
                                        [&](const models::ShkInOffice& item) -> base::Status {
                                          sink += item.ShkId.Data + static_cast<std::int64_t>(item.UserName.Data.size());
                                          ++rows;
                                          return {};
                                        });
    if (!st) error_ = st.error().Text();
    benchmark::DoNotOptimize(sink);
    return rows;
  }

  // The same gathered into the list of records.
  std::size_t StoreList() {
    db_sqlite::QXRBO_t store{db_qxrbo::DbEntry_t{db_, "localhost"}};
    auto out = store.RO_sio_get_all(base::Context{}, {100, true}, {}, std::nullopt, {});
    if (!out.ok()) error_ = out.err->Text();
    return out.value.size();
  }

  // The same query stepped straight through SQLite, every column read as SQLite gives it.
  std::size_t Raw() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw_, query_.c_str(), static_cast<int>(query_.size()), &stmt, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(raw_);
      return 0;
    }
    std::size_t rows = 0;
    std::int64_t sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const int n = sqlite3_column_count(stmt);
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            sink += sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_FLOAT:
            sink += static_cast<std::int64_t>(sqlite3_column_double(stmt, i));
            break;
          case SQLITE_TEXT:
            sink += sqlite3_column_bytes(stmt, i);
            break;
          default:
            break;
        }
      }
      ++rows;
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sink);
    return rows;
  }

 private:
  void fail(std::string text) { error_ = std::move(text); }

  fs::path dir_;
  std::string path_;
  std::shared_ptr<sql::DB> db_;
  sqlite3* raw_ = nullptr;
  std::string query_;
  std::string error_;
};

Office& TheOffice() {
  static Office office;
  return office;
}

// Every item but those gone to the warehouse: all of them here.
constexpr std::size_t kListed = kItems;

// One listing `read` of the office again and again, each checked for the whole stock.
void Listings(benchmark::State& state, std::size_t (Office::*read)()) {
  Office& office = TheOffice();
  for (auto _ : state) {
    const std::size_t n = (office.*read)();
    if (!office.error().empty() || n != kListed) {
      state.SkipWithError(office.error().empty() ? "wrong row count" : office.error().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kListed));
}

void BM_StoreSioGetAll(benchmark::State& state) { Listings(state, &Office::Store); }
BENCHMARK(BM_StoreSioGetAll)->Unit(benchmark::kMillisecond);

void BM_StoreSioGetAllList(benchmark::State& state) { Listings(state, &Office::StoreList); }
BENCHMARK(BM_StoreSioGetAllList)->Unit(benchmark::kMillisecond);

void BM_RawSqlite(benchmark::State& state) { Listings(state, &Office::Raw); }
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond);

// The three listings in turns; the counters give each one's time per listing in milliseconds
// and each store read's time as a multiple of the bare query's.
void BM_Ratio(benchmark::State& state) {
  Office& office = TheOffice();
  using Clock = std::chrono::steady_clock;
  Clock::duration store{}, list{}, raw{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::size_t a = office.Store();
    const auto t1 = Clock::now();
    const std::size_t b = office.Raw();
    const auto t2 = Clock::now();
    const std::size_t c = office.StoreList();
    const auto t3 = Clock::now();
    if (!office.error().empty() || a != kListed || b != kListed || c != kListed) {
      state.SkipWithError(office.error().empty() ? "wrong row count" : office.error().c_str());
      return;
    }
    store += t1 - t0;
    raw += t2 - t1;
    list += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  const auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  state.counters["store_ms"] = ms(store);
  state.counters["list_ms"] = ms(list);
  state.counters["raw_ms"] = ms(raw);
  state.counters["store_over_raw"] = ms(raw) > 0 ? ms(store) / ms(raw) : 0;
  state.counters["list_over_raw"] = ms(raw) > 0 ? ms(list) / ms(raw) : 0;
}
// Long enough that the noise of a shared machine evens out between the three.
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
