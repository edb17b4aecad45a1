#pragma once
// The route table of the API port: every route the router at the end of the request chain
// serves, in the order it tries them (the first that matches the path wins). No route
// restricts the method. Start-up registers the metrics page first, then calls SetupRoutes once
// before serving; the table lives in routes.cpp, one row per route, in registration order.
#include <string_view>
#include <vector>

#include "lib/http/http.h"
#include "lib/http/router.h"

namespace frame {
class Frame_t;
}

namespace handlers {

// One row of the table: its pattern, and whether it is a prefix route.
struct Route_t {
  std::string_view pattern;
  bool prefix = false;
};

// Registers every row on the router, bound to `h`, which must outlive the router.
void SetupRoutes(http::Router& router, frame::Frame_t& h);

// The rows SetupRoutes registers, in its order.
std::vector<Route_t> Routes();

// The readiness probe: status 200 with an empty body.
void Readiness(http::ResponseWriter& w, http::Request& r);

// The process pages under "/debug/pprof/": an index, the command line ("cmdline", arguments
// separated by NUL as the process got them) and the process status as the system reports it
// ("status": memory, threads, limits of the process); any other name is 404.
void Pprof(http::ResponseWriter& w, http::Request& r);

}  // namespace handlers
