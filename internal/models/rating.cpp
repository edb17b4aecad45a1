/*
 * Compiles the JSON tables of the rating and delivery partner records.
 */
#include "internal/models/rating.h"

ULVO_RECORD_INSTANCE(models::OfficeRating_t)
ULVO_RECORD_INSTANCE(models::EmployeeRating_t)
ULVO_RECORD_INSTANCE(models::DeliveryPartners_t)
