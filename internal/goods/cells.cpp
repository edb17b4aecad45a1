// Which cell an item goes to at the wavebreaker, and its write there. A customer's items stay
// together: the cell that already holds the customer's items wins, and only a customer without
// a cell gets the lowest free number. Courier and pickup items of one customer never share a
// cell. Wavebreaker cells (type 6) and the stock cells of the stock customers (type 10) follow
// the same rules.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/office_lock.h"
#include "internal/goods/goods.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_stock.h"
#include "internal/models/views.h"
#include "lib/log/log.h"

namespace goods {
namespace {

// What tells the two cell families apart.
struct Family_t {
  null::Int64 cell_type;
  null::Int64 first_result;    // the answer of an item put on a cell of this family
  null::Int64 repeat_type;     // an item already on such a cell answers "repeated"
  null::Int64 uncounted_type;  // an item from there is put without counting (null: none)
  const char* find_log;
  const char* map_log;
  const char* put_log;
};

const Family_t kQxCells{models::LocWavebreakerCell,
                        models::ScanPutOnCell,
                        models::LocWavebreakerCell,
                        models::LocStockReserve,
                        "QxPutFindQxCell: office=%v, shk=%v, user=%v, user_sio_all=%v",
                        "QxPutFindQxCell Map: %+v",
                        "QxPutQxCell: office=%v, emp=%v, shk=%v, user=%v, user_sio_all=%v"};
const Family_t kStockCells{models::LocStockShelf,
                           models::ScanPutOnStock,
                           models::LocStockShelf,
                           null::Int64{},
                           "QxPutFindStockCell: office=%v, shk=%v, user=%v, user_sio_all=%v",
                           "QxPutFindStockCell Map: %+v",
                           "QxPutStockCell: office=%v, emp=%v, shk=%v, user=%v, user_sio_all=%v"};

bool Is(const null::Int64& v, const null::Int64& want) { return v.Valid && want.Valid && v.Data == want.Data; }

// The same courier flag: equal value and equal presence, so an unknown flag joins only unknown.
bool SameFlag(const null::Bool& a, const null::Bool& b) { return a.Valid == b.Valid && (!a.Valid || a.Data == b.Data); }
bool SameText(const null::String& a, const null::String& b) {
  return a.Valid == b.Valid && (!a.Valid || a.Data == b.Data);
}

// The taken cells as the log has always shown them.
std::string MapText(const std::set<std::int64_t>& taken) {
  std::string out = "map[";
  bool first = true;
  for (std::int64_t n : taken) {
    if (!first) out += ' ';
    first = false;
    out += std::to_string(n) + ":true";
  }
  return out + "]";
}

base::Result<models::QxCellChoice_t> FindCell(frame::Frame_t& h, const Family_t& f, const base::Context& ctx,
                                              const models::WebUser& user, const models::ShkInOfficeList& user_sio_all,
                                              const models::ShkInOffice& item) {
  const null::Int64 office = user.OfficeId();
  logger::DebugCtx(ctx, f.find_log, office, item.ShkId, item.UserId, user_sio_all.size());
  models::QxCellChoice_t choice;

  // The customer's own cell among the items the put already read.
  for (const models::ShkInOffice& it : user_sio_all) {
    if (!Is(it.LocationTypeId, f.cell_type) || !SameFlag(it.IsCourier, item.IsCourier)) continue;
    choice.CellId = it.Location_id;
    choice.CellType = it.LocationTypeId;
    choice.UserId = it.UserId;
    for (const models::ShkInOffice& other : user_sio_all) {
      if (Is(other.LocationTypeId, f.cell_type)) ++choice.AcceptedCount;
    }
    for (const models::ShkInOffice& other : user_sio_all) {
      if (!Is(other.LocationTypeId, models::LocShelf)) continue;
      choice.PlaceName = other.LocationName;
      choice.ClientName = other.UserName;
      break;
    }
    logger::DebugCtx(ctx, "Found Cell in user_sio_all: shk_id=%v, cell=%v", item.ShkId, choice.CellId);
    return choice;
  }

  // The customer's cell in the office list: the item may not be in the office yet.
  auto all = db_retry::Out2In1<&db_qxrbo::QXRBO::RO_sio_get_all_simple>(h.GetRW(office), ctx, office);
  if (all.err) return std::unexpected(*all.err);
  const std::vector<models::SioSimple_t> rows = all.value.value_or(std::vector<models::SioSimple_t>{});
  choice.UserId = item.UserId;
  std::int64_t matching = 0;
  for (const models::SioSimple_t& row : rows) {
    if (!Is(row.LocationTypeId, f.cell_type) || !SameText(row.UserId, item.UserId) ||
        !SameFlag(row.IsCourier, item.IsCourier)) {
      continue;
    }
    if (matching == 0) {
      choice.CellId = row.Location_id;
      choice.CellType = row.LocationTypeId;
    }
    ++matching;
  }
  logger::DebugCtx(ctx, "all_simple=%v, user_simple=%v, shk_id=%v, user_id=%v", rows.size(), matching, item.ShkId,
                   item.UserId);
  if (matching > 0) {
    choice.AcceptedCount = matching;
    return choice;
  }

  // The lowest free cell of the office.
  std::set<std::int64_t> taken;
  for (const models::SioSimple_t& row : rows) {
    if (Is(row.LocationTypeId, f.cell_type) && row.Location_id.Valid) taken.insert(row.Location_id.Data);
  }
  logger::DebugCtx(ctx, f.map_log, MapText(taken));
  const auto size = static_cast<std::int64_t>(taken.size());
  std::int64_t free = size + 1;
  for (std::int64_t n = 1; n <= size; ++n) {
    if (!taken.contains(n)) {
      free = n;
      break;
    }
  }
  logger::DebugCtx(ctx, "free cell: shk_id=%v, taken=%v, cell=%v", item.ShkId, size, free);
  choice.CellId = null::Int64{free, true};
  choice.CellType = f.cell_type;
  choice.AcceptedCount = 0;
  return choice;
}

base::Result<models::WavebreakerScanResult> PutOnCell(frame::Frame_t& h, const Family_t& f, const base::Context& ctx,
                                                      const models::WebUser& user,
                                                      const models::ShkInOfficeList& user_sio_all,
                                                      models::ShkInOffice item) {
  const null::Int64 office = user.OfficeId();
  const null::Int64 employee = user.EmployeeId();
  logger::DebugCtx(ctx, f.put_log, office, employee, item.ShkId, item.UserId, user_sio_all.size());
  const null::Int64 prev_id = item.Location_id;
  const null::Int64 prev_type = item.LocationTypeId;

  // Two puts of one office between the choice and the write would see the same free cell.
  std::lock_guard<std::mutex> hold(frame::OfficeLock(office.Data));
  auto choice = FindCell(h, f, ctx, user, user_sio_all, item);
  if (!choice) return std::unexpected(choice.error());
  item.Location_id = choice->CellId;
  item.LocationTypeId = f.cell_type;
  const models::ShkInOfficeList one{item};
  auto written = db_retry::Out2In3<&db_qxrbo::QXRBO::RW_sio_set_v1>(h.GetRW(office), ctx, office, employee, one);
  if (written.err) return std::unexpected(*written.err);

  null::Int64 result = f.first_result;
  if (Is(prev_type, f.repeat_type)) {
    result = models::ScanRepeated;
  } else if (!Is(prev_type, f.uncounted_type)) {
    ++choice->AcceptedCount;
  }
  return models::NewWavebreakerScanResult3(result, prev_id, prev_type,
                                           written.value.value_or(std::vector<models::Sio_set_v1_t>{}), *choice);
}

}  // namespace

base::Result<models::QxCellChoice_t> QxPutFindQxCell(frame::Frame_t& h, const base::Context& ctx,
                                                     const models::WebUser& user,
                                                     const models::ShkInOfficeList& user_sio_all,
                                                     const models::ShkInOffice& item) {
  return FindCell(h, kQxCells, ctx, user, user_sio_all, item);
}

base::Result<models::QxCellChoice_t> QxPutFindStockCell(frame::Frame_t& h, const base::Context& ctx,
                                                        const models::WebUser& user,
                                                        const models::ShkInOfficeList& user_sio_all,
                                                        const models::ShkInOffice& item) {
  return FindCell(h, kStockCells, ctx, user, user_sio_all, item);
}

base::Result<models::WavebreakerScanResult> QxPutQxCell(frame::Frame_t& h, const base::Context& ctx,
                                                        const models::WebUser& user,
                                                        const models::ShkInOfficeList& user_sio_all,
                                                        models::ShkInOffice item) {
  return PutOnCell(h, kQxCells, ctx, user, user_sio_all, std::move(item));
}

base::Result<models::WavebreakerScanResult> QxPutStockCell(frame::Frame_t& h, const base::Context& ctx,
                                                           const models::WebUser& user,
                                                           const models::ShkInOfficeList& user_sio_all,
                                                           models::ShkInOffice item) {
  return PutOnCell(h, kStockCells, ctx, user, user_sio_all, std::move(item));
}

}  // namespace goods
