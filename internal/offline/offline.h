#pragma once
// The offline edition: the office binding, the staff sign-in, the job lists and their runner,
// the exchange with the sync service, the maintenance jobs and the program update.
#include "internal/frame/handler.h"
#include "internal/offline/cron.h"

namespace offline {

// ---- Office binding and staff sign-in (activate.cpp, login.cpp) ----
// The binding of the local store to an office: shown, made (after the server registered the
// store) and released (after the server released it). Binding a bound store and releasing one
// whose outgoing queue is not empty are refused before the server is asked.
void OfficeCheckV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void OfficeActivateV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void OfficeDeactivateV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The login-code service's relays, limited per client address, and the local login.
void LoginRequestCode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void LoginConnectToken(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void LoginPutCode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void LoginCheckCode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void LoginLocal(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void LoginPutToken(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Offline exchange jobs (cron_exchange.cpp) ----
// Jobs of the exchange list, on its thread, one after another. Each idles without a call
// while the store is bound to no office (the import runs all the same).
CronOut_t CRON_http_offline_queue_in(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_http_offline_queue_out(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_offline_job_import(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_http_offline_check_is_active(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
// ---- Offline metrics and local store maintenance (cron_maintenance.cpp) ----
// Jobs of the exchange list. The metrics go to the server only while the store is bound to
// an office; a refusal of the server is no error of the run. The store jobs run their query
// file each; a failure is logged at DEBUG and is the run's error. None asks to run again.
CronOut_t CRON_offline_metrics(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_offline_job_requery(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_offline_job_png(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_offline_job_purge_tables(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
// ---- Program update (update.cpp) ----
// The update job (offline, a list of its own) asks the server which version the office
// should run, downloads its package and checksum from the file host into the folder
// "update", and makes it pending once the package matches; the release notes come with it.
// The start-up fetch of the running build's notes runs once on a thread of its own. Notes
// downloads take one lock, since both write the same temporary file. The routes read and
// start the pending update from any request thread; the start ends the process.
CronOut_t CRON_offline_check_updates(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_get_release_notes_once(frame::Frame_t& h, const base::Context& ctx);
// The version the server names: the office's own when `office_id` is given and the server
// has one, else the general one; "no version from source" when neither reply names one.
base::Result<std::string> getVersion(frame::Frame_t& h, const base::Context& ctx, const base::Time& now,
                                     const null::Int64& office_id);
// Fetches the package `version` + `extension` and its checksum; the package's digest when
// it matched the checksum (the notes then fetched too), nullopt when the host has none or it
// did not match. Clears the pending update first.
base::Result<std::optional<std::string>> offlineDownload(frame::Frame_t& h, const base::Context& ctx,
                                                         const std::string& version, std::string_view extension);
base::Status releaseNotesDownload(frame::Frame_t& h, const base::Context& ctx, const std::string& version);
void UpdateCheck(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UpdateReleaseNotes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UpdateApplication(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UpdateResetBuild(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Reference-data and directory jobs (cron_reference.cpp, cron_directory.cpp) ----
// Jobs of the runner (cron.h), on the thread of their list. Each fills its caches from one
// answer of a service or store and logs its failures under its tag ("CRON offline_settings:
// ..."); a failed run leaves what earlier runs put. None asks to run again.

CronOut_t CRON_http_offline_settings(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_defect_reason(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_substitution_reason(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_http_franchise_employee(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_http_brand_employee(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);
CronOut_t CRON_http_office_get_all(frame::Frame_t& h, const base::Context& ctx, const base::Time& now);

}  // namespace offline
