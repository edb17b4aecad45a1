#pragma once
// Reading result rows into records, shared by both back-ends: each column of the select list,
// in order, goes into one nullable field through its Scan. Pure functions, safe from any thread.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"
#include "lib/null/null.h"
#include "lib/sql/sql.h"

namespace db_qxrbo {

// One result row, its columns in select-list order.
using RowView = std::span<const base::SqlValue>;
// Reads one row into a record.
template <class Rec>
using ScanFn = std::function<base::Status(Rec&, RowView)>;

// "sql: expected <n> destination arguments in Scan, not <m>": the row and the fields differ in
// number, so no field is read.
base::Error ErrScanCount(std::size_t columns, std::size_t fields);

namespace detail {

// Reads the i-th field through read(field, i), i from 0, and stops at the first refusal.
template <class Read, class... Fields>
base::Status ScanFields(std::size_t columns, const Read& read, Fields&... fields) {
  if (columns != sizeof...(Fields)) return std::unexpected(ErrScanCount(columns, sizeof...(Fields)));
  std::size_t i = 0;
  std::optional<base::Error> err;
  auto one = [&](auto& field) {
    if (err) return;
    if (auto st = read(field, i); !st) {
      err = st.error().Wrap("sql: Scan error on column index " + std::to_string(i));
    }
    ++i;
  };
  (one(fields), ...);
  if (err) return std::unexpected(*err);
  return {};
}

// Reading a column in place into a field: integers, floats and texts go straight in where
// the field's Scan of that value would simply take it; any other column goes through the
// field's Scan of its value, so a field reads a column in place exactly as from a RowView.
template <class Field>
base::Status ScanValue(Field& field, const sql::Rows& rows, std::size_t i) {
  base::SqlValue value;
  rows.Value(i, value);
  return field.Scan(value);
}

template <class Field>
base::Status ScanColumn(Field& field, const sql::ColumnView&, const sql::Rows& rows, std::size_t i) {
  return ScanValue(field, rows, i);
}
inline base::Status ScanColumn(null::String& field, const sql::ColumnView& c, const sql::Rows& rows, std::size_t i) {
  if (c.kind != sql::ColumnView::Kind::kText) return ScanValue(field, rows, i);
  field.Data.assign(c.text);  // a record read again keeps its buffer
  field.Valid = true;
  return {};
}
inline base::Status ScanColumn(null::Int64& field, const sql::ColumnView& c, const sql::Rows& rows, std::size_t i) {
  if (c.kind != sql::ColumnView::Kind::kInt) return ScanValue(field, rows, i);
  field = {c.i, true};
  return {};
}
inline base::Status ScanColumn(null::Bool& field, const sql::ColumnView& c, const sql::Rows& rows, std::size_t i) {
  if (c.kind != sql::ColumnView::Kind::kInt) return ScanValue(field, rows, i);
  field = {c.i != 0, true};
  return {};
}
inline base::Status ScanColumn(null::Float64& field, const sql::ColumnView& c, const sql::Rows& rows, std::size_t i) {
  if (c.kind == sql::ColumnView::Kind::kFloat) {
    field = {c.f, true};
  } else if (c.kind == sql::ColumnView::Kind::kInt) {
    field = {static_cast<double>(c.i), true};
  } else {
    return ScanValue(field, rows, i);
  }
  return {};
}

}  // namespace detail

// Scans row[i] into the i-th field. Fails when the counts differ or a field refuses its column
// ("sql: Scan error on column index <i>: <cause>"); fields before the failing one are filled.
template <class... Fields>
base::Status ScanRow(RowView row, Fields&... fields) {
  return detail::ScanFields(
      row.size(), [&row](auto& field, std::size_t i) { return field.Scan(row[i]); }, fields...);
}

// The same from the row `rows` stands on after Step, its columns read in place: the same
// fields, errors and messages, without a SqlValue made for each column.
template <class... Fields>
base::Status ScanRow(const sql::Rows& rows, Fields&... fields) {
  std::array<sql::ColumnView, sizeof...(Fields)> views;
  const std::size_t columns = rows.Columns().size();
  if (columns == views.size()) rows.ColumnViews(views);
  return detail::ScanFields(
      columns, [&](auto& field, std::size_t i) { return detail::ScanColumn(field, views[i], rows, i); }, fields...);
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
