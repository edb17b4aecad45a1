#pragma once
// SqlValue is what the store layer binds as a statement parameter and what it scans out of a
// result column: null, integer, float, boolean, text, blob or time. Nullable record fields
// convert to and from it; drivers convert it to their own types.
#include <cstdint>
#include <string>
#include <variant>

#include "lib/base/time.h"

namespace base {

// Bytes that are not text (a BLOB column, a bytea parameter).
struct SqlBlob {
  std::string bytes;
  friend bool operator==(const SqlBlob&, const SqlBlob&) = default;
};

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, bool, std::string, SqlBlob, Time>;

}  // namespace base
