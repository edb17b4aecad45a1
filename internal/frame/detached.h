#pragma once
// Long writes (a sale, a bulk placement, a write-off) must finish even when the client that
// asked for them goes away, or the office's stock would be half written. They run on a
// detached context: the request's values (authentication result, request log) without its
// cancellation. So that a hung store cannot hold such a write for ever, every store call made
// under it gets its own limit of kDetachedStoreTimeout; remote calls keep their own per-attempt
// limit.
//
//   const Detached_t d(r.Context());
//   auto st = d.Store([&](const base::Context& c) {
//     return db_retry::Out1In3<&db_qxrbo::QXRBO::RW_tb_out_create>(GetRW(office), c, office, employee, box);
//   });
//
// A plain value; copies share nothing that changes. Safe from any thread.
#include <chrono>
#include <utility>

#include "lib/base/context.h"

namespace frame {

inline constexpr std::chrono::seconds kDetachedStoreTimeout{60};

class Detached_t {
 public:
  explicit Detached_t(const base::Context& request, std::chrono::nanoseconds store_timeout = kDetachedStoreTimeout)
      : ctx_(request.WithoutCancel()), store_timeout_(store_timeout) {}

  // The request's values; never ends. For remote calls, which bring their own limits.
  const base::Context& Context() const { return ctx_; }

  // Runs one store call on a fresh child of the detached context that ends after the store
  // limit, and releases that child when the call returns.
  template <class F>
  auto Store(F&& call) const {
    auto [ctx, cancel] = ctx_.WithTimeout(store_timeout_);
    struct Release {
      base::CancelFunc& f;
      ~Release() { f(); }
    } release{cancel};
    return std::forward<F>(call)(static_cast<const base::Context&>(ctx));
  }

 private:
  base::Context ctx_;
  std::chrono::nanoseconds store_timeout_;
};

}  // namespace frame
