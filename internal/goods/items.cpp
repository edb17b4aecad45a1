// What lies in the office: the items at one location, those due back to the warehouse, those in
// incoming transfer boxes, the stock search, the bulk placement the browser application sends,
// the courier task events and the pass-through to the content service.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_qxrbo/item_stream.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/detached.h"
#include "internal/frame/json_reply.h"
#include "internal/frame/office_lock.h"
#include "internal/frame/query.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/item_requests.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_handout.h"
#include "internal/models/views.h"
#include "internal/models/views_json.h"
#include "internal/qxdecode/qxdecode.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// Location types this file names.
constexpr null::Int64 kDefaultLocationType = models::LocWavebreakerCell;

std::vector<models::ShkInOfficeViewModel> Views(const models::WebUser& user, const models::ShkInOfficeList& items) {
  std::vector<models::ShkInOfficeViewModel> out;
  out.reserve(items.size());
  for (const models::ShkInOffice& item : items) out.push_back(models::NewShkInOfficeViewModel1(user, item));
  return out;
}

bool IsTrue(const null::Bool& b) { return b.Valid && b.Data; }

// The search's reading of the typed text, made once for every item.
struct SearchKey_t {
  std::string text;
  std::int64_t shk = 0;   // item number, decoded or read as a plain number
  std::int64_t pack = 0;  // safe-pack number
  bool pack_ok = false;
  std::string code;  // compared with an item's goods text
};

SearchKey_t ReadSearch(std::string_view text) {
  SearchKey_t k;
  k.text = std::string(text);
  const qxdecode::Shk_t shk = qxdecode::DecodeShk(text);
  const qxdecode::SafePack_t pack = qxdecode::DecodeSafepackBarcode(text);
  k.shk = shk.number;
  k.pack = pack.id;
  k.pack_ok = pack.ok;
  if (qxdecode::IsQxItem(text)) {
    k.code = k.text;
  } else if (pack.ok) {
    k.code = std::to_string(pack.id);
  } else if (shk.decoded) {
    k.code = std::to_string(shk.number);
  } else {
    k.code = k.text;
  }
  return k;
}

bool Is(const null::Int64& v, std::int64_t n) { return v.Valid && v.Data == n; }

bool CodeMatches(const SearchKey_t& k, const models::ShkInOffice& item) {
  if (item.QxItem.Valid && item.QxItem.Data == k.code) return true;
  if (k.shk > 0 && (Is(item.ShkId, k.shk) || Is(item.StickerId, k.shk))) return true;
  if (k.pack > 0 && k.pack_ok && Is(item.SafePackId, k.pack)) return true;
  return !item.Barcode.Data.empty() && models::HasPrefixIgnoreCase(item.Barcode.Data, k.text);
}

}  // namespace

db_qxrbo::Out_t<models::ShkInOfficeList> GetInTransferBox(frame::Frame_t& h, const base::Context& ctx,
                                                          const models::WebUser& user, null::Int64 box_id) {
  const null::Int64 office = user.OfficeId();
  const null::Int64 type = models::LocIncomingBox;
  return db_retry::Out2In3<&QXRBO::RO_sio_get_by_location>(h.GetRO(office), ctx, office, box_id, type);
}

db_qxrbo::Out_t<models::ShkInOfficeList> Search(frame::Frame_t& h, const base::Context& ctx, const null::String& text,
                                                const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  const null::String no_customer, no_search;
  const std::optional<std::vector<std::int64_t>> all_types;
  auto stock =
      db_retry::Out2In4<&QXRBO::RO_sio_get_all>(h.GetRO(office), ctx, office, no_customer, all_types, no_search);
  if (stock.err) return {{}, stock.err};
  const SearchKey_t key = ReadSearch(text.Data);

  // The first pass that finds anything is the answer; a code match hides name and phone matches.
  auto pass = [&](auto&& matches) {
    models::ShkInOfficeList found;
    for (const models::ShkInOffice& item : stock.value) {
      if (matches(item)) found.push_back(item);
    }
    return found;
  };
  models::ShkInOfficeList found = pass([&](const models::ShkInOffice& i) { return CodeMatches(key, i); });
  if (!found.empty() || user.HideNames()) return {std::move(found), std::nullopt};

  found = pass([&](const models::ShkInOffice& i) {
    return i.NameForSearchEach(key.text, user) ||
           (i.UserName.Valid && models::HasPrefixIgnoreCase(i.UserName.Data, key.text));
  });
  if (!found.empty()) return {std::move(found), std::nullopt};

  found = pass([&](const models::ShkInOffice& i) {
    return i.UserPhone.Valid && std::to_string(i.UserPhone.Data).find(key.text) != std::string::npos;
  });
  if (!found.empty()) return {std::move(found), std::nullopt};

  const std::string lower = models::LowerCase(key.text);
  found = pass([&](const models::ShkInOffice& i) {
    return i.UserName.Valid && models::LowerCase(i.UserName.Data).find(lower) != std::string::npos;
  });
  return {std::move(found), std::nullopt};
}

void ItemsByLocation(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto location = frame::Query<null::Int64>(r, "locationId");
  auto type = frame::Query<null::Int64>(r, "locationType");
  if (!type.Valid) type = kDefaultLocationType;
  const null::Int64 office = user->OfficeId();
  // A large office lists thousands of items: each is written out as the store hands it over,
  // with no list of items or views between them, and a long listing leaves in pieces.
  frame::JsonReply_t reply(w);
  const db_qxrbo::ItemStream_t::Each write = [&](const models::ShkInOffice& item) -> base::Status {
    models::WriteShkInOfficeViewModel1(reply.Json(), *user, item);
    return reply.Send();
  };
  bool asked = false;
  std::optional<base::Error> cut;  // the failure of a listing whose first pieces had left
  auto read = db_retry::Try(
      db_retry::Access::kRead,
      [&](QXRBO& backend, const base::Context& ctx) -> base::Status {
        // What has left cannot be taken back: no other back-end starts the listing again.
        if (cut) return std::unexpected(*cut);
        asked = true;
        reply.Restart();  // a back-end that failed part way leaves nothing behind
        reply.Json().BeginArray();
        auto st = db_qxrbo::SioGetByLocationEach(backend, ctx, office, location, type, write);
        reply.Json().EndArray();
        if (!st && reply.Streaming()) cut = st.error();
        return st;
      },
      h.GetRO(office), r.Context());
  if (!read) {
    if (reply.Streaming()) {
      reply.Abort();
    } else {
      frame::WriteError(w, r, read.error(), 400);
    }
    return;
  }
  if (!asked) {  // no back-end to ask: no items
    reply.Json().BeginArray();
    reply.Json().EndArray();
  }
  reply.Finish();
}

void ItemsForReturn(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  const null::String no_customer, no_search;
  const std::optional<std::vector<std::int64_t>> all_types;
  // The whole stock is walked as the store hands it over, with no list of it between.
  std::vector<models::ShkInOfficeViewModel> out;
  const db_qxrbo::ItemStream_t::Each take = [&](const models::ShkInOffice& item) -> base::Status {
    // Items already in a return box, and those to be disposed of here, do not go back.
    if (IsTrue(item.NeedReturn) && item.LocationTypeId != models::LocReturnBox && !IsTrue(item.NeedUtilization)) {
      out.push_back(models::NewShkInOfficeViewModel1(*user, item));
    }
    return {};
  };
  auto read = db_retry::Try(
      db_retry::Access::kRead,
      [&](QXRBO& backend, const base::Context& ctx) -> base::Status {
        out.clear();  // a back-end that failed part way leaves nothing behind
        return db_qxrbo::SioGetAllEach(backend, ctx, office, no_customer, all_types, no_search, take);
      },
      h.GetRO(office), r.Context());
  if (!read) {
    frame::WriteError(w, r, read.error(), 400);
    return;
  }
  frame::WriteJson(w, r, out);
}

void ItemsInTransferBoxes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto items = GetInTransferBox(h, r.Context(), *user, {});
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  // Boxes in the order their first item came; an item without a box id forms a box of its own.
  struct Key_t {
    null::Int64 id;
    bool operator==(const Key_t&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key_t& k) const {
      return k.id.Valid ? std::hash<std::int64_t>()(k.id.Data) : static_cast<std::size_t>(-1);
    }
  };
  std::unordered_map<Key_t, std::size_t, KeyHash> index;
  std::vector<std::pair<null::Int64, models::ShkInOfficeList>> boxes;
  for (const models::ShkInOffice& item : items.value) {
    auto [it, added] = index.try_emplace(Key_t{item.Location_id}, boxes.size());
    if (added) boxes.emplace_back(item.Location_id, models::ShkInOfficeList{});
    boxes[it->second].second.push_back(item);
  }
  std::vector<models::ShksInTransferBoxViewModel> out;
  out.reserve(boxes.size());
  for (const auto& [box, list] : boxes) out.push_back(models::NewShksInTransferBoxViewModel(box, list));
  frame::WriteJson(w, r, out);
}

void ItemsInTransferBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto box = frame::Query<null::Int64>(r, "boxId");
  if (box.Data < 1) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  auto items = GetInTransferBox(h, r.Context(), *user, box);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  frame::WriteJson(w, r, Views(*user, items.value));
}

void ItemsSearch(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto input = frame::Query<null::String>(r, "input");
  if (input.Data.empty()) {
    frame::WriteError(w, r, messages::Get("SearchNotSpecified"), 400);
    return;
  }
  auto found = Search(h, r.Context(), input, *user);
  if (found.err) {
    frame::WriteError(w, r, *found.err, 400);
    return;
  }
  frame::WriteJson(w, r, Views(*user, found.value));
}

void PutItemsArray(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::PutShksList_t body;
  if (auto st = base::FromJson(r.body, body); !st) {
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  models::ShkInOfficeList list;
  list.reserve(body.size());
  for (const models::PutShks_t& e : body) {
    models::ShkInOffice item;
    item.ShkId = e.ShkId;
    item.Location_id = e.LocationId;
    item.LocationTypeId = e.LocationTypeId;
    list.push_back(std::move(item));
  }
  const null::Int64 office = user->OfficeId();
  const null::Int64 employee = user->EmployeeId();
  // Items written into cells go in under the office's cell lock, so that no put sees a cell
  // free that this write is filling.
  const bool into_cells = std::any_of(list.begin(), list.end(), [](const models::ShkInOffice& it) {
    return it.LocationTypeId == models::LocWavebreakerCell || it.LocationTypeId == models::LocStockShelf;
  });
  // A placement the client stops waiting for must still land whole.
  const frame::Detached_t detached(r.Context());
  auto st = detached.Store([&](const base::Context& ctx) {
    std::unique_lock<std::mutex> hold(frame::OfficeLock(office.Data), std::defer_lock);
    if (into_cells) hold.lock();
    return db_retry::Out1In3<&QXRBO::RW_sio_set>(h.GetRW(office), ctx, office, employee, list);
  });
  if (!st) frame::WriteError(w, r, st.error(), 400);
}

void Courier_events(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto events = db_retry::Out2In1<&QXRBO::RO_courier_task_get>(h.GetRW(office), r.Context(), office);
  if (events.err) {
    frame::WriteError(w, r, *events.err, 400);
    return;
  }
  frame::WriteJsonDirect(w, events.value);
}

void ItemsContent(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  if (!h.GetUserAndOffice(w, r)) return;
  constexpr std::string_view kNotJson = "not valid json body";
  if (!base::ParseJson(r.body)) {
    frame::WriteError(w, r, kNotJson, 400);
    return;
  }
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  const remote::Timeout timeout(ctx);
  auto err = remote::HttpRequest(st, timeout, *h.client, "POST", "", remote::Copy(w), h.CONTENT, r.body,
                                 frame::Bearer(ctx, "Authorization"));
  if (!err) frame::WriteError(w, r, kNotJson, 400);
}

}  // namespace goods
