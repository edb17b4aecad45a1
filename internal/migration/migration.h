#pragma once
// The local schema's upgrade: numbered up-migrations read from a file set (the files compiled
// into the program, folder "migrate"), applied in ascending order by a small runner that keeps
// its bookkeeping in the table schema_migrations(version uint64, dirty bool).
//
// Each migration runs in one transaction together with the writing of its number, so a failed
// migration leaves the schema and the bookkeeping at the last migration that went through, and
// the next start tries it again.
//
// Start-up registers the source and calls Migrate once, before requests and jobs run. Sources
// are read-only after Open and may be used from any thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/sql/sql.h"
#include "localdb/localdb.h"

namespace migration {

// One migration found in the source's folder.
struct Version_t {
  std::uint64_t Version = 0;  // the number in the file name
  std::string Name_up;        // the file's path, e.g. "migrate/000001_db.up.sql"
};

// What ReadUp hands the runner: the migration's text and the path it came from.
struct Migration_t {
  std::string_view body;
  std::string identifier;
};

// A migration source over a file set. Made over the files with no folder listed; Open lists
// the folder of a source address.
class Driver_t {
 public:
  explicit Driver_t(std::span<const localdb::File> fs) : fs_(fs) {}

  // A new source over the same files with the migrations of the address's folder
  // ("embed:///migrate" lists "migrate"), in name order.
  base::Result<std::shared_ptr<Driver_t>> Open(std::string_view url) const;
  base::Status Close() { return {}; }

  // Each of these fails with the not-found error (IsNotExist) when there is no such migration.
  base::Result<std::uint64_t> First() const;
  base::Result<std::uint64_t> Prev(std::uint64_t version) const;
  base::Result<std::uint64_t> Next(std::uint64_t version) const;
  base::Result<Migration_t> ReadUp(std::uint64_t version) const;
  // The program has no down migrations: always the not-found error.
  base::Result<Migration_t> ReadDown(std::uint64_t version) const;

  const std::vector<Version_t>& versions() const { return versions_; }

 private:
  std::span<const localdb::File> fs_;
  std::vector<Version_t> versions_;
};

// "file does not exist": what the source answers for a migration it does not have.
base::Error ErrNotExist();
bool IsNotExist(const base::Error& err);

// The migration number of a file name: the first run of digits that starts with 1 to 9
// ("000018_db.up.sql" is 18). A name without one is not a migration (the not-found error).
base::Result<std::uint64_t> GetVersion(std::string_view name);

// Makes `source` available to Migrate under the scheme `name` ("embed" at start-up; tests use
// their own names over their own files). A later registration of a name replaces the earlier.
void RegisterSource(std::string name, std::shared_ptr<const Driver_t> source);

// Brings the database up to the newest migration of the source address (scheme: a registered
// source, path: its folder). Nothing to do is success. Every failure is logged with a
// "MIGRATE:" line and returned; migrations applied before the failing one stay applied.
base::Status Migrate(std::string_view source_url, sql::DB& db, const base::Context& ctx = {});

}  // namespace migration
