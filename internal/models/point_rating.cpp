/*
 * Compiles the JSON tables of the four rating and header-state records.
 */
#include "internal/models/point_rating.h"

ULVO_RECORD_INSTANCE(models::ApiStateWorkload_t)
ULVO_RECORD_INSTANCE(models::ApiState_t)
ULVO_RECORD_INSTANCE(models::PointRating_t)
ULVO_RECORD_INSTANCE(models::PointRatingResp_t)
