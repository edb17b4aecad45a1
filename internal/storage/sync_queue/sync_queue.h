#pragma once
// The local store's two sync queues: queue_out, the messages that local writes leave for the
// server, and queue_in, the server's messages waiting to be applied. The exchange jobs read and
// acknowledge the outgoing rows, store incoming messages, and import them in small batches.
//
// All functions run on the local pool through the query files set in db_sqlite (start-up sets
// them before jobs run) and are safe from any thread; the exchange jobs call them one at a time
// from their job thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/queue.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/sql/sql.h"

namespace sync_queue {

// Messages one import run applies: the import job's batch.
inline constexpr std::int64_t kImportBatch = 10;
// Outgoing rows one read gives, oldest first; the limit is written in queue_out_get_v001.
inline constexpr std::size_t kOutBatch = 100;

// The oldest kOutBatch rows of queue_out, lowest log_id first, refused ones included, as the
// outbound job sends them: log_id, type and the stored JSON data, err_txt null. A row whose
// log_id, type or data cannot be read fails the whole read.
base::Result<models::QueueDataList_t> RO_queue_out_get(const base::Context& ctx, sql::DB& db);

// Applies the server's answer to the rows of one sent batch: `answer` is its JSON array of
// {log_id, err_txt} (or the JSON null), `sent` the log ids of that batch. Rows of the batch
// that the answer names with a null or missing err_txt leave the queue; those it names with a
// text keep it as their err_txt; every other row stays as it is, also one the answer names
// that was not in the batch. One transaction.
base::Status RW_queue_out_ack(const base::Context& ctx, sql::DB& db, std::string_view answer,
                              std::span<const std::int64_t> sent);

// Stores one received message (its own statement, outside any transaction). A null type or
// data is refused by the table, and the refusal is returned.
base::Status RW_queue_in_put(const base::Context& ctx, sql::DB& db, const std::optional<std::string>& type,
                             const std::optional<std::string>& data);

// Whether a store failure was caused by the message being written (a constraint it breaks,
// JSON it holds that cannot be read, a value of the wrong kind or size) rather than by the
// store's state (a lock held past the busy wait, a full disk, a cancelled call): only the
// former may be reported back as the message's own failure.
bool MessageFault(const base::Error& err);

// Every row of queue_in, set-aside messages included.
base::Result<std::int64_t> RO_queue_in_count(const base::Context& ctx, sql::DB& db);
// Whether the import has messages left to take (set-aside ones do not count). Cheap at any
// queue length, so the import job can ask it after every batch.
base::Result<bool> RO_queue_in_waiting(const base::Context& ctx, sql::DB& db);

struct Import_t {
  // Messages that failed on their own in this run and were set aside (err_cnt 1, err_txt the
  // failure); the import takes them no more.
  std::vector<std::int64_t> SetAside;
  // Messages of a type the import does not know, applied to nothing and gone from the queue.
  struct Unknown_t {
    std::int64_t log_id = 0;
    std::string type;
  };
  std::vector<Unknown_t> Unknown;
};

// Applies up to `batch` waiting messages in one transaction (queries/job_import_v001). When
// that batch fails because of what a message holds (a constraint, bad JSON), each message of it
// is tried alone in a transaction that is rolled back; each one that fails so is set aside, and
// the rest runs again as one batch, so one bad message neither holds back the queue nor breaks
// the rules that hold within a batch. When no message fails alone, the batch is applied one
// message at a time. Any other failure (a locked database, a cancelled job) is returned; what
// was set aside before it stays set aside. The import's commits do not wait for the disk: a
// power failure may undo the last of them, and their messages are then in queue_in again.
base::Result<Import_t> RW_job_import(const base::Context& ctx, sql::DB& db, std::int64_t batch = kImportBatch);

}  // namespace sync_queue
