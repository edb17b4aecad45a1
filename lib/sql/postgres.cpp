#include "lib/sql/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/base/strconv.h"
#include "lib/sql/sql.h"

namespace sql {
namespace {

// Type oids of the built-in types we convert (pg_type.h).
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kDateOid = 1082, kTimestampOid = 1114, kTimestamptzOid = 1184;

std::string ParamText(const SqlValue& v) {
  if (auto* iv = std::get_if<std::int64_t>(&v)) return std::to_string(*iv);
  if (auto* dv = std::get_if<double>(&v)) return base::FormatFloat(*dv, 'g', -1, 64);
  if (auto* bv = std::get_if<bool>(&v)) return *bv ? "true" : "false";
  if (auto* sv = std::get_if<std::string>(&v)) return *sv;
  if (auto* blob = std::get_if<base::SqlBlob>(&v)) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\\x";
    for (unsigned char c : blob->bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  if (auto* tv = std::get_if<base::Time>(&v)) return tv->Format("2006-01-02 15:04:05.999999999-07:00");
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SqlValue ColumnValue(const PGresult* res, int row, int col) {
  if (PQgetisnull(res, row, col)) return nullptr;
  const std::string_view text(PQgetvalue(res, row, col), static_cast<std::size_t>(PQgetlength(res, row, col)));
  switch (PQftype(res, col)) {
    case kBoolOid:
      return text == "t";
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && p == text.data() + text.size()) return v;
      return std::string(text);
    }
    case kFloat4Oid:
    case kFloat8Oid: {
      if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
      if (text == "Infinity") return std::numeric_limits<double>::infinity();
      if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
      double v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && p == text.data() + text.size()) return v;
      return std::string(text);
    }
    case kByteaOid: {
      if (text.starts_with("\\x") && text.size() % 2 == 0) {
        std::string bytes;
        bytes.reserve(text.size() / 2 - 1);
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
          const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
          if (hi < 0 || lo < 0) return base::SqlBlob{std::string(text)};
          bytes += static_cast<char>(hi * 16 + lo);
        }
        return base::SqlBlob{std::move(bytes)};
      }
      return base::SqlBlob{std::string(text)};
    }
    case kDateOid:
      if (auto t = base::TryParseTime("2006-01-02", text)) return *t;
      return std::string(text);
    case kTimestampOid:
      if (auto t = base::TryParseTime("2006-01-02 15:04:05", text)) return *t;
      return std::string(text);
    case kTimestamptzOid: {
      // The server writes the offset as +03, +05:30 or +03:00:00 depending on the zone.
      for (std::string_view layout : {"2006-01-02 15:04:05-07", "2006-01-02 15:04:05-07:00", "2006-01-02 15:04:05-07:00:00"}) {
        if (auto t = base::TryParseTime(layout, text)) return *t;
      }
      return std::string(text);
    }
    default:
      return std::string(text);
  }
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

base::Error ServerError(const PGresult* res, PGconn* conn) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (message == nullptr) {
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return base::Error(text.empty() ? "postgres: unknown failure" : text);
  }
  std::string text = std::string(severity ? severity : "ERROR") + ": " + message;
  if (code != nullptr) text += std::string(" (SQLSTATE ") + code + ")";
  base::Error err(std::move(text));
  if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL); detail != nullptr && *detail) {
    err = err.WithDetail(detail);
  }
  return err;
}

class PgRows final : public DriverRows {
 public:
  explicit PgRows(Result res) : res_(std::move(res)) {
    const int n = PQnfields(res_.get());
    for (int i = 0; i < n; ++i) columns_.emplace_back(PQfname(res_.get(), i));
    rows_ = PQntuples(res_.get());
  }
  const std::vector<std::string>& Columns() const override { return columns_; }
  base::Result<bool> Next(std::vector<SqlValue>& row) override {
    if (next_ >= rows_) return false;
    row.resize(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) row[c] = ColumnValue(res_.get(), next_, static_cast<int>(c));
    ++next_;
    return true;
  }

 private:
  Result res_;
  std::vector<std::string> columns_;
  int rows_ = 0;
  int next_ = 0;
};

// Enough reads to see a final message and the end of the stream behind it.
constexpr int kIdleReads = 4;

class PgConn final : public DriverConn {
 public:
  explicit PgConn(PGconn* conn) : conn_(conn) {
    // Server notices (a backend's farewell among them) are not ours to print.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~PgConn() override { PQfinish(conn_); }

  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                   std::span<const SqlValue> args) override {
    auto res = Run(ctx, query, args);
    if (!res) return std::unexpected(res.error());
    return std::unique_ptr<DriverRows>(new PgRows(std::move(*res)));
  }
  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                std::span<const SqlValue> args) override {
    auto res = Run(ctx, statement, args);
    if (!res) return std::unexpected(res.error());
    ExecResult out;
    const char* n = PQcmdTuples(res->get());
    if (n != nullptr && *n) out.rows_affected = std::strtoll(n, nullptr, 10);
    return out;
  }
  base::Status Begin(const base::Context& ctx, const TxOptions&) override {
    auto res = Run(ctx, "BEGIN", {});
    if (!res) return std::unexpected(res.error());
    return {};
  }
  base::Status Commit() override {
    auto res = Run(base::Context(), "COMMIT", {});
    if (!res) return std::unexpected(res.error());
    return {};
  }
  base::Status Rollback() override {
    auto res = Run(base::Context(), "ROLLBACK", {});
    if (!res) return std::unexpected(res.error());
    return {};
  }
  bool Valid() override {
    // Reads whatever the server sent while the connection sat idle, without blocking: a
    // terminated backend leaves its last message and then the end of the stream, which libpq
    // notices only on a read after the message.
    for (int reads = 0; reads < kIdleReads; ++reads) {
      pollfd pfd{PQsocket(conn_), POLLIN, 0};
      if (pfd.fd < 0 || ::poll(&pfd, 1, 0) < 0) return false;
      if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
      if (PQconsumeInput(conn_) != 1) return false;
    }
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }
  bool Broken() const override {
    return PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE;
  }

 private:
  base::Result<Result> Run(const base::Context& ctx, std::string_view text, std::span<const SqlValue> args) {
    if (auto e = ctx.Err()) return std::unexpected(*e);
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(args.size());
    for (const SqlValue& v : args) texts.push_back(ParamText(v));
    for (std::size_t i = 0; i < args.size(); ++i) {
      values.push_back(std::holds_alternative<std::nullptr_t>(args[i]) ? nullptr : texts[i].c_str());
    }
    // A statement cancelled from another thread comes back as a server error; report the
    // context's reason instead.
    // The callback owns the cancel handle with us: dropping the registration does not wait for a
    // callback that has already started on the cancelling thread.
    std::shared_ptr<PGcancel> cancel(PQgetCancel(conn_), [](PGcancel* c) {
      if (c != nullptr) PQfreeCancel(c);
    });
    base::DoneRegistration reg;
    if (cancel != nullptr) {
      reg = ctx.OnDone([cancel] {
        char buf[256];
        PQcancel(cancel.get(), buf, sizeof buf);
      });
    }
    const std::string query(text);
    // Without parameters the simple protocol runs a text of several statements, as psql would.
    Result res(values.empty() ? PQexec(conn_, query.c_str())
                              : PQexecParams(conn_, query.c_str(), static_cast<int>(values.size()), nullptr,
                                             values.data(), nullptr, nullptr, 0));
    reg = {};
    const ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return res;
    if (auto e = ctx.Err()) return std::unexpected(*e);
    return std::unexpected(ServerError(res.get(), conn_));
  }

  PGconn* conn_;
};

// How long opening a connection may take when the connection text sets no connect_timeout.
constexpr std::chrono::seconds kDefaultConnectTimeout{10};
// The longest one wait on the socket lasts, so an ended context (cancelled or past its
// deadline) is noticed promptly.
constexpr std::chrono::milliseconds kConnectSlice{50};

std::string ConnMessage(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class PgConnector final : public Connector {
 public:
  PgConnector(std::string dsn, std::optional<std::chrono::seconds> timeout)
      : dsn_(std::move(dsn)), timeout_(timeout) {}

  // Opened without blocking: a server that accepts and never answers holds the caller only
  // until its context ends or the connect timeout passes, not for as long as the socket lives.
  base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) override {
    if (auto e = ctx.Err()) return std::unexpected(e->Wrap("connect"));
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectStart(dsn_.c_str()), PQfinish);
    if (!conn) return base::Fail("connect: out of memory");
    if (PQstatus(conn.get()) == CONNECTION_BAD) return Refused(conn.get());
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (timeout_) deadline = Clock::now() + *timeout_;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
      if (st == PGRES_POLLING_FAILED) return Refused(conn.get());
      if (auto e = ctx.Err()) return std::unexpected(e->Wrap("connect"));
      const auto now = Clock::now();
      Clock::duration wait = kConnectSlice;
      if (deadline) {
        if (now >= *deadline) return base::Fail("connect: failed to connect to server: timeout");
        wait = std::min<Clock::duration>(*deadline - now, kConnectSlice);
      }
      pollfd pfd{PQsocket(conn.get()), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      if (pfd.fd < 0) return Refused(conn.get());
      const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
      const int rc = ::poll(&pfd, 1, ms);
      if (rc < 0 && errno != EINTR) return base::Fail(std::string("connect: poll: ") + std::strerror(errno));
      if (rc <= 0) continue;
      st = PQconnectPoll(conn.get());
    }
    return std::unique_ptr<DriverConn>(new PgConn(conn.release()));
  }

 private:
  static std::unexpected<base::Error> Refused(PGconn* conn) {
    return base::Fail("connect: failed to connect to server: " + ConnMessage(conn));
  }

  std::string dsn_;
  std::optional<std::chrono::seconds> timeout_;  // none: only the context limits the wait
};

class PgDriver final : public Driver {
 public:
  base::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view data_source) override {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(std::string(data_source).c_str(), &err);
    if (opts == nullptr) {
      // libpq's message quotes pieces of the connection text, which may hold the password.
      if (err) PQfreemem(err);
      return base::Fail("postgres: invalid connection string");
    }
    std::optional<std::chrono::seconds> timeout = kDefaultConnectTimeout;
    for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
      if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr || *o->val == 0) continue;
      int sec = 0;
      const std::string_view v(o->val);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), sec);
      if (ec != std::errc() || end != v.data() + v.size()) {
        PQconninfoFree(opts);
        return base::Fail("postgres: invalid connect_timeout");
      }
      // As libpq reads it: zero or less waits without a limit of its own.
      if (sec <= 0) timeout.reset();
      else timeout = std::chrono::seconds(sec);
    }
    PQconninfoFree(opts);
    return std::unique_ptr<Connector>(new PgConnector(std::string(data_source), timeout));
  }
};

}  // namespace

void RegisterPostgres() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto driver = std::make_shared<PgDriver>();
    Register("postgres", driver);
    Register("pgx", driver);
  });
}

}  // namespace sql
