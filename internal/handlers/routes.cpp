/*
 * Binds the URL patterns of the service to their handler functions and serves a few small pages
 * about the running process. A single table pairs each pattern with a function that, given the
 * frame, builds the handler; small templates bring three handler signatures to that one form.
 * SetupRoutes walks the table once, wraps each handler against escaping exceptions and registers
 * it as an exact or a prefix route, while Routes hands out the patterns of the same table, so the
 * two cannot drift apart. The handlers built for the areas keep a reference to the frame, which
 * therefore has to outlive the router.
 */
#include "internal/handlers/routes.h"

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/frame/frame.h"
#include "internal/frame/pages.h"
#include "internal/frame/safe.h"
#include "internal/goods/goods.h"
#include "internal/handlers/test_pages.h"
#include "internal/handout/handout.h"
#include "internal/offline/offline.h"
#include "internal/staff/staff.h"
#include "internal/views_sql/often.h"

namespace handlers {
namespace {

// Used both as the pattern in the table and as the length that Pprof cuts off the path, so the two
// change together. The closing slash matters: without it the rest of "/debug/pprof/status" would
// be "/status", which matches no page. The title of the index page repeats the text as a literal
// and has to be changed by hand.
constexpr std::string_view kPprofPrefix = "/debug/pprof/";

// One row: pattern, prefix route or not, and the handler it binds.
struct Row_t {
  // A row that gives only a pattern leaves the prefix flag at its default; the rows with true are
  // registered through HandlePrefix.
  Route_t route;
  // A bare function pointer, so a row carries no state: the target function is fixed as a template
  // argument, and the frame is supplied only when SetupRoutes calls this. Method<&goods::BoxesGet>
  // and Method<&goods::BoxesClose>, for example, are two distinct functions of this same type.
  http::Handler (*bind)(frame::Frame_t& h);
};

// For functions that already take a mutable request and need nothing from the frame. The frame
// parameter is left unnamed and is there only so that the function fits Row_t::bind.
template <void (*F)(http::ResponseWriter&, http::Request&)>
http::Handler Plain(frame::Frame_t&) {
  // The function pointer itself becomes the handler; no wrapper is involved.
  return F;
}

// For functions without a frame that take the request as const. A template argument has to match
// the parameter's function type exactly, so such a function cannot be given to Plain, even though
// a call with a mutable request would be valid.
template <void (*F)(http::ResponseWriter&, const http::Request&)>
http::Handler Func(frame::Frame_t&) {
  // F is a template argument and not a variable, so the lambda can name it without capturing
  // anything.
  return [](http::ResponseWriter& w, http::Request& r) { F(w, r); };
}

// A handler of an area: a function of the frame and the request.
template <void (*F)(frame::Frame_t&, http::ResponseWriter&, const http::Request&)>
http::Handler Method(frame::Frame_t& h) {
  // The frame is captured by reference: every handler made here works on the one frame given to
  // SetupRoutes, and calling one after that frame is gone would use a dangling reference. F needs
  // no capture, being known at compile time.
  return [&h](http::ResponseWriter& w, http::Request& r) { F(h, w, r); };
}

// The table, in registration order.
const std::array kTable = {
    Row_t{{"/debug/kube/readiness"}, Plain<Readiness>},
    Row_t{{kPprofPrefix, true}, Plain<Pprof>},
    Row_t{{"/debug/size"}, Method<&frame::ShowSize>},
    Row_t{{"/debug/info"}, Method<&frame::ShowInfo>},
    Row_t{{"/debug/gc"}, Method<&frame::ShowGC>},
    Row_t{{"/debug/showfile"}, Method<&frame::ShowFile>},
    Row_t{{"/debug/download"}, Method<&frame::DownloadFile>},
    Row_t{{"/debug/tailfile"}, Method<&frame::TailFile>},
    Row_t{{"/debug/often"}, Method<&frame::ShowOften>},
    Row_t{{"/debug/sql_often"}, Func<views_sql::ShowSqlOften>},
    Row_t{{"/debug/v2/often"}, Method<&frame::ShowOftenV2>},
    Row_t{{"/debug/show_franchise"}, Method<&frame::ShowFranchiseOffices>},
    Row_t{{"/debug/show_brand"}, Method<&frame::ShowBrandOffices>},
    Row_t{{"/debug/show_offices"}, Method<&frame::ShowOffices>},
    Row_t{{"/debug/tokens"}, Method<&DebugTokens>},
    Row_t{{"/debug/encode_shk"}, Method<&goods::EncodeShk>},
    Row_t{{"/test/timeout"}, Method<&TimeoutTest>},
    Row_t{{"/test/user_code"}, Method<&UserCodesTest>},
    Row_t{{"/api/version"}, Method<&frame::ShowVersion>},
    Row_t{{"/api/login/local"}, Method<&offline::LoginLocal>},
    Row_t{{"/api/login/put_code"}, Method<&offline::LoginPutCode>},
    Row_t{{"/api/login/put_token"}, Method<&offline::LoginPutToken>},
    Row_t{{"/api/login/check_code"}, Method<&offline::LoginCheckCode>},
    Row_t{{"/api/login/request_code"}, Method<&offline::LoginRequestCode>},
    Row_t{{"/api/login/connect_token"}, Method<&offline::LoginConnectToken>},
    Row_t{{"/api/v1/office/check"}, Method<&offline::OfficeCheckV1>},
    Row_t{{"/api/v1/office/activate"}, Method<&offline::OfficeActivateV1>},
    Row_t{{"/api/v1/office/deactivate"}, Method<&offline::OfficeDeactivateV1>},
    Row_t{{"/api/boxes/accepted"}, Method<&goods::BoxesAccepted>},
    Row_t{{"/api/boxes/accept"}, Method<&goods::BoxesAccept>},
    Row_t{{"/api/boxes/finish-acceptance"}, Method<&goods::BoxesFinishAcceptance>},
    Row_t{{"/api/boxes/create"}, Method<&goods::OutBoxCreate>},
    Row_t{{"/api/boxes/get/{box_id}"}, Method<&goods::BoxesGetByID>},
    Row_t{{"/api/boxes/get"}, Method<&goods::BoxesGet>},
    Row_t{{"/api/boxes/close/{box_id}"}, Method<&goods::BoxesClose>},
    Row_t{{"/api/boxes/close-all"}, Method<&goods::BoxesCloseAll>},
    Row_t{{"/api/boxes/delete"}, Method<&goods::BoxesDelete>},
    Row_t{{"/api/boxes/generate"}, Method<&goods::BoxesGenerate>},
    Row_t{{"/api/boxes/finish-unpacking"}, Method<&goods::BoxesFinishUnpacking>},
    Row_t{{"/api/boxes/finish-unpacking-all"}, Method<&goods::BoxesFinishUnpackingAll>},
    Row_t{{"/api/boxes/set-score"}, Method<&goods::BoxesSetScore>},
    Row_t{{"/api/boxes/get-carton"}, Method<&goods::BoxesGetCarton>},
    Row_t{{"/api/boxes/get_shk"}, Method<&goods::BoxesGetShk>},
    Row_t{{"/api/defect-reasons"}, Method<&staff::DefectReasonsV1>},
    Row_t{{"/api/substitution-reasons"}, Method<&staff::SubstitutionReasonsV1>},
    Row_t{{"/api/user/rate"}, Method<&handout::RateUser>},
    Row_t{{"/api/user/search_by_args"}, Method<&handout::UserSearchByArgs>},
    Row_t{{"/api/user/search/{search:.+}"}, Method<&handout::UserSearch>},
    Row_t{{"/api/user/search/"}, Method<&handout::UserSearch>},
    Row_t{{"/api/user/search"}, Method<&handout::UserSearch>},
    Row_t{{"/api/users/antifraud"}, Method<&handout::GetAntifraudRating>},
    Row_t{{"/api/users/search"}, Method<&handout::UserSearchNew>},
    Row_t{{"/api/users/search_new"}, Method<&handout::UserSearchNew>},
    Row_t{{"/api/users/get"}, Method<&handout::ClientByID>},
    Row_t{{"/api/users/in-office/get"}, Method<&handout::ClientsInOffice>},
    Row_t{{"/api/users/in-office/drop"}, Method<&handout::ClientInOfficeDrop>},
    Row_t{{"/api/courier-delivery/tasks"}, Method<&staff::CourierDeliveryTask>},
    Row_t{{"/api/courier-delivery/tasks-by-uid"}, Method<&staff::CourierDeliveryTaskByUid>},
    Row_t{{"/api/courier-delivery/task-details"}, Method<&staff::CourierDeliveryTaskDetails>},
    Row_t{{"/api/courier-delivery/active-couriers"}, Method<&staff::CourierDeliveryActive>},
    Row_t{{"/api/courier-delivery/courier-items"}, Method<&staff::CourierDeliveryItems>},
    Row_t{{"/api/courier-delivery/accept-item"}, Method<&staff::CourierDeliveryAccept>},
    Row_t{{"/api/courier-delivery/accept-courier-item"}, Method<&staff::CourierDeliveryAccept>},
    Row_t{{"/api/courier-delivery/v2/tasks"}, Method<&staff::CourierTasksShortList>},
    Row_t{{"/api/courier-delivery/v2/task-details"}, Method<&staff::CourierTaskDetailedList>},
    Row_t{{"/api/courier-delivery/task-status"}, Method<&staff::SetCourierTaskStatus>},
    Row_t{{"/api/courier-delivery/item-status"}, Method<&staff::SetCourierItemInventoryStatus>},
    Row_t{{"/api/history/shk"}, Method<&goods::ShkHistoryGet>},
    Row_t{{"/api/history/by-shk"}, Method<&goods::ShkHistoryGetByShk>},
    Row_t{{"/api/items/return"}, Method<&goods::ItemsForReturn>},
    Row_t{{"/api/items/search"}, Method<&goods::ItemsSearch>},
    Row_t{{"/api/items/inTransferBoxes"}, Method<&goods::ItemsInTransferBoxes>},
    Row_t{{"/api/items/inTransferBox"}, Method<&goods::ItemsInTransferBox>},
    Row_t{{"/api/items/createActByShk"}, Method<&goods::ItemsCreateActByShk>},
    Row_t{{"/api/items/for-util"}, Method<&goods::ForUtil>},
    Row_t{{"/api/items/utilize"}, Method<&goods::Utilize>},
    Row_t{{"/api/items/put-shks"}, Method<&goods::PutItemsArray>},
    Row_t{{"/api/items/courier_events"}, Method<&goods::Courier_events>},
    Row_t{{"/api/items/content"}, Method<&goods::ItemsContent>},
    Row_t{{"/api/items/get-all-shk"}, Method<&goods::GetAllShkPwa>},
    Row_t{{"/api/items/get-all-docs"}, Method<&goods::GetAllDocsPwa>},
    Row_t{{"/api/pwa/put-shk"}, Method<&goods::PwaPutShk>},
    Row_t{{"/api/pwa/finish-unpacking"}, Method<&goods::PwaFinishUnpacking>},
    Row_t{{"/api/pwa/accept-boxes"}, Method<&goods::PwaAcceptBoxes>},
    Row_t{{"/api/motivation/balance"}, Method<&staff::MotivationBalance>},
    Row_t{{"/api/motivation/register"}, Method<&staff::MotivationPayslip>},
    Row_t{{"/api/motivation/v2/register"}, Method<&staff::MotivationPayslipV2>},
    Row_t{{"/api/motivation/v3/register"}, Method<&staff::MotivationPayslipV3>},
    Row_t{{"/api/motivation/request-money-transfer"}, Method<&staff::MotivationRequestMoneyTransfer>},
    Row_t{{"/api/motivation/salary"}, Method<&staff::ManagerSalary>},
    Row_t{{"/api/motivation/v2/salary"}, Method<&staff::ManagerSalaryV2>},
    Row_t{{"/api/motivation/salesData"}, Method<&staff::MotivationSalesData>},
    Row_t{{"/api/motivation/withdrawal-requests"}, Method<&staff::MotivationWithdrawalReqs>},
    Row_t{{"/api/motivation/withdrawal-requests/details"}, Method<&staff::MotivationWithdrawalReqDetails>},
    Row_t{{"/api/motivation/withdrawal-requests/sbp/banks"}, Method<&staff::MotivationWithdrawalSbpBankList>},
    Row_t{{"/api/motivation/saldo"}, Method<&staff::MotivationSaldo>},
    Row_t{{"/api/motivation/enforcement-orders"}, Method<&staff::MotivationEnforcementOrders>},
    Row_t{{"/api/motivation/courier/register"}, Method<&staff::MotivationPayslipCourier>},
    Row_t{{"/api/notification/get"}, Method<&staff::NotificationsGetNoInstructionsV2>},
    Row_t{{"/api/notification/message"}, Method<&staff::NotificationsGetAllV2>},
    Row_t{{"/api/notification/message/{msg_id}"}, Method<&staff::NotificationsGetMessageV2>},
    Row_t{{"/api/notification/message/{msg_id}/view"}, Method<&staff::NotificationsGetMessageV2>},
    Row_t{{"/api/notification/instructions"}, Method<&staff::NotificationsGetInstructionsV2>},
    Row_t{{"/api/notification/personal/get"}, Method<&staff::NotificationsPersonalGetV2>},
    Row_t{{"/api/notification/personal/read"}, Method<&staff::NotificationsPersonalReadV2>},
    Row_t{{"/api/office"}, Method<&staff::OfficeShortInfo>},
    Row_t{{"/api/office/info"}, Method<&staff::OfficeInfo>},
    Row_t{{"/api/office/by-shk"}, Method<&staff::OfficeByShk>},
    Row_t{{"/api/office/staff-info"}, Method<&staff::OfficeStaff>},
    Row_t{{"/api/office/review"}, Method<&staff::OfficeReviewV1>},
    Row_t{{"/api/office/point-rating"}, Method<&staff::OfficePointRatingV1>},
    Row_t{{"/api/places/getplaces"}, Method<&goods::PlacesGet>},
    Row_t{{"/api/places/getqxcells"}, Method<&goods::PlacesQxCells>},
    Row_t{{"/api/report/shk"}, Method<&staff::ReportShk>},
    Row_t{{"/api/report/shk-franchise"}, Method<&staff::ReportShkFranchise>},
    Row_t{{"/api/report/box"}, Method<&staff::ReportBox>},
    Row_t{{"/api/report/courier"}, Method<&staff::ReportCourier>},
    Row_t{{"/api/report/shortcuts"}, Method<&staff::ReportShortcuts>},
    Row_t{{"/api/report/delivery_shortcuts"}, Method<&staff::ReportDeliveryShortcuts>},
    Row_t{{"/api/return/goods"}, Method<&handout::ReturnGetGoods>},
    Row_t{{"/api/return/create"}, Method<&handout::ReturnCreate>},
    Row_t{{"/api/return/v2/goods"}, Method<&handout::ReturnGoodsGetV2>},
    Row_t{{"/api/return/v3/goods"}, Method<&handout::ReturnGoodsGetV3>},
    Row_t{{"/api/return/v2/claims"}, Method<&handout::ReturnGoodsClaimsV2>},
    Row_t{{"/api/return/v2/create"}, Method<&handout::ReturnGoodsCreateV2>},
    Row_t{{"/api/return/goods_by_qr"}, Method<&handout::ReturnGoodsByQrV1>},
    Row_t{{"/api/return/v2/goods_by_qr"}, Method<&handout::ReturnGoodsByQrV2>},
    Row_t{{"/api/sale/v2/get"}, Method<&handout::SaleGetV2>},
    Row_t{{"/api/sale/v4/create"}, Method<&handout::SaleCreateV4>},
    Row_t{{"/api/sale/validate-code"}, Method<&handout::ValidataCodeCheck>},
    Row_t{{"/api/sale/bags"}, Method<&handout::SaleBagsV1>},
    Row_t{{"/api/v2/sale/bags"}, Method<&handout::SaleBagsV2>},
    Row_t{{"/api/shk/decode"}, Method<&staff::ShkDecode>},
    Row_t{{"/api/shk/shkId"}, Method<&staff::ShkId>},
    Row_t{{"/api/shk/get-dressings-by-user"}, Method<&staff::ShkDressingsByUser>},
    Row_t{{"/api/shkreport"}, Method<&staff::ShkReportV2>},
    Row_t{{"/api/shkreport/shkInfo"}, Method<&staff::ShkReportInfoV2>},
    Row_t{{"/api/shkreport/returnInfo"}, Method<&staff::ShkReportReturnV2>},
    Row_t{{"/api/shkreport/shippingInfo"}, Method<&staff::ShkReportShippingV2>},
    Row_t{{"/api/shkreport/shkHistory"}, Method<&staff::ShkReportHistoryV2>},
    Row_t{{"/api/shkreport/tracker"}, Method<&staff::ShkReportTracker>},
    Row_t{{"/api/state"}, Method<&staff::State>},
    Row_t{{"/api/storage/move"}, Method<&goods::StorageMove>},
    Row_t{{"/api/storage/in-box/{box_id}"}, Method<&goods::StorageGetInBox>},
    Row_t{{"/api/storage/move-to-box"}, Method<&goods::StorageMoveToBox>},
    Row_t{{"/api/storage/v2/move-to-box"}, Method<&goods::StorageMoveToBoxV2>},
    Row_t{{"/api/storage/carton-to-box"}, Method<&goods::StorageCartonToBox>},
    Row_t{{"/api/storage/report-lost"}, Method<&goods::StorageReportLost>},
    Row_t{{"/api/storage/delete-doc"}, Method<&goods::StorageDeleteDoc>},
    Row_t{{"/api/storage/on-place"}, Method<&goods::ItemsByLocation>},
    Row_t{{"/api/storage/find"}, Method<&goods::StorageFind>},
    Row_t{{"/api/storage/v2/put-defect-shks"}, Method<&goods::StoragePutDefectShksV2>},
    Row_t{{"/api/storage/move-cell-to-place"}, Method<&goods::StorageMoveCellToPlace>},
    Row_t{{"/api/storage/move-shk-to-place"}, Method<&goods::StorageMoveShkToPlace>},
    Row_t{{"/api/storage/move-cell-to-cell"}, Method<&goods::StorageMoveCellToCell>},
    Row_t{{"/api/wavebreaker/put"}, Method<&goods::QxPutItemV1>},
    Row_t{{"/api/v2/wavebreaker/put"}, Method<&goods::QxPutItemV2>},
    Row_t{{"/api/wavebreaker/state"}, Method<&goods::WavebreakerStateV1>},
    Row_t{{"/api/v2/wavebreaker/state"}, Method<&goods::WavebreakerStateV2>},
    Row_t{{"/api/wavebreaker/print-data"}, Method<&goods::WavebreakerPrintData>},
    Row_t{{"/api/wavebreaker/print-data-courier"}, Method<&goods::WavebreakerPrintDataCourier>},
    Row_t{{"/api/v2/acceptance/ttn_with_shk"}, Method<&goods::AcceptanceTtnWithShkV2>},
    Row_t{{"/api/v2/acceptance/ttn_check"}, Method<&goods::AcceptanceTtnCheck>},
    Row_t{{"/api/communications/themes"}, Method<&staff::CommunicationGetThemes>},
    Row_t{{"/api/communications/get"}, Method<&staff::CommunicationGet>},
    Row_t{{"/api/communications/v2/get"}, Method<&staff::CommunicationGetV2>},
    Row_t{{"/api/communications/create"}, Method<&staff::CommunicationCreate>},
    Row_t{{"/api/reorder/create"}, Method<&goods::ReorderShk>},
    Row_t{{"/api/qr/get_qr"}, Method<&staff::GetQRBase64byOfficeID>},
    Row_t{{"/api/point_rating/api/v1/feedbacks/employee"}, Method<&staff::PointRatingEmployee>},
    Row_t{{"/api/tickets/v1/external/tickets/create-score"}, Method<&staff::PointCreateScore>},
    Row_t{{"/api/lost_shk", true}, Method<&frame::LostShkApi>},
    Row_t{{"/api/motivator", true}, Method<&frame::MotivatorApi>},
    Row_t{{"/api/courier_delivery", true}, Method<&frame::CourierDeliveryApi>},
    Row_t{{"/api/manager_hiring", true}, Method<&frame::ManagerHiringApi>},
    Row_t{{"/api/tickets", true}, Method<&frame::TicketsApi>},
    Row_t{{"/api/point_rating", true}, Method<&frame::PointRatingApi>},
    Row_t{{"/api/update/check"}, Method<&offline::UpdateCheck>},
    Row_t{{"/api/update/release-notes"}, Method<&offline::UpdateReleaseNotes>},
    Row_t{{"/api/update/start"}, Method<&offline::UpdateApplication>},
    Row_t{{"/api/update/reset-build"}, Method<&offline::UpdateResetBuild>},
};

// The pages of the process index, with what each shows.
struct PprofPage_t {
  // The same text is the link target, the link label and the word Pprof compares with, so renaming
  // a page here means changing its branch there as well.
  std::string_view name;
  // Placed in the index page as it stands, without HTML escaping, so the text must not contain
  // markup characters such as < or &.
  std::string_view about;
};
// The count is part of the type: a third entry does not compile until the 2 is raised. An entry
// here only adds a link to the index; without a branch of its own in Pprof, that link would end in
// the 404.
constexpr std::array<PprofPage_t, 2> kPprofPages = {{
    {"cmdline", "The command line of the running program, its arguments separated by NUL bytes."},
    {"status", "The process status as the system reports it: memory, threads, signals and limits."},
}};

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// commonly report a size of zero while having content. A file that cannot be opened gives an empty
// string and no error, so the caller cannot tell it from an empty file.
std::string ReadWhole(const char* path) {
  // Binary mode asks for the bytes untranslated, which suits content holding NUL bytes.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // When nothing can be read, this only sets the fail bit of ss; str() below still works and
  // returns the empty text.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Meant to run once for a router, before it serves: the bind functions are called here, one time
// per row, and not on each request. The order is bind, wrap, register, so what the router holds is
// the guarded handler and never the bare one.
void SetupRoutes(http::Router& router, frame::Frame_t& h) {
  // Registration follows the order of the table. There the exact
  // "/api/point_rating/api/v1/feedbacks/employee" stands before the prefix "/api/point_rating",
  // which covers the same path, and the create-score route stands before "/api/tickets" in the
  // same way. Keep the specific row first when adding one, so that a match by order of
  // registration finds it before the prefix.
  for (const Row_t& row : kTable) {
    // Whatever escapes a handler is answered 500 and logged as a panic; the process goes on.
    http::Handler handler = frame::Safe(row.bind(h));
    // The patterns are ours and fixed, so a registration cannot fail.
    if (row.route.prefix) {
      (void)router.HandlePrefix(row.route.pattern, std::move(handler));
    } else {
      (void)router.Handle(row.route.pattern, std::move(handler));
    }
  }
}

// Reads the table and not a router, so it gives the same list whether or not SetupRoutes has run.
// The caller gets its own vector, in registration order, prefix rows included with their flag set.
std::vector<Route_t> Routes() {
  std::vector<Route_t> out;
  for (const Row_t& row : kTable) out.push_back(row.route);
  return out;
}

// Answers simply by returning: it sets no status, writes no body and looks at neither the frame
// nor a store. Reaching it shows that the process accepts and routes requests, and nothing about
// the state of its databases or remote services.
void Readiness(http::ResponseWriter&, http::Request&) {}

// Chooses a page by what follows the prefix in the path: nothing gives the index, "cmdline" and
// "status" give the matching file of this process under Linux's /proc, and the rest is a 404. No
// profiles are produced here despite the name. The request method and the query are not looked at.
void Pprof(http::ResponseWriter& w, http::Request& r) {
  // Cuts by length alone, without comparing the prefix again, since the route has already matched
  // it. "/debug/pprof/cmdline" has 20 characters and the prefix 13, which leaves "cmdline". The
  // min covers a path shorter than the prefix: substr throws when its start lies beyond the end,
  // whereas a start equal to the size gives an empty name and so the index. The view points into
  // r.path and is valid only as long as the request is.
  const std::string_view name = std::string_view(r.path).substr(std::min(r.path.size(), kPprofPrefix.size()));
  if (name.empty()) {
    std::string body = "<html><head><title>/debug/pprof/</title></head><body>\n<p>Process pages:</p>\n<dl>\n";
    for (const auto& p : kPprofPages) {
      // The link is relative and relies on the index being served under a path that ends in a
      // slash: from "/debug/pprof/", the target "status" resolves to "/debug/pprof/status".
      body += "<dt><a href=\"" + std::string(p.name) + "\">" + std::string(p.name) + "</a></dt><dd>" +
              std::string(p.about) + "</dd>\n";
    }
    body += "</dl>\n</body></html>\n";
    // Set before the body is written, since HTTP sends the headers ahead of it; the two pages
    // below keep the same order.
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(body);
    // Each page has to return by itself, or control would run on to the 404 at the end after a
    // body was already written.
    return;
  }
  // The comparison is exact and case-sensitive, so "Cmdline" or "cmdline/" falls through to the
  // 404.
  if (name == "cmdline") {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    // The system ends each argument with a NUL byte, the last one too: a program "prog" started
    // with "-x" reads as 8 bytes, "prog", NUL, "-x", NUL.
    std::string cmdline = ReadWhole("/proc/self/cmdline");
    // Drops the one closing NUL, so that the bytes left only separate arguments; the example above
    // becomes 7 bytes. No more than one is removed, because a further NUL at the end stands for an
    // empty last argument. The empty check comes first because back() on an empty string is
    // undefined.
    if (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    (void)w.Write(cmdline);
    return;
  }
  if (name == "status") {
    // The file is read anew for each request, so the page shows the process at that moment; its
    // text goes out unchanged.
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write(ReadWhole("/proc/self/status"));
    return;
  }
  // Reached for a name that has no branch above, including one that is listed in kPprofPages but
  // not handled here.
  http::Error(w, "Unknown profile", 404);
}

}  // namespace handlers
