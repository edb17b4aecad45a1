/*
 * Compiles the JSON tables for the records of store binding, queue requests and local sign-in;
 * each line pairs with a ULVO_RECORD_EXTERN in the header.
 */
#include "internal/models/offline_exchange.h"

ULVO_RECORD_INSTANCE(models::Office_t)
ULVO_RECORD_INSTANCE(models::OfficeActivateIn_t)
ULVO_RECORD_INSTANCE(models::OfficeActivateIn2_t)
ULVO_RECORD_INSTANCE(models::OfficeDeactivateIn_t)
ULVO_RECORD_INSTANCE(models::QueueInGet_t)
ULVO_RECORD_INSTANCE(models::QueueInAck_t)
ULVO_RECORD_INSTANCE(models::OfficeIsActive_t)
ULVO_RECORD_INSTANCE(models::LocalLogin_t)
ULVO_RECORD_INSTANCE(models::LocalToken_t)
ULVO_RECORD_INSTANCE(models::LocalLoginResp_t)
ULVO_RECORD_INSTANCE(models::Ok_t)
