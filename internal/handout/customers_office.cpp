// Customers at the counter, found among the items waiting in the caller's office: the
// customers present in the office (trying items on) with their item counts, a customer leaving
// that list, one customer by id, and the search by receive code, phone, name, customer id or
// item code. Only the office's store is read and written; no remote service is called.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/query.h"
#include "internal/frame/reply.h"
#include "internal/handout/handout.h"
#include "internal/messages/messages.h"
#include "internal/models/customer.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/qxcode/qxcode.h"
#include "internal/qxdecode/qxdecode.h"
#include "lib/base/strconv.h"
#include "lib/log/log.h"

namespace handout {
namespace {

using db_qxrbo::QXRBO;

// Bit of an item's sale conditions: the customer may not return it.
constexpr std::int64_t kNoReturnBit = 4;
// The search text that lists every customer with an item on a cell, a shelf or in a return box.
constexpr std::string_view kEveryCustomer = "***";

// Where a customer's items wait to be handed out: wavebreaker cells, shelves and return boxes.
const std::vector<std::int64_t>& SearchLocationTypes() {
  static const std::vector<std::int64_t> types = {models::LocWavebreakerCell.Data, models::LocShelf.Data,
                                                  models::LocReturnBox.Data};
  return types;
}

bool InSearchLocation(const models::ShkInOffice& item) {
  if (!item.LocationTypeId.Valid) return false;
  for (std::int64_t t : SearchLocationTypes()) {
    if (item.LocationTypeId.Data == t) return true;
  }
  return false;
}

null::String MaskedPhone(const null::Int64& phone) {
  if (!phone.Valid) return {};
  return {models::HidePhone(base::FormatInt(phone.Data)), true};
}

bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// The stored phone and the typed text end alike: the customer typed the phone's last digits,
// all of them, or all of them behind a country prefix such as "+".
bool equalsPhone(std::string_view search, const models::ShkInOffice& item) {
  if (!item.UserPhone.Valid) return false;
  const std::string phone = base::FormatInt(item.UserPhone.Data);
  return phone == search || EndsWith(phone, search) || EndsWith(search, phone);
}

bool equalsNameUser(std::string_view search, const models::WebUser& user, const models::ShkInOffice& item) {
  if (!user.HideNames() && item.UserName.Valid && models::HasPrefixIgnoreCase(item.UserName.Data, search)) {
    return true;
  }
  if (models::HasPrefixIgnoreCase(item.UserId.Data, search)) return true;
  return item.NameForSearchEach(search, user);
}

// One customer per customer id, built from that customer's first item in the given order; items
// without a customer are left out. No customer gives no list.
std::optional<std::vector<models::Client>> ConvertToClients(const base::Context& ctx,
                                                            const models::ShkInOfficeList& items,
                                                            const models::WebUser& user) {
  std::optional<std::vector<models::Client>> out;
  std::unordered_set<std::string> seen;
  for (const models::ShkInOffice& item : items) {
    if (!item.UserId.Valid || !seen.insert(item.UserId.Data).second) continue;
    if (!out) out.emplace();
    out->push_back(models::NewClient({}, {}, user, item));
  }
  logger::DebugCtx(ctx, "ConvertToClients: %v", out ? out->size() : 0);
  return out;
}

// The customer of a receive code, with both codes of it (set even when empty).
std::vector<models::Client> ConvertToClients2(const std::string& code1, const std::string& code2,
                                              const models::WebUser& user, const models::ShkInOffice& item) {
  return {models::NewClient({code1, true}, {code2, true}, user, item)};
}

models::SearchUser Answer(std::optional<std::vector<models::Client>> clients, bool need_clear) {
  models::SearchUser out;
  out.Clients = std::move(clients);
  out.NeedClearSearch = {need_clear, true};
  return out;
}

template <class F>
models::ShkInOfficeList Matching(const models::ShkInOfficeList& items, F matches) {
  models::ShkInOfficeList out;
  for (const models::ShkInOffice& item : items) {
    if (matches(item)) out.push_back(item);
  }
  return out;
}

// The customer counters of the customers-present list.
struct UserItems_t {
  null::String Name;
  null::String Phone;
  std::int64_t Items = 0;
  std::int64_t Items_no_return = 0;
};

}  // namespace

void ClientsInOffice(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  const null::Int64 office = user->OfficeId();
  auto present = db_retry::Out2In1<&QXRBO::RO_uio_get>(h.GetRO(office), ctx, office);
  if (present.err) return frame::WriteError(w, r, *present.err, 400);
  std::map<std::string, UserItems_t> counters;
  for (const auto& [id, client] : present.value) counters.emplace(id, UserItems_t{});

  const null::String no_customer, no_search;
  const std::optional<std::vector<std::int64_t>> all_types;
  auto items =
      db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, no_customer, all_types, no_search);
  if (items.err) return frame::WriteError(w, r, *items.err, 400);
  for (const models::ShkInOffice& item : items.value) {
    if (!item.UserId.Valid) continue;
    auto it = counters.find(item.UserId.Data);
    if (it == counters.end()) continue;
    UserItems_t& c = it->second;
    // The customer's last item in the store's order names the customer.
    c.Phone = MaskedPhone(item.UserPhone);
    c.Name = user->HideNames() ? c.Phone : item.UserName;
    ++c.Items;
    if (item.SaleConitions.Valid && (item.SaleConitions.Data & kNoReturnBit) != 0) ++c.Items_no_return;
  }

  models::ClientInOfficeList out;
  out.reserve(present.value.size());
  for (const auto& [id, client] : present.value) {
    const UserItems_t& c = counters[id];
    models::ClientInOffice row = client;
    row.Name = c.Name;
    row.Phone = c.Phone;
    row.Items = {c.Items, true};
    row.Items_no_return = {c.Items_no_return, true};
    out.push_back(std::move(row));
  }
  frame::WriteJson(w, r, out);
}

void ClientInOfficeDrop(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String customer = frame::Query<null::String>(r, "userId");
  if (customer.Data.empty()) return frame::WriteError(w, r, messages::Get("InvalidData"), 400);
  // Whether the customer leaves after a sale; unknown when not given (or not a flag).
  null::Bool by_sale;
  if (auto st = null::ScanQuery(by_sale, "bySale", r.Query()); !st) by_sale = {};
  const null::Int64 office = user->OfficeId();
  if (auto st = db_retry::Out1In3<&QXRBO::RW_uio_del_v2>(h.GetRW(office), r.Context(), office, customer, by_sale);
      !st) {
    return frame::WriteError(w, r, st.error(), 400);
  }
}

void ClientByID(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String customer = frame::Query<null::String>(r, "userId");
  // Without a customer the item read would not be limited to one, and the answer would be
  // whichever customer's item came last.
  if (customer.Data.empty()) return frame::WriteError(w, r, messages::Get("InvalidData"), 400);
  auto client = ClientsGetByID(h, r.Context(), customer, *user);
  if (!client) return frame::WriteError(w, r, client.error(), 400);
  frame::WriteJson(w, r, *client);
}

base::Result<models::Client> ClientsGetByID(frame::Frame_t& h, const base::Context& ctx, const null::String& customer,
                                            const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  const null::String no_search;
  const std::optional<std::vector<std::int64_t>> all_types;
  auto items = db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, customer, all_types, no_search);
  if (items.err) return std::unexpected(*items.err);
  if (items.value.empty()) return base::Fail(messages::Get("UserNotFound"));
  return models::NewClient({}, {}, user, items.value.back());
}

void UserSearchNew(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::String search = frame::Query<null::String>(r, "searchstring");
  if (search.Data.empty()) return frame::WriteError(w, r, messages::Get("SearchStringNotSpecified"), 400);
  auto found = ClientsSearchUsers(h, r.Context(), search.Data, *user);
  if (!found) return frame::WriteError(w, r, found.error(), 400);
  frame::WriteJson(w, r, *found);
}

base::Result<models::SearchUser> ClientsSearchUsers(frame::Frame_t& h, const base::Context& ctx, std::string search,
                                                    const models::WebUser& user) {
  if (qxcode::IsQXCode(search)) search = qxcode::UnificationQXCode(search);
  const qxdecode::ClientReceive_t code = qxdecode::DecodeClientReceiveBarcode(search);
  // The receive code itself hands the customer's items out: it never goes to a log.
  logger::DebugCtx(ctx, "ClientsSearchUsers: user_id=%v", code.customer_id);

  const null::Int64 office = user.OfficeId();
  const null::String customer = code.customer_id.empty() ? null::String{} : null::String{code.customer_id, true};
  const null::String no_search;
  const std::optional<std::vector<std::int64_t>> types = SearchLocationTypes();
  auto read = db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, customer, types, no_search);
  if (read.err) return std::unexpected(*read.err);
  logger::DebugCtx(ctx, "ClientsSearchUsers: %v", read.value.size());
  const models::ShkInOfficeList candidates = Matching(read.value, InSearchLocation);

  if (search == kEveryCustomer) return Answer(ConvertToClients(ctx, candidates, user), false);

  if (!code.customer_id.empty()) {
    for (const models::ShkInOffice& item : candidates) {
      if (item.UserId.Valid && item.UserId.Data == code.customer_id) {
        return Answer(ConvertToClients2(code.first_code, code.second_code, user, item), true);
      }
    }
  }

  bool by_phone = false;
  const models::ShkInOfficeList by_phone_or_name = Matching(candidates, [&](const models::ShkInOffice& item) {
    if (equalsPhone(search, item)) {
      by_phone = true;
      return true;
    }
    return equalsNameUser(search, user, item);
  });
  logger::DebugCtx(ctx, "ClientsSearchUsers: phone, name %v", by_phone_or_name.size());
  if (!by_phone_or_name.empty()) return Answer(ConvertToClients(ctx, by_phone_or_name, user), by_phone);

  const std::int64_t shk = qxdecode::DecodeShk(search).number;
  const models::ShkInOfficeList by_item = Matching(candidates, [&](const models::ShkInOffice& item) {
    if (shk < 1) return false;
    if ((item.ShkId.Valid && item.ShkId.Data == shk) || (item.StickerId.Valid && item.StickerId.Data == shk)) {
      return true;
    }
    return !item.Barcode.Data.empty() && models::HasPrefixIgnoreCase(item.Barcode.Data, search);
  });
  logger::DebugCtx(ctx, "ClientsSearchUsers: shk, sticker %v", by_item.size());
  if (!by_item.empty()) return Answer(ConvertToClients(ctx, by_item, user), false);

  models::ShkInOfficeList by_name;
  if (!user.HideNames()) {
    const std::string lower = models::LowerCase(search);
    by_name = Matching(candidates, [&](const models::ShkInOffice& item) {
      return item.UserName.Valid && models::LowerCase(item.UserName.Data).find(lower) != std::string::npos;
    });
  }
  return Answer(ConvertToClients(ctx, by_name, user), false);
}

}  // namespace handout
