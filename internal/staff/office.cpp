// The office choice of the online edition and what the choice screen shows around it: the
// office search, the caller's current office, the office's staff and its QR information.
//
// A staff member chooses an office by its barcode; the answer carries a signed office record
// that later requests send back in "X-Office-Sign", from which the identity takes the office.
// The choice is limited so that one account cannot roam many offices: after two offices of the
// counted kinds within twelve hours a third is refused, and entering barcodes that name no
// office is counted towards a short ban.
#include <string>
#include <vector>

#include "internal/frame/caches.h"
#include "internal/frame/remote_call.h"
#include "internal/frame/reply.h"
#include "internal/messages/messages.h"
#include "internal/models/office.h"
#include "internal/models/office_choice.h"
#include "internal/models/shk_in_office.h"
#include "internal/models/staff.h"
#include "internal/rps/rps.h"
#include "internal/staff/staff.h"
#include "lib/base/strconv.h"

namespace staff {
namespace {

// The signer of the office record, when the configuration has one.
constexpr std::string_view kOfficeSigner = "hmac01";
// The office record is good for a day from the choice.
constexpr std::int64_t kOfficeSignLifeSec = 86'400;

// A ban of an employee who entered too many barcodes that name no office; while it lasts no
// office can be chosen. Unknown barcodes count in a window of their own.
constexpr std::string_view kOfficeBadPrefix = "ulvo:office_bad";
constexpr std::int64_t kOfficeBadBanSec = 60;
constexpr std::int64_t kOfficeBadWindowSec = 60;
constexpr std::int64_t kOfficeBadLimit = 10;
// At most two different offices of the counted kinds per employee, for twelve hours from the
// first of them; an office already chosen may be chosen again.
constexpr std::string_view kOfficeSetPrefix = "ulvo:office_hset";
constexpr std::int64_t kOfficeSetTtlSec = 43'200;
constexpr std::int64_t kOfficeSetLimit = 2;

// The office switch is read for Russia whatever the caller's country.
constexpr std::string_view kOfficeCheckCountry = "RU";
// The permission that lets an account choose any office without limits.
constexpr std::string_view kWandererPermission = "office_wanderer";

// The office search answers at most this many hits, and only for texts longer than this.
constexpr std::size_t kSearchHits = 10;
constexpr std::size_t kSearchMinBytes = 2;

bool IsCountedTypePoint(const null::Int64& tp) { return tp.Valid && ((tp.Data >= 1 && tp.Data <= 4) || tp.Data == 24); }
// Kinds of point that no one may choose; they are answered as unknown offices.
bool IsHiddenTypePoint(const null::Int64& tp) { return tp.Valid && tp.Data >= 8 && tp.Data <= 10; }

// The signed office record for `office`, or an error when the signer fails.
base::Result<std::string> SignOffice(const config::Sign_t& sign, const models::Office& office, const base::Time& now) {
  models::OfficeSignBody_t body;
  body.Office_id = office.OfficeId.Data;
  body.Type_point = office.TypePoint.Data;
  body.Office_shk = office.OfficeShk.Data;
  body.Office_name = office.OfficeName.Data;
  body.Office_country = models::UpperCase(office.Country.Data);
  body.Exp = now.UnixSec() + kOfficeSignLifeSec;
  auto claims = base::ToJson(body);
  if (!claims) return std::unexpected(claims.error());
  if (!sign.Sing) return base::Fail("no signer");
  std::string token;
  if (auto st = sign.Sing->Sign(256, *claims, token); !st) return std::unexpected(st.error());
  return token;
}

}  // namespace

base::Result<models::Office> GetOfficeByIdOrShk(frame::Frame_t& h, const base::Context& ctx, const null::String& shk,
                                                null::Int64 employee_id, bool office_check, null::Int64 is_admin) {
  const base::Time now = base::Time::Now();
  // An administrator may name the office by its id; anything that is no number is no id.
  const std::int64_t admin_id = base::ParseIntFull(shk.Data, 0, 64).value;
  const std::string office_shk = models::NormalizeOfficeShk(shk.Data);
  const std::string perm = models::AuthString(ctx, "permissions").value_or("");
  const std::string client_id = models::AuthString(ctx, "client_id").value_or("");
  const bool no_checks = perm.find(kWandererPermission) != std::string::npos || is_admin.Data == 1 || !office_check;

  const auto [office, found] = h.caches->office_shk_cache->Find(now, office_shk);
  logger::DebugCtx(ctx,
                   "OFFICE_BY_SHK: employee_id=%v, is_admin=%v, perm=%v, office_id=%v, office_shk=%v, type_point=%v, "
                   "no_checks=%v, client_id=%v",
                   employee_id.String(), is_admin.String(), perm, admin_id, office_shk, office.TypePoint.String(),
                   no_checks, client_id);
  auto not_found = [&] { return base::Fail(messages::Get("OfficeNotFoundShk", office_shk)); };

  if (is_admin.Data == 1 && admin_id > 0) {
    models::Office by_id;
    bool have = false;
    h.caches->office_shk_cache->Range(now, [&](const std::string&, const models::Office& o) {
      if (o.OfficeId.Valid && o.OfficeId.Data == admin_id) {
        by_id = o;
        have = true;
        return false;
      }
      return true;
    });
    if (have) return by_id;
    if (found) return office;
    return not_found();
  }

  const std::string emp = employee_id.String();
  if (!found) {
    // Unknown barcodes count towards the ban, so that office barcodes cannot be tried out
    // one after another.
    if (!no_checks && h.ban &&
        !h.ban->Rps(ctx, now, kOfficeBadPrefix, emp, emp, kOfficeBadBanSec, kOfficeBadWindowSec, kOfficeBadLimit,
                    false)) {
      return base::Fail("Превышен лимит ввода шк офиса");
    }
    return not_found();
  }
  if (!no_checks && h.ban) {
    if (!h.ban->Rps(ctx, now, kOfficeBadPrefix, emp, emp, kOfficeBadBanSec, kOfficeBadWindowSec, 0, true)) {
      return base::Fail("Превышен лимит ввода шк офиса");
    }
    if (IsCountedTypePoint(office.TypePoint) &&
        !h.ban->Map(ctx, now, kOfficeSetPrefix, employee_id, office_shk, kOfficeSetTtlSec, kOfficeSetLimit)) {
      return base::Fail("Вы не можете сменить офис");
    }
  }
  if (IsHiddenTypePoint(office.TypePoint)) return not_found();
  return office;
}

void OfficeByShk(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUser(w, r);
  if (!user) return;
  const std::string shk = r.Query().Get("shk");
  if (shk.empty()) return frame::WriteError(w, r, messages::Get("NoShk"), 400);
  const base::Context& ctx = r.Context();
  const bool office_check = models::OfflineSettings_t::Lookup(user->Settings_.OfficeCheck,
                                                              null::String{std::string(kOfficeCheckCountry), true});

  auto office = GetOfficeByIdOrShk(h, ctx, null::String{shk, true}, user->EmployeeId(), office_check, user->IsAdmin());
  if (!office) return frame::WriteError(w, r, office.error(), 400);
  const base::Time now = base::Time::Now();
  if (auto st = h.CheckAccess(ctx, now, user->EmployeeId(), user->IsAdmin(), office->OfficeId, office->TypePoint);
      !st) {
    return frame::WriteError(w, r, st.error(), 400);
  }
  if (auto sign = h.cfg.AuthSign.find(std::string(kOfficeSigner)); sign != h.cfg.AuthSign.end()) {
    // A record that could not be signed is left out rather than answered unsigned: the
    // identity would refuse it anyway, and the caller sees that no record came.
    auto token = SignOffice(sign->second, *office, now);
    if (token) {
      office->OfficeSign = {std::move(*token), true};
    } else {
      logger::ErrorCtx(ctx, "OFFICE_SIGN: %v", token.error().Text());
    }
  }
  frame::WriteJson(w, r, *office);
}

void OfficeShortInfo(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const std::string search = r.Query().Get("search");
  std::vector<models::OfficeShortInfo> hits;
  if (search.size() > kSearchMinBytes) {
    const std::string needle = models::LowerCase(search);
    h.caches->office_shk_cache->Range(base::Time::Now(), [&](const std::string&, const models::Office& o) {
      models::Office probe = o;
      probe.SetFlags();
      if (models::LowerCase(probe.Search.Data).find(needle) != std::string::npos) {
        hits.push_back(models::OfficeShortInfo{o.OfficeId, o.OfficeName});
      }
      return hits.size() < kSearchHits;
    });
  }
  frame::WriteJson(w, r, hits);
}

void OfficeInfo(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const auto [office, found] = h.caches->office_shk_cache->Find(base::Time::Now(), user->OfficeShk().Data);
  if (!found) return frame::WriteError(w, r, "no such office", 400);
  frame::WriteJson(w, r, office);
}

void OfficeStaff(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  auto user = h.GetUserAndOffice(w, r);
  if (!user) return;
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  const std::string path =
      remote::Path_t("/api/v1/tolbrin/office_staff").Query("officeId", frame::IdText(user->OfficeId())).String();
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path, remote::Copy(w), h.EXPRESS_API, "",
                                 frame::Bearer(ctx, "Authorization"));
  if (!err) frame::WriteError(w, r, err.error(), 400);
}

void GetQRBase64byOfficeID(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  null::Int64 office_id;
  if (auto st = null::ScanQuery(office_id, "officeID", r.Query()); !st || !office_id.Valid || office_id.Data <= 0) {
    return frame::WriteError(w, r, messages::Get("No Office id"), 400);
  }
  const base::Context& ctx = r.Context();
  httpstatus::Status_t st;
  const std::string path =
      remote::Path_t("/audit-be/integration/ulvo/office-info").Seg(std::to_string(office_id.Data)).String();
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, "GET", path, remote::Copy(w), h.PVZ_AUDIT, "",
                                 frame::Bearer(ctx, "X-Auth"));
  if (!err) frame::WriteError(w, r, err.error(), 400);
}

}  // namespace staff
