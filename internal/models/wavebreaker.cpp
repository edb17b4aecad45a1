/*
 * Compiles the JSON tables of the wavebreaker records once here, matching the extern declarations
 * in the header.
 */
#include "internal/models/wavebreaker.h"

ULVO_RECORD_INSTANCE(models::WavebreakerState)
ULVO_RECORD_INSTANCE(models::WavebreakerPrintFilter)
ULVO_RECORD_INSTANCE(models::WavebreakerCell_t)
ULVO_RECORD_INSTANCE(models::WavebreakerCellUser_t)
ULVO_RECORD_INSTANCE(models::WavebreakerCellData_t)
ULVO_RECORD_INSTANCE(models::WavebreakerStateV2)
