#pragma once
// What the handlers' calls to the remote services share: the decimal text of an id for a query
// or a path, the hook that sends the caller's own token along, whether a call was answered, and
// the call whose failure is passed on to the caller. Internal to the handler areas; safe
// from any thread.
#include <string>
#include <string_view>

#include "internal/frame/reply.h"
#include "internal/remote/remote.h"
#include "lib/base/context.h"
#include "lib/http/http.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/null/null.h"

namespace frame {

// The id in decimal, "null" when missing: the services read that as "no such id".
inline std::string IdText(const null::Int64& id) { return id.Valid ? std::to_string(id.Data) : "null"; }

// Forwards the caller's bearer token as the header `name`; a caller without one fails the call
// unsent. `name` must outlive the call (the callers pass literals).
inline remote::HeaderFunc_t Bearer(const base::Context& ctx, std::string_view name) {
  return [ctx, name](remote::Request_t& req) { return remote::SetBearerToken(ctx, req, name); };
}

// An answer counts as given for 200-202 and 204; anything else (an undecodable reply counts
// by its negated code) is a refusal passed on with the remote code.
inline bool Answered(const httpstatus::Status_t& st) { return httpstatus::Ok(st.StatusCode); }

// A call to `service` under the caller's token sent as `header`; false once a failure is
// answered: a call that got no answer with 400, any status but 200-202 and 204 (an undecodable
// reply counts by its negated code) with that status's short text and its code.
inline bool CallAnswered(const remote::Client& client, http::ResponseWriter& w, const http::Request& r,
                         const remote::Config_t& service, std::string_view header, std::string_view method,
                         const std::string& path, const remote::Decode_t& decode, std::string_view body,
                         httpstatus::Status_t& st) {
  const base::Context& ctx = r.Context();
  auto err =
      remote::HttpRequest(st, remote::Timeout(ctx), client, method, path, decode, service, body, Bearer(ctx, header));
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

}  // namespace frame
