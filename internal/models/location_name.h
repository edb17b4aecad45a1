#pragma once
// The name the screens give an item's location, from its type, id and bag: what
// ShkInOffice::SetLocationName stores, for callers that only need the text and should not copy
// a whole item to get it (the item views, built once for every item of a listing).
//
// Pure over its arguments and the message map; safe from any thread.
#include <string>

#include "lib/null/null.h"

namespace models {

// "Полка 12 пакет 4", "<WavebreakerCell> 7", ... by location type; always valid.
null::String LocationNameOf(const null::Int64& type, const null::Int64& id, const null::Int64& bag);
// The same written over `out`, whose buffer is kept.
void WriteLocationName(std::string& out, const null::Int64& type, const null::Int64& id, const null::Int64& bag);

}  // namespace models
