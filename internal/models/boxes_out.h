#pragma once
// The bodies and answers of the outgoing-box routes, of filling a box with items, documents and
// carton, and of accepting a marketplace seller's box, with the records exchanged with the
// box-number reservation service and the marketplace order service. Plain values, safe from
// any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// ---- Outgoing boxes -------------------------------------------------------------------------

// The carton units the office still has to pack today.
struct OutBoxGetCarton_t {
  null::Int64 Count;
  ULVO_RECORD(OutBoxGetCarton_t, ULVO_FIELD(Count, "count"));
};

// The box a scanned label opened.
struct HandleBoxesCreateOut_t {
  null::Int64 BoxId;
  ULVO_RECORD(HandleBoxesCreateOut_t, ULVO_FIELD(BoxId, "boxId"));
};

// The reservation service's answer: the reserved box numbers in its order.
struct TransferBoxReserveDto {
  std::vector<std::int64_t> Data;
  ULVO_RECORD(TransferBoxReserveDto, ULVO_FIELD(Data, "data"));
};

// ---- Filling an outgoing box ----------------------------------------------------------------

// An item or document label scanned into a box.
struct MoveToBoxInput {
  null::Int64 BoxId;
  null::String ItemShk;
  ULVO_RECORD(MoveToBoxInput, ULVO_FIELD(BoxId, "boxId"), ULVO_FIELD(ItemShk, "itemShk"));
};

struct HandleStorageMoveToBoxOut_t {
  null::Int64 ShkID;
  ULVO_RECORD(HandleStorageMoveToBoxOut_t, ULVO_FIELD(ShkID, "shkId"));
};

// Carton for a box: `Count` as sent, a JSON number or a text holding one.
struct CartonToBoxInput {
  null::Int64 BoxId;
  base::RawJson Count;
  ULVO_RECORD(CartonToBoxInput, ULVO_FIELD(BoxId, "boxId"), ULVO_FIELD(Count, "count"));
};

// A document or carton unit to take out of a box.
struct DocDeleteModel {
  null::Int64 DocId;
  null::Int64 DocType;
  null::Int64 BoxId;
  ULVO_RECORD(DocDeleteModel,
              ULVO_FIELD(DocId, "docId"),
              ULVO_FIELD(DocType, "docType"),
              ULVO_FIELD(BoxId, "boxId"));
};

// The first carton unit written for a request.
struct ShkResult {
  std::int64_t ShkId = 0;
  ULVO_RECORD(ShkResult, ULVO_FIELD(ShkId, "shkId"));
};

// ---- Marketplace seller's boxes -------------------------------------------------------------

// The box sticker and the item codes scanned in it, in scan order. ShkIds is not exchanged:
// the acceptance collects the matched item numbers there.
struct Ttn_with_shk_t {
  null::String Sticker;
  std::vector<std::string> Shks;
  std::vector<std::int64_t> ShkIds;
  ULVO_RECORD(Ttn_with_shk_t, ULVO_FIELD(Sticker, "sticker"), ULVO_FIELD(Shks, "shks"));
};

// The order service's question: the box sticker exactly as scanned.
struct MarketplaceTrbxReq_t {
  null::String TrbxBarcode;
  ULVO_RECORD(MarketplaceTrbxReq_t, ULVO_FIELD(TrbxBarcode, "trbxBarcode"));
};

// One item the order service lists for a box.
struct MarketplaceItem_t {
  null::String Barcode;
  null::Int64 Chrt_id;
  null::Int64 Currency;
  null::Int64 Nm_id;
  null::Bool No_qx_sticker;
  null::Float64 Price;
  null::Int64 Shk_id;
  null::Int64 Sm_id;
  null::String Srid;
  null::String User_shard_id;
  null::Int64 Qxsticker_id;
  ULVO_RECORD(MarketplaceItem_t,
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Chrt_id, "chrt_id"),
              ULVO_FIELD(Currency, "currency"),
              ULVO_FIELD(Nm_id, "nm_id"),
              ULVO_FIELD(No_qx_sticker, "no_qx_sticker"),
              ULVO_FIELD(Price, "price"),
              ULVO_FIELD(Shk_id, "shk_id"),
              ULVO_FIELD(Sm_id, "sm_id"),
              ULVO_FIELD(Srid, "srid"),
              ULVO_FIELD(User_shard_id, "user_shard_id"),
              ULVO_FIELD(Qxsticker_id, "qxsticker_id"));
};

struct MarketplaceItems_t {
  std::vector<MarketplaceItem_t> Items;
  ULVO_RECORD(MarketplaceItems_t, ULVO_FIELD(Items, "items"));
};

// The order service's refusal (status 400).
struct MarketplaceError_t {
  std::string Code;
  std::string Message;
  ULVO_RECORD(MarketplaceError_t, ULVO_FIELD(Code, "code"), ULVO_FIELD(Message, "message"));
};

}  // namespace models

// Their JSON tables are compiled once, in boxes_out.cpp.
ULVO_RECORD_EXTERN(models::OutBoxGetCarton_t)
ULVO_RECORD_EXTERN(models::HandleBoxesCreateOut_t)
ULVO_RECORD_EXTERN(models::TransferBoxReserveDto)
ULVO_RECORD_EXTERN(models::MoveToBoxInput)
ULVO_RECORD_EXTERN(models::HandleStorageMoveToBoxOut_t)
ULVO_RECORD_EXTERN(models::CartonToBoxInput)
ULVO_RECORD_EXTERN(models::DocDeleteModel)
ULVO_RECORD_EXTERN(models::ShkResult)
ULVO_RECORD_EXTERN(models::Ttn_with_shk_t)
ULVO_RECORD_EXTERN(models::MarketplaceTrbxReq_t)
ULVO_RECORD_EXTERN(models::MarketplaceItem_t)
ULVO_RECORD_EXTERN(models::MarketplaceItems_t)
ULVO_RECORD_EXTERN(models::MarketplaceError_t)
