#pragma once
// Every statement the stores send to a database goes through QueryContext or ExecContext: each
// call is described in one line (returned to the caller for its own log line), counted in the
// SQL statistics, logged through the package hooks, and a server's detail text is appended to
// its error. Open makes the connection pools of the configured database entries.
//
// The hooks and the description form are set once at start-up, before requests and jobs run;
// the functions are safe from any thread.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sql_value.h"
#include "lib/log/log.h"
#include "lib/sql/sql.h"

namespace storage {

// Opens a pool through the driver registered under `driver`; no connection is made yet.
// The limits are set only when opening succeeds.
base::Result<std::shared_ptr<sql::DB>> Open(std::string_view driver, std::string_view data_source, int max_open,
                                            int max_idle);

template <class T>
struct Call_t {
  base::Result<T> result;
  std::string description;  // the call's one-line description
};

Call_t<sql::Rows> QueryContext(const base::Context& ctx, sql::Queryer& db, std::string_view host,
                               std::string_view name, std::string_view query, std::span<const base::SqlValue> args);
Call_t<sql::ExecResult> ExecContext(const base::Context& ctx, sql::Queryer& db, std::string_view host,
                                    std::string_view name, std::string_view statement,
                                    std::span<const base::SqlValue> args);

// The long form (host, statement text, arguments) is the default; offline start-up switches to
// the short form (the call's name and the arguments).
void SetShortDescription(bool short_form);
// Called with "STORAGE %v" (description) after a success and "STORAGE: %v %v" (error,
// description) after a failure; both log nothing until start-up sets them.
void SetSuccessHook(logger::CtxLogFunc_t hook);
void SetFailureHook(logger::CtxLogFunc_t hook);

// Logs a store failure as "<label> <error> <description>" at the level its text calls for
// (expected refusals at DEBUG, everything else at ERROR).
void LogFailure(const base::Context& ctx, std::string_view label, const base::Error& err, const std::string& desc);

// Runs a query through QueryContext and hands each row to `row`. A query failure or a row that
// `row` refuses is logged under `label` and returned (rows handed over before it stay with the
// caller); the end-of-rows error is returned without a log line.
base::Status ReadRows(const base::Context& ctx, sql::Queryer& db, std::string_view host, std::string_view name,
                      std::string_view query, std::span<const base::SqlValue> args, std::string_view label,
                      const std::function<base::Status(const std::vector<base::SqlValue>&)>& row);

// As ReadRows, with each row handed over in place (sql::Rows::Step), for readers of many rows
// that copy its columns straight into records of their own.
base::Status ReadRowsInPlace(const base::Context& ctx, sql::Queryer& db, std::string_view host, std::string_view name,
                             std::string_view query, std::span<const base::SqlValue> args, std::string_view label,
                             const std::function<base::Status(const sql::Rows&)>& row);

// The description of a call in the form currently chosen.
std::string Describe(std::string_view host, std::string_view name, std::string_view statement,
                     std::span<const base::SqlValue> args);

}  // namespace storage
