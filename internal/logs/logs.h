#pragma once
// Chooses the level at which a failure is logged from its text: expected refusals (a box that is
// already closed, a cancelled request, an expired token, ...) go to DEBUG, everything else to
// the caller's default. Compiled once; safe from any thread.
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace logs {

// The name of the first group of the level expression taking part in the leftmost match on
// `text`, or `default_level` without a match.
std::string WhatLevel(std::string_view text, std::string_view default_level);

// The request-context logging function of that level; a function that logs nothing for a name
// that is not one of the five levels.
logger::CtxLogFunc_t GetLogCtx(std::string_view text, std::string_view default_level);

}  // namespace logs
