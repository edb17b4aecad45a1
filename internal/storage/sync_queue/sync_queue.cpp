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

// Failures that a message's content causes, as SQLite words them; only these set a message
// aside. Anything else (a lock held past the busy wait, a full disk, a cancelled job) would fail
// every message alike and must not cost good messages their place.
constexpr std::array<std::string_view, 4> kMessageFaults = {
    "constraint failed",  // NOT NULL, UNIQUE, CHECK, and our own guard of row-id keys
    "JSON",               // malformed JSON in the message's data
    "datatype mismatch",  // a text where a row-id key needs an integer
    "too big",            // a value beyond SQLite's length limit
};

bool MessageFault(const base::Error& err) {
  if (err.Is(base::ErrorKind::kCanceled) || err.Is(base::ErrorKind::kDeadlineExceeded)) return false;
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    for (std::string_view f : kMessageFaults) {
      if (e->Text().find(f) != std::string::npos) return true;
    }
  }
  return false;
}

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

}  // namespace

base::Result<std::vector<QueueRow_t>> RO_queue_out_get(const base::Context& ctx, sql::DB& db) {
  std::vector<QueueRow_t> out;
  auto st = db_sqlite::SqlRead(ctx, db, kOutGetFile, "queue_out_get", {}, [&](const std::vector<base::SqlValue>& row) {
    const auto* id = std::get_if<std::int64_t>(&row.at(0));
    auto type = AsText(row.at(1));
    auto data = AsText(row.at(2));
    if (id == nullptr || !type || !data) return base::Status(base::Fail("queue_out: unreadable row"));
    out.push_back({*id, std::move(*type), std::move(*data)});
    return base::Status{};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

base::Status RW_queue_out_ack(const base::Context& ctx, sql::DB& db, std::string_view answer) {
  const base::SqlValue args[] = {std::string(answer)};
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
  const base::SqlValue args[] = {batch};
  auto st = db_sqlite::SqlCreate(ctx, db, kImportFile, args);
  if (st) return out;
  if (!MessageFault(st.error())) return std::unexpected(st.error());

  // Some message of the batch cannot be applied: take the same messages one by one, so the
  // good ones go through and the one that fails alone is set aside.
  const base::SqlValue one[] = {std::int64_t{1}};
  for (std::int64_t i = 0; i < batch; ++i) {
    auto head = Head(ctx, db);
    if (!head) return std::unexpected(head.error());
    if (!*head) break;
    auto single = db_sqlite::SqlCreate(ctx, db, kImportFile, one);
    if (single) continue;
    if (!MessageFault(single.error())) return std::unexpected(single.error());
    const base::SqlValue aside[] = {**head, single.error().Text()};
    if (auto marked = db_sqlite::SqlCreate(ctx, db, kInSetAsideFile, aside); !marked) {
      return std::unexpected(marked.error());
    }
    out.SetAside.push_back(**head);
  }
  return out;
}

}  // namespace sync_queue
