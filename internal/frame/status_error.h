#pragma once
// A status as the log lines print it. Internal to the handler areas.
#include <optional>

#include "lib/base/error.h"

namespace frame {

// The error of a failed status, none for a success: a log line then prints the error's text or
// "<nil>" for none.
inline std::optional<base::Error> ErrOf(const base::Status& st) {
  if (st) return std::nullopt;
  return st.error();
}

}  // namespace frame
