#pragma once
// The GET of a page under the caller's token that the pay handlers and the pay pages share.
// Internal to the handler areas; safe from any thread.
#include <string>

#include "internal/frame/remote_call.h"
#include "internal/remote/remote.h"
#include "internal/staff/staff.h"
#include "lib/http/http.h"
#include "lib/httpstatus/httpstatus.h"

namespace staff {

// GET of `path` at `service` under the caller's token as "Authorization", decoded into
// `target`, as CallAnswered.
template <class T>
bool FetchAnswered(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r, const remote::Config_t& service,
                   const std::string& path, T& target) {
  httpstatus::Status_t st;
  return frame::CallAnswered(*h.client, w, r, service, "Authorization", "GET", path, remote::Decode(target), "", st);
}

}  // namespace staff
