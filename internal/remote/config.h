#pragma once
// One remote service entry of the configuration (`HttpService` values): where the service
// lives and what every call to it carries. The configuration reads it; the remote client calls
// through it. A plain value: copy it freely, read it from any thread.
#include <map>
#include <string>
#include <vector>

#include "lib/base/record.h"

namespace remote {

struct Config_t {
  std::vector<std::string> Urls;                          // base addresses, tried in a new random order per call
  std::map<std::string, std::vector<std::string>> Headers;  // added to every call
  std::string Host;                                       // Host header to send instead of the address's host
  std::string Body;                                       // fixed request body (the token endpoints)
  ULVO_RECORD(Config_t,
              ULVO_FIELD(Urls, "Urls"),
              ULVO_FIELD(Headers, "Headers"),
              ULVO_FIELD(Host, "Host"),
              ULVO_FIELD(Body, "Body"));
};

}  // namespace remote
