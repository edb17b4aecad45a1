#include "internal/storage/db_pg/pgtest/pgtest.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/sql/postgres.h"

namespace pgtest {
namespace {

namespace fs = std::filesystem;

// The SQL files sit next to this source in the repository.
fs::path TestdataDir() { return fs::path(__FILE__).parent_path().parent_path() / "testdata"; }

// Concurrent first calls wait here until the one registration has finished.
void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sql::RegisterPostgres(); });
}

// Binary mode keeps the bytes as they are on disk. An empty file gives an empty string, not an
// error.
base::Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("pgtest: cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// fixture.sql first, then the stand-in files in name order.
base::Result<std::vector<fs::path>> FixtureFiles() {
  const fs::path dir = TestdataDir();
  std::vector<fs::path> standins;
  std::error_code ec;
  // With the error_code overload a folder that can't be opened gives an empty range, so the loop
  // is skipped and the check after it reports the reason.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("standins_") && name.ends_with(".sql")) standins.push_back(e.path());
  }
  if (ec) return base::Fail("pgtest: " + dir.string() + ": " + ec.message());
  // Directory iteration has no defined order; sorting makes the load order the same on each
  // machine.
  std::sort(standins.begin(), standins.end());
  std::vector<fs::path> files{dir / "fixture.sql"};
  files.insert(files.end(), standins.begin(), standins.end());
  return files;
}

// The connection string of another database on the same server.
std::string WithDatabase(const std::string& dsn, const std::string& name) {
  if (dsn.starts_with("postgres://") || dsn.starts_with("postgresql://")) {
    const auto authority = dsn.find("//") + 2;
    const auto path = dsn.find('/', authority);
    const auto query = dsn.find('?', authority);
    // npos is the largest value, so min takes the first separator that exists, or the whole string
    // if there is none. With name t1, an ending of "/main?x=1" becomes "/t1?x=1".
    const std::string head = dsn.substr(0, std::min(path, query));
    const std::string tail = query == std::string::npos ? "" : dsn.substr(query);
    return head + "/" + name + tail;
  }
  // In a keyword list the last value of a keyword wins.
  return dsn + " dbname=" + name;
}

// Whether the SQL text holds anything besides blanks and "--" comments: the server refuses an
// empty query, and a stand-in file of an area may not have a stand-in yet.
bool HasStatements(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      return true;
    }
  }
  return false;
}

// Doesn't double inner quotes: the names made by Create hold only lower-case letters, digits and
// '_'.
std::string Quote(const std::string& ident) { return "\"" + ident + "\""; }

}  // namespace

std::string ServerDsn() {
  const char* dsn = std::getenv("ULVO_TEST_PG_DSN");
  return dsn ? dsn : "";
}

// The process id separates test binaries running at once, the counter separates databases within
// one process. The hint "My-Db" gives "ulvo_t_mydb_", then the process id and the counter.
base::Result<std::unique_ptr<Db_t>> Db_t::Create(std::string_view hint) {
  const std::string server = ServerDsn();
  if (server.empty()) return base::Fail("pgtest: ULVO_TEST_PG_DSN is not set");
  RegisterOnce();
  static std::atomic<int> counter{0};
  std::string name = "ulvo_t_";
  for (char c : hint) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name += c;
    if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
  }
  name += '_';
  name += std::to_string(::getpid());
  name += '_';
  name += std::to_string(counter++);
  const base::Context ctx;
  {
    auto admin = sql::DB::Open("postgres", server);
    if (!admin) return std::unexpected(admin.error());
    (*admin)->SetMaxOpenConns(1);
    if (auto r = (*admin)->Exec(ctx, "create database " + Quote(name)); !r) return std::unexpected(r.error());
  }
  const std::string dsn = WithDatabase(server, name);
  auto pool = sql::DB::Open("postgres", dsn);
  if (!pool) return std::unexpected(pool.error());
  // The object takes over the database before Load runs, so a failed load drops it again through
  // the destructor.
  std::unique_ptr<Db_t> db(new Db_t(name, dsn, *pool));
  if (auto st = db->Load(); !st) return std::unexpected(st.error());
  return db;
}

Db_t::~Db_t() {
  pool_.reset();
  // PostgreSQL can't drop the database a session is connected to, so this goes through the
  // server's own connection string. "with (force)" ends sessions still open, for instance from
  // another holder of the pool.
  auto admin = sql::DB::Open("postgres", ServerDsn());
  if (!admin) return;
  (void)(*admin)->Exec(base::Context(), "drop database if exists " + Quote(name_) + " with (force)");
}

base::Status Db_t::Load() {
  auto files = FixtureFiles();
  if (!files) return std::unexpected(files.error());
  for (const fs::path& f : *files) {
    auto text = ReadFile(f);
    if (!text) return std::unexpected(text.error());
    // The file is skipped, not treated as a failure, and loading goes on with the next one.
    if (!HasStatements(*text)) continue;
    if (auto r = pool_->Exec(base::Context(), *text); !r) return std::unexpected(r.error().Wrap(f.filename().string()));
  }
  return {};
}

// The call log and the planned failures live in the standin schema, so they are cleared too.
base::Status Db_t::Reload() {
  auto r = pool_->Exec(base::Context(),
                       "drop schema if exists ulvo, bo, pwa, shards, standin cascade;"
                       "drop table if exists public.schema_migrations");
  if (!r) return std::unexpected(r.error());
  return Load();
}

base::Result<std::vector<Call_t>> Db_t::Calls() const {
  auto rows = pool_->Query(base::Context(), "select fn, args::text from standin.calls order by id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<Call_t> calls;
  while (rows->Next()) {
    const auto& v = rows->Values();
    calls.push_back({std::get<std::string>(v[0]), std::get<std::string>(v[1])});
  }
  // Next returns false at the end and on an error alike; only Err tells a complete list from a
  // broken one.
  if (auto st = rows->Err(); !st) return std::unexpected(st.error());
  return calls;
}

base::Status Db_t::ClearCalls() {
  auto r = pool_->Exec(base::Context(), "delete from standin.calls");
  if (!r) return std::unexpected(r.error());
  return {};
}

// One failure is kept per function: a second call for the same fn replaces the message, and
// without a detail it also clears the earlier one.
base::Status Db_t::Fail(std::string_view fn, std::string_view message, std::optional<std::string> detail) {
  const base::SqlValue args[] = {std::string(fn), std::string(message),
                                 detail ? base::SqlValue(*detail) : base::SqlValue(nullptr)};
  auto r = pool_->Exec(base::Context(),
                       "insert into standin.failures(fn, message, detail) values ($1, $2, $3) "
                       "on conflict (fn) do update set message = excluded.message, detail = excluded.detail",
                       args);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace pgtest
