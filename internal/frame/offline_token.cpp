// The offline edition's service token: the bearer token of a staff member, kept in the local
// store for the offline jobs' server calls.
#include <cmath>
#include <string>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/frame/frame.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "lib/auth/auth.h"
#include "lib/base/strconv.h"

namespace frame {
namespace {

// A stored token is given up this long before the token itself expires, so a job never sends
// one that expires on the way.
constexpr std::int64_t kExpiryMarginSec = 60;
// The life of a stored token whose own expiry is unknown.
constexpr auto kUnknownExpiry = std::chrono::minutes(10);

}  // namespace

base::Result<db_sqlite::TokenKeyConfig_t> TokenKey(const config::Config_t& cfg) {
  db_sqlite::TokenKeyConfig_t key;
  if (!cfg.TokenKeyPath.empty()) key.TokenKeyPath = cfg.TokenKeyPath;
  auto folder = config::BinFolder();
  if (!folder) return std::unexpected(folder.error());
  key.ProgramDir = *folder;
  return key;
}

base::Status Frame_t::OfflinePutToken(const base::Context& ctx, const base::Time& now) {
  const auth::Found_t* found = auth::Found(ctx);
  if (found == nullptr) return {};
  const auth::TokenBearer_t* bearer = nullptr;
  for (const auth::TokenPtr& token : found->Passed) {
    if (token && token->GetName() == "bearer") {
      bearer = dynamic_cast<const auth::TokenBearer_t*>(token.get());
      break;
    }
  }
  if (bearer == nullptr) return {};
  // A token of the program's own signing (the local sign-in's) means nothing to the operator's
  // services: the jobs would call them with it until it expires. Only a token that a key of the
  // operator verified is kept; the signing keys carry their entry's name as their id.
  if (!bearer->GetId().empty() && cfg.AuthSign.contains(bearer->GetId())) return {};

  base::Time until = now.Add(kUnknownExpiry);
  if (const base::JsonValue* exp = bearer->Claim("exp"); exp != nullptr && exp->IsNumber()) {
    if (auto sec = base::ParseFloat(exp->Raw(), 64); sec && std::isfinite(*sec) && std::abs(*sec) < 9.0e18) {
      until = base::Time::FromUnix(static_cast<std::int64_t>(std::trunc(*sec)) - kExpiryMarginSec);
    }
  }
  auto key = TokenKey(cfg);
  if (!key) return std::unexpected(key.error());
  return db_sqlite::RW_put_token(db_qxrbo::DbEntry_t{sqlite.DB, sqlite.Host}, ctx, *key, until,
                                 null::String{bearer->GetValue(), true});
}

}  // namespace frame
