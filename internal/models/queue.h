#pragma once
// Messages of the offline exchange with the server: one queue message as the server sends it,
// as the outbound job sends a local one, and as the acknowledgement query receives the
// server's answer. Plain values, safe from any thread.
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/base/sql_value.h"
#include "lib/null/null.h"

namespace models {

// One queue message. `LogId` is the id in its sender's queue (the server's id in messages from
// it, the local queue_out id in messages to it); `Error` is null unless the message was refused
// or failed; `Data` is the message's content, passed through unchanged and left out when empty.
struct QueueData_t {
  null::Int64 LogId;
  null::String Error;
  null::String Type;
  base::RawJson Data;

  ULVO_RECORD(QueueData_t,
              ULVO_FIELD(LogId, "log_id"),
              ULVO_FIELD(Error, "err_txt"),
              ULVO_FIELD(Type, "type"),
              ULVO_FIELD(Data, "data", base::kOmitEmpty));
  bool operator==(const QueueData_t&) const = default;
};
using QueueDataList_t = std::vector<QueueData_t>;

// The list as the stores take it: its JSON text. Fails when a message's data is not JSON.
base::Result<base::SqlValue> Value(const QueueDataList_t& list);

}  // namespace models

// Their JSON tables are compiled once, in queue.cpp.
ULVO_RECORD_EXTERN(models::QueueData_t)
