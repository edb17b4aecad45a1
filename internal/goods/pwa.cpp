// The browser application's bulk reads (the office's whole stock, every document in outgoing
// boxes) and the bulk writes through which it hands in the operations it recorded on its own:
// item placements, box acceptances and finished unpackings, appended to the inbound queue
// tables of the online database. What becomes of the queued rows is not this program's work.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/pwa.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/storage/storage.h"
#include "lib/base/format.h"

namespace goods {
namespace {

using db_qxrbo::QXRBO;

// PostgreSQL numbers a statement's parameters in 16 bits: one statement takes at most this many.
// A longer list goes in several statements of one transaction.
constexpr std::size_t kMaxParams = 65'535;

using Values_t = std::vector<base::SqlValue>;

// The columns of `pwa.queue_in_sio`, after the caller's office and employee.
constexpr std::array<std::string_view, 16> kSioColumns = {
    "offline_dt",  "shk_id",  "barcode", "location_id", "location_type_id", "user_id",      "rid",           "price",
    "currency_id", "chrt_id", "nm_id",   "sm_id",       "sfpack_id",        "qxsticker_id", "goods_sticker", "qx_item"};
void SioValues(const models::Pwa_queue_in_sio_t& e, Values_t& out) {
  out.insert(out.end(), {e.Offline_dt.Value(), e.Shk_id.Value(), e.Barcode.Value(), e.Location_id.Value(),
                         e.Location_type_id.Value(), e.User_id.Value(), e.Rid.Value(), e.Price.Value(),
                         e.Currency_id.Value(), e.Chrt_id.Value(), e.Nm_id.Value(), e.Sm_id.Value(),
                         e.Sfpack_id.Value(), e.Qxsticker_id.Value(), e.Goods_sticker.Value(), e.Qx_item.Value()});
}

constexpr std::array<std::string_view, 4> kFinishUnpackingColumns = {"offline_dt", "transfer_box_id",
                                                                     "transfer_box_data", "tare_scan"};
void FinishUnpackingValues(const models::Pwa_queue_in_tb_in_finish_unpacking_t& e, Values_t& out) {
  // An absent member is NULL; a JSON null arrives as the text "null" and is kept as such.
  const base::SqlValue data =
      e.Transfer_box_data.text.empty() ? base::SqlValue(nullptr) : base::SqlValue(e.Transfer_box_data.text);
  out.insert(out.end(), {e.Offline_dt.Value(), e.Transfer_box_id.Value(), data, e.Tare_scan.Value()});
}

constexpr std::array<std::string_view, 3> kTbioColumns = {"offline_dt", "transfer_box_id", "tare_scan"};
void TbioValues(const models::Pwa_queue_in_tbio_t& e, Values_t& out) {
  out.insert(out.end(), {e.Offline_dt.Value(), e.Transfer_box_id.Value(), e.Tare_scan.Value()});
}

// "insert into <table> (office_id, employee_id, <columns>) values ($1, ...), ..." for `rows`
// rows. Only the fixed names of this file go into the text; every value is a parameter.
// The text grows in place, piece by piece: no temporary strings, and none of the
// `"text" + std::string` that GCC 12's optimiser takes for an overflow.
std::string InsertText(std::string_view table, std::span<const std::string_view> columns, std::size_t rows) {
  std::string sql = "insert into ";
  sql += table;
  sql += " (office_id, employee_id";
  for (std::string_view c : columns) {
    sql += ", ";
    sql += c;
  }
  sql += ") values ";
  const std::size_t width = columns.size() + 2;
  std::size_t n = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (std::size_t col = 0; col < width; ++col) {
      if (col > 0) sql += ", ";
      sql += '$';
      sql += std::to_string(++n);
    }
    sql += ")";
  }
  return sql;
}

// Appends the list to the queue table: the statements in array order inside one transaction,
// so the request's rows are written all or none. The statement name is the table's.
template <class T>
base::Status Append(const base::Context& ctx, const config::DB_t& db, std::string_view table,
                    std::span<const std::string_view> columns, void (*values)(const T&, Values_t&),
                    const models::WebUser& user, const std::vector<T>& list) {
  if (!db.DB) return base::Fail("no database");
  const std::size_t width = columns.size() + 2;
  const std::size_t per_statement = kMaxParams / width;
  auto tx = db.DB->Begin(ctx);
  if (!tx) return std::unexpected(tx.error());
  const base::SqlValue office = user.OfficeId().Value();
  const base::SqlValue employee = user.EmployeeId().Value();
  Values_t args;
  for (std::size_t first = 0; first < list.size(); first += per_statement) {
    const std::size_t rows = std::min(per_statement, list.size() - first);
    args.clear();
    args.reserve(rows * width);
    for (std::size_t i = first; i < first + rows; ++i) {
      args.push_back(office);
      args.push_back(employee);
      values(list[i], args);
    }
    auto call = storage::ExecContext(ctx, **tx, db.Host, table, InsertText(table, columns, rows), args);
    // Leaving the transaction uncommitted rolls back the statements before this one as well.
    if (!call.result) return std::unexpected(call.result.error());
  }
  return (*tx)->Commit();
}

template <class T>
void PwaWrite(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view table,
              std::span<const std::string_view> columns, void (*values)(const T&, Values_t&)) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  std::vector<T> list;
  if (auto st = base::FromJson(r.body, list); !st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  if (list.empty()) return;
  const std::vector<config::DB_t> dbs = h.GetDb({h.cfg.Origin.RW}, user->OfficeId());
  const config::DB_t& db = dbs.empty() ? h.nodb : dbs.front();
  if (auto st = Append(r.Context(), db, table, columns, values, *user, list); !st) {
    frame::WriteError(w, r, st.error(), 400);
  }
}

}  // namespace

void GetAllShkPwa(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto items = db_retry::Out2In1<&QXRBO::RO_sio_get_all_for_pwa>(h.GetRO(office), r.Context(), office);
  if (items.err) {
    frame::WriteError(w, r, *items.err, 400);
    return;
  }
  // The application keeps the list on the device, so the phones are masked whatever the
  // office's setting for names.
  models::HidePhone(items.value);
  frame::WriteJsonDirect(w, items.value);
}

void GetAllDocsPwa(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto docs = db_retry::Out2In1<&QXRBO::RO_tb_out_doc_get_all>(h.GetRO(office), r.Context(), office);
  if (docs.err) {
    frame::WriteError(w, r, *docs.err, 400);
    return;
  }
  frame::WriteJsonDirect(w, docs.value.value_or(std::vector<models::Tb_doc_t>{}));
}

void PwaPutShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  PwaWrite<models::Pwa_queue_in_sio_t>(h, w, r, "pwa.queue_in_sio", kSioColumns, SioValues);
}

void PwaFinishUnpacking(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  PwaWrite<models::Pwa_queue_in_tb_in_finish_unpacking_t>(h, w, r, "pwa.queue_in_tb_in_finish_unpacking",
                                                          kFinishUnpackingColumns, FinishUnpackingValues);
}

void PwaAcceptBoxes(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  PwaWrite<models::Pwa_queue_in_tbio_t>(h, w, r, "pwa.queue_in_tbio", kTbioColumns, TbioValues);
}

}  // namespace goods
