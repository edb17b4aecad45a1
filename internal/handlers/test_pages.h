#pragma once
// The test pages that exercise several areas at once.
//
// Every function takes the frame object (internal/frame) first and may be called from any request
// task or job thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db_qxrbo/list.h"
#include "internal/frame/frame.h"
#include "internal/models/fwd.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/http/http.h"
#include "lib/null/null.h"

namespace handlers {

void DebugTokens(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void TimeoutTest(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void UserCodesTest(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r);

}  // namespace handlers
