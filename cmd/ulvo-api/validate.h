#pragma once
// The program's own token checks, run by the authentication chain after a token's signature
// and times have passed: which clients may call with a bearer token, and the basic stage's
// validator. Built once at start-up from the configuration and read-only afterwards: any
// number of request threads may validate at once.
#include <map>
#include <set>
#include <string>

#include "lib/auth/auth.h"

namespace ulvo_api {

// Token finders whose tokens skip the client check: the office's own signature is not a
// client's token.
inline const std::set<std::string, std::less<>> ClientCheckExempt = {"office_sign"};

// Lets a bearer token pass when its finder is exempt, when `Clients` maps its "client_id"
// claim (a text; anything else counts as the empty text) to true, or when `Clients` is empty.
// Otherwise fails with "validate client: %q" (the client id).
class ValidateBearer_t final : public auth::BearerValidator {
 public:
  explicit ValidateBearer_t(std::map<std::string, bool> clients) : Clients(std::move(clients)) {}
  base::Status ValidateBearer(auth::Clock::time_point now, const auth::TokenBearer_t& token) const override;

  std::map<std::string, bool> Clients;
};

// Every basic credential passes: the basic stage's check is its verifier's key lookup.
class ValidateBasic_t final : public auth::BasicValidator {
 public:
  base::Status ValidateBasic(auth::Clock::time_point now, const auth::TokenBasic_t& token) const override;
};

}  // namespace ulvo_api
