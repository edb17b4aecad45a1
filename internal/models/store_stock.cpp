/*
 * Holds the compiled JSON tables that store_stock.h declares extern.
 */
#include "internal/models/store_stock.h"

ULVO_RECORD_INSTANCE(models::Sio_set_v1_t)
ULVO_RECORD_INSTANCE(models::SioSimple_t)
