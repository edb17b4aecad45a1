#pragma once
// What the header of a handler area needs to declare its functions: the frame, the request and
// its writer, the store results and the records by name (models/fwd.h). An area's functions take
// the frame first and may be called from any request task or job thread; a source that reads a
// record includes the record's own header.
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
