// Listing every item of a large office: "/api/storage/on-place" of the started program over
// loopback, for an office of 10,000 items all lying on wavebreaker cells (identity, store
// selection, the location query, records, item views, JSON, HTTP), against the same query
// file stepped straight through SQLite's C interface, each row written by our JSON writer as
// the very item view the program answers, from the statement's columns. Both sides write the
// same bytes: the first listing of each is compared before anything is timed.
// BM_Ratio prints both times per listing and the program's time as a multiple of the bare one.
// The program answers a listing this long in pieces as it reads it (chunked); the client joins
// them, so the compared bytes are the body.
//
// The program is the test build's form that reads its configuration file, started by the
// end-to-end harness: run bench/bench_items.sh, which builds both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/office_seed.h"
#include "internal/config/config.h"
#include "internal/e2e/e2e.h"
#include "internal/messages/messages.h"
#include "internal/models/location_name.h"
#include "internal/models/shk_in_office.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/storage.h"
#include "lib/base/json.h"
#include "lib/null/null.h"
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
    // The texts of the views (cell names, the reject status) as the program has them.
    config::Config_t cfg;
    if (auto st = config::OpenWith("", program_->folder() + "/configs/config.conf", cfg, ""); !st) {
      Fail(st.error().Text());
      return;
    }
    messages::Set(cfg.Messages);
    country_ = e2e::TestOffice().Country;

    auto file = db_sqlite::Files_t(localdb::Files()).Load(kQueryFile);
    if (!file) {
      Fail(file.error().Text());
      return;
    }
    query_ = file->pieces.front();
    // Without a mutex of its own and with a private cache, as the program opens its store.
    if (sqlite3_open_v2((program_->folder() + "/database.sqlite").c_str(), &raw_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr) != SQLITE_OK) {
      Fail("open raw");
      return;
    }
    Compare();
  }
  ~Office() {
    sqlite3_close(raw_);
    if (program_) program_->Stop();
  }

  const std::string& error() const { return error_; }

  // The program's listing: the reply's body.
  std::string Program() {
    auto r = program_->CallAs(token_, "GET", kRoute);
    if (!r) {
      error_ = r.error().Text();
      return {};
    }
    if (r->status != 200 || r->body.size() < kItems) error_ = "bad reply: " + r->body.substr(0, 200);
    return std::move(r->body);
  }

  // The query stepped through SQLite, each row written as the program's item view: the JSON
  // text of the listing.
  std::string Bare() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw_, query_.c_str(), static_cast<int>(query_.size()), &stmt, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(raw_);
      return {};
    }
    sqlite3_bind_null(stmt, 1);
    sqlite3_bind_int64(stmt, 2, 6);
    base::JsonWriter w;
    w.BeginArray();
    std::size_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      WriteView(w, stmt);
      ++rows;
    }
    sqlite3_finalize(stmt);
    w.EndArray();
    if (rows != static_cast<std::size_t>(kItems)) error_ = "wrong row count";
    return w.Take();
  }

 private:
  void Fail(std::string text) { error_ = std::move(text); }

  // Both sides once: the program's reply is the bare text and its line end, byte for byte.
  void Compare() {
    const std::string program = Program();
    const std::string bare = Bare() + "\n";
    if (!error_.empty() || program == bare) return;
    const auto diff = std::mismatch(program.begin(), program.end(), bare.begin(), bare.end());
    const auto at = static_cast<std::size_t>(diff.first - program.begin());
    const std::size_t from = at < 80 ? 0 : at - 80;
    std::ofstream("bench_items.program.json") << program;
    std::ofstream("bench_items.bare.json") << bare;
    error_ = "the replies differ at byte " + std::to_string(at) + ": program ..." + program.substr(from, 160) +
             " bare ..." + bare.substr(from, 160) + " (both written to bench_items.*.json)";
  }

  // Columns of the query file's select list, by position.
  enum Column : int {
    kShkId = 0, kLocationId = 1, kLocationType = 2, kBarcode = 3, kUserId = 5, kUserName = 6, kUserPhone = 7,
    kNmId = 9, kPrice = 10, kPhotoCount = 11, kBrandName = 12, kContents = 13, kImtName = 14, kTechSize = 15,
    kNeedReturn = 18, kStickerId = 19, kIsCourier = 20, kQxItem = 21, kSubjectId = 25, kBagId = 26,
  };

  static bool IsNull(sqlite3_stmt* s, int i) { return sqlite3_column_type(s, i) == SQLITE_NULL; }
  static std::string_view Text(sqlite3_stmt* s, int i) {
    return {reinterpret_cast<const char*>(sqlite3_column_text(s, i)), static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
  }
  static null::Int64 Int(sqlite3_stmt* s, int i) {
    return IsNull(s, i) ? null::Int64{} : null::Int64{sqlite3_column_int64(s, i), true};
  }
  static void WriteInt(base::JsonWriter& w, sqlite3_stmt* s, int i) {
    if (IsNull(s, i)) w.Null();
    else w.Int(sqlite3_column_int64(s, i));
  }
  static void WriteText(base::JsonWriter& w, sqlite3_stmt* s, int i) {
    if (IsNull(s, i)) w.Null();
    else w.String(Text(s, i));
  }

  // The item view of one row, its members in the view's order; what the program derives (the
  // location name, photo and page addresses, the hidden phone, the reject status) is derived by
  // the same functions.
  void WriteView(base::JsonWriter& w, sqlite3_stmt* s) const {
    w.BeginObject();
    w.Key("price");
    null::Decimal64 price;
    if (!IsNull(s, kPrice)) (void)price.Scan(base::SqlValue(sqlite3_column_double(s, kPrice)));
    price.WriteJson(w);
    const null::Int64 nm = Int(s, kNmId);
    const std::int64_t count = IsNull(s, kPhotoCount) ? 1 : sqlite3_column_int64(s, kPhotoCount);
    const std::int64_t photos = std::min(count, models::kMaxPhotoCount);
    w.Key("imgUrls");
    if (photos < 1) {
      w.Null();
    } else {
      w.BeginArray();
      for (std::int64_t i = 1; i <= photos; ++i) w.String(models::NewSiteProductImageURL(nm.Data, i));
      w.EndArray();
    }
    w.Key("name");
    if (IsNull(s, kImtName)) w.String(messages::Get("UnknownItem"));
    else w.String(Text(s, kImtName));
    w.Key("barcode");
    WriteText(w, s, kBarcode);
    w.Key("size");
    WriteText(w, s, kTechSize);
    w.Key("userId");
    WriteText(w, s, kUserId);
    w.Key("clientName");
    if (IsNull(s, kUserName) || Text(s, kUserName).empty()) {
      const null::Int64 phone = Int(s, kUserPhone);
      if (phone.Valid) w.String(models::HidePhone(phone.String()));
      else w.Null();
    } else {
      w.String(Text(s, kUserName));
    }
    w.Key("locationName");
    w.String(models::LocationNameOf(Int(s, kLocationType), Int(s, kLocationId), Int(s, kBagId)).Data);
    w.Key("rStatus");
    if (!IsNull(s, kNeedReturn) && sqlite3_column_int64(s, kNeedReturn) != 0) w.String(messages::Get("Reject"));
    else w.Null();
    w.Key("siteUrl");
    w.String(models::NewSiteProductURL(country_, nm).Data);
    w.Key("contents");
    WriteText(w, s, kContents);
    w.Key("brandName");
    WriteText(w, s, kBrandName);
    w.Key("locationTypeId");
    WriteInt(w, s, kLocationType);
    w.Key("shkId");
    WriteInt(w, s, kShkId);
    w.Key("stickerId");
    WriteInt(w, s, kStickerId);
    w.Key("QxItem");
    WriteText(w, s, kQxItem);
    w.Key("docTypeId");
    w.Null();
    w.Key("locationId");
    WriteInt(w, s, kLocationId);
    w.Key("bagId");
    WriteInt(w, s, kBagId);
    w.Key("isCourier");
    if (IsNull(s, kIsCourier)) w.Null();
    else w.Bool(sqlite3_column_int64(s, kIsCourier) != 0);
    w.Key("subject_id");
    WriteInt(w, s, kSubjectId);
    w.Key("defect_reasons");
    w.Null();
    w.Key("substitution_reasons");
    w.Null();
    w.EndObject();
  }

  std::unique_ptr<e2e::Program> program_;
  std::string token_;
  sqlite3* raw_ = nullptr;
  std::string query_;
  null::String country_;  // the office's, for the product page addresses
  std::string error_;
};

Office& TheOffice() {
  static Office office;
  return office;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ProgramOnPlace(benchmark::State& state) {
  Office& office = TheOffice();
  for (auto _ : state) {
    benchmark::DoNotOptimize(office.Program());
    if (!office.error().empty()) return state.SkipWithError(office.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ProgramOnPlace)->Unit(benchmark::kMillisecond);

void BM_BareQueryAndJson(benchmark::State& state) {
  Office& office = TheOffice();
  for (auto _ : state) {
    benchmark::DoNotOptimize(office.Bare());
    if (!office.error().empty()) return state.SkipWithError(office.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BareQueryAndJson)->Unit(benchmark::kMillisecond);

// Both listings in turns; the counters give each one's median time per listing in
// milliseconds and the median of the program's time as a multiple of the bare one's within
// each turn. A turn's two listings share the moment's load, and the median passes over the
// turns that a busy machine drew out, which on a shared host come and go by the second.
void BM_Ratio(benchmark::State& state) {
  Office& office = TheOffice();
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::duration<double, std::milli>;
  std::vector<double> program, bare, ratio;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(office.Program());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(office.Bare());
    const auto t2 = Clock::now();
    if (!office.error().empty()) return state.SkipWithError(office.error().c_str());
    program.push_back(Ms(t1 - t0).count());
    bare.push_back(Ms(t2 - t1).count());
    ratio.push_back(program.back() / bare.back());
  }
  state.counters["program_ms"] = Median(program);
  state.counters["bare_ms"] = Median(bare);
  state.counters["ratio"] = Median(ratio);
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
