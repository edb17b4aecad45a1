/*
 * Holds the compiled JSON tables that the header declares extern.
 */
#include "internal/models/app_version.h"

ULVO_RECORD_INSTANCE(models::AppVersionDto)
ULVO_RECORD_INSTANCE(models::NeedUpdate)
