/*
 * Builds the count-mismatch error: one column read into nine fields ends in "expected 1
 * destination arguments in Scan, not 9".
 */
#include "internal/db_qxrbo/rows.h"

namespace db_qxrbo {

base::Error ErrScanCount(std::size_t columns, std::size_t fields) {
  return base::Error("sql: expected " + std::to_string(columns) + " destination arguments in Scan, not " +
                     std::to_string(fields));
}

}  // namespace db_qxrbo
