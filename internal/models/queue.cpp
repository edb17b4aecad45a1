/*
 * Turns a message list into its SQL value through the shared JSON list helper.
 */
#include "internal/models/queue.h"

#include "internal/models/shk_in_office.h"

namespace models {

base::Result<base::SqlValue> Value(const QueueDataList_t& list) { return JsonListValue(list); }

}  // namespace models

ULVO_RECORD_INSTANCE(models::QueueData_t)
