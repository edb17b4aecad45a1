/*
 * Compiles the JSON tables of the submitted score record.
 */
#include "internal/models/point_score.h"

ULVO_RECORD_INSTANCE(models::PointRatingCreateScore_t)
