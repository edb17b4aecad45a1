// The courier counters of the office report and of the dashboard shortcuts. Both read the
// cached courier task lookups, so a start page that asks every few seconds costs the courier
// service no more than the task screens already do.
#include <cstdint>
#include <utility>
#include <vector>

#include "internal/frame/reply.h"
#include "internal/models/courier.h"
#include "internal/models/reports.h"
#include "internal/models/staff.h"
#include "internal/staff/staff.h"

namespace staff {

base::Result<std::vector<models::CourierTask>> GetTaskInfo(frame::Frame_t& h, const base::Context& ctx,
                                                           const base::Time& now, const models::WebUser& user) {
  auto tasks = CourierGetDetailedTasks(h, ctx, now, user);
  // A refused answer comes with what was read before the refusal; none of it is counted.
  if (tasks.err) return std::unexpected(std::move(*tasks.err));
  std::vector<models::CourierTask> out;
  out.reserve(tasks.value.size());
  for (const models::CourierTaskDetails& d : tasks.value) out.push_back(d.Task);
  return out;
}

void ReportCourier(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto tasks = GetTaskInfo(h, r.Context(), base::Time::Now(), *user);
  if (!tasks) {
    frame::WriteError(w, r, tasks.error(), 400);
    return;
  }
  std::int64_t pending = 0, assigned = 0, in_work = 0;
  for (const models::CourierTask& t : *tasks) {
    if (!t.TaskStatusId.Valid) continue;
    switch (t.TaskStatusId.Data) {
      case 0:
        ++pending;
        break;
      case 1:
      case 2:
      case 3:
        ++assigned;
        break;
      case 4:
        ++in_work;
        break;
      default:  // closed, cancelled or a state this office does not know: not waiting for anyone
        break;
    }
  }
  frame::WriteJson(w, r, models::ReportCourier_t{{pending, true}, {assigned, true}, {in_work, true}});
}

void ReportDeliveryShortcuts(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  // The shortcut is a hint on the start page: a courier service that is down shows no
  // deliveries rather than an error over the whole dashboard.
  auto tasks = CourierGetLiteTasks(h, r.Context(), base::Time::Now(), *user);
  models::Shortcuts out;
  out.DeliveriesCount = static_cast<std::int64_t>(tasks.value.size());
  out.NewDeliveriesCount = {0, true};
  frame::WriteJson(w, r, out);
}

}  // namespace staff
