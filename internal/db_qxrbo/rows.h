#pragma once
// Reading result rows into records, shared by both back-ends: each column of the select list,
// in order, goes into one nullable field through its Scan. Pure functions, safe from any thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"

namespace db_qxrbo {

// One result row, its columns in select-list order.
using RowView = std::span<const base::SqlValue>;
// Reads one row into a record.
template <class Rec>
using ScanFn = std::function<base::Status(Rec&, RowView)>;

// "sql: expected <n> destination arguments in Scan, not <m>": the row and the fields differ in
// number, so no field is read.
base::Error ErrScanCount(std::size_t columns, std::size_t fields);

// Scans row[i] into the i-th field. Fails when the counts differ or a field refuses its column
// ("sql: Scan error on column index <i>: <cause>"); fields before the failing one are filled.
template <class... Fields>
base::Status ScanRow(RowView row, Fields&... fields) {
  if (row.size() != sizeof...(Fields)) return std::unexpected(ErrScanCount(row.size(), sizeof...(Fields)));
  std::size_t i = 0;
  std::optional<base::Error> err;
  auto one = [&](auto& field) {
    if (err) return;
    if (auto st = field.Scan(row[i]); !st) {
      err = st.error().Wrap("sql: Scan error on column index " + std::to_string(i));
    }
    ++i;
  };
  (one(fields), ...);
  if (err) return std::unexpected(*err);
  return {};
}

// The answer of an operation whose back-end has no implementation of it yet.
inline std::unexpected<base::Error> NotImplemented() { return base::Fail("not implemented"); }

// A row into a fresh record appended to `list` (made present by the first row). A record that
// fails to read is not appended.
template <class Rec>
base::Status AppendRow(std::optional<std::vector<Rec>>& list, RowView row, const ScanFn<Rec>& scan) {
  Rec rec{};
  if (auto st = scan(rec, row); !st) return st;
  if (!list) list.emplace();
  list->push_back(std::move(rec));
  return {};
}
template <class Rec>
base::Status AppendRow(std::vector<Rec>& list, RowView row, const ScanFn<Rec>& scan) {
  Rec rec{};
  if (auto st = scan(rec, row); !st) return st;
  list.push_back(std::move(rec));
  return {};
}

// A row into a fresh record that replaces `value` only when it reads whole.
template <class Rec>
base::Status AssignRow(Rec& value, RowView row, const ScanFn<Rec>& scan) {
  Rec rec{};
  if (auto st = scan(rec, row); !st) return st;
  value = std::move(rec);
  return {};
}

}  // namespace db_qxrbo
