/*
 * Compiles the JSON tables of the three offline operation records.
 */
#include "internal/models/pwa.h"

ULVO_RECORD_INSTANCE(models::Pwa_queue_in_sio_t)
ULVO_RECORD_INSTANCE(models::Pwa_queue_in_tb_in_finish_unpacking_t)
ULVO_RECORD_INSTANCE(models::Pwa_queue_in_tbio_t)
