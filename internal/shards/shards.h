#pragma once
// The shard table: which of the operator's PostgreSQL shards holds each office's stock. It is
// read from the directory database ("rw-velmar") through its server function at start-up and
// refreshed by CRON_shards every minute; store selection (internal/frame) turns an office's
// shard into the store back-ends its requests run on.
//
// A failed refresh keeps the last table in use and remembers the failure, which Find hands out
// with every record until a read succeeds again. A new table holds the error "empty" until its
// first successful read.
//
// Threads: Shards_t locks itself; Find, Size and SetError may run on any thread while the
// refresher reads. A successful read builds the new table without the lock and swaps it in,
// so the table in place is never changed and Find returns a copy.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/null/null.h"
#include "lib/sql/sql.h"

namespace shards {

// One office of the table.
struct ShardData_t {
  null::Int64 ShardId;    // the office's shard; absent when the office is not in the table
  null::Int64 OfficeId;
  null::Int64 TypePoint;  // the office's type of point
  null::Time CloseDt;     // the office's closing date
};

// Office id -> its record.
using Table_t = std::unordered_map<std::int64_t, ShardData_t>;

// Where the table comes from.
class ReadShards {
 public:
  virtual ~ReadShards() = default;
  virtual base::Result<Table_t> Read(const base::Context& ctx) = 0;
};

// The directory database's server function shards.shards_get_all(); each read is limited to
// 10 s. A later row of an office replaces an earlier one.
class GetShardsDb_t final : public ReadShards {
 public:
  // `db` is the pool of the "rw-velmar" entry, `host` the entry's host its calls are described
  // and counted under.
  GetShardsDb_t(std::shared_ptr<sql::DB> db, std::string host) : db_(std::move(db)), host_(std::move(host)) {}
  base::Result<Table_t> Read(const base::Context& ctx) override;

 private:
  std::shared_ptr<sql::DB> db_;
  std::string host_;
};

// Without a directory database: an empty table and no error.
class NoReadShards_t final : public ReadShards {
 public:
  base::Result<Table_t> Read(const base::Context&) override { return Table_t{}; }
};

// The record of one office and the error of the last read (none after a successful one).
struct Find_t {
  ShardData_t data;
  std::optional<base::Error> err;
};

class Shards_t {
 public:
  explicit Shards_t(std::shared_ptr<ReadShards> get);
  Shards_t(const Shards_t&) = delete;
  Shards_t& operator=(const Shards_t&) = delete;

  // One read of the table. A failure is logged ERROR "ReadShards: %v", remembered and
  // returned, and the table stays as it was; a success replaces the whole table, clears the
  // error and logs DEBUG "SHARDS READ: size=%v".
  base::Status Read(const base::Context& ctx);
  // A copy of the office's record (every field absent when the office is not in the table)
  // and the error of the last read.
  Find_t Find(std::int64_t office_id) const;
  // The number of offices in the table.
  std::int64_t Size() const;
  void SetError(base::Error err);

 private:
  mutable std::mutex mx_;
  std::shared_ptr<ReadShards> get_;
  Table_t shards_;
  std::optional<base::Error> err_;
};

// How long the refresher waits: after a successful read, and after a failed one.
struct CronPeriods_t {
  std::chrono::nanoseconds refresh = std::chrono::seconds(60);
  std::chrono::nanoseconds retry = std::chrono::seconds(1);
};

// The first read at start-up, which the program waits for before it serves: repeated after
// `pause` until it succeeds; fails only when `ctx` ends first (with the context's error).
base::Status FirstRead(const base::Context& ctx, Shards_t& table,
                       std::chrono::nanoseconds pause = std::chrono::seconds(1));

// The refresher, run in a task of its own online: reads the table until `ctx` ends, again
// `refresh` after a success and `retry` after a failure. The wait after a success ends early
// when the context ends; the short pause after a failure is always slept out.
void CRON_shards(const base::Context& ctx, Shards_t& table, CronPeriods_t periods = {});

}  // namespace shards
