#pragma once
// The readers of a request's query values. Internal to the handlers package.
#include <string>

#include "lib/http/http.h"
#include "lib/null/null.h"

namespace handlers {

// The query value `key` as a nullable T: null when absent or unreadable, so that a malformed
// value is treated as a missing one.
template <class T>
T Query(const http::Request& r, const std::string& key) {
  T v;
  (void)null::ScanQuery(v, key, r.Query());
  return v;
}

}  // namespace handlers
