#include "internal/migration/migration.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>

#include "lib/base/format.h"
#include "lib/log/log.h"

namespace migration {
namespace {

// The runner's bookkeeping, in the shape other readers of the table expect (the version read
// and the health message): one row, the number of the last migration and a dirty flag.
constexpr std::string_view kEnsureTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version uint64, dirty bool);"
    "CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON schema_migrations (version);";
constexpr std::string_view kReadVersion = "SELECT version, dirty FROM schema_migrations LIMIT 1";
constexpr std::string_view kSetVersion =
    "DELETE FROM schema_migrations; INSERT INTO schema_migrations (version, dirty) VALUES (?1, ?2);";

constexpr std::string_view kNotExist = "file does not exist";
constexpr std::string_view kNoChange = "no change";

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Driver_t>, std::less<>> sources;
};
Registry& Sources() {
  static Registry r;
  return r;
}

// The error of a result as a log argument: "<nil>" when there is none.
template <class T>
base::Arg ErrArg(const base::Result<T>& r) {
  return r ? base::Arg() : base::Arg(r.error());
}
template <class T>
base::Arg ValueArg(const base::Result<T>& r) {
  return r ? base::Arg(*r) : base::Arg(std::uint64_t{0});
}

std::optional<std::int64_t> AsInt(const base::SqlValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && p == s->data() + s->size()) return n;
  }
  return std::nullopt;
}

// The version the database stands at; nullopt for a database no migration has touched.
struct Current {
  std::optional<std::uint64_t> version;
  bool dirty = false;
};

base::Result<Current> ReadCurrent(const base::Context& ctx, sql::Queryer& q) {
  auto rows = q.Query(ctx, kReadVersion);
  if (!rows) return std::unexpected(rows.error());
  Current cur;
  if (rows->Next()) {
    const auto& row = rows->Values();
    auto version = AsInt(row.at(0));
    auto dirty = AsInt(row.at(1));
    if (!version || *version < 0) return base::Fail("schema_migrations: bad version");
    cur.version = static_cast<std::uint64_t>(*version);
    cur.dirty = dirty.value_or(0) != 0;
  } else if (auto st = rows->Err(); !st) {
    return std::unexpected(st.error());
  }
  return cur;
}

// Applies the next migration, if any, in one transaction with its bookkeeping. False when the
// database is at the source's newest migration already.
base::Result<bool> Step(const base::Context& ctx, sql::DB& db, const Driver_t& src) {
  // Immediate: a second process starting at the same moment waits here instead of applying the
  // same migration again. Lazy: a first start applies dozens of migrations, and a wait for the
  // disk at each commit would hold the start for most of its time; the run ends with one commit
  // that waits (Seal). A power failure before it undoes the latest migrations whole, with their
  // version marks, and the next start applies them again.
  auto tx = db.Begin(ctx, {.immediate = true, .lazy_sync = true});
  if (!tx) return std::unexpected(tx.error());
  auto cur = ReadCurrent(ctx, **tx);
  if (!cur) return std::unexpected(cur.error());
  std::optional<std::uint64_t> done = cur->version;
  if (done && cur->dirty) {
    // Left by a run that stopped inside that migration: its transaction never committed, so
    // the schema stands at the migration before it, which is where we go on.
    auto prev = src.Prev(*done);
    done = prev ? std::optional<std::uint64_t>(*prev) : std::nullopt;
  }
  auto next = done ? src.Next(*done) : src.First();
  if (!next) {
    if (IsNotExist(next.error())) return false;
    return std::unexpected(next.error());
  }
  auto up = src.ReadUp(*next);
  if (!up) return std::unexpected(up.error());
  const auto fail = [&](const base::Error& e) {
    return base::Fail(base::Errorf("migration %v (%v): %w", *next, up->identifier, e));
  };
  const auto version = static_cast<std::int64_t>(*next);
  const base::SqlValue running[] = {version, std::int64_t{1}};
  if (auto r = (*tx)->Exec(ctx, kSetVersion, running); !r) return fail(r.error());
  if (auto r = (*tx)->Exec(ctx, up->body); !r) return fail(r.error());
  const base::SqlValue clean[] = {version, std::int64_t{0}};
  if (auto r = (*tx)->Exec(ctx, kSetVersion, clean); !r) return fail(r.error());
  if (auto st = (*tx)->Commit(); !st) return fail(st.error());
  return true;
}

// Writes the version mark again in a commit that waits for the disk, which takes the lazy
// commits of the migrations before it to the disk with it.
base::Status Seal(const base::Context& ctx, sql::DB& db) {
  auto tx = db.Begin(ctx, {.immediate = true});
  if (!tx) return std::unexpected(tx.error());
  auto cur = ReadCurrent(ctx, **tx);
  if (!cur) return std::unexpected(cur.error());
  if (!cur->version) return (*tx)->Rollback();
  const base::SqlValue mark[] = {static_cast<std::int64_t>(*cur->version), std::int64_t{cur->dirty ? 1 : 0}};
  if (auto r = (*tx)->Exec(ctx, kSetVersion, mark); !r) return std::unexpected(r.error());
  return (*tx)->Commit();
}

base::Status Up(const base::Context& ctx, sql::DB& db, const Driver_t& src) {
  bool applied = false;
  base::Status result;
  for (;;) {
    auto stepped = Step(ctx, db, src);
    if (!stepped) {
      result = std::unexpected(stepped.error());
      break;
    }
    if (!*stepped) break;
    applied = true;
  }
  // Also after a failure: the migrations applied before it stay applied.
  if (applied) {
    if (auto st = Seal(ctx, db); !st && result) result = st;
  }
  if (!result) return result;
  if (!applied) return base::Fail(std::string(kNoChange));
  return {};
}

// "embed:///migrate" -> ("embed", "migrate").
base::Result<std::pair<std::string, std::string>> ParseUrl(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return base::Fail(base::Sprintf("parse %q: missing protocol scheme", url));
  }
  std::string scheme(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::pair{std::move(scheme), std::string(path)};
}

}  // namespace

base::Error ErrNotExist() { return base::Error(std::string(kNotExist)); }

bool IsNotExist(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Text() == kNotExist) return true;
  }
  return false;
}

base::Result<std::uint64_t> GetVersion(std::string_view name) {
  const auto start = name.find_first_of("123456789");
  if (start == std::string_view::npos) return base::Fail(ErrNotExist());
  auto end = name.find_first_not_of("0123456789", start);
  if (end == std::string_view::npos) end = name.size();
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(name.data() + start, name.data() + end, v);
  if (ec != std::errc()) return base::Fail(base::Errorf("strconv.ParseUint: parsing %q: value out of range",
                                                        name.substr(start, end - start)));
  return v;
}

base::Result<std::shared_ptr<Driver_t>> Driver_t::Open(std::string_view url) const {
  auto parsed = ParseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string& folder = parsed->second;
  std::vector<std::string_view> names;
  for (const localdb::File& f : fs_) {
    std::string_view rest = f.name;
    if (!folder.empty()) {
      if (!rest.starts_with(folder) || rest.size() <= folder.size() || rest[folder.size()] != '/') continue;
      rest.remove_prefix(folder.size() + 1);
    }
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    names.push_back(rest);
  }
  if (names.empty()) return base::Fail(base::Errorf("open %v: %w", folder, ErrNotExist()));
  std::sort(names.begin(), names.end());
  auto src = std::make_shared<Driver_t>(fs_);
  for (std::string_view n : names) {
    auto v = GetVersion(n);
    if (!v) continue;
    src->versions_.push_back({*v, folder.empty() ? std::string(n) : folder + "/" + std::string(n)});
  }
  return src;
}

base::Result<std::uint64_t> Driver_t::First() const {
  base::Result<std::uint64_t> r = versions_.empty() ? base::Result<std::uint64_t>(base::Fail(ErrNotExist()))
                                                    : base::Result<std::uint64_t>(versions_.front().Version);
  logger::Debug("MIGRATION: %v First()=%v %v", versions_.size(), ValueArg(r), ErrArg(r));
  return r;
}

base::Result<std::uint64_t> Driver_t::Prev(std::uint64_t version) const {
  base::Result<std::uint64_t> r = base::Fail(ErrNotExist());
  for (std::size_t i = 1; i < versions_.size(); ++i) {
    if (versions_[i].Version == version) {
      r = versions_[i - 1].Version;
      break;
    }
  }
  logger::Debug("MIGRATION: %v Prev(%v)=%v %v", versions_.size(), version, ValueArg(r), ErrArg(r));
  return r;
}

base::Result<std::uint64_t> Driver_t::Next(std::uint64_t version) const {
  base::Result<std::uint64_t> r = base::Fail(ErrNotExist());
  for (std::size_t i = 0; i + 1 < versions_.size(); ++i) {
    if (versions_[i].Version == version) {
      r = versions_[i + 1].Version;
      break;
    }
  }
  logger::Debug("MIGRATE: %v Next(%v)=%v %v", versions_.size(), version, ValueArg(r), ErrArg(r));
  return r;
}

base::Result<Migration_t> Driver_t::ReadUp(std::uint64_t version) const {
  base::Result<Migration_t> r = base::Fail(ErrNotExist());
  for (const Version_t& v : versions_) {
    if (v.Version != version) continue;
    auto it = std::lower_bound(fs_.begin(), fs_.end(), v.Name_up,
                               [](const localdb::File& f, const std::string& n) { return f.name < n; });
    if (it != fs_.end() && it->name == v.Name_up) r = Migration_t{it->content, v.Name_up};
    break;
  }
  logger::Debug("MIGRATE: %v ReadUp(%v)=%v %v %v", versions_.size(), version,
                r ? base::Arg(r->body.size()) : base::Arg(), r ? r->identifier : std::string(), ErrArg(r));
  return r;
}

base::Result<Migration_t> Driver_t::ReadDown(std::uint64_t version) const {
  base::Result<Migration_t> r = base::Fail(ErrNotExist());
  logger::Debug("MIGRATE: %v ReadDown(%v)=%v %v %v", versions_.size(), version, base::Arg(), std::string(),
                ErrArg(r));
  return r;
}

void RegisterSource(std::string name, std::shared_ptr<const Driver_t> source) {
  Registry& reg = Sources();
  std::lock_guard lock(reg.mu);
  reg.sources[std::move(name)] = std::move(source);
}

base::Status Migrate(std::string_view source_url, sql::DB& db, const base::Context& ctx) {
  if (auto r = db.Exec(ctx, kEnsureTable); !r) {
    logger::Error("MIGRATE: driver: %v", r.error());
    return std::unexpected(r.error());
  }
  logger::Debug("MIGRATE: sourceURL: %v", source_url);

  auto src = [&]() -> base::Result<std::shared_ptr<Driver_t>> {
    auto parsed = ParseUrl(source_url);
    if (!parsed) return std::unexpected(parsed.error());
    std::shared_ptr<const Driver_t> proto;
    {
      Registry& reg = Sources();
      std::lock_guard lock(reg.mu);
      auto it = reg.sources.find(parsed->first);
      if (it != reg.sources.end()) proto = it->second;
    }
    if (!proto) return base::Fail(base::Sprintf("unknown migration source %q", parsed->first));
    return proto->Open(source_url);
  }();
  if (!src) {
    logger::Error("MIGRATE: database: %v", src.error());
    return std::unexpected(src.error());
  }

  auto st = Up(ctx, db, **src);
  (*src)->Close();
  if (!st) {
    // Also the no-change outcome: every start after the first writes this line.
    logger::Error("MIGRATE: up: %v", st.error());
    if (st.error().Text() == kNoChange) return {};
  }
  return st;
}

}  // namespace migration
