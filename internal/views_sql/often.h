#pragma once
// The operators' page of the SQL statement statistics. Any thread.
#include <memory>

#include "lib/http/http.h"
#include "lib/pacemeter/storage.h"

namespace views_sql {

// The statistics store that the installed SQL call store records into; null when none is
// installed (or the installed one keeps no such store).
std::shared_ptr<pacemeter::Storage_t> SqlStorage();

// The table of the statements, most frequent first with "order=1", slowest first otherwise;
// 400 "NO STORAGE" before the store is installed.
void ShowSqlOften(http::ResponseWriter& w, const http::Request& r);

}  // namespace views_sql
