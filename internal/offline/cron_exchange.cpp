// The offline edition's queue exchange with the server: the server's messages in (stored, then
// acknowledged), the local messages out (deleted only once the server has accepted them), the
// import of stored messages, and the server's word on whether the store is still bound.
//
// Nothing is lost or applied twice when the program ends at any point: a message is stored
// before it is acknowledged, so the server sends again what it never heard of; the server's id
// of every stored message is kept in the same transaction as the message, so one that comes
// again is acknowledged without being stored a second time.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/local_store.h"
#include "internal/models/office.h"
#include "internal/models/offline_exchange.h"
#include "internal/models/queue.h"
#include "internal/offline/cron_common.h"
#include "internal/offline/cron_exchange.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "internal/storage/storage.h"
#include "internal/storage/sync_queue/sync_queue.h"
#include "lib/base/record.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace offline {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kTagIn = "CRON offline_queue_in: %v";
constexpr std::string_view kTagOut = "CRON offline_queue_out: %v";
constexpr std::string_view kTagImport = "CRON offline_job_import: %v";
constexpr std::string_view kTagActive = "CRON offline_check_is_active: %v";

// The server's ids of the messages stored, per store id (the table queue_in_received of the
// local schema). Rows older than 30 days go: by then the server has long had the
// acknowledgement.
constexpr std::string_view kReceivedMark = "insert or ignore into queue_in_received (db_id, log_id) values (?1, ?2)";
constexpr std::string_view kReceivedPurge =
    "delete from queue_in_received where julianday(cr_dt) < julianday('now', '-30 days')";
constexpr std::string_view kQueueInPut = "insert into queue_in(type, data) values (?1, ?2)";

base::SqlValue Text(const null::String& v) { return v.Valid ? base::SqlValue(v.Data) : base::SqlValue(nullptr); }

// Stores one received message, at most once per server id: the id is marked in the message's
// own transaction. Answers whether it was stored now (false: it had been stored before).
base::Result<bool> StoreOnce(const base::Context& ctx, const config::DB_t& db, const null::Int64& db_id,
                             const models::QueueData_t& m) {
  const base::SqlValue msg[] = {Text(m.Type),
                                m.Data.text.empty() ? base::SqlValue(nullptr) : base::SqlValue(m.Data.text)};
  if (!m.LogId.Valid || !db_id.Valid) {
    auto put = storage::ExecContext(ctx, *db.DB, db.Host, "queue_in_put", kQueueInPut, msg);
    if (!put.result) return std::unexpected(put.result.error());
    return true;
  }
  auto tx = db.DB->Begin(ctx, sql::TxOptions{.immediate = true});
  if (!tx) return std::unexpected(tx.error());
  const base::SqlValue ids[] = {db_id.Data, m.LogId.Data};
  auto mark = storage::ExecContext(ctx, **tx, db.Host, "queue_in_received", kReceivedMark, ids);
  if (!mark.result) return std::unexpected(mark.result.error());
  if (mark.result->rows_affected == 0) return false;  // rolled back with the transaction
  auto put = storage::ExecContext(ctx, **tx, db.Host, "queue_in_put", kQueueInPut, msg);
  if (!put.result) return std::unexpected(put.result.error());
  if (auto st = (*tx)->Commit(); !st) return std::unexpected(st.error());
  return true;
}

// The bound office; nullopt (logged at DEBUG under `tag`) when the store is bound to none.
base::Result<std::optional<models::OfficeInfo_t>> BoundOffice(const base::Context& ctx, const config::DB_t& db,
                                                              std::string_view tag) {
  auto office = db_sqlite::RO_get_local_office(db_qxrbo::DbEntry_t{db.DB, db.Host}, ctx);
  if (office.err) return std::unexpected(*office.err);
  if (!office.value.Office_id.Valid || !office.value.Db_id.Valid) {
    logger::Debug(tag, "database not activated");
    return std::optional<models::OfficeInfo_t>{};
  }
  return std::optional<models::OfficeInfo_t>{office.value};
}

}  // namespace

CronOut_t CRON_http_offline_queue_in(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  auto office = BoundOffice(ctx, *db, kTagIn);
  if (!office) return JobFail(kTagIn, office.error());
  if (!*office) return {};
  const null::Int64 office_id = (*office)->Office_id, db_id = (*office)->Db_id;

  auto body = base::ToJson(models::QueueInGet_t{office_id, db_id});
  if (!body) return JobFail("Marshal: %v", body.error());
  logger::Debug("CRON offline_queue_in: GET buf=%s", *body);
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(kTagIn, token.error());

  models::QueueDataList_t in;
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/queue/in_get",
                                 remote::Decode(in), h.EXPRESS_API, *body, ServiceAuth(*token));
  if (!err) return JobFail(kTagIn, err.error());
  if (!httpstatus::Ok(st.StatusCode)) return JobFail(kTagIn, base::Error(st.StringFull()));
  logger::Debug("CRON offline_queue_in: office_id=%v, db_id=%v, input=%v", office_id.String(), db_id.String(),
                in.size());
  if (in.empty()) return {};

  for (models::QueueData_t& m : in) {
    auto stored = StoreOnce(ctx, *db, db_id, m);
    if (!stored) {
      // Only the message's own fault goes back as its refusal. A store that cannot write now (a
      // lock held past the busy wait, a full disk, a job being stopped) would refuse any
      // message: the run ends unacknowledged, and the server sends the batch again, whose
      // messages stored so far are then only acknowledged.
      if (ctx.Err() || !sync_queue::MessageFault(stored.error())) return JobFail(kTagIn, stored.error());
      m.Error = {stored.error().Text(), true};
      logger::Error(kTagIn, stored.error());
    }
    m.Data = {};
    m.Type = {};
  }
  (void)storage::ExecContext(ctx, *db->DB, db->Host, "queue_in_received_purge", kReceivedPurge, {});

  auto ack = base::ToJson(models::QueueInAck_t{office_id, db_id, in});
  if (!ack) return JobFail(kTagIn, ack.error());
  logger::Debug("CRON offline_queue_in: ACK: buf=%s", *ack);
  httpstatus::Status_t st_ack;
  auto err_ack = remote::HttpRequest(st_ack, remote::Timeout(ctx), *h.client, "POST", "/api/v1/queue/in_ack",
                                     remote::Skip(), h.EXPRESS_API, *ack, ServiceAuth(*token));
  if (!err_ack) return JobFail(kTagIn, err_ack.error());
  if (!httpstatus::Ok(st_ack.StatusCode)) return JobFail(kTagIn, base::Error(st_ack.StringFull()));
  logger::Debug("CRON offline_queue_in: input=%v", in.size());
  return {true, {}};
}

CronOut_t CRON_http_offline_queue_out(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  auto office = BoundOffice(ctx, *db, kTagOut);
  if (!office) return JobFail(kTagOut, office.error());
  if (!*office) return {};

  auto rows = sync_queue::RO_queue_out_get(ctx, *db->DB);
  if (!rows) return JobFail(kTagOut, rows.error());
  logger::Debug(kTagOut, rows->size());
  if (rows->empty()) return {};
  // The answer settles these rows only: a row written while the batch is on its way is sent in
  // a later one, whatever ids the answer names.
  std::vector<std::int64_t> sent;
  sent.reserve(rows->size());
  for (const models::QueueData_t& m : *rows) sent.push_back(m.LogId.Data);
  auto body = base::ToJson(models::QueueInAck_t{(*office)->Office_id, (*office)->Db_id, std::move(*rows)});
  if (!body) return JobFail(kTagOut, body.error());
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(kTagOut, token.error());

  std::optional<models::QueueDataList_t> answer;
  httpstatus::Status_t st;
  auto decode = [&answer](const remote::Reply_t& r) -> remote::Receiver_t {
    if (!httpstatus::OkContent(r.StatusCode)) return {};
    return remote::Whole([&answer](std::string&& text) -> base::Status {
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};  // no array: nothing named
      models::QueueDataList_t list;
      if (auto st = base::FromJson(text, list); !st) return st;
      answer = std::move(list);
      return {};
    });
  };
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/queue/out_put", decode,
                                 h.EXPRESS_API, *body, ServiceAuth(*token));
  if (!err) return JobFail(kTagOut, err.error());
  if (!httpstatus::Ok(st.StatusCode)) return JobFail(kTagOut, base::Error(st.StringFull()));

  std::string named = "null";
  if (answer) {
    auto text = base::ToJson(*answer);
    if (!text) return JobFail(kTagOut, text.error());
    named = std::move(*text);
  }
  base::Status acked = sync_queue::RW_queue_out_ack(ctx, *db->DB, named, sent);
  logger::Debug(kTagOut, acked ? std::string("<nil>") : acked.error().Text());
  return {true, acked};
}

CronOut_t CRON_offline_job_import(frame::Frame_t& h, const base::Context& ctx, const base::Time&) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  auto run = sync_queue::RW_job_import(ctx, *db->DB);
  if (!run) return JobFail(kTagImport, run.error());
  for (const std::int64_t id : run->SetAside) {
    logger::Error("CRON offline_job_import: message %v set aside", id);
  }
  // Such a message changed nothing and is gone; the line is all that tells of it.
  for (const sync_queue::Import_t::Unknown_t& u : run->Unknown) {
    logger::Warn("CRON offline_job_import: unknown type %v, log_id=%v", u.type, u.log_id);
  }
  auto waiting = sync_queue::RO_queue_in_waiting(ctx, *db->DB);
  if (!waiting) return JobFail(kTagImport, waiting.error());
  auto count = sync_queue::RO_queue_in_count(ctx, *db->DB);
  if (!count) return JobFail(kTagImport, count.error());
  logger::Debug("CRON offline_job_import: queue_in=%v", *count);
  // Messages set aside stay counted but are taken no more: only those still waiting ask for
  // another run soon.
  return {*waiting, {}};
}

CronOut_t CRON_http_offline_check_is_active(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  auto office = BoundOffice(ctx, *db, kTagActive);
  if (!office) return JobFail(kTagActive, office.error());
  if (!*office) return {};

  models::OfficeIsActive_t rec{(*office)->Office_id, (*office)->Db_id, {}};
  auto body = base::ToJson(rec);
  if (!body) return JobFail("Marshal: %v", body.error());
  logger::Debug("CRON offline_check_is_active: GET buf=%+v", *body);
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(kTagActive, token.error());

  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/office/is_active",
                                 remote::Decode(rec), h.EXPRESS_API, *body, ServiceAuth(*token));
  if (!err) return JobFail(kTagActive, err.error());
  if (!httpstatus::Ok(st.StatusCode)) return JobFail(kTagActive, base::Error(st.StringFull()));
  logger::Debug("CRON offline_check_is_active: RES buf=%+v", base::ToJson(rec).value_or(""));
  if (rec.Active.Valid && rec.Active.Data) return {};
  base::Status done = db_sqlite::RW_office_deactivate(db_qxrbo::DbEntry_t{db->DB, db->Host}, ctx);
  logger::Debug("CRON offline_check_is_active: deactivate=%v", done ? std::string("<nil>") : done.error().Text());
  return {false, done};
}

std::vector<CronFn_t> ExchangeList(frame::Frame_t& h) {
  if (!h.cfg.Offline) return {};
  return {
      Every<&CRON_offline_metrics>(h, seconds(30)),
      Every<&CRON_http_offline_check_is_active>(h, seconds(60)),
      Every<&CRON_http_offline_queue_in>(h, seconds(30), milliseconds(300)),
      Every<&CRON_http_offline_queue_out>(h, seconds(30), milliseconds(300)),
      Every<&CRON_offline_job_import>(h, seconds(30), milliseconds(300)),
      Every<&CRON_offline_job_requery>(h, seconds(900)),
      Every<&CRON_offline_job_png>(h, seconds(300)),
      Every<&CRON_offline_job_purge_tables>(h, seconds(21'600)),
  };
}

}  // namespace offline
