#pragma once
// The operations the browser application records on its own while it works as an installed web
// application, as it hands them in later: item placements, box acceptances and finished
// unpackings, each with the time at which it was made in the application. Plain values.
#include <vector>

#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// One item placement.
struct Pwa_queue_in_sio_t {
  null::Time Offline_dt;
  null::Int64 Shk_id;
  null::String Barcode;
  null::Int64 Location_id;
  null::Int64 Location_type_id;
  null::Int64 BagId;  // accepted from the application, never stored
  null::String User_id;
  null::String Rid;
  null::Float64 Price;
  null::Int64 Currency_id;
  null::Int64 Chrt_id;
  null::Int64 Nm_id;
  null::Int64 Sm_id;
  null::Int64 Sfpack_id;
  null::Int64 Qxsticker_id;
  null::String Goods_sticker;
  null::String Qx_item;

  ULVO_RECORD(Pwa_queue_in_sio_t,
              ULVO_FIELD(Offline_dt, "offline_dt"),
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Location_id, "location_id"),
              ULVO_FIELD(Location_type_id, "location_type_id"),
              ULVO_FIELD(BagId, "bagId"),
              ULVO_FIELD(User_id, "user_id"),
              ULVO_FIELD(Rid, "rid"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Currency_id, "currency_id"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(Sm_id, "sm_id"),
              ULVO_FIELD(Sfpack_id, "sfpack_id"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"),
              ULVO_FIELD(Goods_sticker, "goods_sticker"),
              ULVO_FIELD(Qx_item, "qx_item"));
};
using Pwa_queue_in_sio_list_t = std::vector<Pwa_queue_in_sio_t>;

// One finished unpacking of an incoming box; the box's data is whatever JSON the application
// sent, kept as its text (empty when the member was absent).
struct Pwa_queue_in_tb_in_finish_unpacking_t {
  null::Time Offline_dt;
  null::Int64 Transfer_box_id;
  null::String Tare_scan;  // the scanned box label
  base::RawJson Transfer_box_data;

  ULVO_RECORD(Pwa_queue_in_tb_in_finish_unpacking_t,
              ULVO_FIELD(Offline_dt, "offline_dt"),
              ULVO_FIELD(Transfer_box_id, "transfer_box_id"),
              ULVO_FIELD(Tare_scan, "tare_scan"),
              ULVO_FIELD(Transfer_box_data, "transfer_box_data"));
};
using Pwa_queue_in_tb_in_finish_unpacking_list_t = std::vector<Pwa_queue_in_tb_in_finish_unpacking_t>;

// One box acceptance.
struct Pwa_queue_in_tbio_t {
  null::Time Offline_dt;
  null::Int64 Transfer_box_id;
  null::String Tare_scan;

  ULVO_RECORD(Pwa_queue_in_tbio_t,
              ULVO_FIELD(Offline_dt, "offline_dt"),
              ULVO_FIELD(Transfer_box_id, "transfer_box_id"),
              ULVO_FIELD(Tare_scan, "tare_scan"));
};
using Pwa_queue_in_tbio_list_t = std::vector<Pwa_queue_in_tbio_t>;

}  // namespace models

// Their JSON tables are compiled once, in pwa.cpp.
ULVO_RECORD_EXTERN(models::Pwa_queue_in_sio_t)
ULVO_RECORD_EXTERN(models::Pwa_queue_in_tb_in_finish_unpacking_t)
ULVO_RECORD_EXTERN(models::Pwa_queue_in_tbio_t)
