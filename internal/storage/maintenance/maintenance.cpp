#include "internal/storage/maintenance/maintenance.h"

#include "internal/storage/db_sqlite/db_sqlite.h"

namespace maintenance {

// The health message is an insert that yields no row, so running it as a check passes unless
// the insert fails; it needs no transaction of its own.
base::Status Png(const base::Context& ctx, sql::DB& db) { return db_sqlite::SqlCheck(ctx, db, kPngFile, {}); }

base::Status PositionRequery(const base::Context& ctx, sql::DB& db) {
  return db_sqlite::SqlCreate(ctx, db, kPositionRequeryFile, {});
}

base::Status PurgeTables(const base::Context& ctx, sql::DB& db) {
  return db_sqlite::SqlCreate(ctx, db, kPurgeTablesFile, {});
}

}  // namespace maintenance
