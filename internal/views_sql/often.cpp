/*
 * Finds the installed statistics store, picks an ordering from the query and writes the table
 * straight into the response.
 */
#include "internal/views_sql/often.h"

#include "lib/base/strconv.h"
#include "lib/pacemeter/table.h"

namespace views_sql {

void ShowSqlOften(http::ResponseWriter& w, const http::Request& r) {
  auto storage = SqlStorage();
  if (!storage) {
    http::Error(w, "NO STORAGE", 400);
    return;
  }
  bool by_hits = false;
  if (r.Query().Has("order")) {
    // Text that does not parse, or a number other than 1, leaves the duration order.
    auto order = base::ParseInt(r.Query().Get("order"), 10, 64);
    by_hits = order && *order == 1;
  }
  pacemeter::WriteTable(w, *storage, by_hits ? pacemeter::LessHits : pacemeter::LessDuration);
}

}  // namespace views_sql
