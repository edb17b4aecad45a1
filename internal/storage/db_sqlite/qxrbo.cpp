/*
 * Puts one guard in front of each way the local store reaches SQLite: a helper first refuses an
 * entry without a pool, then dereferences it and hands the call to the layer that runs the SQL.
 * The operations pass their arguments and row callbacks through these helpers, and the schema
 * version read uses the one that takes statement text. Nothing is kept between calls, and the
 * callbacks run before a helper returns, so they may capture the caller's locals by reference.
 */
#include "internal/storage/db_sqlite/qxrbo.h"

#include <string>

#include "internal/logs/logs.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/storage.h"

namespace db_sqlite {
namespace {

// The host every local call is described and counted under.
constexpr std::string_view kHost = "localhost";

using storage::LogFailure;

// An entry without a pool is a configuration fault; answering it beats a null dereference.
base::Status NeedPool(const db_qxrbo::DbEntry_t& db) {
  if (!db.DB) return base::Fail("db_sqlite: no database pool");
  return {};
}

}  // namespace

base::Status Read(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view file,
                  std::string_view label, std::span<const base::SqlValue> args,
                  const std::function<base::Status(const Row&)>& row) {
  // Must precede the dereference of the pool below; on refusal the row callback is never called.
  if (auto st = NeedPool(db); !st) return st;
  return SqlRead(ctx, *db.DB, file, label, args, row);
}

base::Status ReadInPlace(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view file,
                         std::string_view label, std::span<const base::SqlValue> args,
                         const std::function<base::Status(const sql::Rows&)>& row) {
  if (auto st = NeedPool(db); !st) return st;
  return SqlReadInPlace(ctx, *db.DB, file, label, args, row);
}

base::Status ReadStatement(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view name,
                           std::string_view statement, std::string_view label, std::span<const base::SqlValue> args,
                           const std::function<base::Status(const Row&)>& row) {
  // The fixed statement skips the query file lookup, so host and name, which describe the call,
  // are given here explicitly.
  if (auto st = NeedPool(db); !st) return st;
  return storage::ReadRows(ctx, *db.DB, kHost, name, statement, args, label, row);
}

base::Status Write(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view check,
                   std::string_view create, std::span<const base::SqlValue> args) {
  // Refused here, neither the check nor the create file is run.
  if (auto st = NeedPool(db); !st) return st;
  return SqlCheckCreate(ctx, *db.DB, check, create, args);
}

// ---- Common operations ----

db_qxrbo::Out_t<models::Db_version_t> QXRBO_t::RO_db_version(const base::Context& ctx) {
  // An empty table gives a default record without an error, so a caller cannot tell it from a
  // stored zero version by the error alone.
  db_qxrbo::Out_t<models::Db_version_t> out;
  auto st = ReadStatement(
      ctx, DB, "db_version", "select version, dirty from schema_migrations", "db_version", {}, [&](const Row& r) {
        return db_qxrbo::AssignRow<models::Db_version_t>(
            out.value, r,
            [](models::Db_version_t& v, db_qxrbo::RowView row) { return db_qxrbo::ScanRow(row, v.Version, v.Dirty); });
      });
  // The value is left as it stands, so callers must look at the error first.
  if (!st) out.err = st.error();
  return out;
}

}  // namespace db_sqlite
