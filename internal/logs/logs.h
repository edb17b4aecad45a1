#pragma once
// Chooses the level at which a failure is logged from its text: expected refusals (a box that is
// already closed, a cancelled request, an expired token, ...) go to DEBUG, everything else to
// the caller's default. The expression is compiled on first use and again by Compile once the
// configuration names the hiring service; everything here is safe from any thread.
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace logs {

// Rebuilds the level expression so that failures of calls to the hiring service are DEBUG: the
// first label of the host of `hiring_url` (the first base address of `MANAGER_HIRING`) is
// matched as text at its place among the patterns. An empty address, or one whose host is an
// IP address, leaves that pattern out, as it is before the first call. Start-up calls it once
// after the configuration is read; callers of WhatLevel meanwhile see the old or the new one.
void Compile(std::string_view hiring_url);

// The first label of the host name of `url` ("manager-hiring-api" for
// "https://manager-hiring-api.example:8443/x"); empty for an IP address or no host.
std::string HostLabel(std::string_view url);

// The name of the first group of the level expression taking part in the leftmost match on
// `text`, or `default_level` without a match.
std::string WhatLevel(std::string_view text, std::string_view default_level);

// The request-context logging function of that level; a function that logs nothing for a name
// that is not one of the five levels.
logger::CtxLogFunc_t GetLogCtx(std::string_view text, std::string_view default_level);

}  // namespace logs
