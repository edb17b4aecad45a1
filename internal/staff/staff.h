#pragma once
// The staff services: pay and payslips, notifications, support, ratings, the office pages,
// the courier tasks and the reports.
#include "internal/frame/handler.h"
#include "lib/httpstatus/httpstatus.h"

namespace staff {

// ---- Small API pages (pages.cpp) ----

void DefectReasonsV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void SubstitutionReasonsV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void State(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void OfficeReviewV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void OfficePointRatingV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The employee's marketplace site user: the first active user the user-information service
// lists for the employee id; "qxuser_id not found" when none is (a refused reply included).
base::Result<null::Int64> GetQxUserByEmployeeId(frame::Frame_t& h, const base::Context& ctx, null::Int64 employee_id);
// ---- Office choice and office information (office.cpp) ----

// "/api/office/by-shk": the office of the barcode "shk" (for administrators also an office
// id), under the choice limits and the access rules, with its signed record in "office_sign"
// when the "hmac01" signer is configured.
void OfficeByShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// "/api/office": up to ten directory offices whose id and name hold "search"; needs no identity.
void OfficeShortInfo(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// "/api/office/info": the directory record of the caller's office.
void OfficeInfo(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Relays of the office's staff list and of an office's QR information, status and body as
// the service answered.
void OfficeStaff(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void GetQRBase64byOfficeID(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The directory office the typed text names, or the refusal's text: unknown office (also for
// kinds of point that cannot be chosen), ban, or office-change limit. The limits are skipped
// for administrators, "office_wanderer" accounts and while `office_check` is off; an
// administrator's number is looked up as an office id first.
base::Result<models::Office> GetOfficeByIdOrShk(frame::Frame_t& h, const base::Context& ctx, const null::String& shk,
                                                null::Int64 employee_id, bool office_check, null::Int64 is_admin);
// ---- Point rating (rating.cpp) ----

// The customers' feedback on the caller, without who gave it or whom it names.
void PointRatingEmployee(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Submits the caller's score to the tickets service as its own site user; relays the answer.
void PointCreateScore(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The feedback service's answer on a site user; `st` holds its status (a refusal is no error
// here, only a call that got no answer is).
base::Result<models::PointRatingResp_t> GetEmployeeRatingByUserId(frame::Frame_t& h, const base::Context& ctx,
                                                                  null::Int64 qx_user_id, httpstatus::Status_t& st);
// ---- Item reports and barcode tools (reports_items.cpp) ----

// Neither resolves the caller: the scanned text as an item number, and the item id the item
// repository knows for it ("Shk not found" for every failure).
void ShkDecode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkId(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkDressingsByUser(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The item report service's four parts merged, or one part each; the information part is
// completed from the item repository and the content service.
void ShkReportV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkReportInfoV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkReportReturnV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkReportShippingV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkReportHistoryV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShkReportTracker(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Office item reports (reports_office.cpp) ----

void ReportShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Needs no staff identity: a service token ("type" srv) or one whose "permissions" name
// read_office; the item counts of the listed offices, shard by shard.
void ReportShkFranchise(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReportBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReportShortcuts(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Courier counters (reports_courier.cpp) ----
// Both read the cached courier lookups below. The delivery shortcuts never fail on the
// courier service: a failed lookup counts what it returned, normally nothing.
void ReportCourier(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ReportDeliveryShortcuts(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The task part of every detailed courier task of the user's office, in the service's order;
// the lookup's error and no list when it failed or was refused. Any request thread.
base::Result<std::vector<models::CourierTask>> GetTaskInfo(frame::Frame_t& h, const base::Context& ctx,
                                                           const base::Time& now, const models::WebUser& user);
// ---- Staff pay, notices and support (pay.cpp, pay_pages.cpp, notices.cpp, support.cpp) ----

// The caller's reward balance in kopecks and site user: the first active site user of the
// employee id (of the first 30 listed), then that user's balance. Franchise staff (ids above
// 10,000,000) fail without a call; a refused status fails with its full text.
base::Result<models::StaffBalance_t> GetBalance(frame::Frame_t& h, const base::Context& ctx,
                                                const models::WebUser& user);
// The balance in roubles with the profile's requisites, and a payout request checked step by
// step (amounts compared exactly) before the motivation service gets it.
void MotivationBalance(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationRequestMoneyTransfer(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The pay pages of the motivation service, answering for the forwarded bearer token.
void MotivationPayslip(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationPayslipV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationPayslipV3(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationPayslipCourier(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ManagerSalary(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ManagerSalaryV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationSalesData(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationWithdrawalReqs(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationWithdrawalReqDetails(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationWithdrawalSbpBankList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationSaldo(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivationEnforcementOrders(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The portal's notices of the office; every listed header is kept in notification_cache for
// the text of that notice. The personal note and its read mark need no identity.
void NotificationsGetNoInstructionsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void NotificationsGetAllV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void NotificationsGetInstructionsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void NotificationsGetMessageV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void NotificationsPersonalGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void NotificationsPersonalReadV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Support requests at the communication service, under the site account of the caller's
// phone, with the `auth_gb` service token beside the caller's bearer token.
void CommunicationGetThemes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CommunicationGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CommunicationGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CommunicationCreate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Courier delivery tasks (couriers.cpp) ----
// The office's tasks in the courier delivery service, always asked with the caller's bearer
// token. The three cached lookups load once per office and time to live like the lookups
// above (raw tasks 10 min, detailed 15 min, lite 60 s); the detailed entry also goes after an
// empty list, and a refused raw list is no error (it is empty and not kept). Any request
// thread.
db_qxrbo::Out_t<std::vector<models::CourierTaskDetails>> CourierGetDetailedTasks(frame::Frame_t& h,
                                                                                 const base::Context& ctx,
                                                                                 const base::Time& now,
                                                                                 const models::WebUser& user);
db_qxrbo::Out_t<std::vector<models::CourierTaskDto>> CourierGetRawTasks(frame::Frame_t& h, const base::Context& ctx,
                                                                        const base::Time& now,
                                                                        const models::WebUser& user);
db_qxrbo::Out_t<std::vector<models::CourierDeliveryTaskLiteDto>> CourierGetLiteTasks(frame::Frame_t& h,
                                                                                     const base::Context& ctx,
                                                                                     const base::Time& now,
                                                                                     const models::WebUser& user);
// The uncached loads behind the detailed and lite lookups. After a refused answer the list
// read so far comes with the error.
db_qxrbo::Out_t<std::vector<models::CourierTaskDetails>> CourierGetPreparedDetailedTasks(frame::Frame_t& h,
                                                                                         const base::Context& ctx,
                                                                                         const models::WebUser& user);
db_qxrbo::Out_t<std::vector<models::CourierDeliveryTaskLiteDto>> courierGetLiteTasks(frame::Frame_t& h,
                                                                                     const base::Context& ctx,
                                                                                     const models::WebUser& user);
// The short views of the office's tasks of shipping method 100 (uncached).
db_qxrbo::Out_t<std::vector<models::CourierTaskView>> GetCourierTasksShort(frame::Frame_t& h, const base::Context& ctx,
                                                                           const models::WebUser& user);
// One task by uid (uncached; an absent uid asks for "null"); the record comes with the error.
db_qxrbo::Out_t<models::CourierTaskDto> GetCourierTaskDetailsByUID(frame::Frame_t& h, const base::Context& ctx,
                                                                   const null::String& uid);
// The detailed view of one task of the caller's office and shipping method 100, its items
// named after the wavebreaker cells they lie on; "Задание не найдено" for any other task.
base::Result<models::CourierTaskView> GetCourierTaskDetailed(frame::Frame_t& h, const base::Context& ctx,
                                                             const null::String& uid, const models::WebUser& user);
void CourierDeliveryTask(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CourierDeliveryTaskDetails(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CourierDeliveryActive(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CourierTasksShortList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CourierTaskDetailedList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The service's answer for one task, relayed as it is; no identity of its own.
void CourierDeliveryTaskByUid(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Courier items and status changes (couriers_items.cpp) ----
// The items a courier carries over the office's cached raw tasks: the tasks of that courier
// (and company, when both name one) in statuses 0, 1, 3, 4 and 36.
db_qxrbo::Out_t<models::CourierWithItems> GetCourierItems(frame::Frame_t& h, const base::Context& ctx,
                                                          const models::WebUser& user, const null::Int64& courier_id,
                                                          const null::String& company);
// The items of one task of the caller's office (another office's task: "Задание не найдено").
db_qxrbo::Out_t<models::CourierWithItems> GetCourierItemsByTaskUID(frame::Frame_t& h, const base::Context& ctx,
                                                                   const null::String& uid,
                                                                   const models::WebUser& user);
// Puts the item (by item or sticker id) that a courier hands back onto shelf 1 of the
// caller's office, found among the items of the task `uid` when given, else of the courier.
// An undelivered item of another office is refused and nothing is written. The written record
// comes with the store's error.
db_qxrbo::Out_t<models::ShkInOffice> PutCourierItem(frame::Frame_t& h, const base::Context& ctx,
                                                    const models::WebUser& user, const null::Int64& courier_id,
                                                    const null::Int64& employee_id, const null::String& company,
                                                    const null::Int64& shk_id, const null::String& uid);
void CourierDeliveryItems(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CourierDeliveryAccept(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// Sent on to the service for a task of the caller's office; an unreadable body is code 405.
void SetCourierTaskStatus(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void SetCourierItemInventoryStatus(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);

}  // namespace staff
