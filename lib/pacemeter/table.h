#pragma once
// The HTML table of a statistics store that the operators' pages show: one row per page, its
// key and its last gauges, sorted largest first. Any thread.
#include "lib/http/http.h"
#include "lib/pacemeter/storage.h"

namespace pacemeter {

// Writes "<table border=1>\n", one "<tr><td>{entry name}</td><td>[gauges]</td></tr>" per page
// and "</table>\n", every cell HTML-escaped (page names come from request paths). The rows are
// copied under the store's lock and written after it, so a slow client never holds up the
// requests and statements that record into the store.
void WriteTable(http::ResponseWriter& w, Storage_t& storage, Less_t less);

}  // namespace pacemeter
