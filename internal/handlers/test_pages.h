#pragma once
// The test pages that exercise several areas at once.
#include "internal/frame/handler.h"

namespace handlers {

void DebugTokens(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void TimeoutTest(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UserCodesTest(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);

}  // namespace handlers
