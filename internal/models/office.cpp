/*
 * Builds an office's search text and compiles the office records' JSON tables.
 */
#include "internal/models/office.h"

namespace models {

void Office::SetFlags() {
  Search = null::String{OfficeId.String() + OfficeName.ToString(), true};
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::Office)
ULVO_RECORD_INSTANCE(models::OfficeInfo_t)
