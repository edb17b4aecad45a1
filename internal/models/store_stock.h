#pragma once
// Rows that the stock operations of the stores return: the state of each item after a stock
// write, and the compact stock rows of the cell choice. Plain values, safe from any thread.
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// The state of one written item after a stock write, as the store reads it back.
struct Sio_set_v1_t {
  null::Int64 Shk_id;
  null::Int64 Office_id;
  null::Bool Is_deleted;
  null::Bool Is_sold;
  null::Int64 Location_type_id;
  null::Int64 Location_id;
  null::Int64 Qxsticker_id;
  null::String Rid;
  null::String User_id;
  null::Int64 Chrt_id;
  null::Int64 Nm_id;
  null::Int64 Sm_id;

  ULVO_RECORD(Sio_set_v1_t,
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Office_id, "office_id"),
              ULVO_FIELD(Is_deleted, "is_deleted"),
              ULVO_FIELD(Is_sold, "is_sold"),
              ULVO_FIELD(Location_type_id, "location_type_id"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(User_id, "user_id"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Sm_id, "sm_id"));
};

// One stock row for the choice of a wavebreaker cell.
struct SioSimple_t {
  null::String UserId;
  null::Int64 Location_id;
  null::Int64 LocationTypeId;
  null::Bool IsCourier;
  null::Int64 Nm_id;

  ULVO_RECORD(SioSimple_t,
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(Location_id, "locationId"),
              ULVO_FIELD(LocationTypeId, "locationTypeId"),
              ULVO_FIELD(IsCourier, "isCourier"),
              ULVO_FIELD(Nm_id, "nmId"));
};

}  // namespace models

// Their JSON tables are compiled once, in store_stock.cpp.
ULVO_RECORD_EXTERN(models::Sio_set_v1_t)
ULVO_RECORD_EXTERN(models::SioSimple_t)
