#include "internal/storage/sync_queue/sync_queue.h"

#include <array>

#include "internal/logs/logs.h"
#include "internal/storage/db_sqlite/db_sqlite.h"
#include "internal/storage/storage.h"

namespace sync_queue {
namespace {

constexpr std::string_view kHost = "localhost";
constexpr std::string_view kImportFile = "queries/job_import_v001";
constexpr std::string_view kOutGetFile = "queries/queue_out_get_v001";
constexpr std::string_view kOutAckFile = "queries/queue_out_ack_v001";
constexpr std::string_view kInHeadFile = "queries/queue_in_head_v001";
constexpr std::string_view kInSetAsideFile = "queries/queue_in_set_aside_v001";

// The inbound job's statement; each message is its own statement so one refusal keeps the rest.
constexpr std::string_view kQueueInPut = "insert into queue_in(type, data) values (?1, ?2)";
constexpr std::string_view kQueueInCount = "select count(*) from queue_in";
// Stops at the first waiting row instead of counting a long queue.
constexpr std::string_view kQueueInWaiting = "select exists (select 1 from queue_in where err_cnt < 1)";
// The messages the next import of ?1 messages takes, in its order.
constexpr std::string_view kQueueInBatch =
    "select log_id from queue_in where err_cnt < 1 order by log_id limit ?1";
// Inside a trial that is rolled back: keeps the import from taking the waiting messages before
// ?1, so a run of one message takes ?1 alone.
constexpr std::string_view kQueueInHoldBefore = "update queue_in set err_cnt = 1 where err_cnt < 1 and log_id < ?1";

// Failures that a message's content causes, as SQLite words them; only these set a message
// aside. Anything else (a lock held past the busy wait, a full disk, a cancelled job) would fail
// every message alike and must not cost good messages their place.
constexpr std::array<std::string_view, 4> kMessageFaults = {
    "constraint failed",  // NOT NULL, UNIQUE, CHECK, and our own guard of row-id keys
    "JSON",               // malformed JSON in the message's data
    "datatype mismatch",  // a text where a row-id key needs an integer
    "too big",            // a value beyond SQLite's length limit
};

}  // namespace

bool MessageFault(const base::Error& err) {
  if (err.Is(base::ErrorKind::kCanceled) || err.Is(base::ErrorKind::kDeadlineExceeded)) return false;
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    for (std::string_view f : kMessageFaults) {
      if (e->Text().find(f) != std::string::npos) return true;
    }
  }
  return false;
}

namespace {

std::optional<std::string> AsText(const base::SqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<base::SqlBlob>(&v)) return b->bytes;
  return std::nullopt;
}

base::Result<std::int64_t> Count(const base::Context& ctx, sql::DB& db, std::string_view name,
                                 std::string_view query) {
  auto call = storage::QueryContext(ctx, db, kHost, name, query, {});
  auto fail = [&](const base::Error& e) {
    logs::GetLogCtx(e.Text(), "ERROR")(ctx, "%v %v %s", std::string(name), e, call.description);
    return base::Fail(e);
  };
  if (!call.result) return fail(call.result.error());
  if (!call.result->Next()) {
    if (auto st = call.result->Err(); !st) return fail(st.error());
    return fail(base::NoRows());
  }
  const auto* n = std::get_if<std::int64_t>(&call.result->Values().at(0));
  if (n == nullptr) return fail(base::Error(std::string(name) + ": not an integer"));
  return *n;
}

// The first message the import would take, if any.
base::Result<std::optional<std::int64_t>> Head(const base::Context& ctx, sql::DB& db) {
  std::optional<std::int64_t> head;
  auto st = db_sqlite::SqlRead(ctx, db, kInHeadFile, "queue_in_head", {}, [&](const std::vector<base::SqlValue>& row) {
    if (const auto* id = std::get_if<std::int64_t>(&row.at(0))) head = *id;
    return base::Status{};
  });
  if (!st) return std::unexpected(st.error());
  return head;
}

// The log ids the next import of `n` messages takes.
base::Result<std::vector<std::int64_t>> BatchIds(const base::Context& ctx, sql::DB& db, std::int64_t n) {
  std::vector<std::int64_t> ids;
  const base::SqlValue args[] = {n};
  auto st = storage::ReadRows(ctx, db, kHost, "queue_in_batch", kQueueInBatch, args, "queue_in_batch",
                              [&](const std::vector<base::SqlValue>& row) {
                                const auto* id = std::get_if<std::int64_t>(&row.at(0));
                                if (id == nullptr) return base::Status(base::Fail("queue_in: unreadable log_id"));
                                ids.push_back(*id);
                                return base::Status{};
                              });
  if (!st) return std::unexpected(st.error());
  return ids;
}

// Applies the next `n` waiting messages in one transaction of their own. The commit does not
// wait for the disk: the messages leave queue_in in that same transaction, so a power failure
// that undoes it (whole; the database stays consistent) puts them back in the queue and the next
// run applies them again, while a crash of the process loses nothing. What the import writes for
// the server (queue_out) goes or stays with it, and any later commit that waits makes it durable.
// The messages of a type no piece reads are added to `out` once they are gone with the commit.
base::Status ImportRun(const base::Context& ctx, sql::DB& db, std::int64_t n, Import_t& out) {
  auto tx = db.Begin(ctx, {.immediate = true, .lazy_sync = true});
  if (!tx) return std::unexpected(tx.error());
  const base::SqlValue args[] = {n};
  std::vector<std::vector<base::SqlValue>> untaken;
  if (auto st = db_sqlite::SqlRunSelected(ctx, **tx, kImportFile, args, &untaken); !st) return st;
  if (auto st = (*tx)->Commit(); !st) return st;
  for (const auto& row : untaken) {
    Import_t::Unknown_t& u = out.Unknown.emplace_back();
    if (const auto* id = row.size() > 1 ? std::get_if<std::int64_t>(&row[1]) : nullptr) u.log_id = *id;
    u.type = AsText(row.front()).value_or("");
  }
  return {};
}

// Imports message `id` alone inside a transaction that is always rolled back: nothing changes,
// and the failure it meets on its own (if any) comes back.
base::Status TryAlone(const base::Context& ctx, sql::DB& db, std::int64_t id) {
  auto tx = db.Begin(ctx, {.immediate = true});
  if (!tx) return std::unexpected(tx.error());
  const base::SqlValue before[] = {id};
  auto held = storage::ExecContext(ctx, **tx, kHost, "queue_in_hold_before", kQueueInHoldBefore, before);
  if (!held.result) return std::unexpected(held.result.error());
  const base::SqlValue one[] = {std::int64_t{1}};
  auto st = db_sqlite::SqlRunSelected(ctx, **tx, kImportFile, one);
  (void)(*tx)->Rollback();
  return st;
}

base::Status SetAside(const base::Context& ctx, sql::DB& db, std::int64_t id, const base::Error& err) {
  const base::SqlValue aside[] = {id, err.Text()};
  return db_sqlite::SqlCreate(ctx, db, kInSetAsideFile, aside);
}

// The last resort when no message of a failing batch fails alone: each is applied and committed
// on its own, and one that fails so is set aside.
base::Status OneByOne(const base::Context& ctx, sql::DB& db, std::size_t count, Import_t& out) {
  for (std::size_t i = 0; i < count; ++i) {
    auto head = Head(ctx, db);
    if (!head) return std::unexpected(head.error());
    if (!*head) break;
    auto single = ImportRun(ctx, db, 1, out);
    if (single) continue;
    if (!MessageFault(single.error())) return single;
    if (auto st = SetAside(ctx, db, **head, single.error()); !st) return st;
    out.SetAside.push_back(**head);
  }
  return {};
}

}  // namespace

base::Result<models::QueueDataList_t> RO_queue_out_get(const base::Context& ctx, sql::DB& db) {
  models::QueueDataList_t out;
  auto st = db_sqlite::SqlRead(ctx, db, kOutGetFile, "queue_out_get", {}, [&](const std::vector<base::SqlValue>& row) {
    const auto* id = std::get_if<std::int64_t>(&row.at(0));
    auto type = AsText(row.at(1));
    auto data = AsText(row.at(2));
    if (id == nullptr || !type || !data) return base::Status(base::Fail("queue_out: unreadable row"));
    models::QueueData_t& m = out.emplace_back();
    m.LogId = {*id, true};
    m.Type = {std::move(*type), true};
    m.Data.text = std::move(*data);
    return base::Status{};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

base::Status RW_queue_out_ack(const base::Context& ctx, sql::DB& db, std::string_view answer,
                              std::span<const std::int64_t> sent) {
  std::string ids = "[";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i > 0) ids += ',';
    ids += std::to_string(sent[i]);
  }
  ids += ']';
  const base::SqlValue args[] = {std::string(answer), std::move(ids)};
  return db_sqlite::SqlCreate(ctx, db, kOutAckFile, args);
}

base::Status RW_queue_in_put(const base::Context& ctx, sql::DB& db, const std::optional<std::string>& type,
                             const std::optional<std::string>& data) {
  const base::SqlValue args[] = {type ? base::SqlValue(*type) : base::SqlValue(nullptr),
                                 data ? base::SqlValue(*data) : base::SqlValue(nullptr)};
  auto call = storage::ExecContext(ctx, db, kHost, "queue_in_put", kQueueInPut, args);
  if (!call.result) return std::unexpected(call.result.error());
  return {};
}

base::Result<std::int64_t> RO_queue_in_count(const base::Context& ctx, sql::DB& db) {
  return Count(ctx, db, "count_queue_in", kQueueInCount);
}

base::Result<bool> RO_queue_in_waiting(const base::Context& ctx, sql::DB& db) {
  auto n = Count(ctx, db, "queue_in_waiting", kQueueInWaiting);
  if (!n) return std::unexpected(n.error());
  return *n != 0;
}

base::Result<Import_t> RW_job_import(const base::Context& ctx, sql::DB& db, std::int64_t batch) {
  Import_t out;
  auto st = ImportRun(ctx, db, batch, out);
  if (st) return out;
  if (!MessageFault(st.error())) return std::unexpected(st.error());

  // Some message of the batch cannot be applied. The ones that fail on their own are set aside
  // and the rest runs again as one batch, so the rules that hold within a batch (the newest
  // state of a task or a box, a cancelled position reported once) give what a clean batch gives.
  auto ids = BatchIds(ctx, db, batch);
  if (!ids) return std::unexpected(ids.error());
  std::vector<std::int64_t> rest = std::move(*ids);
  while (!rest.empty()) {
    std::vector<std::int64_t> kept;
    const std::size_t aside_before = out.SetAside.size();
    for (std::int64_t id : rest) {
      auto alone = TryAlone(ctx, db, id);
      if (alone) {
        kept.push_back(id);
        continue;
      }
      if (!MessageFault(alone.error())) return std::unexpected(alone.error());
      if (auto marked = SetAside(ctx, db, id, alone.error()); !marked) return std::unexpected(marked.error());
      out.SetAside.push_back(id);
    }
    if (out.SetAside.size() == aside_before) {
      // Each message passes alone but not together: apply them one at a time.
      if (auto one = OneByOne(ctx, db, kept.size(), out); !one) return std::unexpected(one.error());
      return out;
    }
    rest = std::move(kept);
    if (rest.empty()) break;
    // The set-aside messages are no longer waiting, so the first rest.size() waiting messages
    // are the rest of the batch.
    auto again = ImportRun(ctx, db, static_cast<std::int64_t>(rest.size()), out);
    if (again) break;
    if (!MessageFault(again.error())) return std::unexpected(again.error());
  }
  return out;
}

}  // namespace sync_queue
