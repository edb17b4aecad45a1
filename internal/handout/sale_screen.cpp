// The sale screen: the customer's items in the groups the sale treats apart, each with the
// defect and substitution reasons of its product subject, and the carrier bags on offer.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/caches.h"
#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/messages/messages.h"
#include "internal/models/customer.h"
#include "internal/models/sale.h"
#include "internal/models/staff.h"
#include "lib/base/json.h"
#include "lib/base/strconv.h"
#include "lib/base/time.h"

namespace handout {
namespace {

using db_qxrbo::QXRBO;

// The time of "dt" as the browser writes it, without a zone (read as UTC).
constexpr std::string_view kBagTimeLayout = "2006-01-02T15:04:05";

models::SaleGroupBy_t GroupOf(const models::ShkForSaleDto& row) {
  models::SaleGroupBy_t key;
  key.IsCourier = row.IsCourier;
  key.Unrefusable = {(row.Sale_conditions.Data & 1) != 0, true};
  key.CurrencyCode = row.CurrencyCode;
  // Each order of the kind QXX is paid on its own, so its items form groups of their own.
  if (row.Entry.Data.size() >= 3 && row.Entry.Data.starts_with("QXX")) {
    key.Entry = row.Entry;
    key.OrderShard = row.OrderShard;
  }
  return key;
}

// The subject's reasons in the order the set yields them; none known is an empty list.
std::vector<std::int64_t> Reasons(frame::Cache<std::int64_t, std::shared_ptr<frame::ReasonSet_t>>& cache,
                                  const base::Time& now, const null::Int64& subject) {
  std::vector<std::int64_t> out;
  if (!subject.Valid) return out;
  auto [set, found] = cache.Find(now, subject.Data);
  if (!found || !set) return out;
  set->Range(now, [&](const std::int64_t& id, const frame::Empty_t&) {
    out.push_back(id);
    return true;
  });
  return out;
}

models::BagList_t BagsOnOffer(const models::WebUser& user, const base::Time& t) {
  models::BagList_t out;
  if (!user.BagSale()) return out;
  for (auto& [nm_id, bag] : models::BAGS(t, user.OfficeCountry())) out.push_back(std::move(bag));
  return out;
}

}  // namespace

void SaleGetV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  null::String user_id, user_name;
  (void)null::ScanQuery(user_id, "userId", r.Query());
  if (user_id.Data.empty()) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  (void)null::ScanQuery(user_name, "userName", r.Query());

  const null::Int64 office = user->OfficeId();
  auto rows = db_retry::Out2In2<&QXRBO::RO_shk_get_by_user>(h.GetRO(office), r.Context(), office, user_id);
  if (rows.err) {
    frame::WriteError(w, r, *rows.err, 400);
    return;
  }
  if (rows.value.empty()) {
    frame::WriteError(w, r, messages::Get("ItemsForSaleNotFound"), 400);
    return;
  }

  const base::Time now = base::Time::Now();
  std::vector<models::SaleGroupBy_t> keys;
  std::map<models::SaleGroupBy_t, models::ShkForSaleDtoList> groups;
  for (models::ShkForSaleDto& row : rows.value) {
    models::SaleGroupBy_t key = GroupOf(row);
    auto [it, added] = groups.try_emplace(key);
    if (added) keys.push_back(key);
    row.DefectReasons = Reasons(*h.caches->defect_by_subject_cache, now, row.Subject_id);
    row.SubstitutionReasons = Reasons(*h.caches->substitution_by_subject_cache, now, row.Subject_id);
    it->second.push_back(std::move(row));
  }
  // What the customer may not refuse is handed over first, and the counter's own goods before
  // a courier's.
  std::stable_sort(keys.begin(), keys.end(), [](const models::SaleGroupBy_t& a, const models::SaleGroupBy_t& b) {
    if (a.Unrefusable.Data != b.Unrefusable.Data) return a.Unrefusable.Data;
    return !a.IsCourier.Data && b.IsCourier.Data;
  });

  models::SaleViewModelList out;
  out.reserve(keys.size());
  for (const models::SaleGroupBy_t& key : keys)
    out.push_back(models::NewSaleViewModel(user_id, groups[key], *user, key));

  // The presence list only helps the staff find the customer again; the screen does not wait on it.
  (void)db_retry::Out1In3<&QXRBO::RW_uio_set>(h.GetRW(office), r.Context(), office, user_id, user_name);
  frame::WriteJson(w, r, out);
}

void SaleBagsV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  base::Time t = base::Time::Now();
  if (auto it = r.Query().find("dt"); it != r.Query().end() && !it->second.empty()) {
    if (auto parsed = base::TryParseTime(kBagTimeLayout, it->second.front())) t = *parsed;
  }
  frame::WriteJsonDirect(w, BagsOnOffer(*user, t));
}

void SaleBagsV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::User_t body;
  if (auto st = base::FromJson(r.body, body); !st) {
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  models::BagList_t out;
  auto id = base::ParseInt(body.User_id.Data);
  if (id && *id > 0) out = BagsOnOffer(*user, base::Time::Now());
  frame::WriteJsonDirect(w, out);
}

}  // namespace handout
