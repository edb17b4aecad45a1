#pragma once
// Test aids for the frame and for every area's handler tests: a configuration that
// New accepts, database entries with open pools, and request contexts carrying verified
// tokens. Include only from *_test.cpp files.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/frame/frame.h"
#include "internal/nodb/nodb.h"
#include "lib/auth/auth.h"
#include "lib/sql/sql.h"

namespace frame::testing {

// Every service entry New requires, each with the one address `url`.
inline void FillServices(config::Config_t& cfg, const std::string& url = "http://127.0.0.1:1") {
  for (const Service_t& s : kServices) cfg.HttpService[std::string(s.key)].Urls = {url};
}

// The substitute entry "nodb": only statements matching its skip patterns pass.
inline config::DB_t NoDbEntry() {
  nodb::Register();
  config::DB_t e;
  e.Driver = "nodb";
  e.Scheme = "nodb";
  e.Host = "nodb";
  e.RawQuery = "skip=uio_set";
  auto pool = sql::DB::Open("nodb", e.String());
  if (pool) e.DB = *pool;
  return e;
}

// An entry over the SQLite file at `path`.
inline config::DB_t SqliteEntry(const std::string& path) {
  config::DB_t e;
  e.Driver = "sqlite3";
  e.Host = "localhost";
  e.Path = path;
  auto pool = sql::DB::Open("sqlite3", path);
  if (pool) e.DB = *pool;
  return e;
}

// The smallest configuration New accepts: the services and "nodb" (online unless `offline`).
inline void MinimalConfig(config::Config_t& cfg, bool offline = false) {
  FillServices(cfg);
  cfg.DB["nodb"] = NoDbEntry();
  cfg.Offline = offline;
  cfg.Origin.NoShards = offline;
}

// A token the authentication chain found under `name` and verified, with these JSON claims.
inline auth::TokenPtr Bearer(const std::string& name, const std::string& claims) {
  auto t = std::make_shared<auth::TokenBearer_t>(nullptr);
  (void)t->Validate(auth::Clock::now(), "k", claims);
  t->Name = name;
  t->Type = "Bearer";
  t->Value = "raw-" + name;
  return t;
}

// A request context whose authentication result passed `tokens`.
inline base::Context WithTokens(const auth::Tokens& tokens, const base::Context& parent = {}) {
  return auth::AppendCtx(parent, tokens, {}, 0);
}

}  // namespace frame::testing
