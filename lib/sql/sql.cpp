#include "lib/sql/sql.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace sql {

std::shared_ptr<Driver> NewSqliteDriver();  // sqlite.cpp

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
};

Registry& Drivers() {
  static Registry* r = [] {
    auto* reg = new Registry();
    reg->drivers.emplace("sqlite3", NewSqliteDriver());
    return reg;
  }();
  return *r;
}

}  // namespace

void Register(std::string name, std::shared_ptr<Driver> driver) {
  Registry& r = Drivers();
  std::lock_guard lock(r.mu);
  r.drivers[std::move(name)] = std::move(driver);
}

base::Error ErrTxDone() { return base::Error("sql: transaction has already been committed or rolled back"); }

namespace detail {

// The connections of one data source. Shared with every lease, so a connection can find its
// way back even while the DB handle is being destroyed.
struct Pool {
  std::unique_ptr<Connector> connector;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<DriverConn>> idle;
  int open = 0;
  int max_open = 0;
  int max_idle = 2;
  bool closed = false;

  base::Result<std::unique_ptr<DriverConn>> Acquire(const base::Context& ctx);
  void Release(std::unique_ptr<DriverConn> conn);
};

struct Lease {
  Lease(std::shared_ptr<Pool> p, std::unique_ptr<DriverConn> c) : pool(std::move(p)), conn(std::move(c)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  std::shared_ptr<Pool> pool;
  std::unique_ptr<DriverConn> conn;
  ~Lease() {
    if (conn) pool->Release(std::move(conn));
  }
};

base::Result<std::unique_ptr<DriverConn>> Pool::Acquire(const base::Context& ctx) {
  // Wake this waiter when its context ends, so a full pool cannot hold a cancelled request.
  // Registered before the lock is taken: a context that has already ended runs the callback
  // at once, and it takes the lock itself.
  auto reg = ctx.OnDone([this] {
    std::lock_guard l(mu);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  for (;;) {
    if (auto err = ctx.Err()) {
      // A wake-up meant for a connection may have landed here; pass it on to the next waiter.
      cv.notify_one();
      return std::unexpected(*err);
    }
    if (closed) return base::Fail("sql: database is closed");
    if (!idle.empty()) {
      auto conn = std::move(idle.front());
      idle.pop_front();
      lock.unlock();
      const bool valid = conn->Valid();
      lock.lock();
      if (valid) return conn;
      --open;
      lock.unlock();
      conn.reset();
      lock.lock();
      continue;
    }
    if (max_open <= 0 || open < max_open) {
      ++open;
      lock.unlock();
      auto conn = connector->Connect(ctx);
      lock.lock();
      if (!conn) {
        --open;
        cv.notify_one();
        return std::unexpected(conn.error());
      }
      return std::move(*conn);
    }
    cv.wait(lock);
  }
}

void Pool::Release(std::unique_ptr<DriverConn> conn) {
  std::unique_lock lock(mu);
  if (!closed && !conn->Broken() && static_cast<int>(idle.size()) < max_idle &&
      (max_open <= 0 || open <= max_open)) {
    idle.push_back(std::move(conn));
  } else {
    --open;
    lock.unlock();
    conn.reset();  // closing may block on the driver: not under the pool's lock
    lock.lock();
  }
  cv.notify_one();
}

}  // namespace detail

// ---- Rows ----

Rows::Rows(std::unique_ptr<DriverRows> rows, std::unique_ptr<detail::Lease> lease)
    : rows_(std::move(rows)), lease_(std::move(lease)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() { Close(); }

const std::vector<std::string>& Rows::Columns() const {
  static const std::vector<std::string> kNone;
  return rows_ ? rows_->Columns() : kNone;
}

bool Rows::Next() {
  if (!rows_ || err_) return false;
  in_place_ = false;
  return Moved(rows_->Next(row_));
}

bool Rows::Step() {
  if (!rows_ || err_) return false;
  in_place_ = rows_->InPlace();
  return Moved(in_place_ ? rows_->Step() : rows_->Next(row_));
}

bool Rows::Moved(const base::Result<bool>& more) {
  if (!more) {
    err_ = more.error();
    Close();
    return false;
  }
  if (!*more) {
    Close();
    return false;
  }
  return true;
}

void Rows::ColumnViews(std::span<ColumnView> out) const {
  if (in_place_) {
    rows_->ColumnsAt(out);
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    ColumnView& c = out[i];
    c = {};
    if (const auto* n = std::get_if<std::int64_t>(&row_[i])) {
      c.kind = ColumnView::Kind::kInt;
      c.i = *n;
    } else if (const auto* f = std::get_if<double>(&row_[i])) {
      c.kind = ColumnView::Kind::kFloat;
      c.f = *f;
    } else if (const auto* t = std::get_if<std::string>(&row_[i])) {
      c.kind = ColumnView::Kind::kText;
      c.text = *t;
    }
  }
}

void Rows::Value(std::size_t i, SqlValue& out) const {
  if (in_place_) {
    rows_->ValueAt(i, out);
  } else {
    out = row_[i];
  }
}

base::Status Rows::Err() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

void Rows::Close() {
  // The statement goes before its connection returns to the pool.
  rows_.reset();
  lease_.reset();
}

// ---- DB ----

DB::DB(std::string driver_name, std::shared_ptr<detail::Pool> pool)
    : driver_name_(std::move(driver_name)), pool_(std::move(pool)) {}

DB::~DB() {
  std::deque<std::unique_ptr<DriverConn>> idle;
  {
    std::lock_guard lock(pool_->mu);
    pool_->closed = true;
    idle.swap(pool_->idle);
    pool_->open -= static_cast<int>(idle.size());
    pool_->cv.notify_all();
  }
}

base::Result<std::shared_ptr<DB>> DB::Open(std::string_view driver, std::string_view data_source) {
  std::shared_ptr<Driver> d;
  {
    Registry& r = Drivers();
    std::lock_guard lock(r.mu);
    auto it = r.drivers.find(driver);
    if (it != r.drivers.end()) d = it->second;
  }
  if (!d) return base::Fail("sql: unknown driver \"" + std::string(driver) + "\" (forgotten import?)");
  auto connector = d->OpenConnector(data_source);
  if (!connector) return std::unexpected(connector.error());
  auto pool = std::make_shared<detail::Pool>();
  pool->connector = std::move(*connector);
  return std::shared_ptr<DB>(new DB(std::string(driver), std::move(pool)));
}

void DB::SetMaxOpenConns(int n) {
  std::lock_guard lock(pool_->mu);
  pool_->max_open = n;
  if (n > 0 && pool_->max_idle > n) pool_->max_idle = n;
}

void DB::SetMaxIdleConns(int n) {
  std::deque<std::unique_ptr<DriverConn>> surplus;
  {
    std::lock_guard lock(pool_->mu);
    pool_->max_idle = std::max(0, n);
    if (pool_->max_open > 0 && pool_->max_idle > pool_->max_open) pool_->max_idle = pool_->max_open;
    while (static_cast<int>(pool_->idle.size()) > pool_->max_idle) {
      surplus.push_back(std::move(pool_->idle.back()));
      pool_->idle.pop_back();
      --pool_->open;
    }
  }
}

int DB::OpenConnections() const {
  std::lock_guard lock(pool_->mu);
  return pool_->open;
}

DBStats DB::Stats() const {
  std::lock_guard lock(pool_->mu);
  DBStats st;
  st.MaxOpenConnections = pool_->max_open;
  st.OpenConnections = pool_->open;
  st.Idle = static_cast<int>(pool_->idle.size());
  st.InUse = st.OpenConnections - st.Idle;
  return st;
}

base::Result<Rows> DB::Query(const base::Context& ctx, std::string_view query, std::span<const SqlValue> args) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  auto lease = std::make_unique<detail::Lease>(pool_, std::move(*conn));
  auto rows = lease->conn->Query(ctx, query, args);
  if (!rows) return std::unexpected(rows.error());
  return Rows(std::move(*rows), std::move(lease));
}

base::Result<ExecResult> DB::Exec(const base::Context& ctx, std::string_view statement,
                                  std::span<const SqlValue> args) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  detail::Lease lease(pool_, std::move(*conn));
  return lease.conn->Exec(ctx, statement, args);
}

base::Result<std::unique_ptr<Tx>> DB::Begin(const base::Context& ctx, TxOptions options) {
  auto conn = pool_->Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  auto lease = std::make_unique<detail::Lease>(pool_, std::move(*conn));
  if (auto st = lease->conn->Begin(ctx, options); !st) return std::unexpected(st.error());
  return std::unique_ptr<Tx>(new Tx(std::move(lease)));
}

// ---- Tx ----

Tx::Tx(std::unique_ptr<detail::Lease> lease) : lease_(std::move(lease)) {}

Tx::~Tx() {
  if (lease_) (void)Finish(false);
}

base::Result<Rows> Tx::Query(const base::Context& ctx, std::string_view query, std::span<const SqlValue> args) {
  if (!lease_) return std::unexpected(ErrTxDone());
  auto rows = lease_->conn->Query(ctx, query, args);
  if (!rows) return std::unexpected(rows.error());
  return Rows(std::move(*rows), nullptr);
}

base::Result<ExecResult> Tx::Exec(const base::Context& ctx, std::string_view statement,
                                  std::span<const SqlValue> args) {
  if (!lease_) return std::unexpected(ErrTxDone());
  return lease_->conn->Exec(ctx, statement, args);
}

base::Status Tx::Commit() { return Finish(true); }
base::Status Tx::Rollback() { return Finish(false); }

base::Status Tx::Finish(bool commit) {
  if (!lease_) return std::unexpected(ErrTxDone());
  base::Status st = commit ? lease_->conn->Commit() : lease_->conn->Rollback();
  if (!st && commit) (void)lease_->conn->Rollback();
  lease_.reset();
  return st;
}

}  // namespace sql
