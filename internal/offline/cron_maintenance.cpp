// The offline edition's small jobs of the exchange list: the request metrics for the server,
// and the local store's health message, position requests and purge. Each idles when the
// configuration has no local store.
#include <string>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/diagnostics.h"
#include "internal/frame/local_store.h"
#include "internal/frame/pages.h"
#include "internal/offline/cron_common.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "internal/storage/maintenance/maintenance.h"
#include "lib/base/record.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace offline {
namespace {

constexpr std::string_view kTagMetrics = "CRON offline_metrics: %v";

std::string Outcome(const base::Status& st) { return st ? std::string("<nil>") : st.error().Text(); }

// A store job's failure is the run's error but is only worth a DEBUG line: the next run
// retries it and the server learns nothing from the log.
CronOut_t StoreJob(std::string_view tag, const base::Status& st) {
  logger::Debug(tag, Outcome(st));
  return {false, st};
}

}  // namespace

CronOut_t CRON_offline_metrics(frame::Frame_t& h, const base::Context& ctx, const base::Time& now) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  auto office = db_sqlite::RO_get_local_office(db_qxrbo::DbEntry_t{db->DB, db->Host}, ctx);
  if (office.err) return JobFail(kTagMetrics, *office.err);
  if (!office.value.Office_id.Valid || !office.value.Db_id.Valid) {
    logger::Debug(kTagMetrics, "database not activated");
    return {};
  }
  auto body = base::ToJson(frame::GetMetrics(h, now, frame::kMetricsService, office.value.Office_id.Data));
  if (!body) return JobFail("Marshal: %v", body.error());
  logger::Debug("CRON offline_metrics: GET buf=%v", body->size());
  auto token = ServiceToken(h, ctx, now);
  if (!token) return JobFail(kTagMetrics, token.error());

  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/metrics/put", remote::Skip(),
                                 h.EXPRESS_API, *body, ServiceAuth(*token));
  logger::Debug("CRON offline_metrics: %v %v", Outcome(err), st.StringFull());
  // A refusal is the server's matter: it shows in the line above and the next run sends again.
  return {false, err};
}

CronOut_t CRON_offline_job_requery(frame::Frame_t& h, const base::Context& ctx, const base::Time&) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  return StoreJob("CRON offline_job_requery: %v", maintenance::PositionRequery(ctx, *db->DB));
}

CronOut_t CRON_offline_job_png(frame::Frame_t& h, const base::Context& ctx, const base::Time&) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  return StoreJob("CRON offline_job_png: %v", maintenance::Png(ctx, *db->DB));
}

CronOut_t CRON_offline_job_purge_tables(frame::Frame_t& h, const base::Context& ctx, const base::Time&) {
  auto db = frame::LocalStoreEntry(h.cfg);
  if (!db) return {};
  return StoreJob("CRON offline_purge_tables: %v", maintenance::PurgeTables(ctx, *db->DB));
}

}  // namespace offline
