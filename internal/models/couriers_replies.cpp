/*
 * Instantiates the JSON code that the header declares extern for its four records.
 */
#include "internal/models/couriers_replies.h"

ULVO_RECORD_INSTANCE(models::CourierWithDeliveries)
ULVO_RECORD_INSTANCE(models::CourierWithItems)
ULVO_RECORD_INSTANCE(models::CourierTaskStatusSetReq)
ULVO_RECORD_INSTANCE(models::CourierInventoryStatusSetReq)
