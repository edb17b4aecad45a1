// The office's courier delivery tasks as the courier delivery service keeps them: the task list,
// one task with its items grouped by where they lie, the couriers with their counters, and the
// short list and detailed view of the tasks of shipping method 100. Every call forwards the
// caller's bearer token, so the service decides what the caller may see.
//
// The service is asked at most once per office and time to live for the raw, detailed and lite
// lists, however many staff screens of the office ask at once.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/frame/query.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/messages/messages.h"
#include "internal/models/courier.h"
#include "internal/models/couriers_replies.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/ttlcache/load.h"

namespace staff {
namespace {

using models::CourierTaskDetails;
using models::CourierTaskDto;

// The tasks the browser application shows on its second-version screens.
constexpr std::int64_t kShortListShippingMethod = 100;

bool Is(const null::Int64& v, std::int64_t want) { return v.Valid && v.Data == want; }

// An office id that is not valid is still a key: its numeric value, normally 0.
std::int64_t Key(const null::Int64& office) { return office.Data; }

std::string TasksPath(const null::Int64& office) {
  return remote::Path_t("/api/v1/delivery/tasks-by-office").Query("id", frame::IdText(office)).String();
}
std::string LiteTasksPath(const null::Int64& office) {
  return remote::Path_t("/api/v1/delivery/tasks-by-office-lite").Query("id", frame::IdText(office)).String();
}

// One GET of the courier service with the caller's bearer token.
base::Status Get(frame::Frame_t& h, const base::Context& ctx, const std::string& path, const remote::Decode_t& decode,
                 httpstatus::Status_t& st) {
  return remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path, decode, h.COURIERDELIVERY, {},
                             frame::Bearer(ctx, "Authorization"));
}

// The shipping method of a task: that of its first delivery that names one, 0 when none does.
std::int64_t ShippingMethod(const CourierTaskDto& task) {
  if (!task.Deliveries) return 0;
  for (const models::CourierDeliveryDto& d : *task.Deliveries) {
    if (d.ShippingMethodID.Valid) return d.ShippingMethodID.Data;
  }
  return 0;
}

template <class T>
db_qxrbo::Out_t<T> Result(const std::shared_ptr<const ttlcache::Load_t<T>>& rec) {
  return {rec->Data(), rec->Err()};
}

// The items of one task grouped by the place the courier service names for them, ordered by
// the place's type, then its name.
std::optional<std::vector<models::CourierShksOnPlace>> GroupByPlace(const CourierTaskDto& task,
                                                                    const models::WebUser& user) {
  const null::Int64 office = task.Office.OfficeId.Valid ? task.Office.OfficeId : user.OfficeId();
  std::vector<models::CourierShksOnPlace> groups;
  if (task.Deliveries) {
    for (const models::CourierDeliveryDto& d : *task.Deliveries) {
      if (!d.Positions) continue;
      for (const models::CourierDeliveryPositionDto& p : *d.Positions) {
        if (!Is(p.PositionType, models::kCourierPositionDelivery) &&
            !Is(p.PositionType, models::kCourierPositionReturn)) {
          continue;
        }
        null::Int64 type;
        null::String name;
        if (p.Location) {
          if (auto t = p.Location->LocationTypeIdInt()) type = {*t, true};
          name = p.Location->LocationName;
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](const models::CourierShksOnPlace& g) {
          return g.LocationType == type && g.LocationName == name;
        });
        if (group == groups.end()) {
          groups.push_back(models::CourierShksOnPlace{type, name, {}});
          group = groups.end() - 1;
        }
        group->Items.push_back(models::NewCourierShk4(office, d.UserId, d.UserName, p, user.OfficeCountry()));
      }
    }
  }
  if (groups.empty()) return std::nullopt;
  // Presence takes no part in the order; groups that tie keep the order they were met in.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (a.LocationType.Data != b.LocationType.Data) return a.LocationType.Data < b.LocationType.Data;
    return a.LocationName.Data < b.LocationName.Data;
  });
  return groups;
}

// A list the courier service answers for the office: the call's failure with no list, or the
// refusal as the error beside what was read.
template <class T>
db_qxrbo::Out_t<std::vector<T>> FetchList(frame::Frame_t& h, const base::Context& ctx, const std::string& path) {
  std::vector<T> list;
  httpstatus::Status_t st;
  if (auto err = Get(h, ctx, path, remote::Decode(list), st); !err) return {{}, err.error()};
  if (!httpstatus::Ok(st.StatusCode)) return {std::move(list), base::Error(st.StringFull())};
  return {std::move(list), std::nullopt};
}

}  // namespace

// ---- Loads and lookups ----------------------------------------------------------------------

db_qxrbo::Out_t<std::vector<CourierTaskDetails>> CourierGetPreparedDetailedTasks(frame::Frame_t& h,
                                                                                 const base::Context& ctx,
                                                                                 const models::WebUser& user) {
  auto tasks = FetchList<CourierTaskDto>(h, ctx, TasksPath(user.OfficeId()));
  std::vector<CourierTaskDetails> out;
  out.reserve(tasks.value.size());
  for (const CourierTaskDto& task : tasks.value) {
    CourierTaskDetails details;
    details.Task = models::NewCourierTask(user, task);
    details.ShksOnPlace = GroupByPlace(task, user);
    out.push_back(std::move(details));
  }
  return {std::move(out), std::move(tasks.err)};
}

db_qxrbo::Out_t<std::vector<models::CourierDeliveryTaskLiteDto>> courierGetLiteTasks(frame::Frame_t& h,
                                                                                     const base::Context& ctx,
                                                                                     const models::WebUser& user) {
  return FetchList<models::CourierDeliveryTaskLiteDto>(h, ctx, LiteTasksPath(user.OfficeId()));
}

// Each load runs on the first caller's values without its cancellation, so the callers waiting
// for it do not fail because the first one went away; each attempt keeps its own time limit.
db_qxrbo::Out_t<std::vector<CourierTaskDetails>> CourierGetDetailedTasks(frame::Frame_t& h, const base::Context& ctx,
                                                                         const base::Time& now,
                                                                         const models::WebUser& user) {
  auto rec = ttlcache::LoadOnce(*h.caches->courier_task_details_cache, now, Key(user.OfficeId()), [&] {
    auto got = CourierGetPreparedDetailedTasks(h, ctx.WithoutCancel(), user);
    ttlcache::LoadResult_t<std::vector<CourierTaskDetails>> out;
    // An office without tasks is asked again at its next lookup.
    out.failed = got.err.has_value() || got.value.empty();
    out.data = std::move(got.value);
    out.err = std::move(got.err);
    return out;
  });
  return Result(rec);
}

db_qxrbo::Out_t<std::vector<CourierTaskDto>> CourierGetRawTasks(frame::Frame_t& h, const base::Context& ctx,
                                                                const base::Time& now, const models::WebUser& user) {
  auto rec = ttlcache::LoadOnce(*h.caches->courier_task_raw_cache, now, Key(user.OfficeId()), [&] {
    ttlcache::LoadResult_t<std::vector<CourierTaskDto>> out;
    const base::Context detached = ctx.WithoutCancel();
    httpstatus::Status_t st;
    auto err = Get(h, detached, TasksPath(user.OfficeId()), remote::Decode(out.data), st);
    // A refused answer is no error (the lists are then empty), but it is not kept either.
    if (!err) {
      out.err = err.error();
      out.failed = true;
    } else if (!httpstatus::Ok(st.StatusCode)) {
      out.failed = true;
    }
    return out;
  });
  return Result(rec);
}

db_qxrbo::Out_t<std::vector<models::CourierDeliveryTaskLiteDto>> CourierGetLiteTasks(frame::Frame_t& h,
                                                                                     const base::Context& ctx,
                                                                                     const base::Time& now,
                                                                                     const models::WebUser& user) {
  auto rec = ttlcache::LoadOnce(*h.caches->courier_task_lite_cache, now, Key(user.OfficeId()), [&] {
    auto got = courierGetLiteTasks(h, ctx.WithoutCancel(), user);
    ttlcache::LoadResult_t<std::vector<models::CourierDeliveryTaskLiteDto>> out;
    out.failed = got.err.has_value();
    out.data = std::move(got.value);
    out.err = std::move(got.err);
    return out;
  });
  return Result(rec);
}

db_qxrbo::Out_t<std::vector<models::CourierTaskView>> GetCourierTasksShort(frame::Frame_t& h, const base::Context& ctx,
                                                                           const models::WebUser& user) {
  auto tasks = FetchList<CourierTaskDto>(h, ctx, TasksPath(user.OfficeId()));
  std::vector<models::CourierTaskView> out;
  for (const CourierTaskDto& task : tasks.value) {
    if (ShippingMethod(task) == kShortListShippingMethod) out.push_back(task.ToCourierTaskShortView(user));
  }
  return {std::move(out), std::move(tasks.err)};
}

db_qxrbo::Out_t<CourierTaskDto> GetCourierTaskDetailsByUID(frame::Frame_t& h, const base::Context& ctx,
                                                           const null::String& uid) {
  CourierTaskDto task;
  httpstatus::Status_t st;
  const std::string path = remote::Path_t("/api/v1/delivery/task").Seg(uid.Valid ? uid.Data : "null").String();
  if (auto err = Get(h, ctx, path, remote::Decode(task), st); !err) return {std::move(task), err.error()};
  if (!httpstatus::Ok(st.StatusCode)) return {std::move(task), base::Error(st.StringFull())};
  return {std::move(task), std::nullopt};
}

base::Result<models::CourierTaskView> GetCourierTaskDetailed(frame::Frame_t& h, const base::Context& ctx,
                                                             const null::String& uid, const models::WebUser& user) {
  auto task = GetCourierTaskDetailsByUID(h, ctx, uid);
  if (task.err) return std::unexpected(*task.err);
  const null::Int64 office = user.OfficeId();
  if (!task.value.Office.OfficeId.Valid || task.value.Office.OfficeId != office ||
      ShippingMethod(task.value) != kShortListShippingMethod) {
    return base::Fail(std::string(models::kCourierTaskNotFound));
  }
  const null::String no_customer, no_search;
  const std::optional<std::vector<std::int64_t>> all_types;
  auto stock = db_retry::Out2In4<&db_qxrbo::QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, no_customer, all_types,
                                                                   no_search);
  if (stock.err) return std::unexpected(*stock.err);
  // Items the office has already put on a wavebreaker cell are shown at that cell.
  std::map<std::int64_t, null::String> cells;
  for (const models::ShkInOffice& item : stock.value) {
    if (item.LocationTypeId == models::LocWavebreakerCell && item.ShkId.Valid)
      cells[item.ShkId.Data] = item.LocationName;
  }
  return task.value.ToCourierTaskDetailedView(cells, user);
}

// ---- Routes ---------------------------------------------------------------------------------

namespace {}  // namespace

void CourierDeliveryTask(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto tasks = CourierGetDetailedTasks(h, r.Context(), base::Time::Now(), *user);
  if (tasks.err) return frame::WriteError(w, r, *tasks.err, 400);
  std::vector<models::CourierTask> out;
  for (const CourierTaskDetails& d : tasks.value) {
    if (!Is(d.Task.ShippingMethodId, kShortListShippingMethod)) out.push_back(d.Task);
  }
  frame::WriteJson(w, r, out);
}

void CourierDeliveryTaskDetails(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String task_id = frame::Query<null::String>(r, "taskId");
  const null::String task_uid = frame::Query<null::String>(r, "taskUid");
  if (!task_id.Valid && !task_uid.Valid) return frame::WriteError(w, r, messages::Get("InvalidData"), 400);
  auto tasks = CourierGetDetailedTasks(h, r.Context(), base::Time::Now(), *user);
  if (tasks.err) return frame::WriteError(w, r, *tasks.err, 400);
  for (const CourierTaskDetails& d : tasks.value) {
    if ((task_id.Valid && d.Task.TaskId == task_id) || (task_uid.Valid && d.Task.TaskUid == task_uid)) {
      return frame::WriteJson(w, r, d);
    }
  }
  frame::WriteJson(w, r, CourierTaskDetails{});
}

void CourierDeliveryActive(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto tasks = CourierGetRawTasks(h, r.Context(), base::Time::Now(), *user);
  if (tasks.err) return frame::WriteError(w, r, *tasks.err, 400);
  std::vector<models::CourierWithDeliveries> out;
  std::set<std::string> seen;
  for (const CourierTaskDto& first : tasks.value) {
    if (!first.CourierInfo) continue;
    const std::string id = first.CourierInfo->CourierIdStr();
    if (!seen.insert(id).second) continue;
    models::CourierWithDeliveries c;
    c.CourierInfo = models::NewCourierInfo(first.CourierInfo, *user);
    models::CourierDeliveryPositionDtoList positions;
    for (const CourierTaskDto& task : tasks.value) {
      if (!task.CourierInfo || task.CourierInfo->CourierIdStr() != id) continue;
      ++c.TaskCount;
      if (!task.Deliveries) continue;
      for (const models::CourierDeliveryDto& d : *task.Deliveries) {
        ++c.DeliveriesCount;
        if (d.Positions) positions.insert(positions.end(), d.Positions->begin(), d.Positions->end());
      }
    }
    for (const models::CourierDeliveryPositionDto& p : positions) {
      if (!Is(p.PositionType, models::kCourierPositionDelivery)) continue;
      ++c.ShksCount;
      if (p.Status.IsSuccess.Valid && p.Status.IsSuccess.Data) ++c.SoldShksCount;
    }
    c.ReturnShksCount = models::ReturnShksCount(positions);
    c.PostponeShksCount = models::PostponeShksCount(positions);
    out.push_back(std::move(c));
  }
  frame::WriteJson(w, r, out);
}

void CourierTasksShortList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto tasks = GetCourierTasksShort(h, r.Context(), *user);
  if (tasks.err) return frame::WriteError(w, r, *tasks.err, 400);
  frame::WriteJson(w, r, tasks.value);
}

void CourierTaskDetailedList(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String uid = frame::Query<null::String>(r, "uid");
  if (!uid.Valid) return frame::WriteError(w, r, messages::Get("InvalidData"), 400);
  auto view = GetCourierTaskDetailed(h, r.Context(), uid, *user);
  if (!view) return frame::WriteError(w, r, view.error(), 400);
  frame::WriteJson(w, r, *view);
}

void CourierDeliveryTaskByUid(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const null::String uid = frame::Query<null::String>(r, "uid");
  const std::string path = remote::Path_t("/api/v1/delivery/task").Seg(uid.Valid ? uid.Data : "null").String();
  httpstatus::Status_t st;
  if (auto err = Get(h, r.Context(), path, remote::Copy(w), st); !err) frame::WriteText(w, err.error().Text(), 400);
}

}  // namespace staff
