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

#include "internal/db_retry/db_retry.h"
#include "internal/handlers/handlers.h"
#include "internal/handlers/reply.h"
#include "internal/models/reports.h"
#include "internal/models/staff.h"
#include "internal/models/views.h"

namespace handlers {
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

void Handlers_t::ReportShk(http::ResponseWriter& w, const http::Request& r) {
  auto user = GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto rows = db_retry::Out2In1<&QXRBO::RO_sio_get_all_agg>(GetRO(office), r.Context(), office);
  if (rows.err) {
    WriteError(w, r, *rows.err, 400);
    return;
  }
  const bool none = !rows.value || rows.value->empty();
  WriteJson(w, r, none ? models::ShkInOfficeReport{} : rows.value->front());
}

void Handlers_t::ReportShkFranchise(http::ResponseWriter& w, const http::Request& r) {
  const base::Context& ctx = r.Context();
  const std::optional<std::string> type = models::AuthString(ctx, "type");
  const std::optional<std::string> permissions = models::AuthString(ctx, "permissions");
  if (type.value_or("") != "srv" && permissions.value_or("").find("read_office") == std::string::npos) {
    WriteText(w, "WrongToken", 403);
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
      WriteText(w, "invalid params", 400);
      return;
    }
    const null::Int64 shard = shrd.Find(*id).data.ShardId;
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
        GetRO(null::Int64{g.offices.front(), true}), ctx, offices);
    if (rows.value) out.insert(out.end(), rows.value->begin(), rows.value->end());
  }
  WriteJson(w, r, out);
}

void Handlers_t::ReportBox(http::ResponseWriter& w, const http::Request& r) {
  auto user = GetUserAndOffice(w, r);
  if (!user) return;
  const null::Int64 office = user->OfficeId();
  auto got = db_retry::Out2In1<&QXRBO::RO_tb_in_in_work_get>(GetRO(office), r.Context(), office);
  std::vector<models::TransferBox> rows = std::move(got.value).value_or(std::vector<models::TransferBox>{});
  RO_tb_in_in_work_get_flags(r.Context(), rows, *user);
  if (got.err) {
    WriteError(w, r, *got.err, 400);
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
  WriteJson(w, r, out);
}

void Handlers_t::ReportShortcuts(http::ResponseWriter& w, const http::Request& r) {
  auto user = GetUserAndOffice(w, r);
  if (!user) return;
  auto agg = Sio_get_all_agg_cache(r.Context(), base::Time::Now(), *user);
  if (agg.err) {
    WriteError(w, r, *agg.err, 400);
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
  WriteJson(w, r, out);
}

}  // namespace handlers
