/*
 * Gives walks that reached no back-end their outcome: an error for writes, a log line for reads.
 */
#include "internal/db_retry/db_retry.h"

#include "lib/log/log.h"

namespace db_retry {

base::Error ErrNoBackend() { return base::Error("no store back-end"); }

namespace detail {

void LogNoBackend(const base::Context& ctx) { logger::ErrorCtx(ctx, "no store back-end"); }

}  // namespace detail
}  // namespace db_retry
