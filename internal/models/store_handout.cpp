/*
 * Holds the compiled JSON tables that store_handout.h declares extern.
 */
#include "internal/models/store_handout.h"

ULVO_RECORD_INSTANCE(models::DefectReason_t)
ULVO_RECORD_INSTANCE(models::SubstitutionReason_t)
ULVO_RECORD_INSTANCE(models::Db_version_t)
ULVO_RECORD_INSTANCE(models::Courier_task_get_t)
