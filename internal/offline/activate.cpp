// Binding the offline edition's local store to one office, showing the binding and releasing it.
// The store refuses to bind twice and to release while messages for the server wait; both
// refusals are asked of the store before the server hears of anything, so the server never
// registers or releases a store that then stays as it was.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/office_lock.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/models/office_activate.h"
#include "internal/models/offline_exchange.h"
#include "internal/models/staff.h"
#include "internal/offline/offline.h"
#include "internal/qxdecode/qxdecode.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "internal/storage/storage.h"
#include "lib/base/record.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace offline {
namespace {

constexpr std::string_view kBound =
    "select 'База уже привязана к офису' where exists (select 1 from office) or exists (select 1 from db_param)";
constexpr std::string_view kOutgoingWaits =
    "select 'База не может быть сброшена, в исходящей очереди есть сообщение(я)' where exists (select 1 from "
    "queue_out)";

// The store's refusal text ("" when it has none), or the failure of asking.
base::Result<std::string> Refusal(const config::DB_t& db, const base::Context& ctx, std::string_view name,
                                  std::string_view query) {
  if (!db.DB) return base::Fail("NODB");
  std::string text;
  auto st = storage::ReadRows(ctx, *db.DB, db.Host, name, query, {}, name,
                              [&](const std::vector<base::SqlValue>& row) -> base::Status {
                                if (const auto* s = std::get_if<std::string>(&row.at(0))) text = *s;
                                return {};
                              });
  if (!st) return std::unexpected(st.error());
  return text;
}

}  // namespace

void OfficeCheckV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto office = db_sqlite::RO_get_local_office(db_qxrbo::DbEntry_t{h.sqlite.DB, h.sqlite.Host}, r.Context());
  if (office.err) return frame::WriteError(w, r, *office.err, 400);
  frame::WriteJsonDirect(w, models::Office_t{office.value.Office_id, office.value.Office_name, office.value.Db_id});
}

void OfficeActivateV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const base::Context& ctx = r.Context();
  // Every refusal is logged with its cause: the staff see only the text, the support the line.
  auto fail = [&](const auto& cause, const auto& answer) {
    logger::ErrorCtx(ctx, "Activate: %v", cause);
    frame::WriteError(w, r, answer, 400);
  };
  models::OfficeActivateIn_t in;
  if (auto st = base::FromJson(r.body, in); !st) return fail(st.error(), st.error());
  const std::int64_t office_id = qxdecode::DecodeOfficeShk(in.Office_shk.Data);
  if (office_id <= 0) return fail("Невалидный ШК оффиса", "Невалидный ШК оффиса");

  auto refused = Refusal(h.sqlite, ctx, "office_activate_check", kBound);
  if (!refused) return fail(refused.error(), refused.error());
  if (!refused->empty()) return fail(*refused, *refused);

  auto body = base::ToJson(models::OfficeActivateIn2_t{office_id, in.Office_shk, in.Is_test});
  if (!body) return fail(body.error(), body.error());
  logger::DebugCtx(ctx, "Activate: buf=%s", *body);

  models::OfficeActivateOut_t out;
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/office/activate",
                                 remote::Decode(out), h.EXPRESS_API, *body, frame::Bearer(ctx, "X-Auth"));
  logger::DebugCtx(ctx, "Activate: in=%+v, err=%v, status=%v", base::ToJson(in).value_or(""),
                   err ? std::string("<nil>") : err.error().Text(), st.StringFull());
  if (!err) return fail(err.error(), err.error());
  if (!httpstatus::Ok(st.StatusCode)) return fail(st.StringFull(), st.Body);
  if (auto stored = db_sqlite::RW_office_activate(db_qxrbo::DbEntry_t{h.sqlite.DB, h.sqlite.Host}, ctx, out); !stored) {
    return fail(stored.error(), stored.error());
  }
  w.WriteHeader(200);
}

void OfficeDeactivateV1(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  auto fail = [&](std::string_view format, const auto& cause, const auto& answer) {
    logger::ErrorCtx(ctx, format, cause);
    frame::WriteError(w, r, answer, 400);
  };

  // From the check to the store's release no write of the office that takes its lock may add
  // a message: the store would refuse after the server has let the office go.
  std::lock_guard<std::mutex> hold(frame::OfficeLock(user->OfficeId().Data));
  auto refused = Refusal(h.sqlite, ctx, "office_deactivate_check", kOutgoingWaits);
  if (!refused) return fail("Deactivate: %v", refused.error(), refused.error());
  if (!refused->empty()) return fail("Deactivate: %v", *refused, *refused);

  auto body = base::ToJson(models::OfficeDeactivateIn_t{user->DbId()});
  if (!body) return fail("Deactivate: %v", body.error(), body.error());
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "POST", "/api/v1/office/deactivate",
                                 remote::Skip(), h.EXPRESS_API, *body, frame::Bearer(ctx, "X-Auth"));
  if (!err) return fail("Deactivate: %v", err.error(), err.error());
  if (!httpstatus::Ok(st.StatusCode)) return fail("Deactivate: %v", st.StringFull(), st.StringLite());
  if (auto done = db_sqlite::RW_office_deactivate(db_qxrbo::DbEntry_t{h.sqlite.DB, h.sqlite.Host}, ctx); !done) {
    return fail("Decativate %v", done.error(), done.error());
  }
  w.WriteHeader(200);
}

}  // namespace offline
