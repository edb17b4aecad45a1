/*
 * Compiles the JSON table of the office activation record, once.
 */
#include "internal/models/office_activate.h"

ULVO_RECORD_INSTANCE(models::OfficeActivateOut_t)
