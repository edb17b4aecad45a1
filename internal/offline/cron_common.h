#pragma once
// What the reference and directory jobs share: decoders of long list replies that act on each
// element as soon as it has arrived (the jobs put every element into its cache at once), the
// service token with its header setter, and the failure of a run. Internal to the handlers
// package. Decoders are values of one call: the call's thread only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "internal/offline/cron.h"
#include "internal/offline/offline.h"
#include "internal/remote/remote.h"
#include "lib/base/error.h"
#include "lib/base/json_stream.h"
#include "lib/base/record.h"
#include "lib/httpstatus/httpstatus.h"
#include "lib/log/log.h"

namespace offline {

// For 200, 201 and 202: the body as a JSON list read element by element (see
// lib/base/json_stream.h), each element decoded into a T and handed to `put`; a decoding error
// or an error of `put` ends the reading, and what was put before stays. Other statuses: nothing
// is read. `first` may refuse the list by its first byte before any element.
template <class T>
remote::Decode_t DecodeEach(std::function<base::Status(T&)> put, base::JsonElements_t::OnFirst first = {}) {
  return [put = std::move(put), first = std::move(first)](const remote::Reply_t& r) -> remote::Receiver_t {
    if (!httpstatus::OkContent(r.StatusCode)) return {};
    auto in = std::make_shared<base::JsonElements_t>(
        [put](std::string_view element) -> base::Status {
          T rec{};
          if (auto st = base::FromJson(element, rec); !st) return st;
          return put(rec);
        },
        first);
    remote::Receiver_t rx;
    rx.Write = [in](std::string_view piece) { return in->Write(piece); };
    rx.End = [in](const base::Error* body_err) -> base::Status {
      if (body_err) return std::unexpected(*body_err);
      return in->End();
    };
    return rx;
  };
}

// A job of a list bound to `h`: run `Job` after `idle`, or after `again` when a run asks to run
// again at once.
template <CronOut_t (*Job)(frame::Frame_t&, const base::Context&, const base::Time&)>
CronFn_t Every(frame::Frame_t& h, std::chrono::seconds idle,
               std::chrono::milliseconds again = std::chrono::milliseconds(0)) {
  CronFn_t fn;
  fn.Fn = [&h](const base::Context& ctx, const base::Time& now) { return Job(h, ctx, now); };
  fn.IdleDelay = idle;
  fn.RunAgainDelay = again;
  return fn;
}

// Sets "Authorization" to the service token's type, a blank and its value.
inline remote::HeaderFunc_t ServiceAuth(std::shared_ptr<const remote::TokenBody> token) {
  return [token = std::move(token)](remote::Request_t& req) -> base::Status {
    req.Header.Set("Authorization", remote::AuthValue(*token));
    return {};
  };
}

// The service token of the jobs; "no token" while no getter is set up.
inline base::Result<std::shared_ptr<const remote::TokenBody>> ServiceToken(frame::Frame_t& h, const base::Context& ctx,
                                                                           const base::Time& now) {
  if (!h.auth_jux) return base::Fail("no token");
  return h.auth_jux->TokenGet(ctx, now, remote::NoHeader);
}

// A failed run: logged at ERROR under the job's tag ("CRON <name>: %v") and answered.
inline CronOut_t JobFail(std::string_view tag, base::Error e) {
  logger::Error(tag, e);
  return {false, std::unexpected(std::move(e))};
}

}  // namespace offline
