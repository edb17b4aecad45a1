#pragma once
// The readers of a request's query values. Internal to the handler areas.
#include <string>

#include "lib/http/http.h"
#include "lib/null/null.h"

namespace frame {

// The query value `key` as a nullable T: null when absent or unreadable, so that a malformed
// value is treated as a missing one.
template <class T>
T Query(const http::Request& r, const std::string& key) {
  T v;
  (void)null::ScanQuery(v, key, r.Query());
  return v;
}

}  // namespace frame
