#pragma once
// A database driver that needs no database: it answers statements whose text matches the
// pattern of its data source with empty results and fails every other statement with "NODB".
// It stands in for a shard that is missing or unreachable, so that only the writes it is told
// to skip (registering a customer in the office) succeed.
//
// The pattern is the values of the data source's query string joined with "|"; each pool keeps
// the pattern of its own data source, and one without values matches nothing.
// Register once at start-up, before the databases are opened; safe from any thread afterwards.
#include <string_view>

#include "lib/base/error.h"
#include "lib/log/log.h"

namespace nodb {

// Registers the driver with the SQL access layer under "nodb".
void Register();

// The debug hook every driver operation logs through; logs nothing until start-up sets it.
void SetLog(logger::LogFunc_t log);

// The error of every refused statement.
const base::Error& ErrNoDb();

// The pattern of a data source: its non-empty query values joined with "|" ("" when there are none).
base::Result<std::string> ParseName(std::string_view data_source);

}  // namespace nodb
