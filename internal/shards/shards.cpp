/*
 * Copies the office rows of a database function into memory and answers lookups from that copy.
 * GetShardsDb_t::Read builds a fresh table under a time limit; Shards_t::Read swaps it in under
 * the mutex that also guards the stored error, or records the failure and leaves the table alone.
 * FirstRead and CRON_shards loop around that read: one stops at the first success, the other goes
 * on until its context ends.
 */
#include "internal/shards/shards.h"

#include <thread>
#include <utility>

#include "internal/storage/storage.h"
#include "lib/log/log.h"

namespace shards {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(10);
constexpr std::string_view kQuery =
    "select office_id, type_point, shard_id, close_date from shards.shards_get_all()";
constexpr std::string_view kName = "shards.shards_get_all";

base::Status ScanRow(const std::vector<base::SqlValue>& row, ShardData_t& rec) {
  // Columns are taken by position, so this order must match the select list in kQuery.
  if (row.size() < 4) return base::Fail("shards.shards_get_all: expected 4 columns");
  if (auto st = rec.OfficeId.Scan(row[0]); !st) return st;
  if (auto st = rec.TypePoint.Scan(row[1]); !st) return st;
  if (auto st = rec.ShardId.Scan(row[2]); !st) return st;
  return rec.CloseDt.Scan(row[3]);
}

}  // namespace

base::Result<Table_t> GetShardsDb_t::Read(const base::Context& ctx) {
  auto [tctx, cancel] = ctx.WithTimeout(kReadTimeout);
  // Cancels the timeout on every return path. Declared before `call`, it is destroyed after it, so
  // the rows are gone by then.
  struct Release {
    base::CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};

  auto call = storage::QueryContext(tctx, *db_, host_, kName, kQuery, {});
  if (!call.result) return std::unexpected(call.result.error());
  sql::Rows& rows = *call.result;
  Table_t table;
  while (rows.Next()) {
    ShardData_t rec;
    if (auto st = ScanRow(rows.Values(), rec); !st) return std::unexpected(st.error());
    table[rec.OfficeId.Data] = rec;
  }
  // Checked before the table is returned, so a read that broke off gives an error and not a
  // partial table.
  if (auto st = rows.Err(); !st) return std::unexpected(st.error());
  return table;
}

Shards_t::Shards_t(std::shared_ptr<ReadShards> get) : get_(std::move(get)), err_(base::Error("empty")) {}

base::Status Shards_t::Read(const base::Context& ctx) {
  auto table = get_->Read(ctx);
  if (!table) {
    logger::ErrorCtx(ctx, "ReadShards: %v", table.error());
    SetError(table.error());
    return std::unexpected(table.error());
  }
  // Taken before the swap, after which `table` holds the old entries.
  const auto size = static_cast<std::int64_t>(table->size());
  {
    std::lock_guard lock(mx_);
    shards_.swap(*table);
    err_.reset();
  }
  // The old table is freed here, outside the lock.
  logger::DebugCtx(ctx, "SHARDS READ: size=%v", size);
  return {};
}

Find_t Shards_t::Find(std::int64_t office_id) const {
  std::lock_guard lock(mx_);
  // Record and error are copied under one lock, so both belong to the same state.
  Find_t out;
  if (auto it = shards_.find(office_id); it != shards_.end()) out.data = it->second;
  out.err = err_;
  return out;
}

std::int64_t Shards_t::Size() const {
  std::lock_guard lock(mx_);
  return static_cast<std::int64_t>(shards_.size());
}

void Shards_t::SetError(base::Error err) {
  std::lock_guard lock(mx_);
  err_ = std::move(err);
}

base::Status FirstRead(const base::Context& ctx, Shards_t& table, std::chrono::nanoseconds pause) {
  while (!table.Read(ctx)) {
    if (ctx.WaitFor(pause)) return std::unexpected(ctx.Err().value_or(base::Canceled()));
  }
  return {};
}

void CRON_shards(const base::Context& ctx, Shards_t& table, CronPeriods_t periods) {
  // After a failed read this test is what ends the loop, since sleep_for doesn't watch the
  // context.
  while (!ctx.Done()) {
    if (!table.Read(ctx)) {
      std::this_thread::sleep_for(periods.retry);
      continue;
    }
    if (ctx.WaitFor(periods.refresh)) return;
  }
}

}  // namespace shards
