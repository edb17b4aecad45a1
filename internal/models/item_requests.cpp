/*
 * Compiles the JSON tables of the item request records, once.
 */
#include "internal/models/item_requests.h"

ULVO_RECORD_INSTANCE(models::PutShks_t)
ULVO_RECORD_INSTANCE(models::Sio_set_defect_in_t)
ULVO_RECORD_INSTANCE(models::ReorderShk_t)
