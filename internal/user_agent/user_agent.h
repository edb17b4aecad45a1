#pragma once
// The user-agent statistics: the innermost layer of the request chain, just before the router.
// Every request counts once in the user-agent store under the page {device kind, browser name}
// (lib/pacemeter), as "200" whatever its real status: the store shows who uses the program,
// not how it answered.
//
// The store is one per process, installed by start-up before the servers start (SetStorage);
// until then the layer counts nothing. The layer itself holds no state and serves any number of
// request threads at once.
#include <memory>

#include "internal/user_agent/parse.h"
#include "lib/http/http.h"
#include "lib/pacemeter/storage.h"

namespace user_agent {

// The browser name of a header that names none.
inline constexpr std::string_view kUnknown = "unknown";

// Installs the user-agent store (null removes it). Call before requests run.
void SetStorage(std::shared_ptr<pacemeter::Storage_t> storage);
// The installed store, or null.
std::shared_ptr<pacemeter::Storage_t> Storage();

// The page a request counts under: {Entry: DeviceKind, Name: browser name or "unknown"}.
pacemeter::Page_t PageOf(const http::Request& r);

struct Middleware_t {
  http::Handler next;

  // Counts the request and serves next; the hit ends also when next throws.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};

// The layer as a middleware for http::Chain.
http::Middleware Middleware();

}  // namespace user_agent
