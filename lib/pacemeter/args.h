#pragma once
// The one-line form of an SQL call's arguments, for the call descriptions the storage layer
// logs and hands back: texts and bytes between single quotes (unescaped), NULL as <nil>,
// everything else in its default text form, separated by ",". Pure; safe from any thread.
#include <span>
#include <string>

#include "lib/base/sql_value.h"

namespace pacemeter {

// Appends the arguments' text to `out`.
void Args(std::string& out, std::span<const base::SqlValue> args);

}  // namespace pacemeter
