// The wavebreaker's read-only views: the state in two versions (which customer's items lie in
// which cell, how many are still on their way, and where else the customer's items lie), the
// cell sheets to print, the courier sheets, and the shelf and cell labels numbered from 1.
// Each state is built from one read of the office's items, grouped in memory.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/messages/messages.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/store_handout.h"
#include "internal/models/views.h"
#include "internal/models/wavebreaker.h"
#include "lib/base/record.h"
#include "lib/base/strconv.h"

namespace goods {
namespace {

using Q = db_qxrbo::QXRBO;
using models::ShkInOffice;

// Most labels one print request makes: a sheet run of a whole rack, not more.
constexpr std::int64_t kMaxLabels = 1000;

// The three texts below go to the client word for word, and the tests compare them letter by
// letter, so a change of wording has to be made in both places.
constexpr std::string_view kNoPlaceCount = "Укажите количесто полок для печати";
constexpr std::string_view kNoCellCount = "Укажите количесто ячеек для печати";
// Shared by the shelf list and the cell list, although it speaks of cells.
constexpr std::string_view kTooManyLabels = "Слишком много ячеек для печати";

// With valid false the text is still stored but the value counts as null. Callers use this to tie
// a built text to the validity of the field it was built from.
null::String Text(std::string s, bool valid = true) { return {std::move(s), valid}; }
// Null and a stored 0 become the same number. The sorts below therefore put entries without a
// number first, and the print filter can address an entry without a cell as cell 0.
std::int64_t OrZero(const null::Int64& v) { return v.Valid ? v.Data : 0; }

// The first-version state's grouping of cell items: customer, cell and courier address.
using CellKey = std::tuple<null::String, null::Int64, null::String>;
// The second version's keys: a location (name, number, type) and a customer at it (id, shown
// name, courier flag).
using LocKey = std::tuple<null::String, null::Int64, null::Int64>;
using UserKey = std::tuple<null::String, null::String, null::Bool>;

// Keys kept in the order they were first met, with their rows.
template <class K, class V>
struct Ordered {
  // Holds each key once. Meeting B, A, B gives the order B, A, while the map alone would iterate
  // A, B.
  std::vector<K> order;
  // Indexing this map directly bypasses the order list, so the readers below do it only with keys
  // taken from the order; a new key added that way would never be iterated.
  std::map<K, V> rows;
  V& operator[](const K& key) {
    // A new key gets a value-initialized row: a counter starts at 0 and a list starts empty. That
    // is why callers can write ++ or push_back without checking whether the key exists.
    auto [it, fresh] = rows.try_emplace(key);
    if (fresh) order.push_back(key);
    return it->second;
  }
};

// The customer's items filed by location type for the other-places lookup.
using Filed = std::map<std::pair<std::int64_t, null::String>, std::vector<const ShkInOffice*>>;

// The shelves that hold more of a customer's items, for a customer at a wavebreaker cell; none
// for a customer at any other kind of location.
std::vector<models::WavebreakerCell_t> FindOtherPlaces(const Filed& filed, const null::String& user_id,
                                                       const null::Int64& /*location_id*/,
                                                       const null::Int64& location_type) {
  std::vector<models::WavebreakerCell_t> out;
  // Shelf, stock and reserve locations leave here with an empty list, so a customer's shelf entry
  // does not list itself as another place.
  if (!(location_type == models::LocWavebreakerCell)) return out;
  auto it = filed.find({models::LocShelf.Data, user_id});
  if (it == filed.end()) return out;
  Ordered<LocKey, std::int64_t> shelves;
  // Items are counted per shelf: two on shelf 12 and one on shelf 20 give two entries with counts
  // 2 and 1, in the order the shelves were first met.
  for (const ShkInOffice* row : it->second) ++shelves[{row->LocationName, row->Location_id, row->LocationTypeId}];
  for (const LocKey& key : shelves.order) {
    models::WavebreakerCell_t c;
    c.LocationName = std::get<0>(key);
    c.Location_id = std::get<1>(key);
    c.LocationType = std::get<2>(key);
    // Both counts are the number of items lying on that shelf. Items still on their way are added
    // only to the main location, not here.
    c.CellItemsCount = c.ExpectedCellCount = shelves.rows[key];
    // The code is built from the customer, not from the shelf, so all of one customer's other
    // places carry the same barcode, such as OPLC700001 for shelf 12.
    c.Barcode = Text("OPLC" + user_id.ToString());
    out.push_back(std::move(c));
  }
  return out;
}

// The label text of a location of the second version, by its type.
std::string_view LocationPrefix(const null::Int64& type) {
  // A null type is looked up as 0, which has no case, and so gets the empty prefix.
  switch (type.Valid ? type.Data : 0) {
    case 6:
      return "QXU";
    case 3:
      return "OPLC";
    case 10:
      return "STOCK";
    case 11:
      return "RESERV";
    default:
      return "";
  }
}

// Pieces of the print filter's cell list: decimal or with a base prefix; a piece that does not
// read counts as cell 0.
std::set<std::int64_t> CellList(const std::string& cells) {
  // A set, because only membership is asked: repeated numbers and their order in the filter make
  // no difference.
  std::set<std::int64_t> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = cells.find(',', from);
    // A view into the caller's string, cut at the next comma or at the end. In "2, 5" the second
    // piece keeps its leading space, does not parse and so becomes cell 0, not cell 5.
    const std::string_view piece(cells.data() + from, (comma == std::string::npos ? cells.size() : comma) - from);
    // Base 0 lets the piece choose its own base, so "0x3" reads as 3 and "01" as 1.
    auto n = base::ParseInt(piece, 0, 64);
    out.insert(n ? *n : 0);
    // Checked after the insert, so that the last piece, which has no comma behind it, is still
    // taken.
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

// A null flag counts as not set.
bool IsTrue(const null::Bool& b) { return b.Valid && b.Data; }

}  // namespace

// Cell entries come first, sorted by cell, and the customers found only on a shelf follow. The
// shelf part depends on the set of customers filled while the cell entries are built, so the two
// loops cannot change places.
base::Result<models::WavebreakerState> GetWavebreakerStateV1(frame::Frame_t& h, const base::Context& ctx,
                                                             const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  const std::optional<std::vector<std::int64_t>> types = std::vector<std::int64_t>{6, 3, 1};
  auto items =
      db_retry::Out2In4<&Q::RO_sio_get_all>(h.GetRO(office), ctx, office, null::String{}, types, null::String{});
  if (items.err) return std::unexpected(*items.err);

  // These lists and the groups hold pointers into items.value, which has to stay alive and
  // unchanged until the state is built.
  std::vector<const ShkInOffice*> places, boxes;
  Ordered<CellKey, std::vector<const ShkInOffice*>> cells;
  for (const ShkInOffice& it : items.value) {
    if (it.LocationTypeId == models::LocWavebreakerCell) {
      // The courier address is part of the key, so one customer with two addresses in the same
      // cell gets two entries for that cell.
      cells[{it.UserId, it.Location_id, it.CourierAddress}].push_back(&it);
    } else if (it.LocationTypeId == models::LocShelf) {
      places.push_back(&it);
    } else if (it.LocationTypeId == models::LocIncomingBox) {
      boxes.push_back(&it);
    }
  }

  models::WavebreakerState state;
  std::set<null::Int64> cell_ids, place_ids;
  // Customers that already have a cell entry. The shelf pass skips them, since their shelf is
  // shown on the cell entry.
  std::set<null::String> with_cell;
  for (const CellKey& key : cells.order) {
    const auto& group = cells.rows[key];
    const ShkInOffice& first = *group.front();
    models::WavebreakerCellState e;
    e.ClientId = first.UserId;
    e.UserName = first.UserName;
    e.IsCourier = first.IsCourier;
    e.SetCellId(first.Location_id);
    // The name is made from the message text and the number with nothing between them, not from
    // the row's own location name.
    e.CellName = Text(messages::Get("Cell") + first.Location_id.String());
    e.CellItemsCount = static_cast<std::int64_t>(group.size());
    // Starts from the items already in the cell; the box items found next are added on top. One
    // item in the cell and one in a box give 1 of 2.
    e.ExpectedCellCount = e.CellItemsCount;
    for (const ShkInOffice* b : boxes) {
      // The address has to match as well as the customer. Otherwise a box item would be counted on
      // the entries of all the customer's addresses.
      if (b->UserId == first.UserId && b->CourierAddress == first.CourierAddress) ++e.ExpectedCellCount;
    }
    for (const ShkInOffice* p : places) {
      // Shelf items are matched by customer alone, so each cell entry of a customer shows the same
      // shelf and the same shelf count.
      if (!(p->UserId == first.UserId)) continue;
      // The old value is compared, so only the first shelf item met supplies the shelf's number
      // and name, while the count goes on over the customer's items on all shelves.
      if (e.PlaceItemsCount++ == 0) {
        e.PlaceId = p->Location_id;
        e.PlaceName = p->LocationName;
      }
    }
    for (const ShkInOffice* it : group) cell_ids.insert(it->Location_id);
    with_cell.insert(first.UserId);
    // Counts entries, not customers: a customer with two cells and a shelf adds 2.
    if (OrZero(e.PlaceId) >= 1) ++state.OnPlaceAndWavebreakerCount;
    state.Cells.push_back(std::move(e));
  }
  // Stable, so entries that share a cell keep the order in which they were met in the read.
  std::stable_sort(state.Cells.begin(), state.Cells.end(),
                   [](const auto& a, const auto& b) { return OrZero(a.CellId__) < OrZero(b.CellId__); });

  Ordered<null::String, std::vector<const ShkInOffice*>> shelf_only;
  for (const ShkInOffice* p : places) {
    // Each shelf with items is counted, also when its customer has a cell and gets no shelf entry
    // below. Hence this line stands before the check.
    place_ids.insert(p->Location_id);
    if (!with_cell.contains(p->UserId)) shelf_only[p->UserId].push_back(p);
  }
  std::vector<models::WavebreakerCellState> tail;
  for (const null::String& customer : shelf_only.order) {
    const auto& group = shelf_only.rows[customer];
    const ShkInOffice& first = *group.front();
    // The cell number stays null and both cell counts keep their defaults: items in boxes are not
    // added for a customer without a cell. The first shelf met names the entry, and the item count
    // covers all the customer's shelves.
    models::WavebreakerCellState e;
    e.ClientId = first.UserId;
    e.UserId = first.UserId;
    e.UserName = first.UserName;
    e.IsCourier = first.IsCourier;
    e.PlaceId = first.Location_id;
    e.PlaceName = first.LocationName;
    e.PlaceItemsCount = static_cast<std::int64_t>(group.size());
    e.Barcode = Text("QXU" + first.UserId.ToString(), first.UserId.Valid);
    tail.push_back(std::move(e));
  }
  std::stable_sort(tail.begin(), tail.end(),
                   [](const auto& a, const auto& b) { return OrZero(a.PlaceId) < OrZero(b.PlaceId); });
  // Appended after both sorts. Sorted together with the cells, these entries would come first,
  // because their null cell number compares as 0.
  state.Cells.insert(state.Cells.end(), tail.begin(), tail.end());
  // Taken from a set of numbers, so a cell split into several entries by courier address is
  // counted once.
  state.CellCount = static_cast<std::int64_t>(cell_ids.size());
  state.PlaceCount = static_cast<std::int64_t>(place_ids.size());
  return state;
}

// Here an entry stands for a location with its customers inside, unlike the first version, where
// it stands for a customer in a cell. Waiting items come from a second query and not from the box
// rows.
base::Result<models::WavebreakerStateV2> GetWavebreakerStateV2(frame::Frame_t& h, const base::Context& ctx,
                                                               const models::WebUser& user) {
  const null::Int64 office = user.OfficeId();
  const std::optional<std::vector<std::int64_t>> types = std::vector<std::int64_t>{1, 6, 3, 10, 11};
  auto items =
      db_retry::Out2In4<&Q::RO_sio_get_all>(h.GetRO(office), ctx, office, null::String{}, types, null::String{});
  if (items.err) return std::unexpected(*items.err);

  models::WavebreakerStateV2 state;
  std::vector<std::string> customers;
  std::set<std::string> seen_customers;
  Ordered<LocKey, Ordered<UserKey, std::int64_t>> locations;
  Filed filed;
  for (const ShkInOffice& row : items.value) {
    // Box rows take part too, so that the second query is asked about each customer of the office
    // once, in the order first met.
    if (seen_customers.insert(row.UserId.Data).second) customers.push_back(row.UserId.Data);
    null::String name = row.UserName;
    // The masked phone stands in for a name that is hidden, null or empty: 79161234567 is shown as
    // 7******4567. Without a phone the name becomes null.
    if (user.HideNames() || !name.Valid || name.Data.empty()) {
      name = Text(models::HidePhone(row.UserPhone.String()), row.UserPhone.Valid);
    }
    const std::int64_t type = OrZero(row.LocationTypeId);
    // Items of type 1 stop here: they do not make a location of their own, though they are still
    // filed below.
    if (row.LocationTypeId.Valid && (type == 6 || type == 3 || type == 10 || type == 11)) {
      const LocKey loc{row.LocationName, row.Location_id, row.LocationTypeId};
      // Has to be asked before the row is added, because the indexing below creates the location.
      // Afterwards no location would look new and the totals would stay at 0.
      if (!locations.rows.contains(loc)) {
        // In this version the field is the total of locations of all four types, for example 4
        // cells, 3 shelves, 1 stock and 1 reserve give 9.
        ++state.OnPlaceAndWavebreakerCount;
        ++(type == 6    ? state.CellCount
           : type == 3  ? state.PlaceCount
           : type == 10 ? state.StockCount
                        : state.ReservCount);
      }
      ++locations[loc][{row.UserId, name, row.IsCourier}];
    }
    // Stores a pointer to the row, so the items have to outlive the lookups of other places below.
    filed[{type, row.UserId}].push_back(&row);
  }

  // The expected items only add to the counts: without them the screen still shows what lies.
  const std::optional<std::vector<std::string>> ids = customers;
  auto expected = db_retry::Out2In2<&Q::RO_stb_get_shk_count_by_user_v1>(h.GetRW(office), ctx, office, ids);
  // Emptied on failure so that the lookups below find nothing and each waiting count stays 0.
  if (expected.err) expected.value.clear();

  // With no locations the list stays unset instead of being empty, and the sort below checks for
  // that.
  if (!locations.order.empty()) state.Cells.emplace();
  for (const LocKey& loc : locations.order) {
    auto& users = locations.rows[loc];
    models::WavebreakerCellData_t d;
    d.Cell.LocationName = std::get<0>(loc);
    d.Cell.Location_id = std::get<1>(loc);
    d.Cell.LocationType = std::get<2>(loc);
    // A location has one barcode, made from the customer first met there, even when several
    // customers share it.
    d.Cell.Barcode =
        Text(std::string(LocationPrefix(d.Cell.LocationType)) + std::get<0>(users.order.front()).ToString());
    for (const UserKey& key : users.order) {
      const std::int64_t count = users.rows[key];
      const auto& [user_id, user_name, is_courier] = key;
      std::int64_t waiting = 0;
      if (auto e = expected.value.find(user_id.Data); e != expected.value.end()) {
        // The customer's courier and pickup items are counted apart, and the flag of this key
        // picks the number. A null flag means pickup.
        waiting = OrZero(IsTrue(is_courier) ? e->second.ExpectedCourier : e->second.ExpectedPvz);
      }
      d.Cell.CellItemsCount += count;
      // The waiting items are added at each location of the customer: with one item in cell 3, one
      // on shelf 12 and one expected, both locations show 2. Sums over locations therefore count
      // waiting items more than once.
      d.Cell.ExpectedCellCount += count + waiting;
      models::WavebreakerCellUser_t u;
      u.UserId = user_id;
      u.UserName = user_name;
      u.IsCourier = is_courier;
      u.OtherPlaces = FindOtherPlaces(filed, user_id, d.Cell.Location_id, d.Cell.LocationType);
      d.Users.push_back(std::move(u));
    }
    state.Cells->push_back(std::move(d));
  }
  if (state.Cells) {
    std::stable_sort(state.Cells->begin(), state.Cells->end(), [](const auto& a, const auto& b) {
      const std::int64_t ta = OrZero(a.Cell.LocationType), tb = OrZero(b.Cell.LocationType);
      // Types go from the highest number down, which gives reserve 11, stock 10, cell 6 and shelf
      // 3; within a type the location number goes up.
      if (ta != tb) return ta > tb;
      return OrZero(a.Cell.Location_id) < OrZero(b.Cell.Location_id);
    });
  }
  return state;
}

// One rule is applied per request, the first that matches in the order ready, cell and place,
// list, range. The entries keep the order of the first-version state.
base::Result<std::vector<models::WavebreakerCellState>> WavebreakerGetPrintData(
    frame::Frame_t& h, const base::Context& ctx, const models::WebUser& user,
    const models::WavebreakerPrintFilter& filter) {
  auto state = GetWavebreakerStateV1(h, ctx, user);
  if (!state) return std::unexpected(state.error());
  std::set<std::int64_t> listed;
  if (filter.Cells.Valid) listed = CellList(filter.Cells.Data);
  std::vector<models::WavebreakerCellState> out;
  for (const models::WavebreakerCellState& e : state->Cells) {
    const std::int64_t cell = OrZero(e.CellId__);
    bool keep;
    if (IsTrue(filter.OnlyReady)) {
      // A list or range sent along is ignored here. A customer found only on a shelf passes as
      // well, since 0 expected equals 0 lying.
      keep = e.ExpectedCellCount == e.CellItemsCount;
    } else if (IsTrue(filter.OnlyCellAndPlace)) {
      keep = cell >= 1 && OrZero(e.PlaceId) >= 1;
    } else if (filter.Cells.Valid) {
      // A 0 in the set, also one from an unreadable piece, picks the entries without a cell.
      keep = listed.contains(cell);
    } else {
      // A missing lower bound reads as 0 and lets cells from 1 pass, but a missing upper bound
      // also reads as 0 and so lets nothing pass. The check for 1 keeps shelf-only customers out
      // of a range that starts at 0.
      keep = cell >= 1 && cell >= OrZero(filter.CellFrom) && cell <= OrZero(filter.CellTo);
    }
    if (keep) out.push_back(e);
  }
  return out;
}

void WavebreakerStateV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  // The user carries the office that the state is read for, so without one there is nothing to
  // build and the handler stops.
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto state = GetWavebreakerStateV1(h, r.Context(), *user);
  if (!state) {
    frame::WriteError(w, r, state.error(), 400);
    return;
  }
  frame::WriteJson(w, r, *state);
}

void WavebreakerStateV2(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto state = GetWavebreakerStateV2(h, r.Context(), *user);
  if (!state) {
    frame::WriteError(w, r, state.error(), 400);
    return;
  }
  frame::WriteJson(w, r, *state);
}

void WavebreakerPrintData(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  models::WavebreakerPrintFilter filter;
  // An empty or malformed body ends here with code 405, unlike the other refusals of this handler,
  // which use 400.
  if (auto st = base::FromJson(r.body, filter); !st) {
    logger::ErrorCtx(r.Context(), "DECODE: %v", st.error().Text());
    frame::WriteError(w, r, st.error(), 405);
    return;
  }
  // The two flags exclude each other. The filter would otherwise quietly apply the ready rule and
  // drop the other.
  if (IsTrue(filter.OnlyCellAndPlace) && IsTrue(filter.OnlyReady)) {
    frame::WriteError(w, r, messages::Get("InvalidData"), 400);
    return;
  }
  auto entries = WavebreakerGetPrintData(h, r.Context(), *user, filter);
  if (!entries) {
    frame::WriteError(w, r, entries.error(), 400);
    return;
  }
  // Left unset when nothing matches, so the reply is null and not an empty list; the tests hold
  // this form.
  std::optional<std::vector<models::WavebreakerCellState>> out;
  if (!entries->empty()) out = std::move(*entries);
  frame::WriteJson(w, r, out);
}

void WavebreakerPrintDataCourier(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto items = db_retry::Out2In3<&Q::RO_sio_get_by_location>(h.GetRO(office), r.Context(), office, null::Int64{},
                                                             models::LocWavebreakerCell);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  // The cell is not part of the key, so a customer's items for one address share a sheet even when
  // they lie in several cells.
  Ordered<std::pair<null::String, null::String>, models::ShkInOfficeList> groups;
  for (const ShkInOffice& it : items.value) {
    if (IsTrue(it.IsCourier)) groups[{it.UserId, it.CourierAddress}].push_back(it);
  }
  // A plain list, so an office without courier items answers [] where the cell sheets answer null.
  std::vector<models::CourierQxCell> sheets;
  for (const auto& key : groups.order) sheets.push_back(models::NewCourierQxCell(groups.rows[key]));
  frame::WriteJson(w, r, sheets);
}

void PlacesGet(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 count;
  (void)null::ScanQuery(count, "count", r.Query());
  // The scan's result is dropped because a missing or unreadable count leaves the value null, and
  // both cases get the same refusal here.
  if (!count.Valid) {
    frame::WriteError(w, r, kNoPlaceCount, 400);
    return;
  }
  // Checked before the list is built, so a huge count costs no memory. Zero and negative counts
  // pass and give an empty list, as the loop does not run.
  if (count.Data > kMaxLabels) {
    frame::WriteError(w, r, kTooManyLabels, 400);
    return;
  }
  std::vector<models::StoragePlace> labels;
  for (std::int64_t n = 1; n <= count.Data; ++n) {
    labels.emplace_back().SetPlaceId({n, true});
  }
  frame::WriteJson(w, r, labels);
}

void PlacesQxCells(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 count;
  (void)null::ScanQuery(count, "count", r.Query());
  // Stricter than the shelf list: a count of 0 is refused here.
  if (!count.Valid || count.Data <= 0) {
    frame::WriteError(w, r, kNoCellCount, 400);
    return;
  }
  if (count.Data > kMaxLabels) {
    frame::WriteError(w, r, kTooManyLabels, 400);
    return;
  }
  std::vector<models::QxCell> labels;
  // The count itself is included, so a count of 2 makes labels 1 and 2.
  for (std::int64_t n = 1; n <= count.Data; ++n) {
    labels.emplace_back().SetCellId({n, true});
  }
  frame::WriteJson(w, r, labels);
}

}  // namespace goods
