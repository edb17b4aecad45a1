// The operators' pages: the version, the statistics tables and metrics, and the cache dumps.
#include "internal/handlers/diagnostics.h"

#include <random>
#include <utility>

#include "internal/db_retry/db_retry.h"
#include "internal/handlers/handlers.h"
#include "internal/handlers/reply.h"
#include "internal/handlers/text_form.h"
#include "internal/storage/db_pg/db_pg.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "lib/base/format.h"
#include "lib/base/strconv.h"
#include "lib/pacemeter/table.h"

namespace handlers {
namespace {

// The highest shard number the version page draws from.
constexpr std::int64_t kShardDraw = 35;

// Picks the implementation by driver name; "nodb" shares the PostgreSQL one. An unknown driver
// gives null, and ShowVersion then leaves the database fields at their defaults.
std::shared_ptr<db_qxrbo::QXRBO> VersionBackend(const config::DB_t& e) {
  db_qxrbo::DbEntry_t entry{e.DB, e.Host};
  if (e.Driver == "pgx" || e.Driver == "postgres" || e.Driver == "nodb") {
    return std::make_shared<db_pg::QXRBO_t>(std::move(entry));
  }
  if (e.Driver == "sqlite3") return std::make_shared<db_sqlite::QXRBO_t>(std::move(entry));
  return nullptr;
}

// Both ends are included, so the draw is 1 to 35. The generator is one per thread, which spares a
// lock between request threads.
std::int64_t DrawShard() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(1, kShardDraw)(gen);
}

// The query value `key` as a nullable integer: null when absent or unreadable.
null::Int64 QueryInt(const http::Request& r, std::string_view key) {
  if (!r.Query().Has(key)) return {};
  auto v = base::ParseInt(r.Query().Get(key), 10, 64);
  if (!v) return {};
  return {*v, true};
}

// Writes one "key = value" line per entry and a closing count, so an empty cache still answers "#
// 0".
template <class Cache>
void DumpCache(http::ResponseWriter& w, Cache& cache) {
  // The lines are made under the cache's lock and written after it.
  std::string out;
  std::int64_t count = 0;
  cache.Range(base::Time::Now(), [&](const auto& key, const auto& value) {
    out += TextForm(key);
    out += " = ";
    out += TextForm(value);
    out += "\n";
    ++count;
    // True tells Range to go on to the next entry.
    return true;
  });
  out += base::Sprintf("# %v\n", count);
  (void)w.Write(out);
}

}  // namespace

// No error is written as null, an error as an object such as {"error":"timeout"}.
void NetErr_t::WriteJson(base::JsonWriter& w) const {
  if (!Err) {
    w.Null();
    return;
  }
  w.BeginObject();
  w.Key("error");
  w.String(Err->Text());
  w.EndObject();
}

void GaugeList_t::WriteJson(base::JsonWriter& w) const {
  w.BeginArray();
  for (const auto& g : Gauges) {
    // Null gauges are left out, so the array can be shorter than Gauges and positions in it may
    // shift.
    if (g) g->WriteJson(w);
  }
  w.EndArray();
}

void NanoTime_t::WriteJson(base::JsonWriter& w) const { w.String(Ts.Format(base::kRFC3339Nano)); }

// Gathers the build data first and then asks one database for its version. A database failure is
// put into Db_error rather than ending the request, so the page still shows which build is
// running.
void Handlers_t::ShowVersion(http::ResponseWriter& w, const http::Request& r) {
  Version_t v;
  v.Version = std::string(globals::VERSION);
  v.Build = globals::BUILD.Load();
  // REVISION stands in when COMMIT is empty.
  v.Commit = std::string(globals::COMMIT.empty() ? globals::REVISION : globals::COMMIT);
  v.NetList.Value = globals::NET_LIST();
  v.NetErr.Err = globals::NET_ERR();

  null::Int64 shard;
  // With shards, each request draws one at random, so repeated calls may show different databases.
  // Without them the shard stays null.
  if (!cfg.Origin.NoShards) shard = {DrawShard(), true};
  auto entry = GetShardConn(cfg.Origin.RW, shard);
  if (!entry) {
    v.Db_error = {entry.error().Text(), true};
  } else if (auto backend = VersionBackend(*entry)) {
    // The call takes a list of backends; here it holds just the one drawn, so the answer belongs
    // to that database.
    auto out = db_retry::Out2In0<&db_qxrbo::QXRBO::RO_db_version>(db_qxrbo::QXRBO_list{backend}, r.Context());
    if (out.err) {
      v.Db_error = {out.err->Text(), true};
    } else {
      v.Db_version = out.value.Version;
      v.Db_dirty = out.value.Dirty;
    }
  }
  WriteJson(w, r, v);
}

void Handlers_t::ShowOften(http::ResponseWriter& w, const http::Request& r) {
  const null::Int64 order = QueryInt(r, "order");
  w.Headers().Set("Content-Type", "text/html; charset=utf-8");
  // Only order=1 sorts by duration; an absent, unreadable or other value sorts by hits.
  pacemeter::WriteTable(w, pacemeter, order.Valid && order.Data == 1 ? pacemeter::LessDuration : pacemeter::LessHits);
}

// Makes one route record per meter entry. Range hands over two gauge sets and the last one is
// kept, together with the begin time.
SeviceMetrics_t Handlers_t::GetMetrics(const base::Time& now, std::string_view service, std::int64_t office_id) {
  SeviceMetrics_t m;
  m.Service = std::string(service);
  m.Version = std::string(globals::VERSION);
  m.Build = globals::BUILD.Load();
  m.OfficeId = office_id;
  pacemeter.Range(now, [&](const std::string& entry, const std::string& name, const base::Time& begin,
                           const base::Time&, const pacemeter::Gauges_t&, const pacemeter::Gauges_t& last) {
    m.Routes.push_back({{pacemeter::Page_t{entry, name}}, GaugeList_t{last}, NanoTime_t{begin}});
    return true;
  });
  return m;
}

void Handlers_t::ShowOftenV2(http::ResponseWriter& w, const http::Request&) {
  // Office 0 is passed because this page is not tied to an office.
  WriteJsonDirect(w, GetMetrics(base::Time::Now(), kMetricsService, 0));
}

void Handlers_t::ShowFranchiseOffices(http::ResponseWriter& w, const http::Request&) {
  DumpCache(w, franchise_employee_cache);
}

void Handlers_t::ShowBrandOffices(http::ResponseWriter& w, const http::Request&) {
  DumpCache(w, brand_employee_cache);
}

void Handlers_t::ShowOffices(http::ResponseWriter& w, const http::Request&) { DumpCache(w, office_shk_cache); }

}  // namespace handlers
