/*
 * Builds the text of PostgreSQL function calls with numbered placeholders and runs them through
 * the shared storage layer. A read by function name becomes a whole statement and goes on to
 * ReadStatement, which hands over the rows one by one; a write looks only at success or failure.
 * Both check for a pool before using it. The array and JSON helpers turn arguments into text the
 * server can parse, and are applied by the caller before the arguments are passed in.
 */
#include "internal/storage/db_pg/db_pg.h"

#include "internal/logs/logs.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/storage.h"

namespace db_pg {
namespace {

using storage::LogFailure;

// An entry without a pool is a configuration fault; answering it beats a null dereference.
base::Status NeedPool(const db_qxrbo::DbEntry_t& db) {
  if (!db.DB) return base::Fail("db_pg: no database pool");
  return {};
}

}  // namespace

// The name goes into the statement as it stands, so it must be a fixed one from the code; values
// travel only through the placeholders. These count from 1, and n = 0 gives "f()".
std::string CallText(std::string_view function, std::size_t n) {
  std::string s(function);
  s += '(';
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) s += ", ";
    s += '$';
    s += std::to_string(i);
  }
  s += ')';
  return s;
}

base::Status ReadStatement(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view name,
                           std::string_view statement, std::string_view label, std::span<const base::SqlValue> args,
                           const std::function<base::Status(const Row&)>& row) {
  if (auto st = NeedPool(db); !st) return st;
  return storage::ReadRows(ctx, *db.DB, db.Host, name, statement, args, label, row);
}

base::Status Read(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view function,
                  std::string_view columns, std::string_view label, std::span<const base::SqlValue> args,
                  const std::function<base::Status(const Row&)>& row) {
  // The placeholder count is taken from the arguments themselves, so the two cannot drift apart.
  // The column list is pasted in unquoted, like the function name.
  const std::string statement = "select " + std::string(columns) + " from " + CallText(function, args.size());
  return ReadStatement(ctx, db, function, statement, label, args, row);
}

base::Status Write(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view function,
                   std::string_view label, std::span<const base::SqlValue> args) {
  if (auto st = NeedPool(db); !st) return st;
  const std::string statement = "select " + CallText(function, args.size());
  auto call = storage::ExecContext(ctx, *db.DB, db.Host, function, statement, args);
  if (!call.result) {
    LogFailure(ctx, label, call.result.error(), call.description);
    return std::unexpected(call.result.error());
  }
  return {};
}

base::SqlValue IntArray(const std::optional<std::vector<std::int64_t>>& list) {
  // An absent list binds NULL while an empty one gives "{}", so the server function can tell the
  // two apart.
  if (!list) return nullptr;
  std::string s = "{";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) s += ',';
    s += std::to_string((*list)[i]);
  }
  s += '}';
  return s;
}

base::SqlValue TextArray(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  // Every element quoted, so commas, braces, blanks and the word NULL stay plain text.
  std::string s = "{";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) s += ',';
    s += '"';
    for (char c : (*list)[i]) {
      // Inside a quoted element only the quote and the backslash need escaping: a"b\c becomes
      // "a\"b\\c".
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  s += '}';
  return s;
}

base::SqlValue JsonText(base::SqlValue v) {
  // The parameter is a copy of its own, so its bytes can be moved out. A value of another kind,
  // NULL included, passes through unchanged.
  if (auto* b = std::get_if<base::SqlBlob>(&v)) return std::move(b->bytes);
  return v;
}

// ---- Common operations ----

db_qxrbo::Out_t<models::Db_version_t> QXRBO_t::RO_db_version(const base::Context& ctx) {
  db_qxrbo::Out_t<models::Db_version_t> out;
  auto st = ReadStatement(ctx, DB, "db_version", "select version, dirty from schema_migrations", "db_version", {},
                          [&](const Row& r) {
                            // Each row replaces the one before, so the last row read wins. An
                            // empty table is no error and leaves the version null.
                            return db_qxrbo::AssignRow<models::Db_version_t>(
                                out.value, r, [](models::Db_version_t& v, db_qxrbo::RowView row) {
                                  return db_qxrbo::ScanRow(row, v.Version, v.Dirty);
                                });
                          });
  if (!st) out.err = st.error();
  return out;
}

}  // namespace db_pg
