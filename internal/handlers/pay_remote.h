#pragma once
// Small pieces shared by the staff service handlers (pay, notices, support): the decimal text
// of an id, the caller's bearer-token hook, the usual outcome checks of a remote call and the
// GET of a page under the caller's token.
// Internal to the handlers package; pure functions, safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/handlers/handlers.h"
#include "internal/handlers/reply.h"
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
  return httpstatus::Ok(st.StatusCode);
}

// A call to `service` under the caller's bearer token; false once a failure is answered (a
// call that got no answer with 400, a refusal with its code).
inline bool CallAnswered(Handlers_t& h, http::ResponseWriter& w, const http::Request& r,
                         const remote::Config_t& service, std::string_view method, const std::string& path,
                         const remote::Decode_t& decode, std::string_view body, httpstatus::Status_t& st) {
  const base::Context& ctx = r.Context();
  auto err = remote::HttpRequest(st, remote::Timeout(ctx), *h.client, method, path, decode, service, body,
                                 Bearer(ctx, "Authorization"));
  if (!err) {
    WriteError(w, r, err.error(), 400);
    return false;
  }
  if (!Answered(st)) {
    WriteError(w, r, st.StringLite(), st.StatusCode);
    return false;
  }
  return true;
}

// GET of `path` at `service`, decoded into `target`, as CallAnswered.
template <class T>
bool FetchAnswered(Handlers_t& h, http::ResponseWriter& w, const http::Request& r, const remote::Config_t& service,
                   const std::string& path, T& target) {
  httpstatus::Status_t st;
  return CallAnswered(h, w, r, service, "GET", path, remote::Decode(target), "", st);
}

}  // namespace handlers::staff
