// The operators' pages: the version, the statistics tables and metrics, and the cache dumps.
#include "internal/frame/diagnostics.h"

#include <random>
#include <utility>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/frame/frame.h"
#include "internal/frame/pages.h"
#include "internal/frame/reply.h"
#include "internal/frame/text_form.h"
#include "internal/models/employee_office.h"
#include "internal/models/office.h"
#include "internal/models/store_handout.h"
#include "lib/base/format.h"
#include "lib/base/strconv.h"
#include "lib/pacemeter/storage.h"
#include "lib/pacemeter/table.h"

namespace frame {
namespace {

// The highest shard number the version page draws from.
constexpr std::int64_t kShardDraw = 35;

// The store of one database entry, by the same driver rule as every other store selection.
std::shared_ptr<db_qxrbo::QXRBO> VersionBackend(const config::DB_t& e) {
  // An empty list becomes a null pointer, which ShowVersion takes as no store to ask: the page
  // then carries neither a database version nor a database error.
  db_qxrbo::QXRBO_list list = Frame_t::StoreOf(e);
  return list.empty() ? nullptr : list.front();
}

// The generator is thread-local and seeded once per thread, so concurrent requests draw without a
// lock. Both bounds are inclusive, giving 1 to 35.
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

// Writes one "key = value" line per visited entry and closes with the count, so an empty cache
// still answers "# 0". Building the text first keeps a slow client from holding the cache's lock.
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
    return true;
  });
  out += base::Sprintf("# %v\n", count);
  (void)w.Write(out);
}

}  // namespace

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
    // Null gauges are skipped, so the array can be shorter than the list and a position in it does
    // not identify a gauge.
    if (g) g->WriteJson(w);
  }
  w.EndArray();
}

void NanoTime_t::WriteJson(base::JsonWriter& w) const { w.String(Ts.Format(base::kRFC3339Nano)); }

// Database trouble never fails the page: a missing shard entry or a failed query ends up as text
// in Db_error, and the rest of the record is written all the same.
void ShowVersion(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  Version_t v;
  v.Version = std::string(globals::VERSION);
  v.Build = globals::BUILD.Load();
  v.Commit = std::string(globals::COMMIT.empty() ? globals::REVISION : globals::COMMIT);
  v.NetList.Value = globals::NET_LIST();
  v.NetErr.Err = globals::NET_ERR();

  null::Int64 shard;
  // Without shards the number stays null. Otherwise each request draws one, so repeated calls
  // sample different shards.
  if (!h.cfg.Origin.NoShards) shard = {DrawShard(), true};
  auto entry = h.GetShardConn(h.cfg.Origin.RW, shard);
  if (!entry) {
    v.Db_error = {entry.error().Text(), true};
  } else if (auto backend = VersionBackend(*entry)) {
    // The list holds just the chosen store, so the answer describes that store and no other.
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

void ShowOften(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const null::Int64 order = QueryInt(r, "order");
  w.Headers().Set("Content-Type", "text/html; charset=utf-8");
  // Only order=1 sorts by duration; a missing, unreadable or different value falls back to hits.
  pacemeter::WriteTable(w, h.pacemeter, order.Valid && order.Data == 1 ? pacemeter::LessDuration : pacemeter::LessHits);
}

// The caller passes the time, the service name and the office, so the metrics page and the offline
// job can fill the same record. The callback copies each page's names and last gauges, leaving the
// record independent of the storage after the walk.
SeviceMetrics_t GetMetrics(Frame_t& h, const base::Time& now, std::string_view service, std::int64_t office_id) {
  SeviceMetrics_t m;
  m.Service = std::string(service);
  m.Version = std::string(globals::VERSION);
  m.Build = globals::BUILD.Load();
  m.OfficeId = office_id;
  h.pacemeter.Range(now, [&](const std::string& entry, const std::string& name, const base::Time& begin,
                             const base::Time&, const pacemeter::Gauges_t&, const pacemeter::Gauges_t& last) {
    m.Routes.push_back({{pacemeter::Page_t{entry, name}}, GaugeList_t{last}, NanoTime_t{begin}});
    return true;
  });
  return m;
}

void ShowOftenV2(Frame_t& h, http::ResponseWriter& w, const http::Request&) {
  // The page reports office 0, as it speaks for the service and not for one office.
  WriteJsonDirect(w, GetMetrics(h, base::Time::Now(), kMetricsService, 0));
}

void ShowFranchiseOffices(Frame_t& h, http::ResponseWriter& w, const http::Request&) {
  DumpCache(w, *h.caches->franchise_employee_cache);
}

void ShowBrandOffices(Frame_t& h, http::ResponseWriter& w, const http::Request&) {
  DumpCache(w, *h.caches->brand_employee_cache);
}

void ShowOffices(Frame_t& h, http::ResponseWriter& w, const http::Request&) {
  DumpCache(w, *h.caches->office_shk_cache);
}

}  // namespace frame
