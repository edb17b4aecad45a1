#include "internal/models/staff.h"

#include <cmath>
#include <limits>
#include <memory>

#include "lib/auth/auth.h"
#include "lib/base/strconv.h"

namespace models {

void SettingsError_t::WriteJson(base::JsonWriter& w) const {
  if (!Error) {
    w.Null();
    return;
  }
  // An error value has no exported fields: its JSON form is an empty object.
  w.BeginObject();
  w.EndObject();
}

base::Status SettingsError_t::ReadJson(const base::JsonValue& v) {
  if (v.IsNull()) {
    Error.reset();
    return {};
  }
  return base::Fail("json: cannot unmarshal " + std::string(v.KindName()) +
                    " into Go struct field OfflineSettings_t.error of type error");
}

std::string EmployeeInfo_t::Search() const {
  return Employee_id.String() + Employee_name.Data;
}

bool Manager_t::HasRequisites() const {
  return BankBic.Valid && !BankBic.Data.empty() && BankAccount.Valid && !BankAccount.Data.empty();
}

namespace {

// Calls f on each claim `name` of the request's verified bearer tokens, in token order, until
// f answers true.
template <class F>
void WalkClaims(const base::Context& ctx, std::string_view name, F&& f) {
  const auth::Found_t* found = auth::Found(ctx);
  if (found == nullptr) return;
  for (const auth::TokenPtr& token : found->Passed) {
    const auto* bearer = dynamic_cast<const auth::TokenBearer_t*>(token.get());
    if (bearer == nullptr) continue;
    const base::JsonValue* claim = bearer->Claim(name);
    if (claim != nullptr && f(*claim)) return;
  }
}

// The integer part of a JSON number, when it fits 64 bits.
std::optional<std::int64_t> NumberClaim(std::string_view raw) {
  // Integer literals are read exactly; only fractions and exponents go through a double.
  if (auto exact = base::ParseInt(raw, 10, 64)) return *exact;
  auto d = base::ParseFloat(raw, 64);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  const double t = std::trunc(*d);
  // 2^63 itself is out of range; every double below it converts exactly.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> TextClaim(std::string_view text) {
  if (auto i = base::ParseInt(text, 0, 64)) return *i;
  if (auto b = base::ParseBool(text)) return *b ? 1 : 0;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AuthString(const base::Context& ctx, std::string_view name) {
  std::optional<std::string> out;
  WalkClaims(ctx, name, [&](const base::JsonValue& v) {
    if (!v.IsString()) return false;
    out.emplace(v.AsString());
    return true;
  });
  return out;
}

std::optional<std::int64_t> AuthInt64(const base::Context& ctx, std::string_view name) {
  std::optional<std::int64_t> out;
  WalkClaims(ctx, name, [&](const base::JsonValue& v) {
    if (v.IsNumber()) {
      out = NumberClaim(v.Raw());
    } else if (v.IsString()) {
      out = TextClaim(v.AsString());
    }
    return out.has_value();
  });
  return out;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::OfflineSettings_t)
ULVO_RECORD_INSTANCE(models::WebUser_t)
ULVO_RECORD_INSTANCE(models::EmployeeInfo_t)
ULVO_RECORD_INSTANCE(models::Manager_t)
