/*
 * Answers SQL by the text of the statement alone. Opening a data source turns its query values
 * into one regular expression, which the connector shares with each connection it makes. A
 * connection asks it in Query and Exec: a match gives an empty result, a miss gives the "NODB"
 * error, and transaction calls succeed without asking. The log hook is one unguarded global for
 * the whole driver, so it has to be set before pools are used from several threads.
 */
#include "internal/nodb/nodb.h"

#include <re2/re2.h>

#include <mutex>

#include "lib/sql/sql.h"

namespace nodb {
namespace {

logger::LogFunc_t g_log;

struct Pattern {
  std::unique_ptr<RE2> re;  // null: matches nothing
  bool Matches(std::string_view text) const {
    // The match is unanchored, so "uio_set" accepts "select ulvo.uio_set($1)" and any longer name
    // that contains it.
    return re && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
  }
};

class EmptyRows final : public sql::DriverRows {
 public:
  const std::vector<std::string>& Columns() const override {
    g_log("NODB: rows.Columns");
    static const std::vector<std::string> kNone;
    return kNone;
  }
  base::Result<bool> Next(std::vector<base::SqlValue>&) override {
    g_log("NODB: rows.Next");
    // False without an error means the end of the rows, so the caller's row buffer stays
    // untouched.
    return false;
  }
  ~EmptyRows() override { g_log("NODB: rows.Close"); }
};

class Conn final : public sql::DriverConn {
 public:
  explicit Conn(std::shared_ptr<const Pattern> p) : pattern_(std::move(p)) {}
  ~Conn() override { g_log("NODB: conn.Close"); }
  base::Result<std::unique_ptr<sql::DriverRows>> Query(const base::Context&, std::string_view query,
                                                        std::span<const base::SqlValue>) override {
    g_log("NODB: conn.QueryContext: %v", std::string(query));
    if (!pattern_->Matches(query)) return std::unexpected(ErrNoDb());
    return std::unique_ptr<sql::DriverRows>(new EmptyRows());
  }
  base::Result<sql::ExecResult> Exec(const base::Context&, std::string_view statement,
                                     std::span<const base::SqlValue>) override {
    g_log("NODB: conn.ExecContext: %v", std::string(statement));
    if (!pattern_->Matches(statement)) return std::unexpected(ErrNoDb());
    return sql::ExecResult{};
  }
  base::Status Begin(const base::Context&, const sql::TxOptions&) override {
    g_log("NODB: conn.BeginTx");
    return {};
  }
  base::Status Commit() override {
    g_log("NODB: tx.Commit");
    return {};
  }
  base::Status Rollback() override {
    g_log("NODB: tx.Rollback");
    return {};
  }

 private:
  // Shared and const: the compiled expression outlives the connector if a connection still needs
  // it, and matching does not change it.
  std::shared_ptr<const Pattern> pattern_;
};

class Connector final : public sql::Connector {
 public:
  explicit Connector(std::shared_ptr<const Pattern> p) : pattern_(std::move(p)) {}
  base::Result<std::unique_ptr<sql::DriverConn>> Connect(const base::Context&) override {
    g_log("NODB: connector.Connect");
    return std::unique_ptr<sql::DriverConn>(new Conn(pattern_));
  }

 private:
  std::shared_ptr<const Pattern> pattern_;
};

class Driver final : public sql::Driver {
 public:
  base::Result<std::unique_ptr<sql::Connector>> OpenConnector(std::string_view data_source) override {
    g_log("NODB: driver.OpenConnector: %v", std::string(data_source));
    auto joined = ParseName(data_source);
    if (!joined) return std::unexpected(joined.error());
    // Without values the expression stays null and matches nothing; compiling "" instead would
    // match every statement.
    auto pattern = std::make_shared<Pattern>();
    if (!joined->empty()) {
      pattern->re = std::make_unique<RE2>(*joined, RE2::Quiet);
      // RE2 reports a bad expression through ok() and does not throw, so checking here makes the
      // opening fail and not a later statement.
      if (!pattern->re->ok()) return base::Fail("error parsing regexp: " + pattern->re->error());
    }
    return std::unique_ptr<sql::Connector>(new Connector(std::move(pattern)));
  }
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query component, '+' read as a blank.
base::Result<std::string> Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // An escape cut off by the end of the text yields -1 and is refused like a wrong digit.
      // "%7C" gives 7 and 12, so 7 * 16 + 12 = 124, the character '|'.
      const int hi = i + 1 < s.size() ? Hex(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        const std::size_t n = std::min<std::size_t>(3, s.size() - i);
        return base::Fail("invalid URL escape \"" + std::string(s.substr(i, n)) + "\"");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

const base::Error& ErrNoDb() {
  static const base::Error kErr("NODB");
  return kErr;
}

void SetLog(logger::LogFunc_t log) { g_log = log; }

base::Result<std::string> ParseName(std::string_view data_source) {
  std::string joined;
  bool first = true;
  std::string_view rest = data_source;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) return base::Fail("invalid semicolon separator in query");
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // The key is decoded only to refuse bad escapes; its name has no influence on the pattern.
    if (auto key = Unescape(pair.substr(0, eq)); !key) return std::unexpected(key.error());
    auto value = Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    // An empty alternative would match every statement, as an empty pattern would.
    if (value->empty()) continue;
    if (!first) joined += '|';
    // Values are joined unquoted after decoding, so they act as regular expressions and a decoded
    // '|' adds another alternative.
    joined += *value;
    first = false;
  }
  return joined;
}

void Register() {
  static std::once_flag once;
  // Repeated calls are harmless: only the first one reaches the SQL layer.
  std::call_once(once, [] { sql::Register("nodb", std::make_shared<Driver>()); });
}

}  // namespace nodb
