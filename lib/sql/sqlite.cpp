// The "sqlite3" driver over the SQLite C library.
//
// Data source: "file:<path>?<options>" or a plain path. Options: _journal_mode (e.g. WAL),
// _busy_timeout (milliseconds), _foreign_keys (1/0), _txlock (deferred|immediate|exclusive),
// cache (accepted and ignored). Every connection has a private cache: in shared-cache mode a
// conflict fails at once with "table is locked" and the busy timeout never applies.
//
// A statement text may hold several statements; each gets the numbered parameters (?1, ?2, ...)
// it uses from the one argument list; a text whose numbered parameters outnumber the values
// runs nothing. A query runs the statements before its last one to completion and returns the
// rows of the last. Temporary tables are kept in memory.
//
// Each connection keeps the statements of the texts it ran prepared, so a text run again (a
// query file, the import's batch) skips SQLite's parser; a text in use by open rows is prepared
// afresh for the second user.
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "lib/sql/sql.h"

namespace sql {
namespace {

// How long a connection waits for another writer when the data source does not say.
constexpr int kDefaultBusyTimeoutMs = 5000;
// Pause between attempts to switch the journal mode while another connection holds the file.
constexpr int kJournalRetryMs = 10;

base::Error SqliteError(sqlite3* db, int rc) {
  if (db != nullptr) return base::Error(sqlite3_errmsg(db));
  return base::Error(sqlite3_errstr(rc));
}

// The text forms of a timestamp column, tried in order; a trailing "Z" is cut first, and a
// fraction of a second after the seconds is read by every form.
constexpr std::string_view kTimestampForms[] = {
    "2006-01-02 15:04:05-07:00", "2006-01-02T15:04:05-07:00", "2006-01-02 15:04:05", "2006-01-02T15:04:05",
    "2006-01-02 15:04",          "2006-01-02T15:04",          "2006-01-02",
};

std::optional<base::Time> ParseTimestamp(std::string_view s) {
  if (s.ends_with('Z')) s.remove_suffix(1);
  for (std::string_view form : kTimestampForms) {
    if (auto t = base::TryParseTime(form, s)) return *t;
  }
  return std::nullopt;
}

// How a time parameter is stored.
std::string FormatTimestamp(const base::Time& t) { return t.Format("2006-01-02 15:04:05.999999999-07:00"); }

bool IsTimeDecl(const char* decl) {
  if (decl == nullptr) return false;
  std::string d(decl);
  for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return d == "date" || d == "datetime" || d == "timestamp";
}

bool IsBoolDecl(const char* decl) {
  if (decl == nullptr) return false;
  std::string d(decl);
  for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return d == "boolean";
}

// Skips blanks, comments and stray semicolons: what is left of a text after its last statement.
bool OnlyTrivia(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// The highest parameter number the text asks for: "?NNN" counts as NNN and a bare "?" as one
// past the highest before it, as SQLite numbers them. Literals, quoted names and comments are
// skipped, so a "?" inside them is no parameter.
int HighestParameter(std::string_view s) {
  int highest = 0;
  std::size_t i = 0;
  auto skip_quoted = [&](char close) {
    for (++i; i < s.size(); ++i) {
      if (s[i] == close) {
        // a doubled quote stands for itself
        if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
          ++i;
          continue;
        }
        ++i;
        return;
      }
    }
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      skip_quoted(c);
    } else if (c == '[') {
      skip_quoted(']');
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '?') {
      ++i;
      int n = 0;
      const std::size_t digits = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 1000000) n = n * 10 + (s[i++] - '0');
      highest = i == digits ? highest + 1 : std::max(highest, n);
    } else {
      ++i;
    }
  }
  return highest;
}

base::Error ErrArgCount(int expected, std::size_t got) {
  return base::Error("sql: expected " + std::to_string(expected) + " arguments, got " + std::to_string(got));
}

// One statement of a cached text.
struct CachedStmt {
  sqlite3_stmt* stmt = nullptr;  // null: only blanks or comments
  std::size_t tail = 0;          // where the next statement begins
  bool busy = false;             // handed to a run or to open rows
  bool orphaned = false;         // its connection closed while busy: the holder finalizes it
};

// A prepared statement as one run uses it: borrowed from the connection's cache (reset and given
// back when released) or prepared for this run only (finalized).
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* own) : stmt_(own) {}
  explicit Stmt(std::shared_ptr<CachedStmt> cached) : stmt_(cached->stmt), cached_(std::move(cached)) {
    cached_->busy = true;
  }
  Stmt(Stmt&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), cached_(std::move(o.cached_)) {}
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) {
      reset();
      stmt_ = std::exchange(o.stmt_, nullptr);
      cached_ = std::move(o.cached_);
    }
    return *this;
  }
  ~Stmt() { reset(); }
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  void reset() {
    if (stmt_ == nullptr) return;
    if (cached_ && !cached_->orphaned) {
      // A statement left mid-way would keep its read transaction open.
      sqlite3_reset(stmt_);
      cached_->busy = false;
    } else {
      sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cached_.reset();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<CachedStmt> cached_;  // null: owned
};

// The statements of one text, prepared in text order as far as a run has reached.
struct CachedText {
  std::string text;
  int highest_parameter = 0;
  std::vector<std::shared_ptr<CachedStmt>> pieces;
  bool complete = false;  // every statement of the text is in `pieces`
  ~CachedText() {
    for (auto& p : pieces) {
      if (p->busy) p->orphaned = true;
      else sqlite3_finalize(p->stmt);
    }
  }
  bool Busy() const {
    for (const auto& p : pieces) {
      if (p->busy) return true;
    }
    return false;
  }
};

// Texts kept per connection; the application runs well under this many distinct ones.
constexpr std::size_t kCachedTexts = 256;

class SqliteConn;

// What a context's end calls to stop the connection's running statement. It is shared with the
// callbacks, because a callback that has already started may still run after its registration
// is dropped, and by then the connection may be closed.
struct Interrupter {
  explicit Interrupter(sqlite3* d) : db(d) {}
  std::mutex mu;
  sqlite3* db;
  void Interrupt() {
    std::lock_guard lock(mu);
    if (db != nullptr) sqlite3_interrupt(db);
  }
};

base::Status Bind(sqlite3* db, sqlite3_stmt* stmt, std::span<const SqlValue> args) {
  const int n = sqlite3_bind_parameter_count(stmt);
  // Named parameters escape the text's count; a parameter left without a value would read NULL.
  if (n > static_cast<int>(args.size())) return std::unexpected(ErrArgCount(n, args.size()));
  for (int i = 1; i <= n; ++i) {
    const SqlValue& v = args[i - 1];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (auto* iv = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i, *iv);
    } else if (auto* dv = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i, *dv);
    } else if (auto* bv = std::get_if<bool>(&v)) {
      rc = sqlite3_bind_int64(stmt, i, *bv ? 1 : 0);
    } else if (auto* sv = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(stmt, i, sv->data(), sv->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* blob = std::get_if<base::SqlBlob>(&v)) {
      rc = sqlite3_bind_blob64(stmt, i, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
    } else if (auto* tv = std::get_if<base::Time>(&v)) {
      const std::string text = FormatTimestamp(*tv);
      rc = sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return std::unexpected(SqliteError(db, rc));
  }
  return {};
}

// What a column's declared type asks of its values; fixed for a statement, so it is worked out
// once per statement rather than once per row.
enum class Decl { kPlain, kBool, kTime };

Decl DeclOf(sqlite3_stmt* stmt, int i) {
  const char* decl = sqlite3_column_decltype(stmt, i);
  if (IsBoolDecl(decl)) return Decl::kBool;
  if (IsTimeDecl(decl)) return Decl::kTime;
  return Decl::kPlain;
}

// Reads column i into `out`. A text lands in the buffer the same column used on the previous
// row when it held text then, so a listing does not allocate anew for every field of every row.
void Column(sqlite3_stmt* stmt, int i, Decl decl, SqlValue& out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(stmt, i);
      if (decl == Decl::kBool) out = v != 0;
      else if (decl == Decl::kTime) out = base::Time::FromUnix(v);
      else out = v;
      return;
    }
    case SQLITE_FLOAT:
      out = sqlite3_column_double(stmt, i);
      return;
    case SQLITE_TEXT: {
      const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      if (decl == Decl::kTime) {
        if (auto t = ParseTimestamp(text)) {
          out = *t;
          return;
        }
      }
      if (auto* s = std::get_if<std::string>(&out)) s->assign(text);
      else out.emplace<std::string>(text);
      return;
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(stmt, i);
      const std::string_view bytes(static_cast<const char*>(p), p ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) : 0);
      if (auto* b = std::get_if<base::SqlBlob>(&out)) b->bytes.assign(bytes);
      else out = base::SqlBlob{std::string(bytes)};
      return;
    }
    default:
      out = nullptr;
  }
}

class SqliteConn final : public DriverConn {
 public:
  SqliteConn(sqlite3* db, std::string begin)
      : db_(db), begin_(std::move(begin)), interrupter_(std::make_shared<Interrupter>(db)) {}
  ~SqliteConn() override {
    {
      std::lock_guard lock(interrupter_->mu);
      interrupter_->db = nullptr;
    }
    index_.clear();
    texts_.clear();
    sqlite3_close_v2(db_);
  }

  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                   std::span<const SqlValue> args) override;
  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                std::span<const SqlValue> args) override {
    ExecResult result;
    auto st = Run(ctx, statement, args, nullptr, &result);
    if (!st) return std::unexpected(st.error());
    return result;
  }
  base::Status Begin(const base::Context& ctx, const TxOptions& options) override {
    if (options.lazy_sync) {
      if (auto st = LowerSync(ctx); !st) return st;
    }
    auto st = Run(ctx, options.immediate ? "BEGIN IMMEDIATE" : begin_, {}, nullptr, nullptr);
    if (st) in_tx_ = true;
    else RestoreSync();
    return st;
  }
  base::Status Commit() override { return End("COMMIT"); }
  base::Status Rollback() override { return End("ROLLBACK"); }
  // A connection whose sync level could not be put back would leave later commits without the
  // wait they count on.
  bool Broken() const override {
    return (in_tx_ && sqlite3_get_autocommit(db_) == 0 && !finishing_) || (!in_tx_ && !restore_sync_.empty());
  }

  sqlite3* db() const { return db_; }
  base::DoneRegistration InterruptOnDone(const base::Context& ctx) const {
    return ctx.OnDone([i = interrupter_] { i->Interrupt(); });
  }
  base::Error StepError(const base::Context& ctx, int rc) const {
    if (rc == SQLITE_INTERRUPT) {
      if (auto e = ctx.Err()) return *e;
    }
    return SqliteError(db_, rc);
  }

  // Runs every statement of `text`. With `last` set, the final statement is prepared and bound
  // but not stepped, and handed back for its rows.
  base::Status Run(const base::Context& ctx, std::string_view text, std::span<const SqlValue> args, Stmt* last,
                   ExecResult* result);

 private:
  base::Status End(const char* what) {
    finishing_ = true;
    auto st = Run(base::Context::Background(), what, {}, nullptr, nullptr);
    finishing_ = false;
    if (st || sqlite3_get_autocommit(db_) != 0) {
      in_tx_ = false;
      RestoreSync();
    }
    return st;
  }

  // The first value of the first row of `text`.
  base::Result<SqlValue> QueryOne(const base::Context& ctx, std::string_view text) {
    Stmt stmt;
    if (auto st = Run(ctx, text, {}, &stmt, nullptr); !st) return std::unexpected(st.error());
    if (!stmt) return base::Fail("sql: query has no statement");
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return std::unexpected(StepError(ctx, rc));
    SqlValue v;
    Column(stmt.get(), 0, Decl::kPlain, v);
    return v;
  }

  // Sets synchronous=NORMAL for the coming transaction, only in WAL mode (in the other journal
  // modes NORMAL can corrupt the file on a power failure) and only when the connection waits for
  // more now; RestoreSync puts the level back once the transaction has ended. The level cannot
  // change inside a transaction, so this runs before BEGIN.
  base::Status LowerSync(const base::Context& ctx) {
    auto mode = QueryOne(ctx, "PRAGMA journal_mode");
    if (!mode) return std::unexpected(mode.error());
    const auto* m = std::get_if<std::string>(&*mode);
    if (m == nullptr || (*m != "wal" && *m != "WAL")) return {};
    auto level = QueryOne(ctx, "PRAGMA synchronous");
    if (!level) return std::unexpected(level.error());
    const auto* n = std::get_if<std::int64_t>(&*level);
    if (n == nullptr || *n <= 1) return {};
    if (auto st = Run(ctx, "PRAGMA synchronous=NORMAL", {}, nullptr, nullptr); !st) return st;
    restore_sync_ = "PRAGMA synchronous=" + std::to_string(*n);
    return {};
  }
  void RestoreSync() {
    if (restore_sync_.empty()) return;
    if (Run(base::Context::Background(), restore_sync_, {}, nullptr, nullptr)) restore_sync_.clear();
  }

  // The cached statements of `text`, most recently used first.
  CachedText& Cached(std::string_view text) {
    if (auto it = index_.find(text); it != index_.end()) {
      texts_.splice(texts_.begin(), texts_, it->second);
      return *it->second;
    }
    if (texts_.size() >= kCachedTexts) {
      for (auto it = std::prev(texts_.end());; --it) {
        if (!it->Busy()) {
          index_.erase(it->text);
          texts_.erase(it);
          break;
        }
        if (it == texts_.begin()) break;
      }
    }
    texts_.emplace_front();
    CachedText& entry = texts_.front();
    entry.text = std::string(text);
    entry.highest_parameter = HighestParameter(entry.text);
    index_.emplace(entry.text, texts_.begin());
    return entry;
  }

  sqlite3* db_;
  std::string begin_;
  bool in_tx_ = false;
  bool finishing_ = false;
  std::string restore_sync_;  // while lowered for a transaction: the statement that restores it
  std::shared_ptr<Interrupter> interrupter_;
  std::list<CachedText> texts_;
  std::unordered_map<std::string_view, std::list<CachedText>::iterator> index_;
};

class SqliteRows final : public DriverRows {
 public:
  SqliteRows(SqliteConn* conn, Stmt stmt, const base::Context& ctx)
      : conn_(conn), stmt_(std::move(stmt)), ctx_(ctx) {
    const int n = sqlite3_column_count(stmt_.get());
    for (int i = 0; i < n; ++i) {
      columns_.emplace_back(sqlite3_column_name(stmt_.get(), i));
      decls_.push_back(DeclOf(stmt_.get(), i));
    }
    interrupt_ = conn_->InterruptOnDone(ctx_);
  }
  ~SqliteRows() override {
    interrupt_ = {};
    stmt_.reset();
  }
  const std::vector<std::string>& Columns() const override { return columns_; }
  base::Result<bool> Next(std::vector<SqlValue>& row) override {
    auto more = Step();
    if (!more || !*more) return more;
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) ValueAt(i, row[i]);
    return true;
  }

  bool InPlace() const override { return true; }
  base::Result<bool> Step() override {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_DONE) {
      stmt_.reset();
      return false;
    }
    if (rc != SQLITE_ROW) {
      auto err = conn_->StepError(ctx_, rc);
      stmt_.reset();
      return std::unexpected(err);
    }
    return true;
  }
  void ColumnsAt(std::span<ColumnView> out) const override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = View(i);
  }
  void ValueAt(std::size_t i, SqlValue& out) const override {
    Column(stmt_.get(), static_cast<int>(i), decls_[i], out);
  }

 private:
  // What Column would make of the column, where that is a plain integer, float or text.
  ColumnView View(std::size_t i) const {
    sqlite3_stmt* stmt = stmt_.get();
    const int n = static_cast<int>(i);
    ColumnView c;
    switch (sqlite3_column_type(stmt, n)) {
      case SQLITE_INTEGER:
        if (decls_[i] != Decl::kPlain) break;
        c.kind = ColumnView::Kind::kInt;
        c.i = sqlite3_column_int64(stmt, n);
        break;
      case SQLITE_FLOAT:
        c.kind = ColumnView::Kind::kFloat;
        c.f = sqlite3_column_double(stmt, n);
        break;
      case SQLITE_TEXT:
        if (decls_[i] == Decl::kTime) break;
        c.kind = ColumnView::Kind::kText;
        c.text = {reinterpret_cast<const char*>(sqlite3_column_text(stmt, n)),
                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, n))};
        break;
      default:
        break;
    }
    return c;
  }

  SqliteConn* conn_;
  Stmt stmt_;
  base::Context ctx_;
  std::vector<std::string> columns_;
  std::vector<Decl> decls_;
  base::DoneRegistration interrupt_;
};

base::Status SqliteConn::Run(const base::Context& ctx, std::string_view text, std::span<const SqlValue> args,
                             Stmt* last, ExecResult* result) {
  if (auto e = ctx.Err()) return std::unexpected(*e);
  CachedText& entry = Cached(text);
  if (entry.highest_parameter > static_cast<int>(args.size())) {
    return std::unexpected(ErrArgCount(entry.highest_parameter, args.size()));
  }
  auto interrupt = InterruptOnDone(ctx);
  const std::string& t = entry.text;
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < t.size(); ++k) {
    std::shared_ptr<CachedStmt> piece;
    if (k < entry.pieces.size()) {
      piece = entry.pieces[k];
    } else {
      if (entry.complete) break;
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      const int rc = sqlite3_prepare_v3(db_, t.data() + pos, static_cast<int>(t.size() - pos),
                                        SQLITE_PREPARE_PERSISTENT, &raw, &tail);
      if (rc != SQLITE_OK) return std::unexpected(StepError(ctx, rc));
      piece = std::make_shared<CachedStmt>();
      piece->stmt = raw;
      piece->tail = static_cast<std::size_t>(tail - t.data());
      entry.pieces.push_back(piece);
      if (piece->tail >= t.size()) entry.complete = true;
    }
    const std::size_t start = pos;
    pos = piece->tail;
    if (piece->stmt == nullptr) continue;  // only blanks or comments
    Stmt stmt;
    if (!piece->busy) {
      stmt = Stmt(std::move(piece));
    } else {
      // Open rows of this same text hold the cached one.
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v2(db_, t.data() + start, static_cast<int>(pos - start), &raw, nullptr);
      if (rc != SQLITE_OK) return std::unexpected(StepError(ctx, rc));
      stmt = Stmt(raw);
    }
    if (auto st = Bind(db_, stmt.get(), args); !st) return st;
    if (last != nullptr && OnlyTrivia(std::string_view(t).substr(pos))) {
      *last = std::move(stmt);
      return {};
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(StepError(ctx, rc));
    if (result != nullptr) {
      result->rows_affected = sqlite3_changes64(db_);
      result->last_insert_id = sqlite3_last_insert_rowid(db_);
    }
  }
  return {};
}

base::Result<std::unique_ptr<DriverRows>> SqliteConn::Query(const base::Context& ctx, std::string_view query,
                                                             std::span<const SqlValue> args) {
  Stmt last;
  if (auto st = Run(ctx, query, args, &last, nullptr); !st) return std::unexpected(st.error());
  if (!last) return base::Fail("sql: query has no statement");
  return std::unique_ptr<DriverRows>(new SqliteRows(this, std::move(last), ctx));
}

struct Options {
  std::string path;
  std::string journal_mode;
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
  std::optional<bool> foreign_keys;
  std::string begin = "BEGIN";
};

base::Result<Options> ParseDataSource(std::string_view dsn) {
  Options o;
  std::string_view rest = dsn;
  if (rest.starts_with("file:")) rest.remove_prefix(5);
  const auto q = rest.find('?');
  o.path = std::string(rest.substr(0, q));
  if (o.path.empty()) return base::Fail("sqlite3: empty database path");
  if (q == std::string_view::npos) return o;
  std::string_view query = rest.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view kv = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = kv.find('=');
    const std::string_view key = kv.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : kv.substr(eq + 1);
    if (key == "_journal_mode" || key == "_journal") {
      for (char c : value) {
        if (!std::isalpha(static_cast<unsigned char>(c))) return base::Fail("sqlite3: bad _journal_mode");
      }
      o.journal_mode = std::string(value);
    } else if (key == "_busy_timeout" || key == "_timeout") {
      int ms = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec != std::errc() || ptr != value.data() + value.size() || ms < 0) {
        return base::Fail("sqlite3: bad _busy_timeout");
      }
      o.busy_timeout_ms = ms;
    } else if (key == "_foreign_keys" || key == "_fk") {
      o.foreign_keys = value == "1" || value == "true" || value == "on";
    } else if (key == "_txlock") {
      if (value == "immediate") o.begin = "BEGIN IMMEDIATE";
      else if (value == "exclusive") o.begin = "BEGIN EXCLUSIVE";
      else if (value == "deferred") o.begin = "BEGIN";
      else return base::Fail("sqlite3: bad _txlock");
    }
    // "cache" and unknown options are accepted and ignored.
  }
  return o;
}

class SqliteConnector final : public Connector {
 public:
  explicit SqliteConnector(Options o) : o_(std::move(o)) {}
  base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) override {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(o_.path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      base::Error err = SqliteError(db, rc);
      sqlite3_close_v2(db);
      return std::unexpected(err);
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, o_.busy_timeout_ms);
    // Temporary tables (the import's working tables, the writes' scratch tables) stay in memory
    // instead of a file created and deleted again and again.
    sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    auto conn = std::make_unique<SqliteConn>(db, o_.begin);
    if (!o_.journal_mode.empty()) {
      if (auto st = SetJournalMode(ctx, *conn); !st) return std::unexpected(st.error());
    }
    if (o_.foreign_keys) {
      if (auto st = conn->Exec(ctx, *o_.foreign_keys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF", {});
          !st) {
        return std::unexpected(st.error());
      }
    }
    return std::unique_ptr<DriverConn>(std::move(conn));
  }

 private:
  // Two connections switching a brand-new file to WAL at the same moment can meet "database is
  // locked": the busy handler does not cover the switch, so it is retried here within the same
  // busy timeout.
  base::Status SetJournalMode(const base::Context& ctx, SqliteConn& conn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o_.busy_timeout_ms);
    for (;;) {
      auto rows = conn.Query(ctx, "PRAGMA journal_mode=" + o_.journal_mode, {});
      base::Status st;
      if (!rows) {
        st = std::unexpected(rows.error());
      } else {
        std::vector<SqlValue> row;
        for (;;) {
          auto more = (*rows)->Next(row);
          if (!more) {
            st = std::unexpected(more.error());
            break;
          }
          if (!*more) break;
        }
      }
      if (st || sqlite3_errcode(conn.db()) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return st;
      if (ctx.WaitFor(std::chrono::milliseconds(kJournalRetryMs))) return std::unexpected(*ctx.Err());
    }
  }

  Options o_;
};

class SqliteDriver final : public Driver {
 public:
  base::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view data_source) override {
    auto o = ParseDataSource(data_source);
    if (!o) return std::unexpected(o.error());
    return std::unique_ptr<Connector>(new SqliteConnector(std::move(*o)));
  }
};

}  // namespace

std::shared_ptr<Driver> NewSqliteDriver() { return std::make_shared<SqliteDriver>(); }

}  // namespace sql
