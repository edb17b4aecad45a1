// Binding the offline edition's local store to one office, showing the binding and releasing it.
// The store refuses to bind twice and to release while messages for the server wait; both
// refusals are asked of the store before the server hears of anything, so the server never
// registers or releases a store that then stays as it was.
#include <string>
#include <string_view>
#include <vector>

#include "internal/handlers/handlers.h"
#include "internal/handlers/reply.h"
#include "internal/models/office_activate.h"
#include "internal/models/offline_exchange.h"
#include "internal/qxdecode/qxdecode.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "internal/storage/storage.h"
#include "lib/base/record.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace handlers {
namespace {

// Selects a constant text under a condition: one row with the refusal when either table has a row,
// no row otherwise. Refusal relies on this shape.
constexpr std::string_view kBound =
    "select 'База уже привязана к офису' where exists (select 1 from office) or exists (select 1 from db_param)";
// One waiting message is enough to produce the row; an empty queue_out gives none.
constexpr std::string_view kOutgoingWaits =
    "select 'База не может быть сброшена, в исходящей очереди есть сообщение(я)' where exists (select 1 from queue_out)";

// The store's refusal text ("" when it has none), or the failure of asking.
base::Result<std::string> Refusal(const config::DB_t& db, const base::Context& ctx, std::string_view name,
                                  std::string_view query) {
  // Without a database the question cannot be asked, which is a failure and not an empty refusal;
  // otherwise the callers would go on to the server.
  if (!db.DB) return base::Fail("NODB");
  std::string text;
  auto st = storage::ReadRows(ctx, *db.DB, db.Host, name, query, {}, name,
                              [&](const std::vector<base::SqlValue>& row) -> base::Status {
                                // Runs once per row, so with no row text stays empty and the
                                // caller may proceed. A first column that is not text is ignored.
                                if (const auto* s = std::get_if<std::string>(&row.at(0))) text = *s;
                                return {};
                              });
  if (!st) return std::unexpected(st.error());
  return text;
}

}  // namespace

void Handlers_t::OfficeCheckV1(http::ResponseWriter& w, const http::Request& r) {
  auto office = db_sqlite::RO_get_local_office(db_qxrbo::DbEntry_t{sqlite.DB, sqlite.Host}, r.Context());
  if (office.err) return WriteError(w, r, *office.err, 400);
  WriteJsonDirect(w, models::Office_t{office.value.Office_id, office.value.Office_name, office.value.Db_id});
}

// Goes from the cheapest check to the lasting change: decode the barcode, ask the local store,
// call the server, then save its reply locally. Every failure ends the request with 400, so a
// later step runs only when the earlier ones succeeded.
void Handlers_t::OfficeActivateV1(http::ResponseWriter& w, const http::Request& r) {
  models::OfficeActivateIn_t in;
  if (auto st = base::FromJson(r.body, in); !st) return WriteError(w, r, st.error(), 400);
  // Zero and negative results count as an invalid barcode, so the server is sent positive office
  // ids only.
  const std::int64_t office_id = qxdecode::DecodeOfficeShk(in.Office_shk.Data);
  if (office_id <= 0) return WriteError(w, r, "Невалидный ШК оффиса", 400);

  auto refused = Refusal(sqlite, r.Context(), "office_activate_check", kBound);
  // Three outcomes: the query failed, the store refuses with a text, or the text is empty and the
  // work goes on.
  if (!refused) return WriteError(w, r, refused.error(), 400);
  if (!refused->empty()) return WriteError(w, r, *refused, 400);

  auto body = base::ToJson(models::OfficeActivateIn2_t{office_id, in.Office_shk, in.Is_test});
  if (!body) return WriteError(w, r, body.error(), 400);
  logger::DebugCtx(r.Context(), "Activate: buf=%s", *body);

  models::OfficeActivateOut_t out;
  httpstatus::Status_t st;
  const base::Context& ctx = r.Context();
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *client, "POST", "/api/v1/office/activate",
                                 remote::Decode(out), EXPRESS_API, *body, [&ctx](remote::Request_t& req) {
                                   return remote::SetBearerToken(ctx, req, "X-Auth");
                                 });
  logger::DebugCtx(ctx, "Activate: in=%+v, err=%v, status=%v", base::ToJson(in).value_or(""),
                   err ? std::string("<nil>") : err.error().Text(), st.StringFull());
  // Despite its name, err is true when the call succeeded. A completed call can still carry a
  // refusing status, so the status is tested separately and the reply's body becomes the error
  // text.
  if (!err) return WriteError(w, r, err.error(), 400);
  if (!httpstatus::Ok(st.StatusCode)) return WriteError(w, r, st.Body, 400);
  if (auto stored = db_sqlite::RW_office_activate(db_qxrbo::DbEntry_t{sqlite.DB, sqlite.Host}, ctx, out); !stored) {
    return WriteError(w, r, stored.error(), 400);
  }
  w.WriteHeader(200);
}

// Needs a signed-in user, unlike activation, because the database id sent to the server comes from
// that user. The order is the same: local refusal, server, local store.
void Handlers_t::OfficeDeactivateV1(http::ResponseWriter& w, const http::Request& r) {
  auto user = GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();

  auto refused = Refusal(sqlite, ctx, "office_deactivate_check", kOutgoingWaits);
  if (!refused) return WriteError(w, r, refused.error(), 400);
  if (!refused->empty()) return WriteError(w, r, *refused, 400);

  auto body = base::ToJson(models::OfficeDeactivateIn_t{user->DbId()});
  if (!body) return WriteError(w, r, body.error(), 400);
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *client, "POST", "/api/v1/office/deactivate",
                                 remote::Skip(), EXPRESS_API, *body, [&ctx](remote::Request_t& req) {
                                   return remote::SetBearerToken(ctx, req, "X-Auth");
                                 });
  if (!err) return WriteError(w, r, err.error(), 400);
  if (!httpstatus::Ok(st.StatusCode)) return WriteError(w, r, st.StringLite(), 400);
  // The local binding is released last, so a server that fails or refuses leaves it in place.
  if (auto done = db_sqlite::RW_office_deactivate(db_qxrbo::DbEntry_t{sqlite.DB, sqlite.Host}, ctx); !done) {
    logger::DebugCtx(ctx, "Decativate %v", done.error());
    return WriteError(w, r, done.error(), 400);
  }
  w.WriteHeader(200);
}

}  // namespace handlers
