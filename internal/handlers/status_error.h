#pragma once
// A status as the log lines print it. Internal to the handlers package.
#include <optional>

#include "lib/base/error.h"

namespace handlers {

// The error of a failed status, none for a success: a log line then prints the error's text or
// "<nil>" for none.
inline std::optional<base::Error> ErrOf(const base::Status& st) {
  if (st) return std::nullopt;
  return st.error();
}

}  // namespace handlers
