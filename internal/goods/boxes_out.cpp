// Outgoing boxes: the staff reserve box numbers, open a box under its scanned "TRBX" label, list
// the boxes in work, read, close or delete one, and read how many carton units are still to
// pack today. A caller with the office_mover permission may close every box of any office.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/frame/lookups.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/boxes_out.h"
#include "internal/models/office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/log/log.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// How the box lists show their dates: 05.03.2025 14:07, in the time's own zone.
constexpr std::string_view kBoxDateLayout = "02.01.2006 15:04";

// The reservation service takes a batch of this size.
constexpr std::int64_t kReserveMin = 100;
constexpr std::int64_t kReserveMax = 1000;
// Employee ids above kStaffIdLimit (franchise staff) are unknown to the reservation service,
// which books their reservations under the one account it keeps for them.
constexpr std::int64_t kStaffIdLimit = 10'000'000;
constexpr std::int64_t kFranchiseReserveAccount = 74807;

constexpr std::string_view kOfficeMover = "office_mover";

bool Same(const null::Int64& a, const null::Int64& b) { return a.Valid == b.Valid && (!a.Valid || a.Data == b.Data); }

null::String DateText(const null::Time& t) {
  if (!t.Valid) return {};
  return {t.Data.Format(kBoxDateLayout), true};
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the permissions claim grants `name`. The claim is a list of permission names; only a
// whole name counts, so that "not_office_mover" or "office_mover_readonly" grant nothing.
bool HasPermission(std::string_view claim, std::string_view name) {
  auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
  };
  std::size_t i = 0;
  while (i < claim.size()) {
    while (i < claim.size() && !is_name_char(claim[i])) ++i;
    std::size_t end = i;
    while (end < claim.size() && is_name_char(claim[end])) ++end;
    if (claim.substr(i, end - i) == name) return true;
    i = end;
  }
  return false;
}

}  // namespace

void RO_tb_out_in_work_get_flags(frame::Frame_t& h, const base::Context& ctx, std::vector<models::ReturnBox>& rows,
                                 const models::WebUser& user) {
  const base::Time now = base::Time::Now();
  for (models::ReturnBox& row : rows) {
    row.CanDelete = row.HasShks.Valid ? null::Bool{!row.HasShks.Data, true} : null::Bool{};
    row.IsClosed = row.CloseDt.Valid ? null::Bool{true, true} : null::Bool{};
    row.CreateDtString = DateText(row.CreateDt);
    row.CloseDtString = DateText(row.CloseDt);
    // A name that cannot be looked up only leaves the row without it.
    auto info = frame::EmployeeInfo(h, ctx, now, row.EmployeeId, user);
    if (!info.value.empty()) row.EmployeeName = info.value.front().Employee_name;
  }
}

base::Status GetBox(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user, null::Int64 box_id,
                    models::ReturnBox& box) {
  const null::Int64 office = user.OfficeId();
  auto out = db_retry::Out2In1<&QXRBO::RO_tb_out_in_work_get>(h.GetRO(office), ctx, office);
  if (out.err) return std::unexpected(*out.err);
  std::vector<models::ReturnBox> kept;
  if (out.value) {
    for (const models::ReturnBox& row : *out.value) {
      if (Same(row.BoxId, box_id)) kept.push_back(row);
    }
  }
  if (kept.empty()) return base::Fail(messages::Get("BoxNotFound"));
  RO_tb_out_in_work_get_flags(h, ctx, kept, user);
  box = kept.front();
  return {};
}

void BoxesGet(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  auto out = db_retry::Out2In1<&QXRBO::RO_tb_out_in_work_get>(h.GetRO(office), ctx, office);
  if (out.err) {
    frame::WriteError(w, r, *out.err, 400);
    return;
  }
  if (out.value) RO_tb_out_in_work_get_flags(h, ctx, *out.value, *user);
  frame::WriteJson(w, r, out.value);
}

void BoxesGetByID(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 box_id;
  if (auto st = null::ScanVars(box_id, "box_id", r.vars); !st || !box_id.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidBoxNumber"), 400);
    return;
  }
  models::ReturnBox box;
  if (auto st = GetBox(h, r.Context(), *user, box_id, box); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  frame::WriteJson(w, r, box);
}

void BoxesGetCarton(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto out = db_retry::Out2In1<&QXRBO::RO_tb_out_get_carton>(h.GetRO(office), r.Context(), office);
  if (out.err) {
    frame::WriteError(w, r, *out.err, 400);
    return;
  }
  frame::WriteJson(w, r, models::OutBoxGetCarton_t{out.value});
}

void OutBoxCreate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String label;
  (void)null::ScanQuery(label, "boxShk", r.Query());
  // Only the printed label opens a box; the box's QR code does not.
  const qxdecode::Id_t decoded = qxdecode::DecodeBoxTrbx(label);
  if (decoded.id < 1) {
    frame::WriteError(w, r, messages::Get("InvalidBoxShk"), 400);
    return;
  }
  const null::Int64 box{decoded.id, decoded.ok};
  const null::Int64 office = user->OfficeId();
  const null::Int64 employee = user->EmployeeId();
  if (auto st = db_retry::Out1In3<&QXRBO::RW_tb_out_create>(h.GetRW(office), r.Context(), office, employee, box); !st) {
    if (Lower(st.error().Text()).find("already") != std::string::npos) {
      frame::WriteError(w, r, messages::Get("BoxAlreadyExists", decoded.id), 400);
    } else {
      frame::WriteError(w, r, st.error(), 400);
    }
    return;
  }
  frame::WriteJson(w, r, models::HandleBoxesCreateOut_t{box});
}

void BoxesClose(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 box_id;
  if (auto st = null::ScanVars(box_id, "box_id", r.vars); !st || !box_id.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidBoxNumber"), 400);
    return;
  }
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  // The store's close takes in any number it is given, so a mistyped one would ship a closed,
  // empty box: only a box of the office's work list goes on to it. A closed box of the list
  // still does, and the store refuses it as closed already.
  auto boxes = db_retry::Out2In1<&QXRBO::RO_tb_out_in_work_get>(h.GetRO(office), ctx, office);
  if (boxes.err) {
    frame::WriteError(w, r, *boxes.err, 400);
    return;
  }
  const bool held = box_id.Data >= 1 && boxes.value &&
                    std::any_of(boxes.value->begin(), boxes.value->end(),
                                [&](const models::ReturnBox& b) { return Same(b.BoxId, box_id); });
  if (!held) {
    frame::WriteError(w, r, messages::Get("BoxNotFound"), 400);
    return;
  }
  if (auto st = db_retry::Out1In3<&QXRBO::RW_tb_out_close>(h.GetRW(office), ctx, office, box_id, user->EmployeeId());
      !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

void BoxesDelete(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 box_id;
  (void)null::ScanQuery(box_id, "boxId", r.Query());
  if (!box_id.Valid || box_id.Data < 1) {
    frame::WriteError(w, r, messages::Get("InvalidBoxNumber"), 400);
    return;
  }
  const null::Int64 office = user->OfficeId();
  if (auto st = db_retry::Out1In2<&QXRBO::RW_tb_out_del>(h.GetRW(office), r.Context(), office, box_id); !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

void BoxesCloseAll(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const base::Context& ctx = r.Context();
  const std::optional<std::string> permissions = models::AuthString(ctx, "permissions");
  if (!HasPermission(permissions.value_or(""), kOfficeMover)) {
    frame::WriteText(w, "office_mover required", 403);
    return;
  }
  null::Int64 office_id;
  (void)null::ScanQuery(office_id, "office_id", r.Query());
  if (!office_id.Valid || office_id.Data < 1) {
    frame::WriteText(w, "invalid params", 400);
    return;
  }
  bool found = false;
  h.caches->office_shk_cache->Range(base::Time::Now(), [&](const std::string&, const models::Office& o) {
    found = o.OfficeId.Valid && o.OfficeId.Data == office_id.Data;
    return !found;
  });
  if (!found) {
    frame::WriteText(w, "office not found", 400);
    return;
  }
  // As with one box: the close goes on only when the office holds an open box in work.
  auto boxes = db_retry::Out2In1<&QXRBO::RO_tb_out_in_work_get>(h.GetRO(office_id), ctx, office_id);
  if (boxes.err) {
    frame::WriteError(w, r, *boxes.err, 400);
    return;
  }
  if (!boxes.value || std::none_of(boxes.value->begin(), boxes.value->end(),
                                   [](const models::ReturnBox& b) { return !b.CloseDt.Valid; })) {
    frame::WriteError(w, r, messages::Get("BoxNotFound"), 400);
    return;
  }
  if (auto st = db_retry::Out1In1<&QXRBO::RW_tb_out_close_all>(h.GetRW(office_id), ctx, office_id); !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

void BoxesGenerate(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 count;
  (void)null::ScanQuery(count, "count", r.Query());
  const std::int64_t n = count.Valid ? count.Data : 0;
  if (n < kReserveMin) {
    frame::WriteError(w, r, "Генерируйте не менее 100 шк коробок!", 400);
    return;
  }
  if (n > kReserveMax) {
    frame::WriteError(w, r, "Не стоит генерировать более 1000 шк коробок!", 400);
    return;
  }
  null::Int64 employee = user->EmployeeId();
  if (employee.Valid && employee.Data > kStaffIdLimit) employee.Data = kFranchiseReserveAccount;

  const base::Context& ctx = r.Context();
  const std::string path = remote::Path_t("/srv/reservation/shk_reservation/api/trbx_ids_reserve")
                               .Query("qty", std::to_string(n))
                               .Query("employee_id", employee.String())
                               .String();
  models::TransferBoxReserveDto reserved;
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  if (auto err = remote::HttpRequest(st, timeout, *h.client, "GET", path, remote::Decode(reserved), h.BOX_RESERV, "",
                                     frame::Bearer(ctx, "X-Auth"));
      !err) {
    frame::WriteError(w, r, err.error(), 400);
    return;
  }
  if (!httpstatus::OkContent(st.StatusCode) && !httpstatus::OkNoContent(st.StatusCode)) {
    frame::WriteError(w, r, st.StringLite(), st.StatusCode);
    return;
  }
  std::optional<std::vector<std::string>> labels;
  for (std::int64_t id : reserved.Data) {
    if (!labels) labels.emplace();
    labels->push_back("TRBX" + std::to_string(id));
  }
  frame::WriteJson(w, r, labels);
}

}  // namespace goods
