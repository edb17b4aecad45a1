/*
 * Runs SQL statements with a description, timing and logging around each. QueryContext and
 * ExecContext pass the actual call to Do, which opens a hit, runs it, calls the success or failure
 * hook and closes the hit. ReadRows and ReadRowsInPlace build on QueryContext and share WalkRows,
 * differing in how they step and what they hand to the callback. The description form and the two
 * hooks are process-wide and belong to start-up.
 */
#include "internal/storage/storage.h"

#include <atomic>

#include "internal/logs/logs.h"
#include "internal/views_sql/views_sql.h"
#include "lib/pacemeter/args.h"

namespace storage {
namespace {

// Set at start-up before any statement runs, read afterwards.
std::atomic<bool> g_short_form{false};
// Unlike the flag above, these are plain objects without a lock, so setting them while another
// thread runs a statement would be a data race.
logger::CtxLogFunc_t g_success_hook;
logger::CtxLogFunc_t g_failure_hook;

// A server error with a detail line reads "<message> <detail>" and wraps the original.
base::Error Enrich(const base::Error& err) {
  // Text "duplicate key" with detail "id 7" becomes "duplicate key id 7"; an error without detail
  // passes through unchanged.
  if (err.Detail().empty()) return err;
  return base::Error(err.Text() + " " + err.Detail(), err);
}

template <class T, class Run>
Call_t<T> Do(const base::Context& ctx, std::string_view host, std::string_view name, std::string_view text,
             std::span<const base::SqlValue> args, Run run) {
  // The "not run" error merely fills the result until run() replaces it. The description is made
  // beforehand, so both outcomes carry it.
  Call_t<T> call{base::Fail("not run"), Describe(host, name, text, args)};
  const views_sql::Hit_t hit = views_sql::HitBegin(ctx, host, name, base::Time::Now());
  call.result = run();
  if (!call.result) {
    // Enriched before the hook and HitEnd, so the log, the hit and the caller see the same error.
    call.result = std::unexpected(Enrich(call.result.error()));
    g_failure_hook(ctx, "STORAGE: %v %v", call.result.error(), call.description);
    views_sql::HitEnd(ctx, base::Time::Now(), 1, &call.result.error(), hit);
  } else {
    g_success_hook(ctx, "STORAGE %v", call.description);
    views_sql::HitEnd(ctx, base::Time::Now(), 1, nullptr, hit);
  }
  return call;
}

}  // namespace

base::Result<std::shared_ptr<sql::DB>> Open(std::string_view driver, std::string_view data_source, int max_open,
                                            int max_idle) {
  auto db = sql::DB::Open(driver, data_source);
  // Returned before the pointer is used, since a failed open holds no pool to set limits on.
  if (!db) return db;
  (*db)->SetMaxOpenConns(max_open);
  (*db)->SetMaxIdleConns(max_idle);
  return db;
}

std::string Describe(std::string_view host, std::string_view name, std::string_view statement,
                     std::span<const base::SqlValue> args) {
  std::string out;
  // Short form gives the name and the arguments; the long form gives host, full statement and
  // arguments. Relaxed order is enough because the flag guards no other data.
  if (g_short_form.load(std::memory_order_relaxed)) {
    out.append(name).append(" ");
  } else {
    out.append(host).append(" ").append(statement).append(" ");
  }
  pacemeter::Args(out, args);
  return out;
}

Call_t<sql::Rows> QueryContext(const base::Context& ctx, sql::Queryer& db, std::string_view host,
                               std::string_view name, std::string_view query, std::span<const base::SqlValue> args) {
  // The hit ends when Query returns. Errors met later while walking the rows reach neither the
  // hooks nor the hit.
  return Do<sql::Rows>(ctx, host, name, query, args, [&] { return db.Query(ctx, query, args); });
}

Call_t<sql::ExecResult> ExecContext(const base::Context& ctx, sql::Queryer& db, std::string_view host,
                                    std::string_view name, std::string_view statement,
                                    std::span<const base::SqlValue> args) {
  return Do<sql::ExecResult>(ctx, host, name, statement, args, [&] { return db.Exec(ctx, statement, args); });
}

void LogFailure(const base::Context& ctx, std::string_view label, const base::Error& err, const std::string& desc) {
  logs::GetLogCtx(err.Text(), "ERROR")(ctx, "%v %v %s", std::string(label), err, desc);
}

namespace {

// The walk of ReadRows: `next` moves to the next row, `take` hands it over.
template <class Next, class Take>
base::Status WalkRows(const base::Context& ctx, sql::Queryer& db, std::string_view host, std::string_view name,
                      std::string_view query, std::span<const base::SqlValue> args, std::string_view label,
                      const Next& next, const Take& take) {
  // A statement that fails is reported twice: by the failure hook inside Do, and here under the
  // caller's label.
  auto call = QueryContext(ctx, db, host, name, query, args);
  if (!call.result) {
    LogFailure(ctx, label, call.result.error(), call.description);
    return std::unexpected(call.result.error());
  }
  // The first error from the callback ends the walk, and rows already handed over are not taken
  // back.
  while (next(*call.result)) {
    if (auto st = take(*call.result); !st) {
      LogFailure(ctx, label, st.error(), call.description);
      return st;
    }
  }
  // The end of the rows is the caller's to report.
  return call.result->Err();
}

}  // namespace

base::Status ReadRows(const base::Context& ctx, sql::Queryer& db, std::string_view host, std::string_view name,
                      std::string_view query, std::span<const base::SqlValue> args, std::string_view label,
                      const std::function<base::Status(const std::vector<base::SqlValue>&)>& row) {
  // Hands over each row as a vector of values, moving with Next.
  return WalkRows(
      ctx, db, host, name, query, args, label, [](sql::Rows& rows) { return rows.Next(); },
      [&row](const sql::Rows& rows) { return row(rows.Values()); });
}

base::Status ReadRowsInPlace(const base::Context& ctx, sql::Queryer& db, std::string_view host, std::string_view name,
                             std::string_view query, std::span<const base::SqlValue> args, std::string_view label,
                             const std::function<base::Status(const sql::Rows&)>& row) {
  // Hands over the Rows object itself and moves with Step, so the callback should take what it
  // needs before returning.
  return WalkRows(ctx, db, host, name, query, args, label, [](sql::Rows& rows) { return rows.Step(); }, row);
}

void SetShortDescription(bool short_form) { g_short_form = short_form; }
void SetSuccessHook(logger::CtxLogFunc_t hook) { g_success_hook = hook; }
void SetFailureHook(logger::CtxLogFunc_t hook) { g_failure_hook = hook; }

}  // namespace storage
