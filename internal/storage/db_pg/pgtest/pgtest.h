#pragma once
// The PostgreSQL stand-in for tests of the online store and of everything above it: a database
// of the test's own on the test server (ULVO_TEST_PG_DSN, set by the test command), with the
// schemas of the operator's shards and the stand-in functions of testdata/ loaded.
//
// Each Db_t lives in its own database under a unique name, so test binaries of several
// packages can run against one server at once. Loading takes fixture.sql and then every
// standins_*.sql of the folder in name order: a new stand-in needs no change here.
//
//   auto db = pgtest::Db_t::Create("db_pg");        // skip the test when ServerDsn() is empty
//   db_pg::QXRBO_t store((*db)->Entry());
//   ... call the store ...
//   auto calls = (*db)->Calls();                      // what the stand-ins received
//
// For use from tests only; one Db_t belongs to one thread at a time.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "lib/base/error.h"
#include "lib/sql/sql.h"

namespace pgtest {

// The test server's connection string, or "" when the tests run without one (they skip).
std::string ServerDsn();

// One call a stand-in received: the function's qualified name and its arguments as the JSON
// text of an array in argument order.
struct Call_t {
  std::string fn;
  std::string args;
  friend bool operator==(const Call_t&, const Call_t&) = default;
};

class Db_t {
 public:
  // A new database named after `hint` (letters, digits and '_' kept) with the fixture loaded.
  static base::Result<std::unique_ptr<Db_t>> Create(std::string_view hint);
  Db_t(const Db_t&) = delete;
  Db_t& operator=(const Db_t&) = delete;
  // Closes the pool and drops the database.
  ~Db_t();

  const std::string& Name() const { return name_; }
  const std::string& Dsn() const { return dsn_; }
  // A pool over the database (driver "postgres").
  const std::shared_ptr<sql::DB>& Pool() const { return pool_; }
  // The entry an online store takes: the pool and `host` as the call descriptions' host.
  db_qxrbo::DbEntry_t Entry(std::string host = "pgtest") const { return {pool_, std::move(host)}; }

  // Drops the stand-in schemas and loads the fixture again: a clean state within one test.
  base::Status Reload();
  // The calls recorded since the last load or ClearCalls, in order.
  base::Result<std::vector<Call_t>> Calls() const;
  base::Status ClearCalls();
  // Makes the stand-in `fn` raise `message` (with `detail` when given) from its next call on.
  base::Status Fail(std::string_view fn, std::string_view message, std::optional<std::string> detail = {});

 private:
  Db_t(std::string name, std::string dsn, std::shared_ptr<sql::DB> pool)
      : name_(std::move(name)), dsn_(std::move(dsn)), pool_(std::move(pool)) {}
  base::Status Load();

  std::string name_;
  std::string dsn_;
  std::shared_ptr<sql::DB> pool_;
};

}  // namespace pgtest
