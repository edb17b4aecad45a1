#pragma once
// The handlers object: the one object of which every API handler and every background job is a
// member. Start-up builds it once with New, after the databases are open and the shard table has
// been read, then registers the routes (routes.cpp) and starts the jobs with it.
//
// It holds the caches the handlers and jobs share, the 30 remote-service entries, the client
// every remote call goes through, the service-token getters, the rate limiter, the database
// entries "nodb" and "sqlite", the shard table, and the log shippers of the `Kibana` and
// `Telegram` entries. Each area of the API adds its handlers in a file of its own (identity.cpp,
// stores.cpp, boxes.cpp, sale.cpp, offline jobs, ...); none of those files includes a network
// library's headers.
//
// Threads: shared by every request task, job thread, the shard refresher and the shipper
// threads. After New returns no field is replaced, so the fields are read without a lock;
// `need_token` is atomic, the caches, token getters, table and limiter lock themselves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/config/config.h"
#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/handlers/caches.h"
#include "internal/handlers/cron.h"
#include "internal/handlers/sale_code.h"
#include "internal/handlers/sale_pay.h"
#include "internal/handlers/returns.h"
#include "internal/models/point_rating.h"
#include "internal/models/customer.h"
#include "internal/models/couriers_replies.h"
#include "internal/models/rating.h"
#include "internal/models/staff.h"
#include "internal/models/staff_pay.h"
#include "internal/models/wavebreaker.h"
#include "internal/models/views.h"
#include "internal/remote/remote.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/token_seal.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/http/http.h"
#include "lib/log/log.h"
#include "lib/log/writers.h"
#include "lib/logship/shipper.h"
#include "lib/null/null.h"
#include "lib/pacemeter/storage.h"

namespace re2 {
class RE2;
}
namespace rps {
class Ban;
}

namespace handlers {

struct SeviceMetrics_t;  // diagnostics.h

// The allow-list in front of the outgoing transport (FilterTrips): a request passes only when
// its address, and for a relayed call also the service address in "X-Query", match one of the
// `Trips` patterns. The name of the first named group that took part in the match lists the
// methods allowed for it (a substring test: a group named "GET_POST" allows both); a match
// without such a group allows every method. A refused request fails with
// "ROUNDTRIP DENIED: <text>" and is not sent.
class RoundTrip_t final : public remote::Client {
 public:
  RoundTrip_t(std::shared_ptr<const remote::Client> roundtrip, std::shared_ptr<const re2::RE2> re);
  base::Result<remote::Response_t> Do(const base::Context& ctx, remote::Request_t& req,
                                      const remote::OnReply_t& on_reply) const override;

 private:
  std::shared_ptr<const remote::Client> roundtrip_;
  std::shared_ptr<const re2::RE2> re_;
};

// The patterns joined with "|" into one expression; the compile error when they do not compile.
base::Result<std::shared_ptr<RoundTrip_t>> NewRoundTrip(std::shared_ptr<const remote::Client> roundtrip,
                                                        const std::vector<std::string>& patterns);

// The header setter of a log shipper: the entry's configured headers, then "Authorization"
// with the service token of `auth`. A token failure costs that post (it is not sent).
class LogAuth_t final : public logship::Headers {
 public:
  LogAuth_t(std::map<std::string, std::vector<std::string>> headers, std::shared_ptr<remote::TokenGetter> auth)
      : headers_(std::move(headers)), auth_(std::move(auth)) {}
  base::Status Header(httpclient::Request& req) override;

 private:
  std::map<std::string, std::vector<std::string>> headers_;
  std::shared_ptr<remote::TokenGetter> auth_;
};

class Handlers_t {
 public:
  Handlers_t(config::Config_t& cfg, pacemeter::Storage_t& pacemeter, shards::Shards_t& shrd);
  Handlers_t(const Handlers_t&) = delete;
  Handlers_t& operator=(const Handlers_t&) = delete;
  ~Handlers_t();

  // ---- Store selection (stores.cpp) ----

  // The database entries of the origins for the office, in the order of the names. Sharded, an
  // office without a shard gets the "nodb" entry alone; an origin that cannot be resolved gets
  // the "nodb" entry in its position. Never fails; the failures are logged.
  std::vector<config::DB_t> GetDb(const std::vector<std::string>& origins, null::Int64 office_id);
  // The entry of the origin for the shard (the origin's own entry for a null shard), its pool
  // opened on first use and kept in the configuration's database map under the origin name
  // followed by the shard id. Takes the configuration's database lock for the whole call.
  base::Result<config::DB_t> GetShardConn(std::string_view origin, null::Int64 shard_id);
  // The back-ends for writes (the `RW` origin) and reads (`RO`, then `RW`) of the office.
  db_qxrbo::QXRBO_list GetRW(null::Int64 office_id);
  db_qxrbo::QXRBO_list GetRO(null::Int64 office_id);
  // The store of one database entry by its driver: PostgreSQL for "pgx", "postgres" and
  // "nodb", SQLite for "sqlite3", none (an empty list) for any other driver.
  static db_qxrbo::QXRBO_list StoreOf(const config::DB_t& entry);

  // ---- Request identity (identity.cpp) ----

  // The caller's identity. On failure the 401 is already answered (plain text).
  base::Result<models::WebUser_t> GetUser(http::ResponseWriter& w, const http::Request& r);
  // Identity, office, the office country's switches and (online) the access check. On failure
  // the 401 or 403 is already answered (plain text); the handler only returns.
  base::Result<models::WebUser_t> GetUserAndOffice(http::ResponseWriter& w, const http::Request& r);
  base::Status UserData(const base::Context& ctx, models::WebUser_t& user);
  base::Status GetOfflineOffice(const base::Context& ctx, models::WebUser_t& user);
  base::Status GetOnlineOffice(const base::Context& ctx, models::WebUser_t& user);
  base::Status CheckAccess(const base::Context& ctx, const base::Time& now, null::Int64 employee_id,
                           null::Int64 is_admin, null::Int64 office_id, null::Int64 type_point);
  bool CheckFranchiseOffice(const base::Time& now, null::Int64 employee_id, null::Int64 office_id,
                            null::Int64 type_point);
  // Stores the caller's bearer token as the offline service token (offline_token.cpp).
  base::Status OfflinePutToken(const base::Context& ctx, const base::Time& now);

  // ---- Office binding and staff sign-in (activate.cpp, login.cpp) ----
  // The binding of the local store to an office: shown, made (after the server registered the
  // store) and released (after the server released it). Binding a bound store and releasing one
  // whose outgoing queue is not empty are refused before the server is asked.
  void OfficeCheckV1(http::ResponseWriter& w, const http::Request& r);
  void OfficeActivateV1(http::ResponseWriter& w, const http::Request& r);
  void OfficeDeactivateV1(http::ResponseWriter& w, const http::Request& r);
  // The login-code service's relays, limited per client address, and the local login.
  void LoginRequestCode(http::ResponseWriter& w, const http::Request& r);
  void LoginConnectToken(http::ResponseWriter& w, const http::Request& r);
  void LoginPutCode(http::ResponseWriter& w, const http::Request& r);
  void LoginCheckCode(http::ResponseWriter& w, const http::Request& r);
  void LoginLocal(http::ResponseWriter& w, const http::Request& r);
  void LoginPutToken(http::ResponseWriter& w, const http::Request& r);

  // ---- Offline exchange jobs (cron_exchange.cpp) ----
  // Jobs of the exchange list, on its thread, one after another. Each idles without a call
  // while the store is bound to no office (the import runs all the same).
  CronOut_t CRON_http_offline_queue_in(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_http_offline_queue_out(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_offline_job_import(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_http_offline_check_is_active(const base::Context& ctx, const base::Time& now);

  // ---- Offline metrics and local store maintenance (cron_maintenance.cpp) ----
  // Jobs of the exchange list. The metrics go to the server only while the store is bound to
  // an office; a refusal of the server is no error of the run. The store jobs run their query
  // file each; a failure is logged at DEBUG and is the run's error. None asks to run again.
  CronOut_t CRON_offline_metrics(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_offline_job_requery(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_offline_job_png(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_offline_job_purge_tables(const base::Context& ctx, const base::Time& now);

  // ---- Program update (update.cpp) ----
  // The update job (offline, a list of its own) asks the server which version the office
  // should run, downloads its package and checksum from the file host into the folder
  // "update", and makes it pending once the package matches; the release notes come with it.
  // The start-up fetch of the running build's notes runs once on a thread of its own. Notes
  // downloads take one lock, since both write the same temporary file. The routes read and
  // start the pending update from any request thread; the start ends the process.
  CronOut_t CRON_offline_check_updates(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_get_release_notes_once(const base::Context& ctx);
  // The version the server names: the office's own when `office_id` is given and the server
  // has one, else the general one; "no version from source" when neither reply names one.
  base::Result<std::string> getVersion(const base::Context& ctx, const base::Time& now, const null::Int64& office_id);
  // Fetches the package `version` + `extension` and its checksum; the package's digest when
  // it matched the checksum (the notes then fetched too), nullopt when the host has none or it
  // did not match. Clears the pending update first.
  base::Result<std::optional<std::string>> offlineDownload(const base::Context& ctx, const std::string& version,
                                                           std::string_view extension);
  base::Status releaseNotesDownload(const base::Context& ctx, const std::string& version);
  void UpdateCheck(http::ResponseWriter& w, const http::Request& r);
  void UpdateReleaseNotes(http::ResponseWriter& w, const http::Request& r);
  void UpdateApplication(http::ResponseWriter& w, const http::Request& r);
  void UpdateResetBuild(http::ResponseWriter& w, const http::Request& r);

  // ---- Reference-data and directory jobs (cron_reference.cpp, cron_directory.cpp) ----
  // Jobs of the runner (cron.h), on the thread of their list. Each fills its caches from one
  // answer of a service or store and logs its failures under its tag ("CRON offline_settings:
  // ..."); a failed run leaves what earlier runs put. None asks to run again.

  CronOut_t CRON_http_offline_settings(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_defect_reason(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_substitution_reason(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_http_franchise_employee(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_http_brand_employee(const base::Context& ctx, const base::Time& now);
  CronOut_t CRON_http_office_get_all(const base::Context& ctx, const base::Time& now);

  // ---- Cached lookups (lookups.cpp) ----
  // Each key is loaded once per time to live: the first caller loads, concurrent callers of
  // the key wait for that load and get its data and its error. The load does not end with the
  // first caller's request (it keeps the request's values, such as the bearer token, under a
  // limit of its own), and a failed load leaves no entry, so the next caller loads again. Any
  // request thread; `now` is taken once per request.

  db_qxrbo::Out_t<std::vector<models::ShkInOfficeReport>> Sio_get_all_agg_cache(const base::Context& ctx,
                                                                                const base::Time& now,
                                                                                const models::WebUser& user);
  db_qxrbo::Out_t<null::Int64> GetExpectedInOffice(const base::Context& ctx, const base::Time& now,
                                                   const models::WebUser& user);
  db_qxrbo::Out_t<std::vector<models::OfficeRating_t>> OfficeRating(const base::Context& ctx, const base::Time& now,
                                                                    const models::WebUser& user);
  db_qxrbo::Out_t<std::vector<base::RawJson>> OfficeReview(const base::Context& ctx, const base::Time& now,
                                                           const models::WebUser& user);
  db_qxrbo::Out_t<std::vector<models::EmployeeRating_t>> EmployeeRating(const base::Context& ctx,
                                                                        const base::Time& now,
                                                                        null::Int64 employee_id);
  db_qxrbo::Out_t<std::vector<models::DeliveryPartners_t>> DeliveryPartners(const base::Context& ctx,
                                                                            const base::Time& now,
                                                                            const models::WebUser& user);
  // With the caller's names hidden: one entry whose name is the id's decimal text, no call.
  db_qxrbo::Out_t<std::vector<models::EmployeeInfo_t>> EmployeeInfo(const base::Context& ctx, const base::Time& now,
                                                                    null::Int64 employee_id,
                                                                    const models::WebUser& user);

  // ---- Small API pages (pages.cpp) ----

  void DefectReasonsV1(http::ResponseWriter& w, const http::Request& r);
  void SubstitutionReasonsV1(http::ResponseWriter& w, const http::Request& r);
  void State(http::ResponseWriter& w, const http::Request& r);
  void OfficeReviewV1(http::ResponseWriter& w, const http::Request& r);
  void OfficePointRatingV1(http::ResponseWriter& w, const http::Request& r);
  // The employee's marketplace site user: the first active user the user-information service
  // lists for the employee id; "qxuser_id not found" when none is (a refused reply included).
  base::Result<null::Int64> GetQxUserByEmployeeId(const base::Context& ctx, null::Int64 employee_id);

  // ---- Office choice and office information (office.cpp) ----

  // "/api/office/by-shk": the office of the barcode "shk" (for administrators also an office
  // id), under the choice limits and the access rules, with its signed record in "office_sign"
  // when the "hmac01" signer is configured.
  void OfficeByShk(http::ResponseWriter& w, const http::Request& r);
  // "/api/office": up to ten directory offices whose id and name hold "search"; needs no identity.
  void OfficeShortInfo(http::ResponseWriter& w, const http::Request& r);
  // "/api/office/info": the directory record of the caller's office.
  void OfficeInfo(http::ResponseWriter& w, const http::Request& r);
  // Relays of the office's staff list and of an office's QR information, status and body as
  // the service answered.
  void OfficeStaff(http::ResponseWriter& w, const http::Request& r);
  void GetQRBase64byOfficeID(http::ResponseWriter& w, const http::Request& r);
  // The directory office the typed text names, or the refusal's text: unknown office (also for
  // kinds of point that cannot be chosen), ban, or office-change limit. The limits are skipped
  // for administrators, "office_wanderer" accounts and while `office_check` is off; an
  // administrator's number is looked up as an office id first.
  base::Result<models::Office> GetOfficeByIdOrShk(const base::Context& ctx, const null::String& shk,
                                                  null::Int64 employee_id, bool office_check, null::Int64 is_admin);

  // ---- Point rating (rating.cpp) ----

  // The customers' feedback on the caller, without who gave it or whom it names.
  void PointRatingEmployee(http::ResponseWriter& w, const http::Request& r);
  // Submits the caller's score to the tickets service as its own site user; relays the answer.
  void PointCreateScore(http::ResponseWriter& w, const http::Request& r);
  // The feedback service's answer on a site user; `st` holds its status (a refusal is no error
  // here, only a call that got no answer is).
  base::Result<models::PointRatingResp_t> GetEmployeeRatingByUserId(const base::Context& ctx, null::Int64 qx_user_id,
                                                                    httpstatus::Status_t& st);

  // ---- Prefix proxies (proxy.cpp) ----

  // Relays the request under `prefix` to `service`: method, rest of the path, query, body and
  // headers out; status, headers and body back. A rest that could leave the service's own tree
  // is answered 404 without a call.
  void DoProxy(http::ResponseWriter& w, const http::Request& r, std::string_view prefix,
               const std::vector<std::function<void(remote::Options_t&)>>& options,
               const remote::Config_t& service);
  void LostShkApi(http::ResponseWriter& w, const http::Request& r);
  void MotivatorApi(http::ResponseWriter& w, const http::Request& r);
  void CourierDeliveryApi(http::ResponseWriter& w, const http::Request& r);
  void ManagerHiringApi(http::ResponseWriter& w, const http::Request& r);
  void TicketsApi(http::ResponseWriter& w, const http::Request& r);
  void PointRatingApi(http::ResponseWriter& w, const http::Request& r);

  // ---- Outgoing boxes (boxes_out.cpp) ----

  void BoxesGet(http::ResponseWriter& w, const http::Request& r);
  void BoxesGetByID(http::ResponseWriter& w, const http::Request& r);
  void BoxesGetCarton(http::ResponseWriter& w, const http::Request& r);
  void OutBoxCreate(http::ResponseWriter& w, const http::Request& r);
  void BoxesClose(http::ResponseWriter& w, const http::Request& r);
  void BoxesDelete(http::ResponseWriter& w, const http::Request& r);
  // Needs no staff identity: the bearer's "permissions" must name "office_mover", and the office
  // of "office_id" must be in the office directory cache.
  void BoxesCloseAll(http::ResponseWriter& w, const http::Request& r);
  // Reserves 100 to 1000 box numbers at the reservation service; answers their "TRBX" labels.
  void BoxesGenerate(http::ResponseWriter& w, const http::Request& r);
  // The box of the caller's office with that id among the boxes in work, its display fields
  // set; the BoxNotFound text when there is none. On failure `box` is left as it was.
  base::Status GetBox(const base::Context& ctx, const models::WebUser& user, null::Int64 box_id,
                      models::ReturnBox& box);
  // Sets the display fields of outgoing box rows in place: the delete and closed flags, the
  // date texts and the creator's name (a failed name lookup leaves the name as it was).
  void RO_tb_out_in_work_get_flags(const base::Context& ctx, std::vector<models::ReturnBox>& rows,
                                   const models::WebUser& user);

  // ---- Filling outgoing boxes (boxes_fill.cpp) ----

  void StorageMoveToBox(http::ResponseWriter& w, const http::Request& r);
  void StorageMoveToBoxV2(http::ResponseWriter& w, const http::Request& r);
  // Adds 1 to 20 units of secondary carton to an open box without items and closes it. Not all
  // or nothing: units written before a failure stay in the box.
  void StorageCartonToBox(http::ResponseWriter& w, const http::Request& r);
  void StorageGetInBox(http::ResponseWriter& w, const http::Request& r);
  void StorageDeleteDoc(http::ResponseWriter& w, const http::Request& r);
  // Puts one scanned document label or item into the open box `box_id` after every check has
  // passed; nothing is written on a refusal. For a document only the shk id of the result is
  // set (the document id); for an item it is the item as written.
  base::Result<models::ShkInOffice> DoStorageMoveToBox(const base::Context& ctx, const models::WebUser& user,
                                                       null::Int64 box_id, const null::String& scanned);

  // ---- Marketplace seller's boxes (marketplace_boxes.cpp) ----

  // Books the scanned items that the marketplace order service lists for the box into the box.
  void AcceptanceTtnWithShkV2(http::ResponseWriter& w, const http::Request& r);
  // {"ok":...}: whether the order service lists the scanned item for the box.
  void AcceptanceTtnCheck(http::ResponseWriter& w, const http::Request& r);

  // ---- Items in the office (items.cpp) ----

  void ItemsByLocation(http::ResponseWriter& w, const http::Request& r);
  void ItemsForReturn(http::ResponseWriter& w, const http::Request& r);
  void ItemsInTransferBoxes(http::ResponseWriter& w, const http::Request& r);
  void ItemsInTransferBox(http::ResponseWriter& w, const http::Request& r);
  void ItemsSearch(http::ResponseWriter& w, const http::Request& r);
  void PutItemsArray(http::ResponseWriter& w, const http::Request& r);
  void Courier_events(http::ResponseWriter& w, const http::Request& r);
  void ItemsContent(http::ResponseWriter& w, const http::Request& r);
  // The items of one incoming transfer box of the user's office, or of all of them for an
  // absent box id.
  db_qxrbo::Out_t<models::ShkInOfficeList> GetInTransferBox(const base::Context& ctx, const models::WebUser& user,
                                                            null::Int64 box_id);
  // The office's items that the typed text finds, in the store's order: by code (goods text,
  // item or sticker number, safe pack, barcode prefix in any case); only when no code matches,
  // by a customer name beginning with it, then by a run of the customer's phone, then by a piece
  // of the name in any case. With the user's names hidden only codes are searched.
  db_qxrbo::Out_t<models::ShkInOfficeList> Search(const base::Context& ctx, const null::String& text,
                                                  const models::WebUser& user);

  // ---- Item write-offs (writeoffs.cpp) ----

  void ItemsCreateActByShk(http::ResponseWriter& w, const http::Request& r);
  void ForUtil(http::ResponseWriter& w, const http::Request& r);
  void Utilize(http::ResponseWriter& w, const http::Request& r);
  // Writes the item off as not found in the user's office, under `ctx`. The store's refusals
  // tagged SHKNotFound, EmployeeNotFound or SurplusNotVerified (in any case; the first of them
  // in this order decides) come back as the staff's texts of those messages, any other failure
  // as it is. The reason and the flag reach no store.
  base::Status Dict_sio_not_found(const base::Context& ctx, null::Int64 shk, null::Int64 reason, null::Bool flag,
                                  const models::WebUser& user);
  // Writes off, one by one, every item of the office that needs return and lies on a
  // wavebreaker cell or a shelf; the first failure ends it, and the items before it stay
  // written off.
  base::Status ReportLostShks(const base::Context& ctx, const models::WebUser& user);

  // ---- Item lookup and problem reports (item_lookup.cpp) ----

  void StorageFind(http::ResponseWriter& w, const http::Request& r);
  void StoragePutDefectShksV2(http::ResponseWriter& w, const http::Request& r);
  void StorageReportLost(http::ResponseWriter& w, const http::Request& r);

  // ---- Item history and reorder (history.cpp) ----

  void ShkHistoryGet(http::ResponseWriter& w, const http::Request& r);
  void ShkHistoryGetByShk(http::ResponseWriter& w, const http::Request& r);
  void ReorderShk(http::ResponseWriter& w, const http::Request& r);

  // ---- Web-app bulk reads and writes (pwa.cpp) ----

  // The office's whole stock (phones always masked) and every document in its outgoing boxes.
  void GetAllShkPwa(http::ResponseWriter& w, const http::Request& r);
  void GetAllDocsPwa(http::ResponseWriter& w, const http::Request& r);
  // Append the application's recorded operations to the inbound queue tables of the office's
  // write database, all or none per request, in array order; offline there are no such tables
  // and the database's error is answered.
  void PwaPutShk(http::ResponseWriter& w, const http::Request& r);
  void PwaFinishUnpacking(http::ResponseWriter& w, const http::Request& r);
  void PwaAcceptBoxes(http::ResponseWriter& w, const http::Request& r);

  // ---- Item reports and barcode tools (reports_items.cpp) ----

  // Neither resolves the caller: the scanned text as an item number, and the item id the item
  // repository knows for it ("Shk not found" for every failure).
  void ShkDecode(http::ResponseWriter& w, const http::Request& r);
  void ShkId(http::ResponseWriter& w, const http::Request& r);
  void ShkDressingsByUser(http::ResponseWriter& w, const http::Request& r);
  // The item report service's four parts merged, or one part each; the information part is
  // completed from the item repository and the content service.
  void ShkReportV2(http::ResponseWriter& w, const http::Request& r);
  void ShkReportInfoV2(http::ResponseWriter& w, const http::Request& r);
  void ShkReportReturnV2(http::ResponseWriter& w, const http::Request& r);
  void ShkReportShippingV2(http::ResponseWriter& w, const http::Request& r);
  void ShkReportHistoryV2(http::ResponseWriter& w, const http::Request& r);
  void ShkReportTracker(http::ResponseWriter& w, const http::Request& r);

  // ---- Office item reports (reports_office.cpp) ----

  void ReportShk(http::ResponseWriter& w, const http::Request& r);
  // Needs no staff identity: a service token ("type" srv) or one whose "permissions" name
  // read_office; the item counts of the listed offices, shard by shard.
  void ReportShkFranchise(http::ResponseWriter& w, const http::Request& r);
  void ReportBox(http::ResponseWriter& w, const http::Request& r);
  void ReportShortcuts(http::ResponseWriter& w, const http::Request& r);

  // ---- Courier counters (reports_courier.cpp) ----
  // Both read the cached courier lookups below. The delivery shortcuts never fail on the
  // courier service: a failed lookup counts what it returned, normally nothing.
  void ReportCourier(http::ResponseWriter& w, const http::Request& r);
  void ReportDeliveryShortcuts(http::ResponseWriter& w, const http::Request& r);
  // The task part of every detailed courier task of the user's office, in the service's order;
  // the lookup's error and no list when it failed or was refused. Any request thread.
  base::Result<std::vector<models::CourierTask>> GetTaskInfo(const base::Context& ctx, const base::Time& now,
                                                             const models::WebUser& user);

  // ---- Diagnostics (diagnostics.cpp, diagnostics_size.cpp) ----

  void ShowVersion(http::ResponseWriter& w, const http::Request& r);
  void ShowOften(http::ResponseWriter& w, const http::Request& r);
  void ShowOftenV2(http::ResponseWriter& w, const http::Request& r);
  void ShowSize(http::ResponseWriter& w, const http::Request& r);
  void ShowInfo(http::ResponseWriter& w, const http::Request& r);
  void ShowGC(http::ResponseWriter& w, const http::Request& r);
  void ShowFranchiseOffices(http::ResponseWriter& w, const http::Request& r);
  void ShowBrandOffices(http::ResponseWriter& w, const http::Request& r);
  void ShowOffices(http::ResponseWriter& w, const http::Request& r);
  // The page statistics in table order, for the metrics page and the offline metrics job.
  SeviceMetrics_t GetMetrics(const base::Time& now, std::string_view service, std::int64_t office_id);

  // ---- Sale confirmation code (sale_code.cpp) ----

  // "/api/sale/validate-code": the check of the typed "code" values for the customer "userId".
  // Every outcome is the CodeStatus_t as JSON and a line end, status 200.
  void ValidataCodeCheck(http::ResponseWriter& w, const http::Request& r);
  // Whether one of `codes` is a confirmation code of the customer now: a code stored for the
  // customer, one configured for everybody (`QxSaleAppend`) or one computed from `QxSale`; the
  // last typed code that matches wins. In a country whose code switch is off, valid at once
  // without a look-up. Every other call counts against the customer's rate limit, and a banned
  // customer is not valid whatever the code.
  CodeResult_t ValidataCode(const base::Context& ctx, const null::String& user_id,
                            const std::vector<std::string>& codes, const models::WebUser& user);
  // The sale's code rule: no error means the sale may go on. "<customer id>_<code>[_<code>...]"
  // carries several codes, whose first part must be the sale's customer.
  base::Status ValidateCodeSale(const base::Context& ctx, const models::WebUser& user,
                                const models::CreateSaleModel& sale);

  // ---- Returns (returns.cpp) ----
  // Each starts with GetUserAndOffice and calls the return services with the caller's token.

  // The customer's purchases of a date range as returnable goods, and the return request filed
  // for chosen goods ("BARN" and its number).
  void ReturnGetGoods(http::ResponseWriter& w, const http::Request& r);
  void ReturnCreate(http::ResponseWriter& w, const http::Request& r);
  // The refund service's returnable goods, claims, return by order lines and goods of a return
  // QR; the first QR route checks the code the QR carries before it asks.
  void ReturnGoodsGetV2(http::ResponseWriter& w, const http::Request& r);
  void ReturnGoodsGetV3(http::ResponseWriter& w, const http::Request& r);
  void ReturnGoodsClaimsV2(http::ResponseWriter& w, const http::Request& r);
  void ReturnGoodsCreateV2(http::ResponseWriter& w, const http::Request& r);
  void ReturnGoodsByQrV1(http::ResponseWriter& w, const http::Request& r);
  void ReturnGoodsByQrV2(http::ResponseWriter& w, const http::Request& r);
  // The sales of the customer with sale times from `date_from` to `date_to` (absent: the zero
  // time; at most kReturnRangeSeconds apart), joined with their product cards; reversed sales
  // give no goods. No sales is no error.
  ReturnGoodsOut_t GetReturnGoods(const base::Context& ctx, const null::String& customer,
                                  const null::Time& date_from, const null::Time& date_to);
  // Files the return requests for the customer in the user's office once every request has
  // goods and payments; nothing is sent when one lacks them.
  base::Result<CreateReturnOut_t> CreateReturn(const base::Context& ctx, const null::String& customer,
                                               const std::vector<models::ReturnRequest>& requests,
                                               const models::WebUser& user);

  // ---- Sale screen and bags (sale_screen.cpp) ----

  // "/api/sale/v2/get": the customer's items in their sale groups (what may not be refused
  // first, then the counter's own before a courier's), each item with its subject's reasons;
  // registers the customer as present when items were found.
  void SaleGetV2(http::ResponseWriter& w, const http::Request& r);
  // "/api/sale/bags" (at "dt", else now) and "/api/v2/sale/bags" (for a customer id above 0):
  // the bags of the office country when it sells bags, else an empty list.
  void SaleBagsV1(http::ResponseWriter& w, const http::Request& r);
  void SaleBagsV2(http::ResponseWriter& w, const http::Request& r);

  // ---- Sale (sale.cpp) ----

  // "/api/sale/v4/create": the sale's outcome as SaleResp_t, status 200, also when it failed;
  // only an undecodable body is answered as an error (405). The sale runs to its end when the
  // browser goes away.
  void SaleCreateV4(http::ResponseWriter& w, const http::Request& r);
  // The whole sale: code, a fresh read of the customer's items, checks, payment, the store's
  // transaction, then the not-found acts. Fills `resp` as far as it got; an error ends the
  // sale (the caller puts its text into `resp`). Sales of one customer in one office run one
  // after another in this process. Payments are not undone when a later step fails; such a
  // sale is logged at ERROR with its charges.
  base::Status CreateSuperSale(const base::Context& ctx, const models::WebUser& user, const null::String& device_id,
                               models::CreateSaleModel sale, models::SaleResp_t& resp);
  // A not-found act for each id in order with `reason`; stops at the first failure.
  base::Status reportLostShksList(const base::Context& ctx, const std::vector<std::int64_t>& ids, null::Int64 reason,
                                  const models::WebUser& user);

  // ---- Sale payment (sale_pay.cpp) ----

  // Settles one group of sale items for the customer `user_id`. `rids` holds every item of the
  // sale. Returns are passed as paid without a charge. An error (the service unreachable or
  // refusing the payment, an answer naming an rid the sale does not hold) ends the payment;
  // what was settled before is then dropped. Waits up to kPayPolls * kPayPollWait besides the
  // calls; runs in the sale's task.
  base::Result<MpmPayOut_t> MpmPayCheck(const base::Context& ctx, const models::WebUser& user,
                                        const null::String& user_id, const RidMap_t& rids,
                                        const models::SaleItemPtrList_t& items);
  // Whether deferred payment may be used for all the items: the country allows it (and allows
  // it for items the customer may not refuse, when there are any) and Sale22CheckLimit passes.
  bool Sale22Check(const base::Context& ctx, const null::String& user_id, const models::SaleItemPtrList_t& items,
                   const models::WebUser& user);
  // Whether the items' sums per currency stay within the limit of the currency's country (an
  // exact comparison in hundredths; a limit of 0 or below is none). False for no items.
  bool Sale22CheckLimit(const base::Context& ctx, const null::String& user_id,
                        const models::SaleItemPtrList_t& items, const models::WebUser& user);
  // Takes the lend-out decision into `flags` (m as the poll left it).
  void ScoringAndLimitCheck(const base::Context& ctx, const null::String& user_id,
                            const models::SaleItemPtrList_t& items, const models::WebUser& user, LendOut_t& flags);

  // ---- Wavebreaker cell choice (cells.cpp) ----

  // Puts `item` on the customer's wavebreaker cell (location type 6), or on the lowest free one
  // when the customer has none, and writes it there. `user_sio_all` are all office items of the
  // item's customer as the put read them. The choice and the write run under a lock of the
  // office, so two puts at one moment never share a free cell. Store failures are errors;
  // `expectedCount` is left for the caller.
  base::Result<models::WavebreakerScanResult> QxPutQxCell(const base::Context& ctx, const models::WebUser& user,
                                                          const models::ShkInOfficeList& user_sio_all,
                                                          models::ShkInOffice item);
  // The same for the customers of the stock cells (location type 10).
  base::Result<models::WavebreakerScanResult> QxPutStockCell(const base::Context& ctx, const models::WebUser& user,
                                                             const models::ShkInOfficeList& user_sio_all,
                                                             models::ShkInOffice item);
  // The cell choice alone (no lock, no write): the customer's own cell with the item's courier
  // flag, else the customer's cell in the office list, else the lowest free cell.
  base::Result<models::QxCellChoice_t> QxPutFindQxCell(const base::Context& ctx, const models::WebUser& user,
                                                       const models::ShkInOfficeList& user_sio_all,
                                                       const models::ShkInOffice& item);
  base::Result<models::QxCellChoice_t> QxPutFindStockCell(const base::Context& ctx, const models::WebUser& user,
                                                          const models::ShkInOfficeList& user_sio_all,
                                                          const models::ShkInOffice& item);

  // ---- Storage moves (storage_moves.cpp) ----

  void StorageMove(http::ResponseWriter& w, const http::Request& r);
  void StorageMoveCellToPlace(http::ResponseWriter& w, const http::Request& r);
  void StorageMoveShkToPlace(http::ResponseWriter& w, const http::Request& r);
  void StorageMoveCellToCell(http::ResponseWriter& w, const http::Request& r);
  // The common write of every scan-driven move: sets `location_type` and `location_id` on each
  // item of `items` (in place, so the caller sees the new position) and writes the list with
  // RW_sio_set on the office's write back-ends. Checks nothing itself; the store's error as it is.
  base::Status StorageMoveItems(const base::Context& ctx, const models::WebUser& user, null::Int64 location_type,
                                null::Int64 location_id, models::ShkInOfficeList& items);
  // A scan at the storage screen with the client's current place and cell selection.
  base::Result<models::StorageScanResult> DoStorageMove(const base::Context& ctx, const models::WebUser& user,
                                                        const std::string& shk, null::Int64 current_place,
                                                        null::Int64 current_cell);
  base::Result<models::StorageScanResult> StorageMoveToQxCell(const base::Context& ctx, const models::WebUser& user,
                                                              const std::string& shk, null::Int64 cell);
  base::Result<models::StorageScanResult> StorageMoveToPlace(const base::Context& ctx, const models::WebUser& user,
                                                             const std::string& shk, null::Int64 place);
  base::Result<models::StorageScanResult> MoveClientToPlace(const base::Context& ctx, const models::WebUser& user,
                                                            const std::string& customer, null::Int64 place);
  base::Status MoveCourierToPlace(const base::Context& ctx, const models::WebUser& user, const std::string& customer,
                                  bool is_courier, null::Int64 place);

  // ---- Incoming transfer boxes (boxes_in.cpp) ----

  void BoxesAccepted(http::ResponseWriter& w, const http::Request& r);
  void BoxesAccept(http::ResponseWriter& w, const http::Request& r);
  void BoxesFinishAcceptance(http::ResponseWriter& w, const http::Request& r);
  void BoxesFinishUnpacking(http::ResponseWriter& w, const http::Request& r);
  void BoxesFinishUnpackingAll(http::ResponseWriter& w, const http::Request& r);
  void BoxesSetScore(http::ResponseWriter& w, const http::Request& r);
  void BoxesGetShk(http::ResponseWriter& w, const http::Request& r);
  // "/debug/encode_shk": both sticker forms of the item id "shk"; no identity, no store.
  void EncodeShk(http::ResponseWriter& w, const http::Request& r);
  // The display fields of incoming box rows, in place: the box name, the supplier and accepted
  // flags, and the accepting employee's name from the cached lookup (a failed lookup leaves
  // the name as it was).
  void RO_tb_in_in_work_get_flags(const base::Context& ctx, std::vector<models::TransferBox>& rows,
                                  const models::WebUser& user);
  // Accepts the box of a scanned label unless ten accepted boxes still wait for their
  // unpacking; the office's boxes in work afterwards. Refusals and store failures are errors.
  db_qxrbo::Out_t<std::vector<models::TransferBox>> AcceptBox(const base::Context& ctx, const models::WebUser& user,
                                                              const null::String& scanned);
  // A box scan at the wavebreaker: accepts a box in work, or finishes the unpacking of one
  // already accepted. `result` is always filled (only `result` and `msg`); the error is set
  // only for a store failure. The first version refuses an employee who has another accepted
  // box; the second lets an employee unpack several at once.
  base::Status BoxAcceptOrFinishUnpackingV1(const base::Context& ctx, const models::WebUser& user,
                                            const null::Int64& box, const null::String& scanned,
                                            models::WavebreakerScanResult& result);
  base::Status BoxAcceptOrFinishUnpackingV2(const base::Context& ctx, const models::WebUser& user,
                                            const null::Int64& box, const null::String& scanned,
                                            models::WavebreakerScanResult& result);

  // ---- Wavebreaker state and print data (wavebreaker_state.cpp) ----

  void WavebreakerStateV1(http::ResponseWriter& w, const http::Request& r);
  void WavebreakerStateV2(http::ResponseWriter& w, const http::Request& r);
  void WavebreakerPrintData(http::ResponseWriter& w, const http::Request& r);
  void WavebreakerPrintDataCourier(http::ResponseWriter& w, const http::Request& r);
  // The label lists for printing; neither reads the caller's identity.
  void PlacesGet(http::ResponseWriter& w, const http::Request& r);
  void PlacesQxCells(http::ResponseWriter& w, const http::Request& r);
  // The states from one read of the office's items each; the store's error as it is.
  base::Result<models::WavebreakerState> GetWavebreakerStateV1(const base::Context& ctx,
                                                               const models::WebUser& user);
  base::Result<models::WavebreakerStateV2> GetWavebreakerStateV2(const base::Context& ctx,
                                                                 const models::WebUser& user);
  // The first-version entries that the filter keeps, in their order.
  base::Result<std::vector<models::WavebreakerCellState>> WavebreakerGetPrintData(
      const base::Context& ctx, const models::WebUser& user, const models::WavebreakerPrintFilter& filter);

  // ---- Wavebreaker put (wavebreaker_put.cpp) ----

  // "/api/wavebreaker/put" and "/api/v2/wavebreaker/put": one scan ("shk", with the screen's
  // "currentCell") recognised and acted on; the scan result, refusals included, as JSON.
  void QxPutItemV1(http::ResponseWriter& w, const http::Request& r);
  void QxPutItemV2(http::ResponseWriter& w, const http::Request& r);
  // The two routes' body: the second version lets an employee unpack several boxes at once.
  void QxPutItemV0(http::ResponseWriter& w, const http::Request& r, bool v2);
  // What the scan was and its effect: a transfer box, a cell or shelf label, a safe pack, or
  // an item put on its customer's cell. Refusals are results (code 1 with the text); only a
  // store failure is an error, and then nothing of the scan has been written.
  base::Result<models::WavebreakerScanResult> QxPutAny(const base::Context& ctx, const models::WebUser& user,
                                                       const null::String& shk, bool v2,
                                                       const null::Int64& current_cell);
  // The item packed in the safe pack, onto a wavebreaker cell.
  base::Result<models::WavebreakerScanResult> QxPutSafePacket(const base::Context& ctx, const models::WebUser& user,
                                                              const null::Int64& pack, const null::String& shk);
  // Everything in the current cell into another cell, or onto a shelf.
  base::Result<models::WavebreakerScanResult> QxMoveToCell(const base::Context& ctx, const models::WebUser& user,
                                                           const null::Int64& current_cell,
                                                           const null::Int64& new_cell);
  base::Result<models::WavebreakerScanResult> QxMoveToPlace(const base::Context& ctx, const models::WebUser& user,
                                                            const null::Int64& current_cell,
                                                            const null::Int64& place);

  // ---- Marketplace customers (customers.cpp) ----
  // Site users and customer ratings from the operator's services, under the caller's token
  // ("X-Auth"); no store is read. The rating is relayed as the rating service answers it; the
  // anti-fraud rating is the empty one whenever it cannot be had.

  void UserSearchByArgs(http::ResponseWriter& w, const http::Request& r);
  void UserSearch(http::ResponseWriter& w, const http::Request& r);
  void RateUser(http::ResponseWriter& w, const http::Request& r);
  void GetAntifraudRating(http::ResponseWriter& w, const http::Request& r);
  // The site users a typed text leads to, in this order: the customer of the newest sale of
  // the item it names (at most one), up to 30 users its criteria find, the user whose id it is
  // (one user may come twice). Refusals and unreadable answers only shrink the list; the error
  // is the transport failure of the last user-service call, and then no list.
  base::Result<std::vector<models::QxUserResp_t>> FindUsers(const base::Context& ctx, const null::String& search,
                                                            const models::WebUser& user);
  // The customer of the newest sale of an item (by its goods text when `goods`, else by its
  // decoded id) into `target`; left empty when the sales name none or cannot be read. A
  // customer id that is no positive number is kept as it is, without asking the user service.
  // The error is the user service's transport failure.
  base::Status FindUserByShk(const base::Context& ctx, std::int64_t shk, bool decoded, const std::string& search,
                             bool goods, models::QxUserResp_t& target);

  // ---- Customers in the office (customers_office.cpp) ----
  // Customers among the items of the caller's office: those present (trying items on), one by
  // customer id, and the counter search by receive code, phone, name, customer id or item code.
  // Store failures are answered with their text; receive codes are never logged.

  void ClientsInOffice(http::ResponseWriter& w, const http::Request& r);
  void ClientInOfficeDrop(http::ResponseWriter& w, const http::Request& r);
  void ClientByID(http::ResponseWriter& w, const http::Request& r);
  void UserSearchNew(http::ResponseWriter& w, const http::Request& r);
  // The customer of the last of its items in the store's order; the UserNotFound text when it
  // has none in the office.
  base::Result<models::Client> ClientsGetByID(const base::Context& ctx, const null::String& customer,
                                              const models::WebUser& user);
  // The customers a non-empty search text finds, with whether the screen should clear the
  // search (a receive code, or a match by phone). Finding nobody is no error.
  base::Result<models::SearchUser> ClientsSearchUsers(const base::Context& ctx, std::string search,
                                                      const models::WebUser& user);

  // ---- Staff pay, notices and support (pay.cpp, pay_pages.cpp, notices.cpp, support.cpp) ----

  // The caller's reward balance in kopecks and site user: the first active site user of the
  // employee id (of the first 30 listed), then that user's balance. Franchise staff (ids above
  // 10,000,000) fail without a call; a refused status fails with its full text.
  base::Result<models::StaffBalance_t> GetBalance(const base::Context& ctx, const models::WebUser& user);
  // The balance in roubles with the profile's requisites, and a payout request checked step by
  // step (amounts compared exactly) before the motivation service gets it.
  void MotivationBalance(http::ResponseWriter& w, const http::Request& r);
  void MotivationRequestMoneyTransfer(http::ResponseWriter& w, const http::Request& r);
  // The pay pages of the motivation service, answering for the forwarded bearer token.
  void MotivationPayslip(http::ResponseWriter& w, const http::Request& r);
  void MotivationPayslipV2(http::ResponseWriter& w, const http::Request& r);
  void MotivationPayslipV3(http::ResponseWriter& w, const http::Request& r);
  void MotivationPayslipCourier(http::ResponseWriter& w, const http::Request& r);
  void ManagerSalary(http::ResponseWriter& w, const http::Request& r);
  void ManagerSalaryV2(http::ResponseWriter& w, const http::Request& r);
  void MotivationSalesData(http::ResponseWriter& w, const http::Request& r);
  void MotivationWithdrawalReqs(http::ResponseWriter& w, const http::Request& r);
  void MotivationWithdrawalReqDetails(http::ResponseWriter& w, const http::Request& r);
  void MotivationWithdrawalSbpBankList(http::ResponseWriter& w, const http::Request& r);
  void MotivationSaldo(http::ResponseWriter& w, const http::Request& r);
  void MotivationEnforcementOrders(http::ResponseWriter& w, const http::Request& r);
  // The portal's notices of the office; every listed header is kept in notification_cache for
  // the text of that notice. The personal note and its read mark need no identity.
  void NotificationsGetNoInstructionsV2(http::ResponseWriter& w, const http::Request& r);
  void NotificationsGetAllV2(http::ResponseWriter& w, const http::Request& r);
  void NotificationsGetInstructionsV2(http::ResponseWriter& w, const http::Request& r);
  void NotificationsGetMessageV2(http::ResponseWriter& w, const http::Request& r);
  void NotificationsPersonalGetV2(http::ResponseWriter& w, const http::Request& r);
  void NotificationsPersonalReadV2(http::ResponseWriter& w, const http::Request& r);
  // Support requests at the communication service, under the site account of the caller's
  // phone, with the `auth_gb` service token beside the caller's bearer token.
  void CommunicationGetThemes(http::ResponseWriter& w, const http::Request& r);
  void CommunicationGet(http::ResponseWriter& w, const http::Request& r);
  void CommunicationGetV2(http::ResponseWriter& w, const http::Request& r);
  void CommunicationCreate(http::ResponseWriter& w, const http::Request& r);

  // ---- Courier delivery tasks (couriers.cpp) ----
  // The office's tasks in the courier delivery service, always asked with the caller's bearer
  // token. The three cached lookups load once per office and time to live like the lookups
  // above (raw tasks 10 min, detailed 15 min, lite 60 s); the detailed entry also goes after an
  // empty list, and a refused raw list is no error (it is empty and not kept). Any request
  // thread.
  db_qxrbo::Out_t<std::vector<models::CourierTaskDetails>> CourierGetDetailedTasks(const base::Context& ctx,
                                                                                   const base::Time& now,
                                                                                   const models::WebUser& user);
  db_qxrbo::Out_t<std::vector<models::CourierTaskDto>> CourierGetRawTasks(const base::Context& ctx,
                                                                          const base::Time& now,
                                                                          const models::WebUser& user);
  db_qxrbo::Out_t<std::vector<models::CourierDeliveryTaskLiteDto>> CourierGetLiteTasks(const base::Context& ctx,
                                                                                       const base::Time& now,
                                                                                       const models::WebUser& user);
  // The uncached loads behind the detailed and lite lookups. After a refused answer the list
  // read so far comes with the error.
  db_qxrbo::Out_t<std::vector<models::CourierTaskDetails>> CourierGetPreparedDetailedTasks(
      const base::Context& ctx, const models::WebUser& user);
  db_qxrbo::Out_t<std::vector<models::CourierDeliveryTaskLiteDto>> courierGetLiteTasks(const base::Context& ctx,
                                                                                       const models::WebUser& user);
  // The short views of the office's tasks of shipping method 100 (uncached).
  db_qxrbo::Out_t<std::vector<models::CourierTaskView>> GetCourierTasksShort(const base::Context& ctx,
                                                                             const models::WebUser& user);
  // One task by uid (uncached; an absent uid asks for "null"); the record comes with the error.
  db_qxrbo::Out_t<models::CourierTaskDto> GetCourierTaskDetailsByUID(const base::Context& ctx, const null::String& uid);
  // The detailed view of one task of the caller's office and shipping method 100, its items
  // named after the wavebreaker cells they lie on; "Задание не найдено" for any other task.
  base::Result<models::CourierTaskView> GetCourierTaskDetailed(const base::Context& ctx, const null::String& uid,
                                                               const models::WebUser& user);
  void CourierDeliveryTask(http::ResponseWriter& w, const http::Request& r);
  void CourierDeliveryTaskDetails(http::ResponseWriter& w, const http::Request& r);
  void CourierDeliveryActive(http::ResponseWriter& w, const http::Request& r);
  void CourierTasksShortList(http::ResponseWriter& w, const http::Request& r);
  void CourierTaskDetailedList(http::ResponseWriter& w, const http::Request& r);
  // The service's answer for one task, relayed as it is; no identity of its own.
  void CourierDeliveryTaskByUid(http::ResponseWriter& w, const http::Request& r);

  // ---- Courier items and status changes (couriers_items.cpp) ----
  // The items a courier carries over the office's cached raw tasks: the tasks of that courier
  // (and company, when both name one) in statuses 0, 1, 3, 4 and 36.
  db_qxrbo::Out_t<models::CourierWithItems> GetCourierItems(const base::Context& ctx, const models::WebUser& user,
                                                            const null::Int64& courier_id,
                                                            const null::String& company);
  // The items of one task of the caller's office (another office's task: "Задание не найдено").
  db_qxrbo::Out_t<models::CourierWithItems> GetCourierItemsByTaskUID(const base::Context& ctx,
                                                                     const null::String& uid,
                                                                     const models::WebUser& user);
  // Puts the item (by item or sticker id) that a courier hands back onto shelf 1 of the
  // caller's office, found among the items of the task `uid` when given, else of the courier.
  // An undelivered item of another office is refused and nothing is written. The written record
  // comes with the store's error.
  db_qxrbo::Out_t<models::ShkInOffice> PutCourierItem(const base::Context& ctx, const models::WebUser& user,
                                                      const null::Int64& courier_id, const null::Int64& employee_id,
                                                      const null::String& company, const null::Int64& shk_id,
                                                      const null::String& uid);
  void CourierDeliveryItems(http::ResponseWriter& w, const http::Request& r);
  void CourierDeliveryAccept(http::ResponseWriter& w, const http::Request& r);
  // Sent on to the service for a task of the caller's office; an unreadable body is code 405.
  void SetCourierTaskStatus(http::ResponseWriter& w, const http::Request& r);
  void SetCourierItemInventoryStatus(http::ResponseWriter& w, const http::Request& r);

  // ---- Files, tokens and tests (files.cpp, test_pages.cpp) ----

  void ShowFile(http::ResponseWriter& w, const http::Request& r);
  void DownloadFile(http::ResponseWriter& w, const http::Request& r);
  void TailFile(http::ResponseWriter& w, const http::Request& r);
  void DebugTokens(http::ResponseWriter& w, const http::Request& r);
  void TimeoutTest(http::ResponseWriter& w, const http::Request& r);
  void UserCodesTest(http::ResponseWriter& w, const http::Request& r);

  // ---- Fields ----

  base::Time start;
  std::shared_ptr<const remote::Client> transport;
  std::atomic<bool> need_token{false};
  std::shared_ptr<remote::TokenGetter> auth_jux;
  std::shared_ptr<remote::TokenGetter> auth_gb;
  config::Config_t& cfg;
  std::shared_ptr<const remote::Client> client;
  pacemeter::Storage_t& pacemeter;
  std::shared_ptr<rps::Ban> ban;
  config::DB_t nodb;
  config::DB_t sqlite;  // the "nodb" entry when there is no usable "sqlite" entry
  shards::Shards_t& shrd;
  // Where update files go; empty: the folder "update" in the program's folder. Tests of the
  // update in process point it at a folder of their own before any job or request runs.
  std::string update_folder;

  Cache<std::string, models::Office> office_shk_cache{kCacheLimit, kTtl3h, ttlcache::Drop};
  Cache<std::int64_t, OfficeRatingCache_t> office_rating_cache{kCacheLimit, kTtl1h, ttlcache::Drop};
  Cache<std::int64_t, OfficeReviewCache_t> office_review_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  Cache<std::int64_t, EmployeeRatingCache_t> employee_rating_cache{kCacheLimit, kTtl1h, ttlcache::Drop};
  Cache<std::int64_t, EmployeeInfoCache_t> employee_info_cache{kCacheLimit, kTtl24h, ttlcache::Drop};
  Cache<std::int64_t, DeliveryPartnersCache_t> delivery_partners_cache{kCacheLimit, kTtl1h, ttlcache::Drop};
  Cache<std::string, models::MsgHeaderV2_t> notification_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  Cache<std::int64_t, models::OfflineSettings_t> offline_settings_cache{kCacheLimit, kTtl24h, ttlcache::Drop};
  Cache<std::int64_t, ExpectedInOfficeCache_t> expected_in_office_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  Cache<std::int64_t, CourierTaskLiteCache_t> courier_task_lite_cache{kCacheLimit, kTtl60s, ttlcache::Drop};
  Cache<std::int64_t, CourierTaskDetailsCache_t> courier_task_details_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  Cache<std::int64_t, CourierTaskDtoCache_t> courier_task_raw_cache{kCacheLimit, kTtl10m, ttlcache::Drop};
  PairSet_t franchise_employee_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  PairSet_t brand_employee_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  Cache<std::int64_t, ShkInOfficeReportCache_t> sio_get_all_agg_cache{kCacheLimit, kTtl15m, ttlcache::Drop};
  Cache<std::int64_t, models::DefectReason_t> defect_by_reason_cache{kCacheLimit, kTtl1h, ttlcache::Drop};
  Cache<std::int64_t, std::shared_ptr<ReasonSet_t>> defect_by_subject_cache{kCacheLimit, kTtl1h, ttlcache::Drop};
  Cache<std::int64_t, models::SubstitutionReason_t> substitution_by_reason_cache{kCacheLimit, kTtl1h,
                                                                                 ttlcache::Drop};
  Cache<std::int64_t, std::shared_ptr<ReasonSet_t>> substitution_by_subject_cache{kCacheLimit, kTtl1h,
                                                                                  ttlcache::Drop};

  // The remote services, each named after its configuration key (USERINFO: "USERINFO3").
  remote::Config_t AUTH_JUX, AUTH_CODE, AUTH_GB, BOSOURCE, PORTAL_API, CONTENT, REFUND, USERINFO,
      COURIERDELIVERY, MOTIVATOR, SHKREPO, USER_BALANCE2, COMMUNICATION, FRANCHISE, MANAGER_HIRING, LOST_SHK,
      SHK_REPORT, CLIENT_RATE, ANTIFRAUD, MPM_PAY, REORDER_SHK, MANAGER_OFFICES, MARKETPLACE_ORDER, BOX_RESERV,
      PVZ_AUDIT, EXPRESS_API, QX_BASKET, POINT_RATING, POINT_TICKETS, SCORING_API;

  std::unordered_map<std::string, std::shared_ptr<logger::Queue>> log_http;  // per `Kibana` entry
  std::unordered_map<std::string, std::shared_ptr<logger::Queue>> log_tg;    // per `Telegram` entry
  std::string hostname;
  std::shared_ptr<logger::WriterCounter_t> errors;  // counts the messages logged at ERROR
};

// The service fields in the order New checks them, with their configuration keys.
struct Service_t {
  std::string_view key;
  remote::Config_t Handlers_t::*field;
};
extern const Service_t kServices[30];

// Where the sealing key of the offline service token lives: `TokenKeyPath`, by default beside
// the program.
base::Result<db_sqlite::TokenKeyConfig_t> TokenKey(const config::Config_t& cfg);

// Builds the handlers object from the loaded configuration (its pools open), the page
// statistics of the API routes and the shard table, all of which must outlive it. Fails, in
// this order, on an unreadable host name, a missing or unopened "nodb" entry ("nodb not
// configured"), the first service of kServices that is missing or has no address
// ("<KEY> not defined") and, with FilterTrips, `Trips` that do not compile. On success the
// shippers and the error counter are registered in the process-wide logger and WARN
// "SERVER START <version>" is logged.
// The first of `count` consecutive carton unit ids for one request: the millisecond `now_ms`, or
// the id after the last range handed out when that is later, so no two requests of the process
// ever share an id. Safe from any thread (one lock of the process).
std::int64_t TakeCartonIds(std::int64_t now_ms, std::int64_t count);

base::Result<std::unique_ptr<Handlers_t>> New(config::Config_t& cfg, pacemeter::Storage_t& pacemeter,
                                              shards::Shards_t& shrd);

}  // namespace handlers
