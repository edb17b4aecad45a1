#pragma once
// Small pieces shared by the staff service handlers (pay, notices, support): the decimal text
// of an id, the caller's bearer-token hook, and the usual outcome checks of a remote call.
// Internal to the handlers package; pure functions, safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/remote/remote.h"
#include "lib/base/context.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/null/null.h"

namespace handlers::staff {

// The id in decimal, "null" when missing: the services read that as "no such id".
inline std::string IdText(const null::Int64& id) { return id.Valid ? std::to_string(id.Data) : "null"; }

// Forwards the caller's bearer token as `name`; a caller without one fails the call unsent.
inline remote::HeaderFunc_t Bearer(const base::Context& ctx, std::string_view name) {
  return [ctx, name](remote::Request_t& req) { return remote::SetBearerToken(ctx, req, name); };
}

// An answer counts as given for 200-202 and 204; anything else (an undecodable reply counts
// by its negated code) is a refusal passed on with the remote code.
inline bool Answered(const httpstatus::Status_t& st) {
  return httpstatus::OkContent(st.StatusCode) || httpstatus::OkNoContent(st.StatusCode);
}

}  // namespace handlers::staff
