#pragma once
// Item views written straight into a JSON writer, for the listings of thousands of items: the
// same text as base::ToJson(NewShkInOfficeViewModel1(user, item)), without making the view's
// record (a copy of every text of the item) only to write it once and free it.
//
// Pure over its inputs, like the builders of views.h; safe from any thread.
#include "internal/models/shk_in_office.h"
#include "lib/base/json.h"

namespace models {

class WebUser;

// Writes the item's view as NewShkInOfficeViewModel1 makes it, as one JSON value. The location's
// name is the item's own where it has one, as the stores complete every item (SetFlags), and
// named from its location otherwise.
void WriteShkInOfficeViewModel1(base::JsonWriter& w, const WebUser& user, const ShkInOffice& item);

}  // namespace models
