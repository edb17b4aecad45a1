// Staff sign-in: the relays to the login-code service, each behind a rate limit per client
// address, and the offline edition's local login, whose tokens the program signs itself.
#include <string>
#include <string_view>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/reply.h"
#include "internal/models/offline_exchange.h"
#include "internal/models/staff.h"
#include "internal/offline/offline.h"
#include "internal/rps/rps.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/auth/auth.h"
#include "lib/base/record.h"

namespace offline {
namespace {

// A local token lives a day; with a signing key made at start, no longer than the process.
constexpr std::int64_t kLocalTokenLifeSec = 86'400;
constexpr std::string_view kLocalClient = "offline_local";
constexpr std::string_view kLocalSigner = "hmac02";

// Every client address may ask this often per window; past it, it waits out the ban.
constexpr std::int64_t kLoginBanSec = 60;
constexpr std::int64_t kLoginWindowSec = 60;
constexpr std::int64_t kLoginLimit = 10;

// Wrong local codes per phone: a four-digit code must not fall to guessing. Only wrong codes
// count, and a right one does not clear them.
constexpr std::string_view kLocalLoginPrefix = "ulvo:local_login";
constexpr std::int64_t kLocalLoginBanSec = 600;
constexpr std::int64_t kLocalLoginWindowSec = 600;
constexpr std::int64_t kLocalLoginLimit = 5;
constexpr std::string_view kLocalLoginRefused = "Превышен лимит попыток входа, попробуйте позже";

// Whether the phone may try a code: with `count`, one more wrong code is counted first.
bool LocalLoginAllowed(frame::Frame_t& h, const base::Context& ctx, const std::string& phone, bool count) {
  return !h.ban || h.ban->Rps(ctx, base::Time::Now(), kLocalLoginPrefix, phone, phone, kLocalLoginBanSec,
                              kLocalLoginWindowSec, kLocalLoginLimit, !count);
}

db_qxrbo::DbEntry_t Local(const config::DB_t& db) { return db_qxrbo::DbEntry_t{db.DB, db.Host}; }

// Counts the request under the prefix; false (429 answered) when the client is over the limit.
bool LoginAllowed(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view prefix) {
  const std::string addr = rps::ClientAddr(r.remote_addr, r.header.Values("X-Forwarded-For"), h.cfg.TrustedProxies);
  if (h.ban && !h.ban->Rps(r.Context(), base::Time::Now(), prefix, addr, addr, kLoginBanSec, kLoginWindowSec,
                           kLoginLimit, false)) {
    frame::WriteText(w, "Too Many Requests", 429);
    return false;
  }
  return true;
}

// Relays the request to the login-code service and its answer back: the caller's query in a
// stable order, the body, and only the two header fields the service reads.
void LoginRelay(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view method,
                std::string_view path, std::string_view body) {
  const std::string target = std::string(path) + "?" + http::ParseQuery(r.raw_query).first.Encode();
  httpstatus::Status_t st;
  auto err = remote::HttpRequest(st, remote::Timeout(r.Context()), *h.client, method, target, remote::Copy(w),
                                 h.AUTH_CODE, body, [&r](remote::Request_t& req) -> base::Status {
                                   if (r.header.Has("Content-Type")) {
                                     req.Header.Set("Content-Type", r.header.Get("Content-Type"));
                                   }
                                   if (r.header.Has("Authorization")) {
                                     req.Header.Set("Authorization", r.header.Get("Authorization"));
                                   }
                                   return {};
                                 });
  if (!err) frame::WriteText(w, err.error().Text(), 400);
}

}  // namespace

void LoginRequestCode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  if (!LoginAllowed(h, w, r, "ulvo:auth_code")) return;
  LoginRelay(h, w, r, "GET", "/request_code", {});
}

void LoginConnectToken(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  if (!LoginAllowed(h, w, r, "ulvo:auth_token")) return;
  LoginRelay(h, w, r, "POST", "/connect/token", r.body);
}

void LoginPutCode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  models::LocalLogin_t in;
  if (auto st = base::FromJson(r.body, in); !st) return frame::WriteError(w, r, st.error(), 400);
  if (auto st = db_sqlite::RW_put_code(Local(h.sqlite), r.Context(), user->EmployeeId(), in.Phone, in.Code); !st) {
    return frame::WriteError(w, r, st.error(), 400);
  }
  w.WriteHeader(200);
}

void LoginCheckCode(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  auto found = db_sqlite::RO_check_employee(Local(h.sqlite), r.Context(), user->EmployeeId());
  if (found.err) return frame::WriteError(w, r, *found.err, 400);
  models::Ok_t ok;
  if (found.value.Valid) ok.Ok = {true, true};
  frame::WriteJsonDirect(w, ok);
}

void LoginLocal(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  models::LocalLogin_t in;
  if (auto st = base::FromJson(r.body, in); !st) return frame::WriteError(w, r, st.error(), 400);
  const base::Time now = base::Time::Now();
  // A banned phone is refused before its code is looked at, a right one included.
  if (!LocalLoginAllowed(h, r.Context(), in.Phone.Data, false)) return frame::WriteError(w, r, kLocalLoginRefused, 400);
  // No code can match an empty one, so the store is not asked.
  if (!in.Code.Valid || in.Code.Data.empty()) return frame::WriteError(w, r, "указан неверный код", 400);
  auto id = db_sqlite::RO_check_code(Local(h.sqlite), r.Context(), in.Phone, in.Code);
  if (id.err) return frame::WriteError(w, r, *id.err, 400);
  if (!id.value.Valid || id.value.Data <= 0) {
    if (!LocalLoginAllowed(h, r.Context(), in.Phone.Data, true))
      return frame::WriteError(w, r, kLocalLoginRefused, 400);
    return frame::WriteError(w, r, "указан неверный код", 400);
  }

  auto claims = base::ToJson(models::LocalToken_t{std::to_string(id.value.Data), in.Phone.Data,
                                                  std::string(kLocalClient), now.UnixSec() + kLocalTokenLifeSec});
  if (!claims) return frame::WriteError(w, r, claims.error(), 400);
  auto signer = h.cfg.AuthSign.find(std::string(kLocalSigner));
  if (signer == h.cfg.AuthSign.end() || !signer->second.Sing) return frame::WriteError(w, r, "no sign key", 400);
  std::string token;
  if (auto st = signer->second.Sing->Sign(256, *claims, token); !st) return frame::WriteError(w, r, st.error(), 400);
  frame::WriteJsonDirect(w, models::LocalLoginResp_t{token, "Bearer", kLocalTokenLifeSec});
}

void LoginPutToken(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  if (auto st = h.OfflinePutToken(r.Context(), base::Time::Now()); !st) return frame::WriteError(w, r, st.error(), 400);
  w.WriteHeader(200);
}

}  // namespace offline
