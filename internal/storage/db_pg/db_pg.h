#pragma once
// The online store: every operation of the store interface over an operator's PostgreSQL shard
// (or over the substitute "nodb" pool, which lets only its skip-listed statements through),
// each calling one server-side function in the schema ulvo, bo or pwa. The operations are
// spread over files by area (see internal/db_qxrbo/db_qxrbo.h); the helpers below are the
// common way they call their functions.
//
// An operation, for example (arguments in the function's order; lists as JsonText or the
// array forms below, never bytes):
//
//   db_qxrbo::Out_t<db_qxrbo::List<models::Tb_doc_t>> QXRBO_t::RO_tb_out_doc_get_all(const base::Context& ctx,
//                                                                                     null::Int64 office) {
//     const base::SqlValue args[] = {office.Value()};
//     return ReadList<models::Tb_doc_t>(ctx, DB, "ulvo.tb_out_doc_get_all",
//                                       "transfer_box_id, shk_id, shk_type_id, dt, employee_id",
//                                       "ulvo.tb_out_doc_get_all", args,
//                                       [](models::Tb_doc_t& r, db_qxrbo::RowView row) {
//                                         return db_qxrbo::ScanRow(row, r.Transfer_box_id, r.Shk_id, ...);
//                                       });
//   }
//   base::Status QXRBO_t::RW_tb_out_del(const base::Context& ctx, null::Int64 office, null::Int64 box) {
//     const base::SqlValue args[] = {office.Value(), box.Value()};
//     return Write(ctx, DB, "ulvo.tb_out_del", "ulvo.tb_out_del", args);
//   }
//
// Its stand-in for the tests goes into testdata/standins_<area>.sql (see pgtest/pgtest.h).
//
// A QXRBO_t is made afresh for each back-end list and holds only the database entry; any
// number of threads may call one value at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_qxrbo/rows.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"

namespace db_pg {

class QXRBO_t final : public db_qxrbo::QXRBO {
 public:
  explicit QXRBO_t(db_qxrbo::DbEntry_t db) : DB(std::move(db)) {}

  db_qxrbo::DbEntry_t DB;  // the shard's pool and the host its calls are described under

#include "internal/db_qxrbo/qxrbo_overrides.inc"  // every operation of the interface
};

// ---- Helpers of the online operations (for the area files of this package) ----

using Row = std::vector<base::SqlValue>;

// "<function>($1, $2, ..., $n)": the call of a server function with n placeholders.
std::string CallText(std::string_view function, std::size_t n);

// An online read: "select <columns> from <function>($1, ..., $n)" with n = the number of
// arguments, described and counted under the entry's host and the function's name. A query or
// row failure is logged as "<label> <error> <description>" (level by logs::GetLogCtx, ERROR by
// default) and returned; rows handed to `row` before a failure stay with the caller; the end
// of the rows is returned without a log line.
base::Status Read(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view function,
                  std::string_view columns, std::string_view label, std::span<const base::SqlValue> args,
                  const std::function<base::Status(const Row&)>& row);

// The same for a whole statement given as text, described and counted under `name`.
base::Status ReadStatement(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view name,
                           std::string_view statement, std::string_view label, std::span<const base::SqlValue> args,
                           const std::function<base::Status(const Row&)>& row);

// An online write: "select <function>($1, ..., $n)" through ExecContext; a failure is logged
// as for reads and returned.
base::Status Write(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view function,
                   std::string_view label, std::span<const base::SqlValue> args);

template <class Rec>
using ScanArg = std::type_identity_t<db_qxrbo::ScanFn<Rec>>;

// Each row into a new record by `scan`; the list stays absent without rows. On a failure the
// records read before it come back with the error.
template <class Rec>
db_qxrbo::Out_t<db_qxrbo::List<Rec>> ReadList(const base::Context& ctx, const db_qxrbo::DbEntry_t& db,
                                              std::string_view function, std::string_view columns,
                                              std::string_view label, std::span<const base::SqlValue> args,
                                              const ScanArg<Rec>& scan) {
  db_qxrbo::Out_t<db_qxrbo::List<Rec>> out;
  auto st = Read(ctx, db, function, columns, label, args,
                 [&](const Row& r) { return db_qxrbo::AppendRow(out.value, r, scan); });
  if (!st) out.err = st.error();
  return out;
}

// As ReadList into a plain list (empty without rows), for the results models names as vectors.
template <class Rec>
db_qxrbo::Out_t<std::vector<Rec>> ReadVector(const base::Context& ctx, const db_qxrbo::DbEntry_t& db,
                                             std::string_view function, std::string_view columns,
                                             std::string_view label, std::span<const base::SqlValue> args,
                                             const ScanArg<Rec>& scan) {
  db_qxrbo::Out_t<std::vector<Rec>> out;
  auto st = Read(ctx, db, function, columns, label, args,
                 [&](const Row& r) { return db_qxrbo::AppendRow(out.value, r, scan); });
  if (!st) out.err = st.error();
  return out;
}

// A read of one value: each row into a new record, the value is that of the last row read.
template <class Rec>
db_qxrbo::Out_t<Rec> ReadOne(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view function,
                             std::string_view columns, std::string_view label, std::span<const base::SqlValue> args,
                             const ScanArg<Rec>& scan) {
  db_qxrbo::Out_t<Rec> out;
  auto st = Read(ctx, db, function, columns, label, args,
                 [&](const Row& r) { return db_qxrbo::AssignRow(out.value, r, scan); });
  if (!st) out.err = st.error();
  return out;
}

// Parameters in the forms the server functions take. Absent lists bind NULL.
base::SqlValue IntArray(const std::optional<std::vector<std::int64_t>>& list);  // "{1,2,3}"
base::SqlValue TextArray(const std::optional<std::vector<std::string>>& list);  // {"a","b"}, quoted
// A JSON argument as text: bytes would reach the server as bytea.
base::SqlValue JsonText(base::SqlValue v);

}  // namespace db_pg
