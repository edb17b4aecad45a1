#pragma once
// The activation data the server sends when the local store is bound to an office. A plain
// value, safe from any thread.
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

struct OfficeActivateOut_t {
  null::Int64 Db_id;      // the id the server gave the local database
  null::Int64 Office_id;
  null::String Office_name;
  null::String Country;
  null::Int64 Utc_timezone;

  ULVO_RECORD(OfficeActivateOut_t,
              ULVO_FIELD(Db_id, "db_id"),
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Office_name, "office_name"),
              ULVO_FIELD(Country, "country"),
              ULVO_FIELD(Utc_timezone, "utc_timezone"));
};

}  // namespace models

// Their JSON tables are compiled once, in office_activate.cpp.
ULVO_RECORD_EXTERN(models::OfficeActivateOut_t)
