#include "internal/handlers/routes.h"

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/handlers/handlers.h"
#include "internal/handlers/safe.h"
#include "internal/views_sql/often.h"

namespace handlers {
namespace {

constexpr std::string_view kPprofPrefix = "/debug/pprof/";

// One row: pattern, prefix route or not, and the handler it binds.
struct Row_t {
  Route_t route;
  http::Handler (*bind)(Handlers_t& h);
};

template <void (*F)(http::ResponseWriter&, http::Request&)>
http::Handler Plain(Handlers_t&) {
  return F;
}

template <void (*F)(http::ResponseWriter&, const http::Request&)>
http::Handler Func(Handlers_t&) {
  return [](http::ResponseWriter& w, http::Request& r) { F(w, r); };
}

template <void (Handlers_t::*M)(http::ResponseWriter&, const http::Request&)>
http::Handler Method(Handlers_t& h) {
  return [&h](http::ResponseWriter& w, http::Request& r) { (h.*M)(w, r); };
}

// The table, in registration order.
const std::array kTable = {
    Row_t{{"/debug/kube/readiness"}, Plain<Readiness>},
    Row_t{{kPprofPrefix, true}, Plain<Pprof>},
    Row_t{{"/debug/size"}, Method<&Handlers_t::ShowSize>},
    Row_t{{"/debug/info"}, Method<&Handlers_t::ShowInfo>},
    Row_t{{"/debug/gc"}, Method<&Handlers_t::ShowGC>},
    Row_t{{"/debug/showfile"}, Method<&Handlers_t::ShowFile>},
    Row_t{{"/debug/download"}, Method<&Handlers_t::DownloadFile>},
    Row_t{{"/debug/tailfile"}, Method<&Handlers_t::TailFile>},
    Row_t{{"/debug/often"}, Method<&Handlers_t::ShowOften>},
    Row_t{{"/debug/sql_often"}, Func<views_sql::ShowSqlOften>},
    Row_t{{"/debug/v2/often"}, Method<&Handlers_t::ShowOftenV2>},
    Row_t{{"/debug/show_franchise"}, Method<&Handlers_t::ShowFranchiseOffices>},
    Row_t{{"/debug/show_brand"}, Method<&Handlers_t::ShowBrandOffices>},
    Row_t{{"/debug/show_offices"}, Method<&Handlers_t::ShowOffices>},
    Row_t{{"/debug/tokens"}, Method<&Handlers_t::DebugTokens>},
    Row_t{{"/debug/encode_shk"}, Method<&Handlers_t::EncodeShk>},
    Row_t{{"/test/timeout"}, Method<&Handlers_t::TimeoutTest>},
    Row_t{{"/test/user_code"}, Method<&Handlers_t::UserCodesTest>},
    Row_t{{"/api/version"}, Method<&Handlers_t::ShowVersion>},
    Row_t{{"/api/login/local"}, Method<&Handlers_t::LoginLocal>},
    Row_t{{"/api/login/put_code"}, Method<&Handlers_t::LoginPutCode>},
    Row_t{{"/api/login/put_token"}, Method<&Handlers_t::LoginPutToken>},
    Row_t{{"/api/login/check_code"}, Method<&Handlers_t::LoginCheckCode>},
    Row_t{{"/api/login/request_code"}, Method<&Handlers_t::LoginRequestCode>},
    Row_t{{"/api/login/connect_token"}, Method<&Handlers_t::LoginConnectToken>},
    Row_t{{"/api/v1/office/check"}, Method<&Handlers_t::OfficeCheckV1>},
    Row_t{{"/api/v1/office/activate"}, Method<&Handlers_t::OfficeActivateV1>},
    Row_t{{"/api/v1/office/deactivate"}, Method<&Handlers_t::OfficeDeactivateV1>},
    Row_t{{"/api/boxes/accepted"}, Method<&Handlers_t::BoxesAccepted>},
    Row_t{{"/api/boxes/accept"}, Method<&Handlers_t::BoxesAccept>},
    Row_t{{"/api/boxes/finish-acceptance"}, Method<&Handlers_t::BoxesFinishAcceptance>},
    Row_t{{"/api/boxes/create"}, Method<&Handlers_t::OutBoxCreate>},
    Row_t{{"/api/boxes/get/{box_id}"}, Method<&Handlers_t::BoxesGetByID>},
    Row_t{{"/api/boxes/get"}, Method<&Handlers_t::BoxesGet>},
    Row_t{{"/api/boxes/close/{box_id}"}, Method<&Handlers_t::BoxesClose>},
    Row_t{{"/api/boxes/close-all"}, Method<&Handlers_t::BoxesCloseAll>},
    Row_t{{"/api/boxes/delete"}, Method<&Handlers_t::BoxesDelete>},
    Row_t{{"/api/boxes/generate"}, Method<&Handlers_t::BoxesGenerate>},
    Row_t{{"/api/boxes/finish-unpacking"}, Method<&Handlers_t::BoxesFinishUnpacking>},
    Row_t{{"/api/boxes/finish-unpacking-all"}, Method<&Handlers_t::BoxesFinishUnpackingAll>},
    Row_t{{"/api/boxes/set-score"}, Method<&Handlers_t::BoxesSetScore>},
    Row_t{{"/api/boxes/get-carton"}, Method<&Handlers_t::BoxesGetCarton>},
    Row_t{{"/api/boxes/get_shk"}, Method<&Handlers_t::BoxesGetShk>},
    Row_t{{"/api/defect-reasons"}, Method<&Handlers_t::DefectReasonsV1>},
    Row_t{{"/api/substitution-reasons"}, Method<&Handlers_t::SubstitutionReasonsV1>},
    Row_t{{"/api/user/rate"}, Method<&Handlers_t::RateUser>},
    Row_t{{"/api/user/search_by_args"}, Method<&Handlers_t::UserSearchByArgs>},
    Row_t{{"/api/user/search/{search:.+}"}, Method<&Handlers_t::UserSearch>},
    Row_t{{"/api/user/search/"}, Method<&Handlers_t::UserSearch>},
    Row_t{{"/api/user/search"}, Method<&Handlers_t::UserSearch>},
    Row_t{{"/api/users/antifraud"}, Method<&Handlers_t::GetAntifraudRating>},
    Row_t{{"/api/users/search"}, Method<&Handlers_t::UserSearchNew>},
    Row_t{{"/api/users/search_new"}, Method<&Handlers_t::UserSearchNew>},
    Row_t{{"/api/users/get"}, Method<&Handlers_t::ClientByID>},
    Row_t{{"/api/users/in-office/get"}, Method<&Handlers_t::ClientsInOffice>},
    Row_t{{"/api/users/in-office/drop"}, Method<&Handlers_t::ClientInOfficeDrop>},
    Row_t{{"/api/courier-delivery/tasks"}, Method<&Handlers_t::CourierDeliveryTask>},
    Row_t{{"/api/courier-delivery/tasks-by-uid"}, Method<&Handlers_t::CourierDeliveryTaskByUid>},
    Row_t{{"/api/courier-delivery/task-details"}, Method<&Handlers_t::CourierDeliveryTaskDetails>},
    Row_t{{"/api/courier-delivery/active-couriers"}, Method<&Handlers_t::CourierDeliveryActive>},
    Row_t{{"/api/courier-delivery/courier-items"}, Method<&Handlers_t::CourierDeliveryItems>},
    Row_t{{"/api/courier-delivery/accept-item"}, Method<&Handlers_t::CourierDeliveryAccept>},
    Row_t{{"/api/courier-delivery/accept-courier-item"}, Method<&Handlers_t::CourierDeliveryAccept>},
    Row_t{{"/api/courier-delivery/v2/tasks"}, Method<&Handlers_t::CourierTasksShortList>},
    Row_t{{"/api/courier-delivery/v2/task-details"}, Method<&Handlers_t::CourierTaskDetailedList>},
    Row_t{{"/api/courier-delivery/task-status"}, Method<&Handlers_t::SetCourierTaskStatus>},
    Row_t{{"/api/courier-delivery/item-status"}, Method<&Handlers_t::SetCourierItemInventoryStatus>},
    Row_t{{"/api/history/shk"}, Method<&Handlers_t::ShkHistoryGet>},
    Row_t{{"/api/history/by-shk"}, Method<&Handlers_t::ShkHistoryGetByShk>},
    Row_t{{"/api/items/return"}, Method<&Handlers_t::ItemsForReturn>},
    Row_t{{"/api/items/search"}, Method<&Handlers_t::ItemsSearch>},
    Row_t{{"/api/items/inTransferBoxes"}, Method<&Handlers_t::ItemsInTransferBoxes>},
    Row_t{{"/api/items/inTransferBox"}, Method<&Handlers_t::ItemsInTransferBox>},
    Row_t{{"/api/items/createActByShk"}, Method<&Handlers_t::ItemsCreateActByShk>},
    Row_t{{"/api/items/for-util"}, Method<&Handlers_t::ForUtil>},
    Row_t{{"/api/items/utilize"}, Method<&Handlers_t::Utilize>},
    Row_t{{"/api/items/put-shks"}, Method<&Handlers_t::PutItemsArray>},
    Row_t{{"/api/items/courier_events"}, Method<&Handlers_t::Courier_events>},
    Row_t{{"/api/items/content"}, Method<&Handlers_t::ItemsContent>},
    Row_t{{"/api/items/get-all-shk"}, Method<&Handlers_t::GetAllShkPwa>},
    Row_t{{"/api/items/get-all-docs"}, Method<&Handlers_t::GetAllDocsPwa>},
    Row_t{{"/api/pwa/put-shk"}, Method<&Handlers_t::PwaPutShk>},
    Row_t{{"/api/pwa/finish-unpacking"}, Method<&Handlers_t::PwaFinishUnpacking>},
    Row_t{{"/api/pwa/accept-boxes"}, Method<&Handlers_t::PwaAcceptBoxes>},
    Row_t{{"/api/motivation/balance"}, Method<&Handlers_t::MotivationBalance>},
    Row_t{{"/api/motivation/register"}, Method<&Handlers_t::MotivationPayslip>},
    Row_t{{"/api/motivation/v2/register"}, Method<&Handlers_t::MotivationPayslipV2>},
    Row_t{{"/api/motivation/v3/register"}, Method<&Handlers_t::MotivationPayslipV3>},
    Row_t{{"/api/motivation/request-money-transfer"}, Method<&Handlers_t::MotivationRequestMoneyTransfer>},
    Row_t{{"/api/motivation/salary"}, Method<&Handlers_t::ManagerSalary>},
    Row_t{{"/api/motivation/v2/salary"}, Method<&Handlers_t::ManagerSalaryV2>},
    Row_t{{"/api/motivation/salesData"}, Method<&Handlers_t::MotivationSalesData>},
    Row_t{{"/api/motivation/withdrawal-requests"}, Method<&Handlers_t::MotivationWithdrawalReqs>},
    Row_t{{"/api/motivation/withdrawal-requests/details"}, Method<&Handlers_t::MotivationWithdrawalReqDetails>},
    Row_t{{"/api/motivation/withdrawal-requests/sbp/banks"}, Method<&Handlers_t::MotivationWithdrawalSbpBankList>},
    Row_t{{"/api/motivation/saldo"}, Method<&Handlers_t::MotivationSaldo>},
    Row_t{{"/api/motivation/enforcement-orders"}, Method<&Handlers_t::MotivationEnforcementOrders>},
    Row_t{{"/api/motivation/courier/register"}, Method<&Handlers_t::MotivationPayslipCourier>},
    Row_t{{"/api/notification/get"}, Method<&Handlers_t::NotificationsGetNoInstructionsV2>},
    Row_t{{"/api/notification/message"}, Method<&Handlers_t::NotificationsGetAllV2>},
    Row_t{{"/api/notification/message/{msg_id}"}, Method<&Handlers_t::NotificationsGetMessageV2>},
    Row_t{{"/api/notification/message/{msg_id}/view"}, Method<&Handlers_t::NotificationsGetMessageV2>},
    Row_t{{"/api/notification/instructions"}, Method<&Handlers_t::NotificationsGetInstructionsV2>},
    Row_t{{"/api/notification/personal/get"}, Method<&Handlers_t::NotificationsPersonalGetV2>},
    Row_t{{"/api/notification/personal/read"}, Method<&Handlers_t::NotificationsPersonalReadV2>},
    Row_t{{"/api/office"}, Method<&Handlers_t::OfficeShortInfo>},
    Row_t{{"/api/office/info"}, Method<&Handlers_t::OfficeInfo>},
    Row_t{{"/api/office/by-shk"}, Method<&Handlers_t::OfficeByShk>},
    Row_t{{"/api/office/staff-info"}, Method<&Handlers_t::OfficeStaff>},
    Row_t{{"/api/office/review"}, Method<&Handlers_t::OfficeReviewV1>},
    Row_t{{"/api/office/point-rating"}, Method<&Handlers_t::OfficePointRatingV1>},
    Row_t{{"/api/places/getplaces"}, Method<&Handlers_t::PlacesGet>},
    Row_t{{"/api/places/getqxcells"}, Method<&Handlers_t::PlacesQxCells>},
    Row_t{{"/api/report/shk"}, Method<&Handlers_t::ReportShk>},
    Row_t{{"/api/report/shk-franchise"}, Method<&Handlers_t::ReportShkFranchise>},
    Row_t{{"/api/report/box"}, Method<&Handlers_t::ReportBox>},
    Row_t{{"/api/report/courier"}, Method<&Handlers_t::ReportCourier>},
    Row_t{{"/api/report/shortcuts"}, Method<&Handlers_t::ReportShortcuts>},
    Row_t{{"/api/report/delivery_shortcuts"}, Method<&Handlers_t::ReportDeliveryShortcuts>},
    Row_t{{"/api/return/goods"}, Method<&Handlers_t::ReturnGetGoods>},
    Row_t{{"/api/return/create"}, Method<&Handlers_t::ReturnCreate>},
    Row_t{{"/api/return/v2/goods"}, Method<&Handlers_t::ReturnGoodsGetV2>},
    Row_t{{"/api/return/v3/goods"}, Method<&Handlers_t::ReturnGoodsGetV3>},
    Row_t{{"/api/return/v2/claims"}, Method<&Handlers_t::ReturnGoodsClaimsV2>},
    Row_t{{"/api/return/v2/create"}, Method<&Handlers_t::ReturnGoodsCreateV2>},
    Row_t{{"/api/return/goods_by_qr"}, Method<&Handlers_t::ReturnGoodsByQrV1>},
    Row_t{{"/api/return/v2/goods_by_qr"}, Method<&Handlers_t::ReturnGoodsByQrV2>},
    Row_t{{"/api/sale/v2/get"}, Method<&Handlers_t::SaleGetV2>},
    Row_t{{"/api/sale/v4/create"}, Method<&Handlers_t::SaleCreateV4>},
    Row_t{{"/api/sale/validate-code"}, Method<&Handlers_t::ValidataCodeCheck>},
    Row_t{{"/api/sale/bags"}, Method<&Handlers_t::SaleBagsV1>},
    Row_t{{"/api/v2/sale/bags"}, Method<&Handlers_t::SaleBagsV2>},
    Row_t{{"/api/shk/decode"}, Method<&Handlers_t::ShkDecode>},
    Row_t{{"/api/shk/shkId"}, Method<&Handlers_t::ShkId>},
    Row_t{{"/api/shk/get-dressings-by-user"}, Method<&Handlers_t::ShkDressingsByUser>},
    Row_t{{"/api/shkreport"}, Method<&Handlers_t::ShkReportV2>},
    Row_t{{"/api/shkreport/shkInfo"}, Method<&Handlers_t::ShkReportInfoV2>},
    Row_t{{"/api/shkreport/returnInfo"}, Method<&Handlers_t::ShkReportReturnV2>},
    Row_t{{"/api/shkreport/shippingInfo"}, Method<&Handlers_t::ShkReportShippingV2>},
    Row_t{{"/api/shkreport/shkHistory"}, Method<&Handlers_t::ShkReportHistoryV2>},
    Row_t{{"/api/shkreport/tracker"}, Method<&Handlers_t::ShkReportTracker>},
    Row_t{{"/api/state"}, Method<&Handlers_t::State>},
    Row_t{{"/api/storage/move"}, Method<&Handlers_t::StorageMove>},
    Row_t{{"/api/storage/in-box/{box_id}"}, Method<&Handlers_t::StorageGetInBox>},
    Row_t{{"/api/storage/move-to-box"}, Method<&Handlers_t::StorageMoveToBox>},
    Row_t{{"/api/storage/v2/move-to-box"}, Method<&Handlers_t::StorageMoveToBoxV2>},
    Row_t{{"/api/storage/carton-to-box"}, Method<&Handlers_t::StorageCartonToBox>},
    Row_t{{"/api/storage/report-lost"}, Method<&Handlers_t::StorageReportLost>},
    Row_t{{"/api/storage/delete-doc"}, Method<&Handlers_t::StorageDeleteDoc>},
    Row_t{{"/api/storage/on-place"}, Method<&Handlers_t::ItemsByLocation>},
    Row_t{{"/api/storage/find"}, Method<&Handlers_t::StorageFind>},
    Row_t{{"/api/storage/v2/put-defect-shks"}, Method<&Handlers_t::StoragePutDefectShksV2>},
    Row_t{{"/api/storage/move-cell-to-place"}, Method<&Handlers_t::StorageMoveCellToPlace>},
    Row_t{{"/api/storage/move-shk-to-place"}, Method<&Handlers_t::StorageMoveShkToPlace>},
    Row_t{{"/api/storage/move-cell-to-cell"}, Method<&Handlers_t::StorageMoveCellToCell>},
    Row_t{{"/api/wavebreaker/put"}, Method<&Handlers_t::QxPutItemV1>},
    Row_t{{"/api/v2/wavebreaker/put"}, Method<&Handlers_t::QxPutItemV2>},
    Row_t{{"/api/wavebreaker/state"}, Method<&Handlers_t::WavebreakerStateV1>},
    Row_t{{"/api/v2/wavebreaker/state"}, Method<&Handlers_t::WavebreakerStateV2>},
    Row_t{{"/api/wavebreaker/print-data"}, Method<&Handlers_t::WavebreakerPrintData>},
    Row_t{{"/api/wavebreaker/print-data-courier"}, Method<&Handlers_t::WavebreakerPrintDataCourier>},
    Row_t{{"/api/v2/acceptance/ttn_with_shk"}, Method<&Handlers_t::AcceptanceTtnWithShkV2>},
    Row_t{{"/api/v2/acceptance/ttn_check"}, Method<&Handlers_t::AcceptanceTtnCheck>},
    Row_t{{"/api/communications/themes"}, Method<&Handlers_t::CommunicationGetThemes>},
    Row_t{{"/api/communications/get"}, Method<&Handlers_t::CommunicationGet>},
    Row_t{{"/api/communications/v2/get"}, Method<&Handlers_t::CommunicationGetV2>},
    Row_t{{"/api/communications/create"}, Method<&Handlers_t::CommunicationCreate>},
    Row_t{{"/api/reorder/create"}, Method<&Handlers_t::ReorderShk>},
    Row_t{{"/api/qr/get_qr"}, Method<&Handlers_t::GetQRBase64byOfficeID>},
    Row_t{{"/api/point_rating/api/v1/feedbacks/employee"}, Method<&Handlers_t::PointRatingEmployee>},
    Row_t{{"/api/tickets/v1/external/tickets/create-score"}, Method<&Handlers_t::PointCreateScore>},
    Row_t{{"/api/lost_shk", true}, Method<&Handlers_t::LostShkApi>},
    Row_t{{"/api/motivator", true}, Method<&Handlers_t::MotivatorApi>},
    Row_t{{"/api/courier_delivery", true}, Method<&Handlers_t::CourierDeliveryApi>},
    Row_t{{"/api/manager_hiring", true}, Method<&Handlers_t::ManagerHiringApi>},
    Row_t{{"/api/tickets", true}, Method<&Handlers_t::TicketsApi>},
    Row_t{{"/api/point_rating", true}, Method<&Handlers_t::PointRatingApi>},
    Row_t{{"/api/update/check"}, Method<&Handlers_t::UpdateCheck>},
    Row_t{{"/api/update/release-notes"}, Method<&Handlers_t::UpdateReleaseNotes>},
    Row_t{{"/api/update/start"}, Method<&Handlers_t::UpdateApplication>},
    Row_t{{"/api/update/reset-build"}, Method<&Handlers_t::UpdateResetBuild>},
};

// The pages of the process index, with what each shows.
struct PprofPage_t {
  std::string_view name;
  std::string_view about;
};
constexpr std::array<PprofPage_t, 2> kPprofPages = {{
    {"cmdline", "The command line of the running program, its arguments separated by NUL bytes."},
    {"status", "The process status as the system reports it: memory, threads, signals and limits."},
}};

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void SetupRoutes(http::Router& router, Handlers_t& h) {
  for (const Row_t& row : kTable) {
    // Whatever escapes a handler is answered 500 and logged as a panic; the process goes on.
    http::Handler handler = Safe(row.bind(h));
    // The patterns are ours and fixed, so a registration cannot fail.
    if (row.route.prefix) {
      (void)router.HandlePrefix(row.route.pattern, std::move(handler));
    } else {
      (void)router.Handle(row.route.pattern, std::move(handler));
    }
  }
}

std::vector<Route_t> Routes() {
  std::vector<Route_t> out;
  for (const Row_t& row : kTable) out.push_back(row.route);
  return out;
}

void Readiness(http::ResponseWriter&, http::Request&) {}

void Pprof(http::ResponseWriter& w, http::Request& r) {
  const std::string_view name = std::string_view(r.path).substr(std::min(r.path.size(), kPprofPrefix.size()));
  if (name.empty()) {
    std::string body = "<html><head><title>/debug/pprof/</title></head><body>\n<p>Process pages:</p>\n<dl>\n";
    for (const auto& p : kPprofPages) {
      body += "<dt><a href=\"" + std::string(p.name) + "\">" + std::string(p.name) + "</a></dt><dd>" +
              std::string(p.about) + "</dd>\n";
    }
    body += "</dl>\n</body></html>\n";
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(body);
    return;
  }
  if (name == "cmdline") {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    std::string cmdline = ReadWhole("/proc/self/cmdline");
    if (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    (void)w.Write(cmdline);
    return;
  }
  if (name == "status") {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write(ReadWhole("/proc/self/status"));
    return;
  }
  http::Error(w, "Unknown profile", 404);
}

}  // namespace handlers
