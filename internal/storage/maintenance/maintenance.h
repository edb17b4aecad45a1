#pragma once
// The local store's maintenance, run by the offline edition's periodic jobs on the local
// database: a health message for the server, requests for order positions the store lacks, and
// the purge of old rows. Each runs one embedded query file; the messages leave through the
// outgoing queue like every other local change.
//
// The job runner calls each from its own thread, one after another; they keep no state and
// share the local pool with the requests.
#include <chrono>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/sql/sql.h"

namespace maintenance {

inline constexpr std::string_view kPngFile = "queries/job_png_v001";
inline constexpr std::string_view kPositionRequeryFile = "queries/job_position_requery_v001";
inline constexpr std::string_view kPurgeTablesFile = "queries/job_purge_tables_v001";

// How long each job rests between runs.
inline constexpr std::chrono::seconds kPngIdleDelay{300};
inline constexpr std::chrono::seconds kPositionRequeryIdleDelay{900};
inline constexpr std::chrono::seconds kPurgeTablesIdleDelay{21'600};

// Queues one "png" message with the store's counts, while the store is bound to an office. A
// single statement outside any transaction.
base::Status Png(const base::Context& ctx, sql::DB& db);

// Queues one "position_requery" message per stock item whose order position the store lacks,
// unless such a request still waits to be sent. One transaction.
base::Status PositionRequery(const base::Context& ctx, sql::DB& db);

// Deletes the rows older than each table keeps, and the closed outgoing boxes that are done
// with. One transaction: a failure deletes nothing.
base::Status PurgeTables(const base::Context& ctx, sql::DB& db);

}  // namespace maintenance
