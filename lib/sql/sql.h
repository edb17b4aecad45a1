#pragma once
// A small SQL access layer: connection pools over drivers registered by name, statements with
// bound parameters only, transactions, and rows of base::SqlValue. The stores use it for the
// local SQLite file ("sqlite3", built in) and for the operator's PostgreSQL databases (a driver
// registered at start-up). Cancellation comes from the caller's base::Context.
//
// Threads: a DB may be used by any number of threads at once; a Tx and a Rows belong to one
// thread at a time. Register drivers before opening pools (start-up).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"

namespace sql {

using base::SqlValue;

struct ExecResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

struct TxOptions {
  // Take the write lock at BEGIN (SQLite's BEGIN IMMEDIATE), so a check made inside the
  // transaction still holds when its writes run.
  bool immediate = false;
  // Commit without waiting for the disk: SQLite in WAL mode writes the commit to the log but
  // leaves syncing it to the next checkpoint or to a later commit that waits (synchronous=NORMAL
  // for this transaction only). The database stays consistent, and a crash of the process loses
  // nothing; only a power failure or an operating-system crash may undo such a commit, whole,
  // together with any later commits made the same way, never one that waited. Meant for work that
  // is simply done again when its commit is lost, such as applying queued messages that leave
  // their queue in the same transaction. Other journal modes and drivers wait as usual.
  bool lazy_sync = false;
};

// One column of a row read where the driver keeps it, without making a SqlValue of it: an
// integer, a float or a text as the column holds it, and kOther for what only a SqlValue
// gives (NULL, a blob, a column the driver turns into a time or a boolean). The text lives as
// long as the row.
struct ColumnView {
  enum class Kind : std::uint8_t { kOther, kInt, kFloat, kText };
  Kind kind = Kind::kOther;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;
};

// ---- The driver side: what a driver implements. ----

class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // Fills `row` with the next row's values; false at the end.
  virtual base::Result<bool> Next(std::vector<SqlValue>& row) = 0;

  // Reading in place, for a driver that keeps its current row (SQLite): Step moves to the next
  // row without reading it; ColumnsAt views its first out.size() columns in one call, and
  // ValueAt reads one of them as Next would have. A driver that cannot says so with InPlace,
  // and Rows reads it through Next.
  virtual bool InPlace() const { return false; }
  virtual base::Result<bool> Step() { return false; }
  virtual void ColumnsAt(std::span<ColumnView> out) const {
    for (ColumnView& c : out) c = {};
  }
  virtual void ValueAt(std::size_t, SqlValue& out) const { out = nullptr; }
};

class DriverConn {
 public:
  virtual ~DriverConn() = default;
  virtual base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                           std::span<const SqlValue> args) = 0;
  virtual base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                        std::span<const SqlValue> args) = 0;
  virtual base::Status Begin(const base::Context& ctx, const TxOptions& options) = 0;
  virtual base::Status Commit() = 0;
  virtual base::Status Rollback() = 0;
  // A connection that reports itself broken is closed instead of going back to the pool.
  virtual bool Broken() const { return false; }
  // Asked before an idle connection is handed out again; false closes it and takes another
  // (a server that restarted has dropped every idle connection).
  virtual bool Valid() { return true; }
};

class Connector {
 public:
  virtual ~Connector() = default;
  virtual base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Checks the data source and prepares to connect; makes no connection yet.
  virtual base::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view data_source) = 0;
};

// Makes a driver available to Open under `name`; a later registration of the name replaces
// the earlier one. "sqlite3" is registered from the start.
void Register(std::string name, std::shared_ptr<Driver> driver);

// ---- The user side. ----

namespace detail {
struct Pool;
struct Lease;
}  // namespace detail

// The rows of one query. They hold their connection until the last row is read, Close is
// called or they are destroyed, so read them promptly: a pool of two connections with two
// open Rows makes a third query wait.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  const std::vector<std::string>& Columns() const;
  // Moves to the next row; false at the end or on a failure (then Err() has it).
  bool Next();
  // The current row's values, valid until the next Next().
  const std::vector<SqlValue>& Values() const { return row_; }

  // Moves to the next row as Next does, but leaves its columns where the driver keeps them, to
  // be read with ColumnViews and Value: a reader of many rows that copies each column into a
  // record of its own then makes no SqlValue of it. Values() is not filled by it (unless the
  // driver cannot read in place). Read a row either way, not both.
  bool Step();
  // The first out.size() columns of the row Step moved to, in order, out.size() at most
  // Columns().size().
  void ColumnViews(std::span<ColumnView> out) const;
  // Column i of the row Step moved to, as Values() would hold it.
  void Value(std::size_t i, SqlValue& out) const;
  // The failure that ended Next(), if any.
  base::Status Err() const;
  void Close();

 private:
  friend class DB;
  friend class Tx;
  Rows(std::unique_ptr<DriverRows> rows, std::unique_ptr<detail::Lease> lease);
  // After the driver moved: false, and the rows closed, at the end or on its failure.
  bool Moved(const base::Result<bool>& more);
  std::unique_ptr<DriverRows> rows_;
  std::unique_ptr<detail::Lease> lease_;  // null for rows of a transaction
  std::vector<SqlValue> row_;
  std::optional<base::Error> err_;
  bool in_place_ = false;  // the current row was reached by Step from a driver that keeps it
};

// What statements run on: a pool or an open transaction.
class Queryer {
 public:
  virtual ~Queryer() = default;
  virtual base::Result<Rows> Query(const base::Context& ctx, std::string_view query,
                                   std::span<const SqlValue> args = {}) = 0;
  virtual base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                        std::span<const SqlValue> args = {}) = 0;
};

class Tx;

// The figures of a pool at one moment.
struct DBStats {
  int MaxOpenConnections = 0;  // 0: no limit
  int OpenConnections = 0;     // in use and idle
  int InUse = 0;
  int Idle = 0;
};

// A pool of connections of one data source.
class DB final : public Queryer, public std::enable_shared_from_this<DB> {
 public:
  // Opens the pool through the driver registered as `driver`; no connection is made yet.
  // Fails with "sql: unknown driver %q" for a name nobody registered.
  static base::Result<std::shared_ptr<DB>> Open(std::string_view driver, std::string_view data_source);
  ~DB() override;

  // 0 or less: no limit on open connections. Idle: 0 or less keeps no idle connection.
  void SetMaxOpenConns(int n);
  void SetMaxIdleConns(int n);
  int OpenConnections() const;
  DBStats Stats() const;

  base::Result<Rows> Query(const base::Context& ctx, std::string_view query,
                           std::span<const SqlValue> args = {}) override;
  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                std::span<const SqlValue> args = {}) override;
  // Holds one connection from begin to commit or rollback.
  base::Result<std::unique_ptr<Tx>> Begin(const base::Context& ctx, TxOptions options = {});

  const std::string& DriverName() const { return driver_name_; }

 private:
  DB(std::string driver_name, std::shared_ptr<detail::Pool> pool);
  std::string driver_name_;
  std::shared_ptr<detail::Pool> pool_;
};

// An open transaction. Destroying it without Commit rolls it back.
class Tx final : public Queryer {
 public:
  ~Tx() override;
  base::Result<Rows> Query(const base::Context& ctx, std::string_view query,
                           std::span<const SqlValue> args = {}) override;
  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view statement,
                                std::span<const SqlValue> args = {}) override;
  base::Status Commit();
  base::Status Rollback();

 private:
  friend class DB;
  explicit Tx(std::unique_ptr<detail::Lease> lease);
  base::Status Finish(bool commit);
  std::unique_ptr<detail::Lease> lease_;
};

// "sql: transaction has already been committed or rolled back"
base::Error ErrTxDone();

}  // namespace sql
