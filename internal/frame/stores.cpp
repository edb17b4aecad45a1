// Store selection: which store back-ends an office's requests run on.
#include <string>
#include <utility>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/frame.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_pg/db_pg.h"
#include "internal/storage/db_sqlite/qxrbo.h"
#include "internal/storage/storage.h"
#include "lib/base/format.h"

namespace frame {
namespace {

// A sharded entry's Host with the shard id put in: the Host may hold exactly one "%d" or "%v"
// (and "%%" for a percent sign). The text comes from the configuration, so it is never handed
// to a C format function.
base::Result<std::string> FormatHost(std::string_view host, std::int64_t shard) {
  std::string out;
  int conversions = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      out += host[i];
      continue;
    }
    const char verb = i + 1 < host.size() ? host[i + 1] : '\0';
    ++i;
    if (verb == '%') {
      out += '%';
    } else if ((verb == 'd' || verb == 'v') && conversions == 0) {
      out += std::to_string(shard);
      ++conversions;
    } else {
      conversions = -1;
      break;
    }
  }
  if (conversions != 1) return base::Fail(base::Sprintf("bad host format %q", std::string(host)));
  return out;
}

// The back-end of an entry by its driver; null for a driver outside the table.
std::shared_ptr<db_qxrbo::QXRBO> Backend(const config::DB_t& e) {
  db_qxrbo::DbEntry_t entry{e.DB, e.Host};
  if (e.Driver == "pgx" || e.Driver == "postgres" || e.Driver == "nodb") {
    return std::make_shared<db_pg::QXRBO_t>(std::move(entry));
  }
  if (e.Driver == "sqlite3") return std::make_shared<db_sqlite::QXRBO_t>(std::move(entry));
  return nullptr;
}

db_qxrbo::QXRBO_list Backends(const std::vector<config::DB_t>& entries) {
  db_qxrbo::QXRBO_list list;
  for (const auto& e : entries) {
    if (auto b = Backend(e)) list.push_back(std::move(b));
  }
  return list;
}

}  // namespace

base::Result<config::DB_t> Frame_t::GetShardConn(std::string_view origin, null::Int64 shard_id) {
  base::Result<config::DB_t> out = base::Fail("not run");
  cfg.DbFunc([&](config::DbMap& db) {
    std::string key(origin);
    if (shard_id.Valid) key += std::to_string(shard_id.Data);
    if (auto it = db.find(key); it != db.end()) {
      out = it->second;
      return;
    }
    auto tmpl = db.find(std::string(origin));
    if (tmpl == db.end()) {
      out = base::Fail(base::Sprintf("no origin: %q", std::string(origin)));
      return;
    }
    config::DB_t copy = tmpl->second;
    if (shard_id.Valid) {
      auto host = FormatHost(copy.Host, shard_id.Data);
      if (!host) {
        out = std::unexpected(host.error());
        return;
      }
      copy.Host = std::move(*host);
    }
    // Opening makes no connection, so holding the map's lock meanwhile costs nothing; and two
    // requests for one shard never make two pools.
    auto pool =
        storage::Open(copy.Driver, copy.String(), static_cast<int>(copy.MaxOpen), static_cast<int>(copy.MaxIdle));
    if (!pool) {
      out = std::unexpected(pool.error());
      return;
    }
    copy.DB = std::move(*pool);
    db[key] = copy;
    out = std::move(copy);
  });
  return out;
}

std::vector<config::DB_t> Frame_t::GetDb(const std::vector<std::string>& origins, null::Int64 office_id) {
  null::Int64 shard;
  if (!cfg.Origin.NoShards) {
    const auto found = shrd.Find(office_id.Valid ? office_id.Data : 0);
    if (!found.data.ShardId.Valid) {
      logger::Error("NO SHARD FOR OFFICE: %v", office_id.String());
      return {nodb};
    }
    shard = found.data.ShardId;
  }
  std::vector<config::DB_t> out;
  out.reserve(origins.size());
  for (const auto& name : origins) {
    auto e = GetShardConn(name, shard);
    if (!e) {
      logger::Error("CreateShardConn: %v", e.error());
      out.push_back(nodb);
    } else {
      out.push_back(std::move(*e));
    }
  }
  return out;
}

db_qxrbo::QXRBO_list Frame_t::StoreOf(const config::DB_t& entry) { return Backends({entry}); }

db_qxrbo::QXRBO_list Frame_t::GetRW(null::Int64 office_id) { return Backends(GetDb({cfg.Origin.RW}, office_id)); }

db_qxrbo::QXRBO_list Frame_t::GetRO(null::Int64 office_id) {
  return Backends(GetDb({cfg.Origin.RO, cfg.Origin.RW}, office_id));
}

}  // namespace frame
