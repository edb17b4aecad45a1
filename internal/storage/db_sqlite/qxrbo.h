#pragma once
// The local store: every operation of the store interface over the office's SQLite file, each
// running its embedded query files (db_sqlite.h). The operations are spread over files by area
// (see internal/db_qxrbo/db_qxrbo.h); the helpers below are the common way they read and write.
//
// An operation, for example (arguments in the order the query file numbers them):
//
//   db_qxrbo::Out_t<db_qxrbo::List<models::Tb_doc_t>> QXRBO_t::RO_tb_out_doc_get_all(const base::Context& ctx,
//                                                                                     null::Int64) {
//     return ReadList<models::Tb_doc_t>(ctx, DB, "queries/tb_out_doc_get_all_v001", "tb_out_doc_get_all", {},
//                                       [](models::Tb_doc_t& r, db_qxrbo::RowView row) {
//                                         return db_qxrbo::ScanRow(row, r.Transfer_box_id, r.Shk_id, ...);
//                                       });
//   }
//   base::Status QXRBO_t::RW_tb_out_del(const base::Context& ctx, null::Int64, null::Int64 box) {
//     const base::SqlValue args[] = {box.Value()};
//     return Write(ctx, DB, "", "queries/tb_out_del_v001", args);
//   }
//
// A QXRBO_t is made afresh for each back-end list and holds only the database entry; any
// number of threads may call one value at once.
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_qxrbo/item_stream.h"
#include "internal/db_qxrbo/rows.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"

namespace db_sqlite {

class QXRBO_t final : public db_qxrbo::QXRBO, public db_qxrbo::ItemStream_t {
 public:
  explicit QXRBO_t(db_qxrbo::DbEntry_t db) : DB(std::move(db)) {}

  db_qxrbo::DbEntry_t DB;  // the entry's pool runs the query files; its host is not used

#include "internal/db_qxrbo/qxrbo_overrides.inc"  // every operation of the interface

  // Each row straight from the statement into one record at a time.
  base::Status RO_sio_get_by_location_each(const base::Context& ctx, null::Int64 office, null::Int64 location_id,
                                           null::Int64 location_type, const Each& each) override;
  base::Status RO_sio_get_all_each(const base::Context& ctx, null::Int64 office, null::String customer,
                                   const std::optional<std::vector<std::int64_t>>& location_types,
                                   null::String search, const Each& each) override;
};

// ---- Helpers of the local operations (for the area files of this package) ----

using Row = std::vector<base::SqlValue>;

// A local read: the first piece of the query file `file`, with the host "localhost" and the
// loaded file's name. A load failure is returned without a log line; a query or row failure is
// logged as "<label> <error> <description>" (level by logs::GetLogCtx, ERROR by default) and
// returned; the rows handed to `row` before a failure stay with the caller.
base::Status Read(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view file,
                  std::string_view label, std::span<const base::SqlValue> args,
                  const std::function<base::Status(const Row&)>& row);

// The same with each row handed over in place (sql::Rows::Step), for reads of many rows whose
// columns go straight into records (db_qxrbo::ScanRow of the rows).
base::Status ReadInPlace(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view file,
                         std::string_view label, std::span<const base::SqlValue> args,
                         const std::function<base::Status(const sql::Rows&)>& row);

// The same for a fixed statement (not a query file), described and counted under `name`.
base::Status ReadStatement(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view name,
                           std::string_view statement, std::string_view label, std::span<const base::SqlValue> args,
                           const std::function<base::Status(const Row&)>& row);

// Each row into a new record by `scan`, appended in row order; the list stays absent without
// rows. On a failure the records read before it come back with the error.
template <class Rec>
db_qxrbo::Out_t<db_qxrbo::List<Rec>> ReadList(const base::Context& ctx, const db_qxrbo::DbEntry_t& db,
                                              std::string_view file, std::string_view label,
                                              std::span<const base::SqlValue> args,
                                              const std::type_identity_t<db_qxrbo::ScanFn<Rec>>& scan) {
  db_qxrbo::Out_t<db_qxrbo::List<Rec>> out;
  auto st = Read(ctx, db, file, label, args, [&](const Row& r) { return db_qxrbo::AppendRow(out.value, r, scan); });
  if (!st) out.err = st.error();
  return out;
}

// As ReadList into a plain list (empty without rows), for the results models names as vectors.
template <class Rec>
db_qxrbo::Out_t<std::vector<Rec>> ReadVector(const base::Context& ctx, const db_qxrbo::DbEntry_t& db,
                                             std::string_view file, std::string_view label,
                                             std::span<const base::SqlValue> args,
                                             const std::type_identity_t<db_qxrbo::ScanFn<Rec>>& scan) {
  db_qxrbo::Out_t<std::vector<Rec>> out;
  auto st = Read(ctx, db, file, label, args, [&](const Row& r) { return db_qxrbo::AppendRow(out.value, r, scan); });
  if (!st) out.err = st.error();
  return out;
}

// A read of one value: each row into a new record, the value is that of the last row read.
template <class Rec>
db_qxrbo::Out_t<Rec> ReadOne(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view file,
                             std::string_view label, std::span<const base::SqlValue> args,
                             const std::type_identity_t<db_qxrbo::ScanFn<Rec>>& scan) {
  db_qxrbo::Out_t<Rec> out;
  auto st = Read(ctx, db, file, label, args, [&](const Row& r) { return db_qxrbo::AssignRow(out.value, r, scan); });
  if (!st) out.err = st.error();
  return out;
}

// A local write: the check file (none when `check` is empty) and the create file with one
// argument list, in one transaction (SqlCheckCreate): the check's refusal or any failure
// leaves no change. Both log their own failures.
base::Status Write(const base::Context& ctx, const db_qxrbo::DbEntry_t& db, std::string_view check,
                   std::string_view create, std::span<const base::SqlValue> args);

}  // namespace db_sqlite
