// When a courier comes to the office: the items the courier carries (of the courier, or of one
// task), accepting an item the courier hands back onto shelf 1, and the task and inventory
// status changes the staff send on to the courier delivery service.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/query.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/messages/messages.h"
#include "internal/models/courier.h"
#include "internal/models/couriers_replies.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"
#include "lib/base/json.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace staff {
namespace {

using models::CourierShk;
using models::CourierTaskDto;
using models::CourierWithItems;

// Task statuses whose items the courier still carries: created, being packed, courier
// assigned, under way, and 36.
constexpr std::array<std::int64_t, 5> kCarriedStatuses = {0, 1, 3, 4, 36};
// Accepted items go onto this shelf.
constexpr null::Int64 kAcceptShelf{1, true};
// The cancel type of a delivery the customer did not take.
constexpr null::Int64 kCancelNotDelivered{6, true};

bool Carried(const null::Int64& status) {
  return status.Valid &&
         std::find(kCarriedStatuses.begin(), kCarriedStatuses.end(), status.Data) != kCarriedStatuses.end();
}

// Positions are taken by their type's value alone: an absent type reads as a delivery.
bool DeliveryOrReturnValue(const null::Int64& type) {
  return type.Data == models::kCourierPositionDelivery || type.Data == models::kCourierPositionReturn;
}

// The items of one task, appended to `items`, each at `office`.
void AppendItems(const CourierTaskDto& task, const null::Int64& office, const models::WebUser& user,
                 std::vector<CourierShk>& items) {
  if (!task.Deliveries) return;
  for (const models::CourierDeliveryDto& d : *task.Deliveries) {
    if (!d.Positions) continue;
    for (const models::CourierDeliveryPositionDto& p : *d.Positions) {
      if (DeliveryOrReturnValue(p.PositionType)) {
        items.push_back(models::NewCourierShk4(office, d.UserId, d.UserName, p, user.OfficeCountry()));
      }
    }
  }
}

}  // namespace

db_qxrbo::Out_t<CourierWithItems> GetCourierItems(frame::Frame_t& h, const base::Context& ctx,
                                                  const models::WebUser& user, const null::Int64& courier_id,
                                                  const null::String& company) {
  auto tasks = CourierGetRawTasks(h, ctx, base::Time::Now(), user);
  if (tasks.err || tasks.value.empty()) return {{}, tasks.err};
  const std::string want = frame::IdText(courier_id);
  CourierWithItems out;
  const std::optional<models::CourierInfoDto>* courier = nullptr;
  for (const CourierTaskDto& task : tasks.value) {
    if (!task.CourierInfo || !task.TaskStatus.Valid) continue;
    const std::string id = task.CourierInfo->CourierIdStr();
    if (id.empty() || id != want) continue;
    const null::String& theirs = task.CourierInfo->Company;
    if (theirs.Valid && company.Valid && theirs.Data != company.Data) continue;
    // The courier is shown as the last of its tasks names it, whatever that task's status.
    courier = &task.CourierInfo;
    if (!Carried(task.TaskStatus)) continue;
    const null::Int64 office = task.Office.OfficeId.Valid ? task.Office.OfficeId : user.OfficeId();
    std::vector<CourierShk> items;
    AppendItems(task, office, user, items);
    if (!items.empty()) {
      if (!out.Items) out.Items.emplace();
      out.Items->insert(out.Items->end(), items.begin(), items.end());
    }
  }
  if (courier != nullptr) out.CourierInfo = models::NewCourierInfo(*courier, user);
  return {std::move(out), std::nullopt};
}

db_qxrbo::Out_t<CourierWithItems> GetCourierItemsByTaskUID(frame::Frame_t& h, const base::Context& ctx,
                                                           const null::String& uid, const models::WebUser& user) {
  auto task = GetCourierTaskDetailsByUID(h, ctx, uid);
  if (task.err) return {{}, task.err};
  const CourierTaskDto& t = task.value;
  // Only the office that owns a task lists and takes in its items: accepting another office's
  // returns would write them into this office's stock and take them off that office's.
  if (t.Office.OfficeId != user.OfficeId()) return {{}, base::Error(std::string(models::kCourierTaskNotFound))};
  CourierWithItems out;
  out.Items.emplace();
  if (t.CourierInfo && t.TaskStatus.Valid && !t.CourierInfo->CourierIdStr().empty()) {
    out.CourierInfo = models::NewCourierInfo(t.CourierInfo, user);
    if (Carried(t.TaskStatus)) AppendItems(t, t.Office.OfficeId, user, *out.Items);
  }
  return {std::move(out), std::nullopt};
}

db_qxrbo::Out_t<models::ShkInOffice> PutCourierItem(frame::Frame_t& h, const base::Context& ctx,
                                                    const models::WebUser& user, const null::Int64& courier_id,
                                                    const null::Int64& employee_id, const null::String& company,
                                                    const null::Int64& shk_id, const null::String& uid) {
  auto candidates =
      uid.Valid ? GetCourierItemsByTaskUID(h, ctx, uid, user) : GetCourierItems(h, ctx, user, courier_id, company);
  if (candidates.err) return {{}, candidates.err};
  const CourierShk* item = nullptr;
  if (candidates.value.Items) {
    for (const CourierShk& c : *candidates.value.Items) {
      if (c.ShkId == shk_id || c.StickerId == shk_id) item = &c;
    }
  }
  if (item == nullptr || !item->ShkId.Valid) return {{}, base::Error(messages::Get("ItemNotFound"))};

  const bool undelivered =
      item->StatusId == models::CourierItemPending || item->StatusId == models::CourierItemPostponed;
  const null::Int64 office = user.OfficeId();
  if (item->ShkType.Data == models::kCourierPositionDelivery && undelivered && item->OfficeId != office) {
    return {{}, base::Error("Этот перенос необходимо сдать в офис " + frame::IdText(item->OfficeId))};
  }

  models::ShkInOffice shk = item->ToShkInOffice();
  if (item->ShkType.Valid && item->StatusId == models::CourierItemReturning) {
    const base::Time now = base::Time::Now();
    if (item->ShkType.Data == models::kCourierPositionReturn) {
      shk.ReturnDt = {now, true};
    } else {
      shk.CancelDt = {now, true};
      shk.CancelType = kCancelNotDelivered;
    }
  }
  shk.LocationTypeId = models::LocShelf;
  shk.Location_id = kAcceptShelf;
  shk.SetLocationName();

  const models::ShkInOfficeList one = {shk};
  auto st = db_retry::Out1In3<&db_qxrbo::QXRBO::RW_sio_set>(h.GetRW(office), ctx, office, employee_id, one);
  if (!st) return {std::move(shk), st.error()};
  return {std::move(shk), std::nullopt};
}

// ---- Routes ---------------------------------------------------------------------------------

void CourierDeliveryItems(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  db_qxrbo::Out_t<CourierWithItems> got;
  const auto uid = frame::Query<null::String>(r, "uid");
  const auto courier_id = frame::Query<null::Int64>(r, "courierId");
  if (uid.Valid && !uid.Data.empty()) {
    got = GetCourierItemsByTaskUID(h, r.Context(), uid, *user);
  } else if (courier_id.Valid) {
    got = GetCourierItems(h, r.Context(), *user, courier_id, frame::Query<null::String>(r, "company"));
  } else {
    return frame::WriteError(w, r, messages::Get("InvalidData"), 400);
  }
  if (got.err) return frame::WriteError(w, r, *got.err, 400);
  frame::WriteJson(w, r, got.value);
}

void CourierDeliveryAccept(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto courier_id = frame::Query<null::Int64>(r, "courierId");
  const auto company = frame::Query<null::String>(r, "company");
  const auto shk_id = frame::Query<null::Int64>(r, "shkId");
  const auto uid = frame::Query<null::String>(r, "uid");
  if (!courier_id.Valid || !shk_id.Valid || shk_id.Data <= 0) {
    return frame::WriteError(w, r, messages::Get("InvalidData"), 400);
  }
  auto put = PutCourierItem(h, r.Context(), *user, courier_id, user->EmployeeId(), company, shk_id, uid);
  if (put.err) return frame::WriteError(w, r, *put.err, 400);
  frame::WriteJson(w, r, put.value);
}

namespace {

// The common steps of both status changes: the body is read, the task must belong to the
// caller's office, and the body goes on to the service unchanged but for unknown keys.
template <class Body>
void ChangeStatus(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view path) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  Body body;
  if (auto st = remote::DecodeJson(r.body, body); !st) {
    logger::ErrorCtx(ctx, "DECODE: %v", st.error());
    return frame::WriteError(w, r, st.error(), 405);
  }

  httpstatus::Status_t st;
  CourierTaskDto task;
  const std::string task_path =
      remote::Path_t("/api/v1/delivery/task").Seg(body.Uid.Valid ? body.Uid.Data : "null").String();
  auto bearer = frame::Bearer(ctx, "Authorization");
  auto got = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", task_path, remote::Decode(task),
                                 h.COURIERDELIVERY, {}, bearer);
  // Without an answer there is no remote status to pass on (the record holds 0, no HTTP code
  // at all): both changes answer 400.
  if (!got) return frame::WriteError(w, r, got.error(), 400);
  if (!httpstatus::Ok(st.StatusCode)) return frame::WriteError(w, r, st.StringLite(), st.StatusCode);
  if (task.Office.OfficeId != user->OfficeId()) return frame::WriteError(w, r, models::kCourierTaskNotFound, 400);

  auto json = base::ToJson(body);
  if (!json) return frame::WriteError(w, r, json.error(), 400);
  httpstatus::Status_t sent;
  auto posted = remote::HttpRequest(sent, remote::Timeout(ctx), *h.client, "POST", path, remote::Skip(),
                                    h.COURIERDELIVERY, *json, bearer);
  if (!posted) return frame::WriteError(w, r, posted.error(), 400);
  if (!httpstatus::Ok(sent.StatusCode)) return frame::WriteError(w, r, sent.StringLite(), sent.StatusCode);
  w.WriteHeader(200);
}

}  // namespace

void SetCourierTaskStatus(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  ChangeStatus<models::CourierTaskStatusSetReq>(h, w, r, "/api/v1/delivery/task-change-status");
}

void SetCourierItemInventoryStatus(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  ChangeStatus<models::CourierInventoryStatusSetReq>(h, w, r, "/api/v1/delivery/inventory-status-set");
}

}  // namespace staff
