// The counters of the start page and of the office reports: the office's items and where they
// lie, its incoming boxes accepted or not, and the dashboard shortcuts; and the item counts of
// several offices at once for a service account or a franchise manager, across the shards.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/lookups.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/reports.h"
#include "internal/models/staff.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/shards/shards.h"
#include "internal/staff/staff.h"

namespace staff {
namespace {

using db_qxrbo::QXRBO;

// A positive base-10 office id with an optional sign; nullopt for anything else.
std::optional<std::int64_t> OfficeIdPiece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::int64_t id = 0;
  const char* end = piece.data() + piece.size();
  auto [ptr, ec] = std::from_chars(piece.data(), end, id);
  if (piece.empty() || ec != std::errc() || ptr != end || id <= 0) return std::nullopt;
  return id;
}

// The offices of one shard (or of no known shard), in the order they were asked for.
struct ShardGroup_t {
  null::Int64 shard;
  std::vector<std::int64_t> offices;
};

}  // namespace

void ReportShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto rows = db_retry::Out2In1<&QXRBO::RO_sio_get_all_agg>(h.GetRO(office), r.Context(), office);
  if (rows.err) {
    frame::WriteError(w, r, *rows.err, 400);
    return;
  }
  const bool none = !rows.value || rows.value->empty();
  frame::WriteJson(w, r, none ? models::ShkInOfficeReport{} : rows.value->front());
}

void ReportShkFranchise(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const base::Context& ctx = r.Context();
  const std::optional<std::string> type = models::AuthString(ctx, "type");
  const std::optional<std::string> permissions = models::AuthString(ctx, "permissions");
  if (type.value_or("") != "srv" && permissions.value_or("").find("read_office") == std::string::npos) {
    frame::WriteText(w, "WrongToken", 403);
    return;
  }
  const http::Values query = r.Query();
  std::string_view ids;
  if (auto it = query.find("office_ids"); it != query.end() && !it->second.empty()) ids = *it->second.begin();

  std::vector<ShardGroup_t> groups;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = ids.find(',', start);
    const std::string_view piece = ids.substr(start, comma == std::string_view::npos ? ids.npos : comma - start);
    const std::optional<std::int64_t> id = OfficeIdPiece(piece);
    if (!id) {
      frame::WriteText(w, "invalid params", 400);
      return;
    }
    const null::Int64 shard = h.shrd.Find(*id).data.ShardId;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ShardGroup_t& g) {
      return g.shard.Valid == shard.Valid && (!shard.Valid || g.shard.Data == shard.Data);
    });
    if (group == groups.end()) group = groups.insert(groups.end(), ShardGroup_t{shard, {}});
    group->offices.push_back(*id);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  std::vector<models::ShkInFranchiseOfficeReport> out;
  for (const ShardGroup_t& g : groups) {
    const std::optional<std::vector<std::int64_t>> offices = g.offices;
    // A group that fails adds what it read before the failure; the store has logged the failure
    // and the other groups still answer.
    auto rows = db_retry::Out2In1<&QXRBO::RO_sio_get_all_agg_for_franchise>(
        h.GetRO(null::Int64{g.offices.front(), true}), ctx, offices);
    if (rows.value) out.insert(out.end(), rows.value->begin(), rows.value->end());
  }
  frame::WriteJson(w, r, out);
}

void ReportBox(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto got = db_retry::Out2In1<&QXRBO::RO_tb_in_in_work_get>(h.GetRO(office), r.Context(), office);
  std::vector<models::TransferBox> rows = std::move(got.value).value_or(std::vector<models::TransferBox>{});
  goods::RO_tb_in_in_work_get_flags(h, r.Context(), rows, *user);
  if (got.err) {
    frame::WriteError(w, r, *got.err, 400);
    return;
  }
  models::ReportAccepted_t out;
  for (const models::TransferBox& box : rows) {
    if (box.AcceptDt.Valid) {
      ++out.Accepted;
    } else {
      ++out.NotAccepted;
    }
  }
  frame::WriteJson(w, r, out);
}

void ReportShortcuts(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  auto agg = frame::Sio_get_all_agg_cache(h, r.Context(), base::Time::Now(), *user);
  if (agg.err) {
    frame::WriteError(w, r, *agg.err, 400);
    return;
  }
  models::Shortcuts out;
  if (!agg.value.empty()) {
    const models::ShkInOfficeReport& first = agg.value.front();
    out.ClientsOnFittingCount = first.ClientsOnFittingCount;
    out.UnacceptedCount = first.UnacceptedCount;
    out.ToUtilizeCount = first.ToUtilizeCount;
    out.WavebreakerCellCount = first.WavebreakerCellCount;
    out.RejectCount = first.RejectCount;
  }
  frame::WriteJson(w, r, out);
}

}  // namespace staff
