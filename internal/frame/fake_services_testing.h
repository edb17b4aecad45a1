#pragma once
// Test aid for the jobs and lookups that call the operator's services: a frame whose
// every service entry points at one fake server (internal/fakeremote), with a fixed service
// token, and a capture of the log; a local store over a migrated SQLite file. Include only
// from *_test.cpp files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fakeremote/fakeremote.h"
#include "internal/frame/frame.h"
#include "internal/frame/testing.h"
#include "internal/migration/migration.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/log/testing.h"
#include "lib/pacemeter/storage.h"
#include "localdb/localdb.h"

namespace frame::testing {

// The service token getter of the tests: "Bearer svc-token", or `fail` as its error.
struct FixedToken final : remote::TokenGetter {
  std::string fail;
  base::Result<std::shared_ptr<const remote::TokenBody>> TokenGet(const base::Context&, const base::Time&,
                                                                  const remote::HeaderFunc_t&) override {
    if (!fail.empty()) return base::Fail(fail);
    auto t = std::make_shared<remote::Token_t>();
    t->Access_token = {"svc-token", true};
    t->Token_type = {"Bearer", true};
    return t;
  }
};

struct NoShardTable final : shards::ReadShards {
  base::Result<shards::Table_t> Read(const base::Context&) override { return shards::Table_t{}; }
};

struct FakeServices {
  // `configure` may change the configuration before the frame is made.
  explicit FakeServices(bool offline = false, const std::function<void(config::Config_t&)>& configure = {}) {
    EXPECT_TRUE(fake.Start());
    MinimalConfig(cfg, offline);
    cfg.Origin.NoShards = true;
    for (const Service_t& s : kServices) cfg.HttpService[std::string(s.key)].Urls = {fake.URL(s.key)};
    if (configure) configure(cfg);
    auto made = New(cfg, pages, shrd);
    EXPECT_TRUE(made) << made.error().Text();
    h = std::move(*made);
    h->auth_jux = token;
  }
  ~FakeServices() {
    h.reset();
    cfg.DB.clear();
  }

  // Whether a captured line holds `text`.
  bool Logged(std::string_view text) const {
    const auto lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }

  logger::testing::CaptureLog log;
  fakeremote::Fake_t fake;
  config::Config_t cfg;
  pacemeter::Storage_t pages{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd{std::make_shared<NoShardTable>()};
  std::shared_ptr<FixedToken> token = std::make_shared<FixedToken>();
  std::unique_ptr<Frame_t> h;
};

// A local store in a fresh folder, migrated, with the query files in force while it lives.
struct LocalStore {
  LocalStore() {
    static std::atomic<int> seq{0};
    dir = std::filesystem::temp_directory_path() /
          ("handlers_store_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
    std::filesystem::create_directories(dir);
    entry = SqliteEntry((dir / "database.sqlite").string());
    migration::RegisterSource("embed", std::make_shared<migration::Driver_t>(localdb::Files()));
    EXPECT_TRUE(migration::Migrate("embed:///migrate", *entry.DB));
    db_sqlite::SetFiles(std::make_shared<db_sqlite::Files_t>());
  }
  ~LocalStore() {
    db_sqlite::SetFiles(std::make_shared<db_sqlite::NoFiles_t>());
    entry = {};
    std::filesystem::remove_all(dir);
  }
  void Exec(const std::string& sql) {
    auto r = entry.DB->Exec(base::Context(), sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Text());
  }
  // Binds the store to `office_id` as activation does (database 5, "Test", ru, UTC+3).
  void Bind(std::int64_t office_id) {
    models::OfficeActivateOut_t o;
    o.Db_id = {5, true};
    o.Office_id = {office_id, true};
    o.Office_name = {"Test", true};
    o.Country = {"ru", true};
    o.Utc_timezone = {3, true};
    auto st = db_sqlite::RW_office_activate(db_qxrbo::DbEntry_t{entry.DB, entry.Host}, base::Context(), o);
    ASSERT_TRUE(st) << st.error().Text();
  }
  // The rows of a query as "a|b;c|d;" ("NULL" for a null value).
  std::string Rows(const std::string& q) {
    auto rows = entry.DB->Query(base::Context(), q);
    EXPECT_TRUE(rows) << q;
    std::string out;
    while (rows && rows->Next()) {
      bool first = true;
      for (const base::SqlValue& x : rows->Values()) {
        if (!first) out += "|";
        first = false;
        if (const auto* i = std::get_if<std::int64_t>(&x))
          out += std::to_string(*i);
        else if (const auto* t = std::get_if<std::string>(&x))
          out += *t;
        else
          out += "NULL";
      }
      out += ";";
    }
    return out;
  }
  std::filesystem::path dir;
  config::DB_t entry;
};

// An offline frame over a local store of the test's own: the store is the "sqlite" entry and
// both origins, and `more` may change the configuration further before the frame is made.
struct LocalFrame {
  explicit LocalFrame(const std::function<void(config::Config_t&)>& more = {})
      : services(true, [&](config::Config_t& cfg) {
          cfg.DB["sqlite"] = store.entry;
          cfg.Origin.RW = "sqlite";
          cfg.Origin.RO = "sqlite";
          if (more) more(cfg);
        }) {}
  LocalStore store;
  FakeServices services;
};

}  // namespace frame::testing
