/*
 * Answers both token checks from the token and the client map alone; the time passed in is
 * ignored.
 */
#include "cmd/ulvo-api/validate.h"

#include "lib/base/format.h"

namespace ulvo_api {

// A map holding only false entries isn't empty, so it refuses every non-exempt token; {"a": false}
// rejects "a" just as it does an unlisted "b".
base::Status ValidateBearer_t::ValidateBearer(auth::Clock::time_point, const auth::TokenBearer_t& token) const {
  if (ClientCheckExempt.contains(token.GetName())) return {};
  if (Clients.empty()) return {};
  std::string client;
  if (const base::JsonValue* v = token.Claim("client_id"); v && v->IsString()) client = std::string(v->AsString());
  if (auto it = Clients.find(client); it != Clients.end() && it->second) return {};
  return base::Fail(base::Errorf("validate client: %q", client));
}

base::Status ValidateBasic_t::ValidateBasic(auth::Clock::time_point, const auth::TokenBasic_t&) const { return {}; }

}  // namespace ulvo_api
