// Request identity: who calls, for which office, and whether they may work there.
#include <cctype>
#include <string>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/caches.h"
#include "internal/frame/frame.h"
#include "internal/frame/reply.h"
#include "internal/messages/messages.h"
#include "internal/models/employee_office.h"
#include "internal/models/staff.h"
#include "internal/qxdecode/qxdecode.h"
#include "internal/shards/shards.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/auth/auth.h"
#include "lib/base/format.h"

namespace frame {
namespace {

// The employee ids from which on an account is a franchise partner's own staff.
constexpr std::int64_t kFranchiseStaffIds = 10'000'000;
// The office kind reserved to the managers' application.
constexpr std::int64_t kManagerTypePoint = 34;
// Compared with the whole client_id claim, while the simulator word below is searched for anywhere
// inside the permissions text.
constexpr std::string_view kManagerClient = "qx_manager";
constexpr std::string_view kFranchiseSimulator = "franchise-simulator";

// A null type point is not a franchise one; of the valid values only 5, 6 and 7 are.
bool IsFranchiseTypePoint(const null::Int64& tp) { return tp.Valid && tp.Data >= 5 && tp.Data <= 7; }

// A claim that can't be read becomes null instead of an error, so callers decide which claims are
// required.
null::String ClaimString(const base::Context& ctx, std::string_view name) {
  auto v = models::AuthString(ctx, name);
  return v ? null::String{*v, true} : null::String{};
}
null::Int64 ClaimInt64(const base::Context& ctx, std::string_view name) {
  auto v = models::AuthInt64(ctx, name);
  return v ? null::Int64{*v, true} : null::Int64{};
}

// Only the text changes; the Valid flag is kept, so a null country stays null. The cast matters
// because toupper is undefined for negative char values.
null::String Upper(null::String s) {
  for (char& c : s.Data) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The office barcode of the caller's signed office token: the first "office_sign" token whose
// claim "office_shk" is a text.
std::string OfficeSignShk(const base::Context& ctx) {
  const auth::Found_t* found = auth::Found(ctx);
  if (found == nullptr) return {};
  for (const auth::TokenPtr& token : found->Passed) {
    if (!token || token->GetName() != "office_sign") continue;
    const auto* bearer = dynamic_cast<const auth::TokenBearer_t*>(token.get());
    // The name alone does not prove the token's kind, so one that is not a bearer token is passed
    // over and the search goes on.
    if (bearer == nullptr) continue;
    const base::JsonValue* claim = bearer->Claim("office_shk");
    if (claim != nullptr && claim->IsString()) return std::string(claim->AsString());
  }
  // Empty means that no usable token was found; GetOnlineOffice turns it into an error.
  return {};
}

}  // namespace

// The id is checked first: a missing, zero or negative one fails before any other field is filled.
// The remaining claims are optional and may stay null.
base::Status Frame_t::UserData(const base::Context& ctx, models::WebUser_t& user) {
  user.EmployeeId_ = ClaimInt64(ctx, "id");
  if (!user.EmployeeId_.Valid || user.EmployeeId_.Data <= 0) return base::Fail(messages::Get("EmployeeIdNotFound"));
  user.EmployeeName_ = ClaimString(ctx, "name");
  user.IsAdmin_ = ClaimInt64(ctx, "su");
  user.TokenClientId_ = ClaimString(ctx, "client_id");
  user.EmployeePhone_ = ClaimString(ctx, "sub");
  // The found flag is dropped, so a settings miss does not fail the request.
  user.Settings_ = caches->offline_settings_cache->Find(base::Time::Now(), 1).first;
  return {};
}

base::Status Frame_t::GetOfflineOffice(const base::Context& ctx, models::WebUser_t& user) {
  auto office = db_sqlite::RO_get_local_office(db_qxrbo::DbEntry_t{sqlite.DB, sqlite.Host}, ctx);
  if (office.err) return std::unexpected(*office.err);
  // The offline jobs need a service token; the next staff member who works with the office
  // lends theirs, whether or not the store is bound yet.
  if (need_token.load()) (void)OfflinePutToken(ctx, base::Time::Now());
  // This check comes after the token is lent, because an office that is not bound yet must still
  // be able to receive one.
  if (!office.value.Office_id.Valid) return base::Fail("оффис не активирован");
  user.TypePoint_ = {1, true};
  user.OfficeId_ = office.value.Office_id;
  user.DbId_ = office.value.Db_id;
  user.OfficeName_ = office.value.Office_name;
  user.OfficeCountry_ = Upper(office.value.Country);
  return {};
}

// The id comes from the barcode itself, so OFFC0007001000 gives 7001 without the cache. A cache
// miss is no error: type point, name and country just stay null.
base::Status Frame_t::GetOnlineOffice(const base::Context& ctx, models::WebUser_t& user) {
  const std::string shk = OfficeSignShk(ctx);
  if (shk.empty()) return base::Fail(messages::Get("OfficeNotFoundHeader"));
  const auto [office, found] = caches->office_shk_cache->Find(base::Time::Now(), shk);
  user.OfficeShk_ = {shk, true};
  user.OfficeId_ = {qxdecode::DecodeOfficeShk(shk), true};
  if (found) {
    user.TypePoint_ = office.TypePoint;
    user.OfficeName_ = office.OfficeName;
    user.OfficeCountry_ = Upper(office.Country);
  }
  return {};
}

// Rules run in order and the first refusal wins. The three Russian texts differ in their ending
// (none, "!" or "!!!"), which tells from a reply which rule refused.
base::Status Frame_t::CheckAccess(const base::Context& ctx, const base::Time& now, null::Int64 employee_id,
                                  null::Int64 is_admin, null::Int64 office_id, null::Int64 type_point) {
  if (!cfg.Origin.NoShards) {
    const auto found = shrd.Find(office_id.Data);
    if (!found.data.ShardId.Valid) return base::Fail(messages::Get("OfficeNotFoundShard"));
  }
  const null::String perm = ClaimString(ctx, "permissions");
  const null::String client_id = ClaimString(ctx, "client_id");
  logger::DebugCtx(ctx, "CHECK_ACCESS: employee_id=%v, is_admin=%v, type_point=%v, client_id=%v, perm=%v",
                   employee_id.String(), is_admin.String(), type_point.String(), client_id.ToString(), perm.ToString());
  const std::string id = employee_id.String();
  const std::string tp = type_point.String();
  // Type 34 demands the manager client from everyone, administrators included; a token without
  // client_id is refused too.
  if (type_point.Valid && type_point.Data == kManagerTypePoint && client_id.Data != kManagerClient) {
    return base::Fail(base::Sprintf("Невозможно выбрать этот офис. id=%v, tp=%v", id, tp));
  }
  // Employee 1001 with su 0 is refused at a type 6 office, but passes this rule with su 1 or with
  // the simulator word in the permissions.
  if (IsFranchiseTypePoint(type_point) && is_admin.Data == 0 && employee_id.Data < kFranchiseStaffIds &&
      perm.Data.find(kFranchiseSimulator) == std::string::npos) {
    return base::Fail(base::Sprintf("Невозможно выбрать этот офис! id=%v, tp=%v", id, tp));
  }
  // Ids from 10,000,000 up are held to their own offices: 10,000,001 is refused at a type 1 office
  // outright, and at type 5 unless the cache holds that employee and office pair. A null type
  // point is refused as well.
  if (employee_id.Data >= kFranchiseStaffIds && !CheckFranchiseOffice(now, employee_id, office_id, type_point)) {
    return base::Fail(base::Sprintf("Невозможно выбрать этот офис!!! id=%v, tp=%v", id, tp));
  }
  return {};
}

bool Frame_t::CheckFranchiseOffice(const base::Time& now, null::Int64 employee_id, null::Int64 office_id,
                                   null::Int64 type_point) {
  if (!IsFranchiseTypePoint(type_point)) return false;
  return caches->franchise_employee_cache->Find(now, models::EmployeeOffice_t{employee_id, office_id}).second;
}

// On failure the 401 reply is already written, so the caller must return without writing another.
base::Result<models::WebUser_t> Frame_t::GetUser(http::ResponseWriter& w, const http::Request& r) {
  models::WebUser_t user;
  if (auto st = UserData(r.Context(), user); !st) {
    WriteText(w, st.error().Text(), 401);
    return std::unexpected(st.error());
  }
  return user;
}

// Failures are answered here: 401 when the employee is unknown, 403 when the office is missing or
// not allowed. The caller only returns.
base::Result<models::WebUser_t> Frame_t::GetUserAndOffice(http::ResponseWriter& w, const http::Request& r) {
  const base::Context& ctx = r.Context();
  models::WebUser_t user;
  if (auto st = UserData(ctx, user); !st) {
    WriteText(w, st.error().Text(), 401);
    return std::unexpected(st.error());
  }
  auto office = cfg.Offline ? GetOfflineOffice(ctx, user) : GetOnlineOffice(ctx, user);
  if (!office) {
    WriteText(w, office.error().Text(), 403);
    return std::unexpected(office.error());
  }
  // Both lookups need the settings from UserData and the upper-cased country from the office step,
  // so they can't move above either.
  user.HideNames_ = models::OfflineSettings_t::Lookup(user.Settings_.HideNames, user.OfficeCountry_);
  user.BagSale_ = models::OfflineSettings_t::Lookup(user.Settings_.BagSale, user.OfficeCountry_);
  // Offline the office is the one bound in the local store, and no shard or type point rule is
  // applied to it.
  if (!cfg.Offline) {
    auto st = CheckAccess(ctx, base::Time::Now(), user.EmployeeId_, user.IsAdmin_, user.OfficeId_, user.TypePoint_);
    if (!st) {
      WriteText(w, st.error().Text(), 403);
      return std::unexpected(st.error());
    }
  }
  return user;
}

}  // namespace frame
