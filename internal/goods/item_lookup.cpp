// Problem items: one item found by whatever code was scanned, with the defect and
// substitution reasons its product subject allows, so that the screen can offer them; the
// defect reports themselves; and the report of every lost item of the office.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/item_requests.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/qxdecode/qxdecode.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// The reason ids of the subject's set in the order the refilling job added them; absent when
// the subject has no set.
std::optional<std::vector<std::int64_t>> SubjectReasons(
    frame::Cache<std::int64_t, std::shared_ptr<frame::ReasonSet_t>>& cache, const base::Time& now,
    const null::Int64& subject) {
  if (!subject.Valid) return std::nullopt;
  auto [set, found] = cache.Find(now, subject.Data);
  if (!found) return std::nullopt;
  std::vector<std::int64_t> ids;
  if (set) {
    set->Range(now, [&](const std::int64_t& id, const frame::Empty_t&) {
      ids.push_back(id);
      return true;
    });
  }
  return ids;
}

}  // namespace

void StorageFind(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String input;
  (void)null::ScanQuery(input, "input", r.Query());
  // A plain number counts as it reads, whether or not it was a sticker.
  const null::Int64 scanned{qxdecode::DecodeShk(input.Data).number, true};
  const null::Int64 office = user->OfficeId();
  auto rows =
      db_retry::Out2In4<&QXRBO::RO_shk_get>(h.GetRO(office), r.Context(), office, scanned, null::Int64{}, input);
  if (rows.err) {
    frame::WriteError(w, r, *rows.err, 400);
    return;
  }
  if (rows.value.empty()) {
    frame::WriteError(w, r, "Шк не найден", 400);
    return;
  }
  // The earliest row is the item's first arrival; a row without a time counts as earliest.
  const auto first = std::min_element(rows.value.begin(), rows.value.end(),
                                      [](const models::ShkInOffice& a, const models::ShkInOffice& b) {
                                        if (!b.CreateDt.Valid) return false;
                                        if (!a.CreateDt.Valid) return true;
                                        return a.CreateDt.Data < b.CreateDt.Data;
                                      });
  models::ShkInOfficeViewModel view = models::NewShkInOfficeViewModel1(*user, *first);
  const base::Time now = base::Time::Now();
  view.DefectReasons = SubjectReasons(*h.caches->defect_by_subject_cache, now, view.SubjectId);
  view.SubstitutionReasons = SubjectReasons(*h.caches->substitution_by_subject_cache, now, view.SubjectId);
  frame::WriteJsonDirect(w, view);
}

void StoragePutDefectShksV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  std::vector<models::Sio_set_defect_in_t> body;
  if (auto st = base::FromJson(r.body, body); !st) {
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  if (body.empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  models::Sio_set_defect_db_list_t list;
  list.reserve(body.size());
  for (const models::Sio_set_defect_in_t& e : body) {
    // A report names its item; without one the store's check has no text to refuse with.
    if (!e.ShkId.Valid) {
      frame::WriteError(w, r, messages::Get("InvalidData"), 400);
      return;
    }
    list.push_back({e.ShkId, e.SubstitutionId, e.DefectReasonId, e.DefectComment});
  }
  const null::Int64 office = user->OfficeId();
  const null::Int64 employee = user->EmployeeId();
  if (auto st = db_retry::Out1In3<&QXRBO::RW_sio_set_defect_v1>(h.GetRW(office), r.Context(), office, employee, list);
      !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

void StorageReportLost(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  if (auto st = ReportLostShks(h, r.Context(), *user); !st) frame::WriteError(w, r, st.error(), 400);
}

}  // namespace goods
