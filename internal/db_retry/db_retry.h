#pragma once
// Failover over an office's ordered list of store back-ends: one operation is called on each
// back-end in turn, with the same context and arguments, until one succeeds.
//
//   auto out = db_retry::Out2In1<&db_qxrbo::QXRBO::RO_tb_out_in_work_get>(h.GetRO(office), ctx, office);
//   base::Status st = db_retry::Out1In3<&db_qxrbo::QXRBO::RW_tb_out_create>(h.GetRW(office), ctx,
//                                                                          office, employee, box);
//
// The walk: the first success ends it; after a failure it ends when the context is done
// (cancelled or past its deadline), returning that failure with whatever value came with it;
// otherwise the next back-end is tried, and after the last the last call's results are
// returned. No delay, no second try of one back-end, no joining of errors.
//
// An empty list: a write (an RW_ operation) fails with "no store back-end", since nothing was
// written; a read keeps its empty result and logs ERROR "no store back-end". The failover
// functions take the operation as a template argument, so whether it writes comes from the
// operation itself (db_qxrbo::kWrites) and a caller cannot get it wrong. Try takes any callable
// and the access explicitly, for the few callers that wrap an operation.
//
// OutNInM: N results (1: the status alone, 2: a value and its error), M arguments after the
// context; a mismatch with the operation does not compile.
//
// Stateless; safe from any number of threads. A null entry in the list is passed over.
#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "lib/base/context.h"
#include "lib/base/error.h"

namespace db_retry {

enum class Access { kRead, kWrite };

// "no store back-end"
base::Error ErrNoBackend();

namespace detail {

void LogNoBackend(const base::Context& ctx);

inline bool Failed(const base::Status& s) { return !s.has_value(); }
template <class T>
bool Failed(const db_qxrbo::Out_t<T>& o) {
  return o.err.has_value();
}

template <class R>
R NoBackend();
template <>
inline base::Status NoBackend<base::Status>() {
  return std::unexpected(ErrNoBackend());
}
template <class R>
R NoBackend() {
  return R{{}, ErrNoBackend()};
}

template <class T>
inline constexpr bool kIsOut = false;
template <class T>
inline constexpr bool kIsOut<db_qxrbo::Out_t<T>> = true;

template <class F>
struct OpTraits;
template <class R, class... A>
struct OpTraits<R (db_qxrbo::QXRBO::*)(const base::Context&, A...)> {
  using Result = R;
  static constexpr std::size_t kArgs = sizeof...(A);
};

}  // namespace detail

// The walk over `list` with any callable op(back-end, context, args...).
template <class Op, class... Args>
auto Try(Access access, const Op& op, const db_qxrbo::QXRBO_list& list, const base::Context& ctx, Args&... args)
    -> std::invoke_result_t<const Op&, db_qxrbo::QXRBO&, const base::Context&, Args&...> {
  using R = std::invoke_result_t<const Op&, db_qxrbo::QXRBO&, const base::Context&, Args&...>;
  R current{};
  bool ran = false;
  for (const auto& backend : list) {
    if (!backend) continue;
    ran = true;
    current = op(*backend, ctx, args...);
    if (!detail::Failed(current)) return current;
    if (ctx.Done()) return current;
  }
  if (!ran) {
    if (access == Access::kWrite) return detail::NoBackend<R>();
    detail::LogNoBackend(ctx);
  }
  return current;
}

namespace detail {

template <auto Op, std::size_t Outs, std::size_t Ins, class... Args>
auto Named(const db_qxrbo::QXRBO_list& list, const base::Context& ctx, Args&... args) {
  using Traits = OpTraits<decltype(Op)>;
  using R = typename Traits::Result;
  static_assert(Traits::kArgs == Ins, "the operation takes another number of arguments");
  static_assert(sizeof...(Args) == Ins, "pass exactly the operation's arguments after the context");
  static_assert(Outs == 1 ? std::is_same_v<R, base::Status> : kIsOut<R>,
                "Out1 serves operations returning a status, Out2 those returning a value");
  return Try(db_qxrbo::kWrites<Op> ? Access::kWrite : Access::kRead,
             [](db_qxrbo::QXRBO& b, const base::Context& c, auto&... a) { return (b.*Op)(c, a...); }, list, ctx,
             args...);
}

}  // namespace detail

// clang-format off
template <auto Op, class... A> auto Out1In1(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 1, 1>(l, c, a...); }
template <auto Op, class... A> auto Out1In2(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 1, 2>(l, c, a...); }
template <auto Op, class... A> auto Out1In3(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 1, 3>(l, c, a...); }
template <auto Op, class... A> auto Out1In4(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 1, 4>(l, c, a...); }
template <auto Op, class... A> auto Out1In5(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 1, 5>(l, c, a...); }
template <auto Op, class... A> auto Out1In7(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 1, 7>(l, c, a...); }
template <auto Op, class... A> auto Out2In0(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 2, 0>(l, c, a...); }
template <auto Op, class... A> auto Out2In1(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 2, 1>(l, c, a...); }
template <auto Op, class... A> auto Out2In2(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 2, 2>(l, c, a...); }
template <auto Op, class... A> auto Out2In3(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 2, 3>(l, c, a...); }
template <auto Op, class... A> auto Out2In4(const db_qxrbo::QXRBO_list& l, const base::Context& c, A&&... a) { return detail::Named<Op, 2, 4>(l, c, a...); }
// clang-format on

}  // namespace db_retry
