// Items that leave the stock other than by hand-out or return box: written off as not found
// (one item by act, every lost item of the office at once, the items missing at a sale) or
// disposed of once they may not go back to the warehouse.
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/detached.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"
#include "lib/base/format.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// A null flag counts as false, so a row without a set NeedReturn or NeedUtilization is left alone.
bool IsTrue(const null::Bool& b) { return b.Valid && b.Data; }

// Tries tag at each start in text, ignoring case; an empty tag would match at once. Both sides go
// through unsigned char because std::tolower is undefined for negative values, which bytes of
// non-ASCII text can be where char is signed.
bool ContainsFold(std::string_view text, std::string_view tag) {
  if (tag.size() > text.size()) return false;
  for (std::size_t i = 0; i + tag.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < tag.size() && same; ++j) {
      same = std::tolower(static_cast<unsigned char>(text[i + j])) == std::tolower(static_cast<unsigned char>(tag[j]));
    }
    if (same) return true;
  }
  return false;
}

// The refusal tags of the not-found write-off and the staff's texts for them; the first tag the
// store's text carries decides.
struct Tag_t {
  std::string_view tag;
  std::string_view message;
};
constexpr Tag_t kNotFoundTags[] = {
    {"SHKNotFound", "ItemNotFound"},
    {"EmployeeNotFound", "EmployeeNotFound"},
    {"SurplusNotVerified", "SurplusNotVerified"},
};

// Gives {7, 9} as "7,9" and an empty list as "".
std::string JoinIds(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// The type filter goes to the store as given: ReportLostShks names two location types, the
// disposal handlers pass nullopt.
db_qxrbo::Out_t<models::ShkInOfficeList> AllItems(frame::Frame_t& h, const base::Context& ctx, null::Int64 office,
                                                  const std::optional<std::vector<std::int64_t>>& types) {
  const null::String no_customer, no_search;
  return db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, no_customer, types, no_search);
}

}  // namespace

// The act and the lost-items run both write off through here. A failure's text is searched for the
// tags in table order, so one holding "shknotfound" in any case becomes the message under
// "ItemNotFound"; a text without a tag goes back unchanged.
base::Status Dict_sio_not_found(frame::Frame_t& h, const base::Context& ctx, null::Int64 shk, null::Int64 reason,
                                null::Bool flag, const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  const null::Int64 employee = user.EmployeeId();
  auto st = db_retry::Out1In5<&QXRBO::RW_sio_set_not_found>(h.GetRW(office), ctx, office, employee, shk, reason, flag);
  if (st) return {};
  const std::string text = st.error().Text();
  for (const Tag_t& t : kNotFoundTags) {
    if (ContainsFold(text, t.tag)) return base::Fail(messages::Get(t.message));
  }
  return st;
}

// Reads once, then writes off item by item with a null reason. When no item is due it succeeds
// without a write.
base::Status ReportLostShks(frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user) {
  const std::optional<std::vector<std::int64_t>> cells_and_shelves =
      std::vector<std::int64_t>{models::LocWavebreakerCell.Data, models::LocShelf.Data};
  auto items = AllItems(h, ctx, user.OfficeId(), cells_and_shelves);
  if (items.err) return std::unexpected(*items.err);
  for (const models::ShkInOffice& item : items.value) {
    if (!IsTrue(item.NeedReturn)) continue;
    // The location is tested again after the read, so a row of another type is skipped even if the
    // store returned one.
    if (item.LocationTypeId != models::LocWavebreakerCell && item.LocationTypeId != models::LocShelf) continue;
    // One at a time: what was written off before a failure stays written off.
    if (auto st = Dict_sio_not_found(h, ctx, item.ShkId, {}, {false, true}, user); !st) return st;
  }
  return {};
}

void ItemsCreateActByShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::Int64 shk, reason;
  (void)null::ScanQuery(shk, "boxId", r.Query());
  (void)null::ScanQuery(reason, "reasonId", r.Query());
  // The scan results are discarded above, so the Valid flags alone decide. Both numbers are
  // required before the store is asked.
  if (!shk.Valid || !reason.Valid) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  if (auto st = Dict_sio_not_found(h, r.Context(), shk, reason, {false, true}, *user); !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

// Reads the whole stock and filters it here. Utilize must test the same flag, or staff would be
// offered items that it then refuses.
void ForUtil(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto items = AllItems(h, r.Context(), user->OfficeId(), std::nullopt);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  std::vector<models::ShkInOfficeViewModel> out;
  for (const models::ShkInOffice& item : items.value) {
    if (IsTrue(item.NeedUtilization)) out.push_back(models::NewShkInOfficeViewModel1(*user, item));
  }
  frame::WriteJsonDirect(w, out);
}

// All or nothing: every id is checked against the office's stock first, then one store call covers
// the whole list.
void Utilize(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  std::vector<std::int64_t> ids;
  if (auto st = base::FromJson(r.body, ids); !st) {
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  const null::Int64 office = user->OfficeId();
  auto items = AllItems(h, r.Context(), office, std::nullopt);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  // Of two rows of one id the later wins; a row without an id stands under 0.
  std::unordered_map<std::int64_t, const models::ShkInOffice*> index;
  // The index points into items.value, so items must stay alive and unchanged until the checks are
  // done.
  for (const models::ShkInOffice& item : items.value) index[item.ShkId.Valid ? item.ShkId.Data : 0] = &item;
  std::vector<std::int64_t> not_found, not_due;
  for (std::int64_t id : ids) {
    auto it = index.find(id);
    if (it == index.end()) not_found.push_back(id);
    // The end test comes first because the iterator may not be dereferenced there. With 5 due, 7
    // not due and 9 absent, not_found is {9} and not_due is {7, 9}; the absent ids are reported
    // first and end the request.
    if (it == index.end() || !IsTrue(it->second->NeedUtilization)) not_due.push_back(id);
  }
  if (!not_found.empty()) {
    frame::WriteError(w, r, base::Sprintf("ШК %v не найдены в офисе", JoinIds(not_found)), 400);
    return;
  }
  if (!not_due.empty()) {
    frame::WriteError(w, r, base::Sprintf("ШК %v не подлежат утилизации", JoinIds(not_due)), 400);
    return;
  }
  models::ShkInOfficeList list;
  list.reserve(ids.size());
  for (std::int64_t id : ids) {
    // Just the id and the deletion mark are set; the other fields keep their defaults. An id sent
    // twice gives two entries.
    models::ShkInOffice item;
    item.ShkId = {id, true};
    item.IsDeleted = {true, true};
    list.push_back(std::move(item));
  }
  const null::Int64 employee = user->EmployeeId();
  // Disposal the client stops waiting for must still land whole.
  const frame::Detached_t detached(r.Context());
  auto st = detached.Store([&](const base::Context& ctx) {
    // Must use the ctx handed in; r.Context() would tie the write to the client's connection
    // again.
    return db_retry::Out1In3<&QXRBO::RW_sio_set>(h.GetRW(office), ctx, office, employee, list);
  });
  if (!st) frame::WriteError(w, r, st.error(), 400);
}

}  // namespace goods
